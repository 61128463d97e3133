#pragma once

#include <memory>

#include "net/Connection.h"
#include "net/HostResolver.h"

namespace pa::net {

// Opens real TCP connections: resolves the host, then connects without blocking past the deadline.
class TcpConnector : public Connector {
 public:
  explicit TcpConnector(std::shared_ptr<NameService> names = std::make_shared<SystemNameService>());

  std::unique_ptr<Connection> connect(const std::string& host, bool ipv6Literal, std::uint16_t port,
                                      Deadline deadline) override;

 private:
  std::shared_ptr<NameService> names_;
};

}  // namespace pa::net
