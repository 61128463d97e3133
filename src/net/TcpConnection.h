#pragma once

#include <atomic>
#include <memory>

#include "net/Connection.h"
#include "net/SocketPlatform.h"

namespace pa::net {

// Raised from another thread to end every wait that watches it (Connector::abort).
using AbortFlag = std::shared_ptr<const std::atomic<bool>>;

// A connected TCP socket, non-blocking underneath so that every wait honours its deadline.
class TcpConnection : public Connection {
 public:
  // aborted: when given and raised, every wait fails at once with SocketError 10004.
  explicit TcpConnection(platform::NativeSocket socket, AbortFlag aborted = {})
      : socket_(socket), aborted_(std::move(aborted)) {}
  ~TcpConnection() override;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  void send(std::string_view bytes, Deadline deadline) override;
  std::size_t receive(char* buffer, std::size_t capacity, Deadline deadline) override;

 private:
  platform::NativeSocket socket_;
  AbortFlag aborted_;
};

// Waits until the socket is ready or the deadline passes (SocketError 10060). With an abort flag,
// the wait also looks at it every few milliseconds and fails with SocketError 10004 once it is up.
void waitUntilReady(platform::NativeSocket socket, bool forWriting, Deadline deadline,
                    const std::atomic<bool>* aborted = nullptr);

}  // namespace pa::net
