#pragma once

#include <string>

#include "net/ExchangeError.h"

namespace pa::net {

// A socket failure, reported the way the device's operators have always seen it:
// "Socket Error # <code>" CR LF <description>, with Winsock's codes and descriptions.
class SocketError : public ExchangeError {
 public:
  SocketError(int code, const std::string& description);

  int code() const noexcept { return code_; }

  // Builds the error from the platform's own error number (errno, or a Winsock code on Windows).
  static SocketError fromNative(int nativeError);
  static SocketError hostNotFound();
  static SocketError timedOut();
  // A wait given up from another thread (Connector::abort).
  static SocketError interrupted();

 private:
  int code_;
};

}  // namespace pa::net
