/*
 * Plays scripted HTTP replies to clients over loopback sockets and records the bytes it reads from
 * them. One thread accepts connections and gives each a slot number and a worker thread, which
 * runs the exchanges of the script with that number in order and then ends the connection as the
 * script says. Tests may read the recordings while workers still run, so one mutex guards both the
 * recordings and the done flags. An atomic stop flag is checked between short waits, so that the
 * destructor can join the threads without sitting out the full wait limit.
 */
#include "support/FakeDevice.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "net/SocketPlatform.h"

namespace pa::testing {
namespace {

namespace platform = net::platform;

// Nothing the device waits for takes longer than this, so a broken test still ends.
constexpr int kWaitLimitMs = 10000;
constexpr int kPollStepMs = 20;

// Waits in steps of kPollStepMs so that a stop is noticed within about one step; the default limit
// allows 10000 / 20 = 500 steps.
bool waitReadable(TestSocket socket, const std::atomic<bool>& stopping,
                  int limitMs = kWaitLimitMs) {
  for (int waited = 0; waited < limitMs && !stopping; waited += kPollStepMs) {
    if (platform::waitFor(socket, false, kPollStepMs) == platform::Readiness::Ready) return true;
  }
  return false;
}

// The name is searched for with the line break before it, so a header that merely ends in
// "content-length" does not match. Lowercasing keeps every offset, so a position found in lower
// also fits head. Without the header the length is 0.
std::size_t contentLengthOf(const std::string& head) {
  static const std::string kName = "\r\ncontent-length:";
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find(kName);
  if (at == std::string::npos) return 0;
  return std::strtoul(head.c_str() + at + kName.size(), nullptr, 10);
}

// Sends everything unless the client has gone; false then. A client that stops reading holds
// this up until it closes the connection, the device stops or the wait limit passes. (The socket
// is non-blocking: a blocking send under Wine does not always wake when the client goes.)
bool sendAll(TestSocket socket, const char* data, std::size_t size,
             const std::atomic<bool>& stopping) {
  int waited = 0;
  while (size > 0) {
    const long sent = platform::sendSome(socket, data, size);
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
      // Progress restarts the count: the limit bounds each stall, not the whole transfer.
      waited = 0;
      continue;
    }
    if (sent == 0 || !platform::isWouldBlock(platform::lastError())) return false;
    if (stopping || waited >= kWaitLimitMs) return false;
    platform::waitFor(socket, true, kPollStepMs);
    waited += kPollStepMs;
  }
  return true;
}

}  // namespace

FakeDevice::FakeDevice(std::vector<FakeConnection> scripts, int receiveBuffer)
    : scripts_(std::move(scripts)), listener_(16, receiveBuffer), port_(listener_.port()) {
  // Started in the body, not the initializer list: acceptLoop uses the mutex and the vectors,
  // which are declared after acceptor_ and so are constructed later.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeDevice::~FakeDevice() {
  stopping_ = true;
  // The acceptor goes first, since it alone adds to workers_; after this join the vector no longer
  // changes and can be walked without a lock.
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
}

std::string FakeDevice::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::size_t FakeDevice::connectionCount() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

std::string FakeDevice::received(std::size_t i) const {
  std::lock_guard lock(mutex_);
  return i < received_.size() ? received_[i] : std::string();
}

std::string FakeDevice::receivedWhenDone(std::size_t i, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard lock(mutex_);
      if (i < done_.size() && done_[i]) return received_[i];
    }
    std::this_thread::sleep_for(5ms);
  }
  // Out of time: returns whatever has been recorded so far, which is empty if connection i was
  // never accepted.
  return received(i);
}

std::string FakeDevice::reply(const std::string& statusLine, const std::string& body,
                              const std::vector<std::string>& headers) {
  std::string out = statusLine + "\r\n";
  for (const std::string& header : headers) out += header + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

void FakeDevice::acceptLoop() {
  while (!stopping_) {
    if (!waitReadable(listener_.socket(), stopping_, kPollStepMs)) continue;
    const TestSocket socket = acceptConnection(listener_.socket());
    if (socket == platform::kInvalidSocket) continue;
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = received_.size();
      // Both vectors grow together before the worker starts, so serve can use its index without a
      // range check.
      received_.emplace_back();
      done_.push_back(false);
    }
    workers_.emplace_back([this, socket, index] { serve(socket, index); });
  }
}

void FakeDevice::serve(TestSocket socket, std::size_t index) {
  platform::setNonBlocking(socket);
  const FakeConnection script = index < scripts_.size() ? scripts_[index] : FakeConnection{};
  std::string pending;  // received but not yet consumed by an exchange

  auto record = [&](const char* data, std::size_t size) {
    // The lock also covers the lookup of the element, because a new connection may reallocate
    // received_ meanwhile.
    std::lock_guard lock(mutex_);
    received_[index].append(data, size);
  };
  // Reads more bytes; false when the client closed, failed or nothing came in time.
  auto readMore = [&]() {
    if (!waitReadable(socket, stopping_)) return false;
    char buffer[4096];
    long n;
    do {
      n = platform::receiveSome(socket, buffer, sizeof(buffer));
    } while (n < 0 && platform::isWouldBlock(platform::lastError()) &&
             waitReadable(socket, stopping_));
    if (n <= 0) return false;
    record(buffer, static_cast<std::size_t>(n));
    pending.append(buffer, static_cast<std::size_t>(n));
    return true;
  };

  bool clientGone = false;
  for (const FakeExchange& exchange : script.exchanges) {
    if (exchange.read != FakeExchange::Read::Nothing) {
      std::size_t headEnd;
      while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos && !clientGone) {
        clientGone = !readMore();
      }
      if (headEnd != std::string::npos) {
        // With the blank line found at 40 and a Content-Length of 5, the request takes 40 + 4 + 5
        // = 49 bytes; anything after them stays in pending for the next exchange.
        std::size_t need = headEnd + 4;
        if (exchange.read == FakeExchange::Read::Request) {
          need += contentLengthOf(pending.substr(0, headEnd + 2));
          while (pending.size() < need && !clientGone) clientGone = !readMore();
        }
        pending.erase(0, std::min(need, pending.size()));
      }
    }
    if (exchange.trickle.count() > 0) {
      // At least 1, or the loop below would never advance. A reply of 5 bytes in pieces of 2 goes
      // out as 2, 2 and 1.
      const std::size_t piece = std::max<std::size_t>(exchange.tricklePiece, 1);
      for (std::size_t at = 0; at < exchange.reply.size() && !stopping_; at += piece) {
        const std::size_t size = std::min(piece, exchange.reply.size() - at);
        if (!sendAll(socket, exchange.reply.data() + at, size, stopping_)) break;
        std::this_thread::sleep_for(exchange.trickle);
      }
    } else if (!exchange.reply.empty()) {
      sendAll(socket, exchange.reply.data(), exchange.reply.size(), stopping_);
    }
  }

  switch (script.end) {
    case FakeConnection::End::Close:
      break;
    case FakeConnection::End::KeepOpen:
      while (!clientGone && !stopping_) clientGone = !readMore();
      break;
    case FakeConnection::End::Reset:
      // Must be set before closeSocket below, which then resets the connection instead of closing
      // it in order.
      platform::setAbortiveClose(socket);
      break;
    case FakeConnection::End::Stall:
      // Holds the connection without reading until the client hangs up or the test ends.
      for (int waited = 0; waited < kWaitLimitMs && !stopping_; waited += kPollStepMs) {
        if (waitForHangUp(socket, kPollStepMs)) break;
      }
      break;
  }
  platform::closeSocket(socket);
  std::lock_guard lock(mutex_);
  // Set only after the socket is closed, so receivedWhenDone sees a recording that can no longer
  // grow.
  done_[index] = true;
}

}  // namespace pa::testing
