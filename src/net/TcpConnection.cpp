#include "net/TcpConnection.h"

#include <algorithm>
#include <climits>

#include "net/SocketError.h"

namespace pa::net {

void waitUntilReady(platform::NativeSocket socket, bool forWriting, Deadline deadline,
                    const std::atomic<bool>* aborted) {
  for (;;) {
    if (aborted != nullptr && aborted->load()) throw SocketError::interrupted();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw SocketError::timedOut();
    const long long slice =
        aborted != nullptr ? std::min<long long>(left.count(), kAbortPollInterval.count()) : left.count();
    const int timeoutMs = static_cast<int>(std::min<long long>(slice, INT_MAX));
    switch (platform::waitFor(socket, forWriting, timeoutMs)) {
      case platform::Readiness::Ready:
        return;
      case platform::Readiness::TimedOut:
        continue;  // re-checks the deadline (poll may wake a little early) and the abort flag
      case platform::Readiness::Failed:
        if (platform::isInterrupted(platform::lastError())) continue;
        throw SocketError::fromNative(platform::lastError());
    }
  }
}

TcpConnection::~TcpConnection() { platform::closeSocket(socket_); }

void TcpConnection::send(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const long sent = platform::sendSome(socket_, bytes.data(), bytes.size());
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    const int error = platform::lastError();
    if (platform::isInterrupted(error)) continue;
    if (!platform::isWouldBlock(error)) throw SocketError::fromNative(error);
    waitUntilReady(socket_, true, deadline, aborted_.get());
  }
}

std::size_t TcpConnection::receive(char* buffer, std::size_t capacity, Deadline deadline) {
  for (;;) {
    const long received = platform::receiveSome(socket_, buffer, capacity);
    if (received >= 0) return static_cast<std::size_t>(received);
    const int error = platform::lastError();
    if (platform::isInterrupted(error)) continue;
    if (!platform::isWouldBlock(error)) throw SocketError::fromNative(error);
    waitUntilReady(socket_, false, deadline, aborted_.get());
  }
}

}  // namespace pa::net
