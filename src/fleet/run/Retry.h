#pragma once

#include <chrono>

#include "http/ExchangeFailure.h"

namespace pa::fleet {

// The most tries after the first that a command to a device may make.
inline constexpr int kMaxRetries = 10;

// How long a device waits before its retry-th try after the first (1, 2, 3 ...): 1 s, then twice
// as long each time, never more than 30 s.
std::chrono::seconds retryDelay(int retry);

// What is known of a failed exchange when deciding whether to try it again.
struct FailureFacts {
  http::ExchangePhase phase = http::ExchangePhase::Connect;
  // Whether any byte of a request of the command may have left this machine (a redirect's
  // first request included).
  bool requestSent = true;
  // The socket failure's Winsock code (SocketError::code()); 0 for any other failure.
  int socketError = 0;
  http::ExpiredLimit expired = http::ExpiredLimit::None;
};

// Whether the command certainly did not reach the device, so that sending it again cannot make
// the device act twice: the connection was refused, there was no route, the connect limit ran
// out, the name was not found, or the connection broke before any byte of the request had left.
// Never once a byte of a request may have gone out, and never for a command given up (aborted)
// or refused for a reason a new try would meet again (an address the tool cannot use).
bool certainlyNotReached(const FailureFacts& failure);

}  // namespace pa::fleet
