#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/HttpSettings.h"
#include "net/Connection.h"

namespace pa::fleet {

// Whether a device took a connection, for a check that sends it nothing.
struct Reachability {
  bool up = false;
  std::string message;  // "up", or why the device could not be reached
  std::string shown;    // message as shown: device text made safe (escapeDeviceText)
  std::chrono::system_clock::time_point started;  // when the connect began
  std::int64_t milliseconds = 0;                  // how long the connect took
  // Given up before it started (the run was stopped): nothing was tried.
  bool notTried = false;
};

// Connects to the device at address (UTF-8, as given: a port, a path and credentials may come with
// it) within settings.connectTimeout, then closes the connection without sending a byte. connector
// opens the connection (empty: a TCP connector of its own). Throws nothing.
Reachability reachabilityOf(const std::string& address, const http::HttpSettings& settings,
                            const std::shared_ptr<net::Connector>& connector);

}  // namespace pa::fleet
