#pragma once

#include "net/Connection.h"
#include "net/SocketPlatform.h"

namespace pa::net {

// A connected TCP socket, non-blocking underneath so that every wait honours its deadline.
class TcpConnection : public Connection {
 public:
  explicit TcpConnection(platform::NativeSocket socket) : socket_(socket) {}
  ~TcpConnection() override;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  void send(std::string_view bytes, Deadline deadline) override;
  std::size_t receive(char* buffer, std::size_t capacity, Deadline deadline) override;

 private:
  platform::NativeSocket socket_;
};

// Waits until the socket is ready or the deadline passes (SocketError 10060).
void waitUntilReady(platform::NativeSocket socket, bool forWriting, Deadline deadline);

}  // namespace pa::net
