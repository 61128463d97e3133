/*
 * Keeps the cookies a device sets and picks those to send back. storeFromReply fills in a missing
 * domain and path and drops domains that do not fit the host, so store and cookieHeaderFor work on
 * complete cookies. The vector stays in the order the cookies were first stored, which decides
 * both the eviction and the order in the header. The caller passes the time in, and a cookie
 * counts as expired from the very moment it names.
 */
#include "http/CookieStore.h"

#include <algorithm>

#include "http/SetCookieParser.h"
#include "net/NumericAddress.h"
#include "text/AsciiText.h"

namespace pa::http {
namespace {

using text::equalsIgnoringCase;

// In every form the resolver reads as an address ("127.1", "0x7f.0.1"): an IP host matches only
// itself.
bool isIpAddress(std::string_view host) {
  // A colon marks an IPv6 address, since a host name cannot contain one.
  return net::isNumericIPv4(host) || host.find(':') != std::string_view::npos;
}

std::string_view withoutLeadingDot(std::string_view domain) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return domain;
}

bool expired(const Cookie& cookie, WallClock::time_point now) {
  return cookie.expires && *cookie.expires <= now;
}

}  // namespace

bool domainMatches(std::string_view host, std::string_view domain) {
  domain = withoutLeadingDot(domain);
  if (domain.empty()) return false;
  if (equalsIgnoringCase(host, domain)) return true;
  // The size check also keeps host[start - 1] in range. For "cam.lab.test" and "lab.test", start
  // is 4 and host[3] is the dot; for "camlab.test", start is 3 and host[2] is "m", so it does not
  // match.
  if (isIpAddress(host) || isIpAddress(domain) || host.size() <= domain.size()) return false;
  const std::size_t start = host.size() - domain.size();
  return host[start - 1] == '.' && equalsIgnoringCase(host.substr(start), domain);
}

void CookieStore::storeFromReply(const HeaderList& headers, const std::string& host,
                                 WallClock::time_point now) {
  std::size_t accepted = 0;
  for (const auto& [name, value] : headers.fields()) {
    const bool setCookie2 = equalsIgnoringCase(name, "Set-Cookie2");
    if (!setCookie2 && !equalsIgnoringCase(name, "Set-Cookie")) continue;
    for (Cookie& cookie : parseSetCookie(value, setCookie2, now)) {
      // Only accepted cookies count, so dropped ones do not use up the limit; reaching it ends the
      // whole reply, later headers included.
      if (accepted == kMaxPerReply) return;
      if (cookie.domain.empty()) {
        cookie.domain = host;
      } else {
        // A domain of just "." becomes empty here, which domainMatches refuses, so the cookie is
        // dropped.
        cookie.domain = std::string(withoutLeadingDot(cookie.domain));
        // A single-label domain other than the host itself would reach a whole top-level name.
        const bool singleLabel = cookie.domain.find('.') == std::string::npos;
        if (!domainMatches(host, cookie.domain) ||
            (singleLabel && !equalsIgnoringCase(host, cookie.domain))) {
          continue;
        }
      }
      if (cookie.path.empty()) cookie.path.push_back('/');
      store(std::move(cookie), now);
      ++accepted;
    }
  }
}

void CookieStore::store(Cookie cookie, WallClock::time_point now) {
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& stored) {
    return stored.name == cookie.name && equalsIgnoringCase(stored.domain, cookie.domain);
  });
  // Handled before the size limit, so that a deletion never pushes out another cookie.
  if (expired(cookie, now)) {
    // The device deletes a cookie by setting it again already expired.
    if (same != cookies_.end()) cookies_.erase(same);
    return;
  }
  // Replaced in place: the cookie keeps its position, and with it its turn to be evicted.
  if (same != cookies_.end()) {
    *same = std::move(cookie);
    return;
  }
  // The front is the cookie first stored the longest ago.
  if (cookies_.size() == kMaxStored) cookies_.erase(cookies_.begin());
  cookies_.push_back(std::move(cookie));
}

void CookieStore::removeExpired(WallClock::time_point now) {
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                [&](const Cookie& cookie) { return expired(cookie, now); }),
                 cookies_.end());
}

std::string CookieStore::cookieHeaderFor(const std::string& host, std::string_view target,
                                         WallClock::time_point now) {
  removeExpired(now);
  const std::string_view path = target.substr(0, target.find('?'));
  std::string header;
  for (const Cookie& cookie : cookies_) {
    // A request path shorter than the cookie's gives a shorter substr, which compares unequal.
    if (cookie.value.empty() || cookie.secure || !domainMatches(host, cookie.domain) ||
        path.substr(0, cookie.path.size()) != cookie.path) {
      continue;
    }
    // Counts the "; " before every pair but the first, and the "=": after "a=1", adding "b=2"
    // takes 2 + 1 + 1 + 1 = 5.
    const std::size_t added =
        (header.empty() ? 0 : 2) + cookie.name.size() + 1 + cookie.value.size();
    // Skips just this cookie, as a shorter one further on may still fit.
    if (header.size() + added > kMaxHeaderLength) continue;
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

}  // namespace pa::http
