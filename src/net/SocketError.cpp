/*
 * Builds socket errors from a code and a description, which go into the message together, while
 * the code is also kept as a number.
 */
#include "net/SocketError.h"

#include "net/WinsockErrors.h"

namespace pa::net {

SocketError::SocketError(int code, const std::string& description)
    : ExchangeError("Socket Error # " + std::to_string(code) + "\r\n" + description), code_(code) {}

SocketError SocketError::fromNative(int nativeError) {
  // One lookup supplies both values, so number and text stay in step.
  const WinsockError error = toWinsockError(nativeError);
  return SocketError(error.code, error.description);
}

SocketError SocketError::hostNotFound() { return SocketError(kWsaHostNotFound, "Host not found."); }

SocketError SocketError::timedOut() { return SocketError(kWsaTimedOut, "Connection timed out."); }

SocketError SocketError::interrupted() {
  return SocketError(kWsaInterrupted, "Interrupted system call.");
}

}  // namespace pa::net
