#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/Endpoint.h"

namespace pa::http {

// The one scheme a device address may name; the channel puts it before an address without it.
inline constexpr std::string_view kScheme = "http://";

// A device URL split the way the device has always seen it: the host part up to the first "/"
// (a backslash counts as "/"), and the request target from that "/" to the end.
struct Credentials {
  std::string user;
  std::string password;  // empty when the address names none
};

struct Url {
  std::optional<Credentials> credentials;  // "user[:password]@" before the host, when given
  std::string host;                        // without the brackets of an IPv6 literal
  bool ipv6Literal = false;
  std::string portText;  // as typed; empty when the address names no port
  std::uint16_t port = 80;
  // The request target: path and query, one word (no blank, no "#"), never empty.
  std::string target = "/";

  // The Host header: the host, plus ":" and the port text unless that is empty or exactly "80".
  std::string hostHeader() const;
  bool sameServer(const Url& other) const;
  // Where the command's connection goes.
  net::Endpoint endpoint() const { return {host, ipv6Literal, port}; }
  // "http://" + host[:port] + target, without credentials.
  std::string toStringWithoutCredentials() const;
};

// The operator's address: "http://" in any case (or nothing), "[user[:password]@]host[:port]", then
// the target from the first "/" as typed, except that a blank becomes "%20" and a "#" "%23", so
// that the request line keeps its three words. Throws ExchangeError, with nothing sent, for an
// address with control characters, with another scheme ("https://", or a second one after
// "http://"), without a host, with a host that cannot be one (a blank, "#", "?" or an unclosed
// bracket), with a port that is not a number of 0 to 65535, or with "user:password@" anywhere
// after the host part, where it would go out in the request line.
Url parseUrl(std::string_view text);

// Strips "user:password@" from an http URL, leaving everything else as it was.
std::string removeCredentials(std::string_view url);

// What stands for a password wherever an address is shown.
inline constexpr std::string_view kMaskedPassword = "********";

// An operator's address as it may be shown (with or without "http://"): the password of
// "user:password@" replaced by kMaskedPassword, everything else as typed.
std::string maskPassword(std::string_view address);

// The URL that a Location header leads to from base, resolved as a URI reference (RFC 3986,
// section 5.2): absolute, host-relative ("//host/..."), path-absolute, path-relative (dot segments
// removed), query-only or empty (the same URL). The fragment is dropped, a blank becomes "%20"; a
// backslash counts as "/". A Location without a host keeps base's host and port, but not its
// credentials. Throws ExchangeError for a scheme other than http and for a Location that is no
// address (control characters, an empty or malformed host, a bad port).
Url resolveLocation(const Url& base, std::string_view location);

}  // namespace pa::http
