#include "support/FakeDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pa::testing {
namespace {

// Nothing the device waits for takes longer than this, so a broken test still ends.
constexpr int kWaitLimitMs = 10000;
constexpr int kPollStepMs = 20;

bool waitReadable(int socket, const std::atomic<bool>& stopping, int limitMs = kWaitLimitMs) {
  for (int waited = 0; waited < limitMs && !stopping; waited += kPollStepMs) {
    pollfd entry{socket, POLLIN, 0};
    if (::poll(&entry, 1, kPollStepMs) > 0) return true;
  }
  return false;
}

std::size_t contentLengthOf(const std::string& head) {
  static const std::string kName = "\r\ncontent-length:";
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find(kName);
  if (at == std::string::npos) return 0;
  return std::strtoul(head.c_str() + at + kName.size(), nullptr, 10);
}

// Sends everything unless the client has gone; false then. A client that stops reading blocks
// this, but only until it closes the connection.
bool sendAll(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

FakeDevice::FakeDevice(std::vector<FakeConnection> scripts, int receiveBuffer)
    : scripts_(std::move(scripts)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("fake device: socket failed");
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // Set before listen() so that accepted connections inherit it and their window is sized to it.
  if (receiveBuffer > 0) {
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("fake device: cannot listen on loopback");
  }
  socklen_t length = sizeof(address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeDevice::~FakeDevice() {
  stopping_ = true;
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  ::close(listener_);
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
    if (!waitReadable(listener_, stopping_, kPollStepMs)) continue;
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = received_.size();
      received_.emplace_back();
      done_.push_back(false);
    }
    workers_.emplace_back([this, socket, index] { serve(socket, index); });
  }
}

void FakeDevice::serve(int socket, std::size_t index) {
  const FakeConnection script = index < scripts_.size() ? scripts_[index] : FakeConnection{};
  std::string pending;  // received but not yet consumed by an exchange

  auto record = [&](const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    received_[index].append(data, size);
  };
  // Reads more bytes; false when the client closed, failed or nothing came in time.
  auto readMore = [&]() {
    if (!waitReadable(socket, stopping_)) return false;
    char buffer[4096];
    const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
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
        std::size_t need = headEnd + 4;
        if (exchange.read == FakeExchange::Read::Request) {
          need += contentLengthOf(pending.substr(0, headEnd + 2));
          while (pending.size() < need && !clientGone) clientGone = !readMore();
        }
        pending.erase(0, std::min(need, pending.size()));
      }
    }
    if (exchange.trickle.count() > 0) {
      const std::size_t piece = std::max<std::size_t>(exchange.tricklePiece, 1);
      for (std::size_t at = 0; at < exchange.reply.size() && !stopping_; at += piece) {
        const std::size_t size = std::min(piece, exchange.reply.size() - at);
        if (!sendAll(socket, exchange.reply.data() + at, size)) break;
        std::this_thread::sleep_for(exchange.trickle);
      }
    } else if (!exchange.reply.empty()) {
      sendAll(socket, exchange.reply.data(), exchange.reply.size());
    }
  }

  switch (script.end) {
    case FakeConnection::End::Close:
      break;
    case FakeConnection::End::KeepOpen:
      while (!clientGone && !stopping_) clientGone = !readMore();
      break;
    case FakeConnection::End::Reset: {
      linger option{1, 0};
      ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
      break;
    }
    case FakeConnection::End::Stall:
      // Holds the connection without reading until the client hangs up or the test ends.
      for (int waited = 0; waited < kWaitLimitMs && !stopping_; waited += kPollStepMs) {
        pollfd entry{socket, POLLRDHUP, 0};
        if (::poll(&entry, 1, kPollStepMs) > 0) break;
      }
      break;
  }
  ::close(socket);
  std::lock_guard lock(mutex_);
  done_[index] = true;
}

}  // namespace pa::testing
