#pragma once

#include <string>

namespace pa::net {

// The device's operators know socket failures by their Winsock codes and descriptions, so every
// platform reports them that way. Errors without a Winsock equivalent keep the platform's own
// number and description.
struct WinsockError {
  int code;
  std::string description;
};

inline constexpr int kWsaInterrupted = 10004;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaHostNotFound = 11001;

WinsockError toWinsockError(int nativeError);

}  // namespace pa::net
