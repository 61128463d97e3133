#include "net/TcpConnector.h"

#include "net/SocketError.h"
#include "net/TcpConnection.h"

namespace pa::net {

TcpConnector::TcpConnector(std::shared_ptr<NameService> names) : names_(std::move(names)) {}

std::unique_ptr<Connection> TcpConnector::connect(const std::string& host, bool ipv6Literal,
                                                  std::uint16_t port, Deadline deadline) {
  const SocketAddress address = resolveHost(host, ipv6Literal, port, names_, deadline);

  const platform::NativeSocket socket = platform::openStreamSocket(address.family());
  if (socket == platform::kInvalidSocket) throw SocketError::fromNative(platform::lastError());
  // Owned from here on, so every failure below closes it.
  auto connection = std::make_unique<TcpConnection>(socket);

  if (!platform::setNonBlocking(socket)) throw SocketError::fromNative(platform::lastError());
  if (!platform::startConnect(socket, reinterpret_cast<const sockaddr*>(&address.storage),
                              address.length)) {
    throw SocketError::fromNative(platform::lastError());
  }
  waitUntilReady(socket, true, deadline);
  if (const int error = platform::pendingError(socket); error != 0) {
    throw SocketError::fromNative(error);
  }
  return connection;
}

}  // namespace pa::net
