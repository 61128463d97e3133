#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "http/HttpClient.h"

namespace pa::fleet {

// Prints what crosses the wire as lines: "> " before each line sent, "< " before each line
// received. Credentials in an Authorization header are masked, unless they are the empty ones
// every request carries.
class WireLog {
 public:
  explicit WireLog(std::ostream& out) : out_(out) {}
  ~WireLog() { flush(); }

  void onBytes(http::WireDirection direction, std::string_view bytes);
  // Prints a last line that had no line end.
  void flush();

 private:
  void printLine(std::string_view line);

  std::ostream& out_;
  http::WireDirection direction_ = http::WireDirection::Sent;
  std::string partial_;
};

}  // namespace pa::fleet
