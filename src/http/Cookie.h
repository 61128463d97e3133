#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace pa::http {

using WallClock = std::chrono::system_clock;

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // empty until stored: then the request's host when the device named none
  std::string path;    // empty until stored: then "/" when the device named none
  std::optional<WallClock::time_point> expires;  // none: lives as long as the store
  bool secure = false;
  // Kept as received; they do not change what is sent.
  std::string version;
  std::string comment;
  std::string port;        // Set-Cookie2 only
  std::string commentUrl;  // Set-Cookie2 only
  bool discard = false;    // Set-Cookie2 only
};

}  // namespace pa::http
