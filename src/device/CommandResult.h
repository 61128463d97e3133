#pragma once

#include <string>

namespace pa::device {

// How the device answered the last command whose exchange completed, as one value: what a front
// end shows, so that it never reads the HTTP client itself.
struct CommandResult {
  bool accepted = false;  // the device took the command: a 2xx status and a non-empty body
  int status = -1;        // the final reply's status code; -1 before the first command
  std::string body;       // the final reply's body, in the device's code page
  // The redirects ran into their limit: the empty body is not the device's answer.
  bool stoppedAtRedirectLimit = false;
};

}  // namespace pa::device
