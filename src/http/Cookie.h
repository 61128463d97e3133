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
  // Version, Comment, CommentURL, Port and Discard change nothing that is sent: they are not kept.
};

}  // namespace pa::http
