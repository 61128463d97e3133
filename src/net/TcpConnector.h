#pragma once

#include <memory>

#include "net/Connection.h"
#include "net/HostResolver.h"
#include "net/SocketPlatform.h"

namespace pa::net {

// Opens real TCP connections: resolves the host, then connects without blocking past the deadline.
// The system's socket library is started when the connector is created (throws SocketError when it
// cannot be) and stays started while it lives.
class TcpConnector : public Connector {
 public:
  explicit TcpConnector(std::shared_ptr<NameService> names = std::make_shared<SystemNameService>());

  std::unique_ptr<Connection> connect(const std::string& host, bool ipv6Literal, std::uint16_t port,
                                      Deadline deadline) override;

 private:
  platform::SocketLibrary socketLibrary_;
  std::shared_ptr<NameService> names_;
};

}  // namespace pa::net
