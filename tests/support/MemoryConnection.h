#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "net/Connection.h"

namespace pa::testing {

// A connection whose device side is a byte string, handed out in pieces of at most `piece` bytes
// (so replies can be cut at any point); then the device closes. Sent bytes are recorded.
class MemoryConnection : public net::Connection {
 public:
  explicit MemoryConnection(std::string incoming, std::size_t piece = 1 << 20)
      : incoming_(std::move(incoming)), piece_(std::max<std::size_t>(piece, 1)) {}

  void send(std::string_view bytes, net::Deadline) override { sent_.append(bytes); }

  std::size_t receive(char* buffer, std::size_t capacity, net::Deadline) override {
    const std::size_t n = std::min({capacity, piece_, incoming_.size() - position_});
    std::memcpy(buffer, incoming_.data() + position_, n);
    position_ += n;
    return n;
  }

  const std::string& sent() const { return sent_; }

 private:
  std::string incoming_;
  std::size_t piece_;
  std::size_t position_ = 0;
  std::string sent_;
};

}  // namespace pa::testing
