#pragma once

#include <exception>
#include <string>

namespace pa {

// Every failure of an exchange with the device leaves it as this exception (or a subclass). The
// message is the text the operator sees, byte for byte; it may be empty and may hold any byte,
// so front ends show message() rather than what().
class ExchangeError : public std::exception {
 public:
  explicit ExchangeError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace pa
