#include "fleet/run/Retry.h"

#include <algorithm>

#include "net/WinsockErrors.h"

namespace pa::fleet {
namespace {

constexpr std::chrono::seconds kLongestDelay{30};

// Failures of the connect itself that a later try may not meet: nothing reached the device.
bool connectNeverReached(int code, http::ExpiredLimit expired) {
  switch (code) {
    case 10050:  // network is down
    case 10051:  // network is unreachable
    case 10061:  // connection refused
    case 10064:  // host is down
    case 10065:  // no route to host
    case net::kWsaHostNotFound:
      return true;
    case net::kWsaTimedOut:
      return expired == http::ExpiredLimit::Connect;
    default:
      return false;
  }
}

}  // namespace

std::chrono::seconds retryDelay(int retry) {
  if (retry <= 1) return std::chrono::seconds(1);
  if (retry > 6) return kLongestDelay;  // 2^5 = 32 s is past the longest already
  return std::min(kLongestDelay, std::chrono::seconds(1LL << (retry - 1)));
}

bool certainlyNotReached(const FailureFacts& failure) {
  if (failure.requestSent) return false;
  switch (failure.phase) {
    case http::ExchangePhase::Connect:
      return connectNeverReached(failure.socketError, failure.expired);
    case http::ExchangePhase::Send:
      // The connection broke (reset, closed) before the system took a byte of the request; a
      // time-out or an abort is no such break.
      return failure.socketError != 0 && failure.socketError != net::kWsaInterrupted &&
             failure.socketError != net::kWsaTimedOut;
    case http::ExchangePhase::AwaitReply:
    case http::ExchangePhase::ReadReply:
      break;
  }
  return false;
}

}  // namespace pa::fleet
