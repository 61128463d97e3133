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
  // Other attributes (Version, Comment, and Set-Cookie2's Port, CommentURL, Discard) change
  // nothing that is sent: they are read past and not kept.
};

}  // namespace pa::http
