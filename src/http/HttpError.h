#pragma once

#include "net/ExchangeError.h"

namespace pa::http {

// Messages of exchange failures that are not socket errors.
inline constexpr const char* kConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* kMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr const char* kReplyTooLarge = "Reply too large.";
inline constexpr const char* kInvalidChunkSize = "Invalid chunk size.";
// Faults of the operator's address.
inline constexpr const char* kNoDeviceAddress = "No device address given.";
inline constexpr const char* kInvalidAddress = "Invalid device address.";
inline constexpr const char* kAddressHasControlCharacters =
    "The device address contains control characters.";
inline constexpr const char* kInvalidPort = "Invalid port number.";
inline constexpr const char* kUnsupportedProtocol =
    "The device address names an unsupported protocol.";
inline constexpr const char* kPasswordOutsideHost =
    "The device address holds a password outside its host part.";
// Faults of a Location the device sent.
inline constexpr const char* kUnsupportedRedirect = "Redirect to an unsupported protocol.";
inline constexpr const char* kInvalidRedirect = "The device redirected to an invalid address.";

// The device closed the connection before its reply was whole (before any byte of it, or in the
// middle). The kind, not the message, tells the client that a new connection may carry the request.
class ConnectionClosedError : public ExchangeError {
 public:
  ConnectionClosedError() : ExchangeError(kConnectionClosedGracefully) {}
};

// The device answered with a status that is neither success nor redirect. The message is the whole
// status line as received, which may be empty or not HTTP at all.
class StatusLineError : public ExchangeError {
 public:
  using ExchangeError::ExchangeError;
};

}  // namespace pa::http
