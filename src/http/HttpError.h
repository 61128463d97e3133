#pragma once

#include "net/ExchangeError.h"

namespace pa::http {

// Messages of exchange failures that are not socket errors.
inline constexpr const char* kConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* kMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr const char* kReplyTooLarge = "Reply too large.";
inline constexpr const char* kInvalidChunkSize = "Invalid chunk size.";
inline constexpr const char* kNoDeviceAddress = "No device address given.";
inline constexpr const char* kAddressHasControlCharacters =
    "The device address contains control characters.";
inline constexpr const char* kInvalidPort = "Invalid port number.";
inline constexpr const char* kUnsupportedRedirect = "Redirect to an unsupported protocol.";

}  // namespace pa::http
