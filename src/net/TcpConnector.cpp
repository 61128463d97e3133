#include "net/TcpConnector.h"

#include "net/SocketError.h"
#include "net/TcpConnection.h"

namespace pa::net {

TcpConnector::TcpConnector(std::shared_ptr<NameService> names) : names_(std::move(names)) {}

std::unique_ptr<Connection> TcpConnector::connect(const Endpoint& endpoint, Deadline deadline) {
  if (giveUp_->givenUp()) throw SocketError::interrupted();
  // Without its wake signal an abort could not end the waits: nothing is opened then.
  if (const int error = giveUp_->givenUpWake().error(); error != 0)
    throw SocketError::fromNative(error);
  const SocketAddress address = resolveHost(endpoint, names_, deadline, giveUp_.get());

  const platform::NativeSocket socket = platform::openNonBlockingStreamSocket(address.family());
  if (socket == platform::kInvalidSocket) throw SocketError::fromNative(platform::lastError());
  // Owned from here on, so every failure below closes it.
  auto connection = std::make_unique<TcpConnection>(socket, giveUp_);

  if (!platform::startConnect(socket, reinterpret_cast<const sockaddr*>(&address.storage),
                              address.length)) {
    throw SocketError::fromNative(platform::lastError());
  }
  // A socket that reports nothing wrong is connected; otherwise its pending error tells why not.
  if (waitUntilReady(socket, true, deadline, giveUp_.get()) == platform::Readiness::Broken) {
    if (const int error = platform::pendingError(socket); error != 0) {
      throw SocketError::fromNative(error);
    }
  }
  return connection;
}

void TcpConnector::abort() { giveUp_->giveUp(); }

}  // namespace pa::net
