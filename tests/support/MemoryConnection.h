#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/Connection.h"

namespace pa::testing {

// A connection whose device side is bytes held in memory, handed out as a socket would: at most
// what the reader asks for and at most `piece` at a time (so replies can be cut at any point); then
// the device closes. Every send is recorded, one entry per call.
class MemoryConnection : public net::Connection {
 public:
  static constexpr std::size_t kWhole = 1 << 20;

  // Holds its own copy of incoming.
  explicit MemoryConnection(std::string incoming, std::size_t piece = kWhole)
      : owned_(std::move(incoming)), incoming_(owned_), piece_(std::max<std::size_t>(piece, 1)) {}

  // Reads incoming where it lies, which must outlive the connection: for large replies read many
  // times over.
  struct Borrowed {
    std::string_view bytes;
  };
  explicit MemoryConnection(Borrowed incoming, std::size_t piece = kWhole)
      : incoming_(incoming.bytes), piece_(std::max<std::size_t>(piece, 1)) {}

  MemoryConnection(const MemoryConnection&) = delete;
  MemoryConnection& operator=(const MemoryConnection&) = delete;

  // Records the sends in log from now on, for a record that outlives the connection.
  void recordSendsIn(std::vector<std::string>& log) { sends_ = &log; }

  void send(std::string_view bytes, net::Deadline) override { sends_->emplace_back(bytes); }

  std::size_t receive(char* buffer, std::size_t capacity, net::Deadline) override {
    const std::size_t n = std::min({capacity, piece_, incoming_.size() - position_});
    std::memcpy(buffer, incoming_.data() + position_, n);
    position_ += n;
    return n;
  }

  const std::vector<std::string>& sends() const { return *sends_; }

 private:
  std::string owned_;
  std::string_view incoming_;
  std::size_t piece_;
  std::size_t position_ = 0;
  std::vector<std::string> ownSends_;
  std::vector<std::string>* sends_ = &ownSends_;
};

}  // namespace pa::testing
