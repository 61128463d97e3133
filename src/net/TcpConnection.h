#pragma once

#include <memory>

#include "net/Connection.h"
#include "net/SocketPlatform.h"
#include "net/StopSignal.h"

namespace pa::net {

// A connected TCP socket, non-blocking underneath so that every wait honours its deadline.
class TcpConnection : public Connection {
 public:
  // giveUp: when given and given up (its second step), every wait fails at once with
  // SocketError 10004.
  explicit TcpConnection(platform::NativeSocket socket,
                         std::shared_ptr<const StopSignal> giveUp = {})
      : socket_(socket), giveUp_(std::move(giveUp)) {}
  ~TcpConnection() override;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  void send(std::string_view bytes, Deadline deadline) override;
  std::size_t receive(char* buffer, std::size_t capacity, Deadline deadline) override;
  std::optional<std::uint64_t> bytesSent() const override { return bytesSent_; }

 private:
  platform::NativeSocket socket_;
  std::shared_ptr<const StopSignal> giveUp_;
  // Right after a send the reply has not come yet, as a rule: the next receive waits first rather
  // than ask for nothing.
  bool justSent_ = false;
  std::uint64_t bytesSent_ = 0;
};

// Waits until the socket is ready or the deadline passes (SocketError 10060). With a stop signal,
// the wait also ends with SocketError 10004 as soon as it is given up (its second step: a stop
// alone lets the wait go on). Returns Ready, or Broken when
// the wait could tell that the socket reports an error or a hang-up. In a fiber of a FiberLoop only
// that fiber waits: the loop goes on with the others.
platform::Readiness waitUntilReady(platform::NativeSocket socket, bool forWriting,
                                   Deadline deadline, const StopSignal* giveUp = nullptr);

}  // namespace pa::net
