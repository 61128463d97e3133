#pragma once

#include <memory>

#include "net/Connection.h"
#include "net/HostResolver.h"
#include "net/SocketPlatform.h"
#include "net/StopSignal.h"
#include "net/TcpConnection.h"

namespace pa::net {

// Opens real TCP connections: resolves the host, then connects without blocking past the deadline.
// The system's socket library is started when the connector is created (throws SocketError when it
// cannot be) and stays started while it lives.
class TcpConnector : public Connector {
 public:
  explicit TcpConnector(std::shared_ptr<NameService> names = std::make_shared<SystemNameService>());

  std::unique_ptr<Connection> connect(const Endpoint& endpoint, Deadline deadline) override;

  // Ends the connect in progress and every wait of the connections opened here at once, through
  // the waits themselves (the name lookup itself runs to its end first), and refuses every later
  // connect. One connector may serve many connections on many threads at once.
  void abort() override;

 private:
  platform::SocketLibrary socketLibrary_;
  std::shared_ptr<NameService> names_;
  // Given up by abort(); shared with every connection opened here, which may outlive the
  // connector.
  std::shared_ptr<StopSignal> giveUp_ = std::make_shared<StopSignal>();
};

}  // namespace pa::net
