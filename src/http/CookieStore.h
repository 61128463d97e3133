#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/Cookie.h"
#include "http/HeaderList.h"

namespace pa::http {

// A cookie's domain fits a host when it equals it, or, for a host name and a domain that are not
// IP addresses, when the host ends with "." and the domain. Case does not matter; a leading "." of
// the domain is ignored.
bool domainMatches(std::string_view host, std::string_view domain);

// The cookies the device has set during this run, kept in memory only.
class CookieStore {
 public:
  static constexpr std::size_t kMaxPerReply = 50;
  static constexpr std::size_t kMaxStored = 150;
  static constexpr std::size_t kMaxHeaderLength = 8000;  // keeps the Cookie line under 8 KB

  // Stores the cookies of a reply's Set-Cookie and Set-Cookie2 headers. A cookie whose domain does
  // not fit the host is dropped; one with the name and domain of a stored cookie replaces it.
  void storeFromReply(const HeaderList& headers, const std::string& host,
                      WallClock::time_point now);

  // The Cookie header value for a request: name=value pairs, joined by "; ", of every unexpired,
  // non-secure cookie with a value whose domain fits the host and whose path begins the request's
  // path. Empty when none does. Expired cookies are removed first.
  std::string cookieHeaderFor(const std::string& host, std::string_view target,
                              WallClock::time_point now);

  const std::vector<Cookie>& cookies() const { return cookies_; }

 private:
  void store(Cookie cookie, WallClock::time_point now);
  void removeExpired(WallClock::time_point now);

  std::vector<Cookie> cookies_;
};

}  // namespace pa::http
