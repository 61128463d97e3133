#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/Endpoint.h"

namespace pa::net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// One open byte stream to the device. Every wait ends at a deadline; passing it fails like the
// operating system's own time-out (SocketError 10060).
class Connection {
 public:
  virtual ~Connection() = default;

  // Sends all bytes or throws SocketError.
  virtual void send(std::string_view bytes, Deadline deadline) = 0;

  // Receives at least one byte into buffer, at most capacity; 0 means the peer closed the stream.
  // Throws SocketError on failure. A deadline already passed still takes what has arrived (bytes
  // or the close) before it fails.
  virtual std::size_t receive(char* buffer, std::size_t capacity, Deadline deadline) = 0;

  // How many bytes the system has taken from send() on this connection, those of a send() that
  // failed part-way included; nothing when the connection cannot tell.
  virtual std::optional<std::uint64_t> bytesSent() const { return std::nullopt; }
};

// Opens connections; the HTTP client is given one, so tests can put a fake in its place.
class Connector {
 public:
  virtual ~Connector() = default;

  // Throws SocketError when the endpoint's host is unknown or unreachable.
  virtual std::unique_ptr<Connection> connect(const Endpoint& endpoint, Deadline deadline) = 0;

  // Gives up, from any thread, whatever runs on this connector now and later: a connect in
  // progress and every wait on a connection it opened fail at once with SocketError 10004, and so
  // does every later connect. For a front end that closes while a command runs. Does nothing
  // unless the connector can end its waits.
  virtual void abort() {}
};

}  // namespace pa::net
