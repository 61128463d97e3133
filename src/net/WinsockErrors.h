#pragma once

#include <string>

namespace pa::net {

// The device's operators know socket failures by their Winsock codes and descriptions, so every
// platform reports them that way. Errors outside the table keep the platform's own number and the
// system's description of it (empty when the system has none).
struct WinsockError {
  int code;
  std::string description;
};

inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaHostNotFound = 11001;

WinsockError toWinsockError(int nativeError);

}  // namespace pa::net
