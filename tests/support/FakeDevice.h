#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestPlatform.h"

namespace pa::testing {

using namespace std::chrono_literals;

// One request the fake device reads and what it answers.
struct FakeExchange {
  enum class Read {
    Request,   // a whole request: head up to the blank line, then Content-Length body bytes
    HeadOnly,  // only up to the blank line: answers before the body arrives
    Nothing,   // answers at once
  };
  Read read = Read::Request;
  std::string reply;                     // bytes sent back, exactly
  std::chrono::milliseconds trickle{0};  // > 0: one piece of the reply per interval
  std::size_t tricklePiece = 1;          // bytes per piece when trickling
};

// What the fake device does on one accepted connection.
struct FakeConnection {
  enum class End {
    Close,     // closes after the last exchange
    KeepOpen,  // keeps reading (and recording) until the client closes
    Reset,     // aborts with a reset after the last exchange
    Stall,     // neither reads nor closes until the client gives up or the device stops
  };
  std::vector<FakeExchange> exchanges;
  End end = End::Close;
};

// A scripted device on 127.0.0.1: each accepted connection follows the next script in turn and
// records the exact bytes it received. Connections beyond the scripts are accepted and closed.
// Everything it waits for is bounded, so a test that goes wrong ends anyway.
class FakeDevice {
 public:
  // receiveBuffer > 0 sets the size of each connection's receive buffer (a small one makes a device
  // that does not read push back on the sender at once).
  explicit FakeDevice(std::vector<FakeConnection> scripts, int receiveBuffer = 0);
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", for the operator's address box.
  std::string address() const;

  // Connections accepted so far.
  std::size_t connectionCount() const;
  // Bytes received on connection i (0-based) so far.
  std::string received(std::size_t i) const;
  // Waits (bounded) until connection i has ended on the device's side, then returns its bytes.
  std::string receivedWhenDone(std::size_t i, std::chrono::milliseconds limit = 5s) const;

  // A reply with a status line, headers and a Content-Length body, as a device writes it.
  static std::string reply(const std::string& statusLine, const std::string& body,
                           const std::vector<std::string>& headers = {});

 private:
  void acceptLoop();
  void serve(TestSocket socket, std::size_t index);

  std::vector<FakeConnection> scripts_;
  LoopbackListener listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<bool> done_;
};

// The device's "200 OK" with body (and headers), the reply of a device that took the command.
inline std::string okReply(const std::string& body = "OK",
                           const std::vector<std::string>& headers = {}) {
  return FakeDevice::reply("HTTP/1.1 200 OK", body, headers);
}

}  // namespace pa::testing
