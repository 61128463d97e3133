#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pa::http {

// A device URL split the way the device has always seen it: the host part up to the first "/"
// (a backslash counts as "/"), and the request target from that "/" to the end, untouched.
struct Url {
  std::string user;
  std::string password;
  bool hasCredentials = false;
  std::string host;  // without the brackets of an IPv6 literal
  bool ipv6Literal = false;
  std::string portText;  // as typed; empty when the address names no port
  std::uint16_t port = 80;
  std::string target = "/";  // request target, from the first "/" after the host

  // The Host header: the host, plus ":" and the port text unless that is empty or exactly "80".
  std::string hostHeader() const;
  bool sameServer(const Url& other) const;
  // "http://" + host[:port] + target, without credentials.
  std::string toStringWithoutCredentials() const;
};

// Parses "http://[user:password@]host[:port][/target]" (the scheme in any case, or absent).
// Throws ExchangeError for an address with control characters, without a host, with a port that
// is not a number of 0 to 65535, or with a scheme other than http.
Url parseUrl(std::string_view text);

// Strips "user:password@" from an http URL, leaving everything else as it was.
std::string removeCredentials(std::string_view url);

// The URL that a Location header leads to from base: absolute, host-relative ("//host/..."),
// path-absolute ("/...") or relative to base's directory.
Url resolveLocation(const Url& base, std::string_view location);

}  // namespace pa::http
