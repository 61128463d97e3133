/*
 * Sends and receives by trying the system call first and waiting only when it would block, or when
 * a receive follows a send. Both directions share one wait, which suspends just the calling fiber
 * if a loop is current and otherwise blocks in the system's wait. The stop signal is consulted
 * only in that wait, so a transfer that never has to wait completes even after giving up.
 */
#include "net/TcpConnection.h"

#include <algorithm>
#include <climits>

#include "net/FiberLoop.h"
#include "net/SocketError.h"

namespace pa::net {

platform::Readiness waitUntilReady(platform::NativeSocket socket, bool forWriting,
                                   Deadline deadline, const StopSignal* giveUp) {
  const platform::WakeSignal* wake = giveUp != nullptr ? &giveUp->givenUpWake() : nullptr;
  FiberLoop* const loop = FiberLoop::current();
  for (;;) {
    // Tested before the deadline, so when both have come the caller sees the interruption, not a
    // timeout.
    if (giveUp != nullptr && giveUp->givenUp()) throw SocketError::interrupted();
    // Rounded up: 0.3 ms left counts as 1, not as an expired 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw SocketError::timedOut();
    // A fiber's wait keeps the deadline itself; only the system's own wait takes milliseconds.
    const auto waitHere = [&] {
      // A longer wait is cut to INT_MAX ms, about 24 days; its timeout then just goes round the
      // loop again.
      const int timeoutMs = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
      return wake != nullptr ? platform::waitFor(socket, forWriting, *wake, timeoutMs)
                             : platform::waitFor(socket, forWriting, timeoutMs);
    };
    const platform::Readiness readiness =
        loop != nullptr ? loop->waitFor(socket, forWriting, wake, deadline) : waitHere();
    switch (readiness) {
      case platform::Readiness::Ready:
      case platform::Readiness::Broken:
        return readiness;
      case platform::Readiness::WokenUp:
        throw SocketError::interrupted();
      case platform::Readiness::TimedOut:
        continue;  // re-checks the deadline: poll may wake a little early
      case platform::Readiness::Failed:
        if (platform::isInterrupted(platform::lastError())) continue;
        throw SocketError::fromNative(platform::lastError());
    }
  }
}

TcpConnection::~TcpConnection() { platform::closeSocket(socket_); }

void TcpConnection::send(std::string_view bytes, Deadline deadline) {
  // Set before the loop, so an empty or failing send also makes the next receive wait first.
  justSent_ = true;
  while (!bytes.empty()) {
    const long sent = platform::sendSome(socket_, bytes.data(), bytes.size());
    if (sent >= 0) {
      bytesSent_ += static_cast<std::uint64_t>(sent);
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    const int error = platform::lastError();
    if (platform::isInterrupted(error)) continue;
    if (!platform::isWouldBlock(error)) throw SocketError::fromNative(error);
    waitUntilReady(socket_, true, deadline, giveUp_.get());
  }
}

std::size_t TcpConnection::receive(char* buffer, std::size_t capacity, Deadline deadline) {
  if (justSent_) {
    justSent_ = false;
    // With the deadline already past, this wait would throw; skipping it still lets bytes that
    // have arrived be read.
    if (Clock::now() < deadline) waitUntilReady(socket_, false, deadline, giveUp_.get());
  }
  for (;;) {
    const long received = platform::receiveSome(socket_, buffer, capacity);
    if (received >= 0) return static_cast<std::size_t>(received);
    const int error = platform::lastError();
    if (platform::isInterrupted(error)) continue;
    if (!platform::isWouldBlock(error)) throw SocketError::fromNative(error);
    waitUntilReady(socket_, false, deadline, giveUp_.get());
  }
}

}  // namespace pa::net
