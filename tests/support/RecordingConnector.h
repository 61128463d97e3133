#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "net/Connection.h"

namespace pa::testing {

// Stands in for the network: records where each connection would have gone and every send on it,
// and answers connection i with replies[i] (then the device "closes"). Nothing leaves the process,
// so tests can use any address, the default device address included.
class RecordingConnector : public net::Connector {
 public:
  struct Record {
    std::string host;
    bool ipv6Literal = false;
    std::uint16_t port = 0;
    std::vector<std::string> sends;  // one entry per send call, in order
    std::string sent() const {
      std::string all;
      for (const std::string& s : sends) all += s;
      return all;
    }
  };

  explicit RecordingConnector(std::vector<std::string> replies = {})
      : replies_(std::move(replies)) {}

  std::unique_ptr<net::Connection> connect(const std::string& host, bool ipv6Literal,
                                           std::uint16_t port, net::Deadline) override {
    const std::size_t index = records.size();
    records.push_back({host, ipv6Literal, port, {}});
    return std::make_unique<Recorded>(records.back(),
                                      index < replies_.size() ? replies_[index] : std::string());
  }

  std::deque<Record> records;

 private:
  class Recorded : public net::Connection {
   public:
    Recorded(Record& record, std::string reply) : record_(record), reply_(std::move(reply)) {}
    void send(std::string_view bytes, net::Deadline) override { record_.sends.emplace_back(bytes); }
    std::size_t receive(char* buffer, std::size_t capacity, net::Deadline) override {
      const std::size_t n = std::min(capacity, reply_.size() - position_);
      std::memcpy(buffer, reply_.data() + position_, n);
      position_ += n;
      return n;
    }

   private:
    Record& record_;
    std::string reply_;
    std::size_t position_ = 0;
  };

  std::vector<std::string> replies_;
};

}  // namespace pa::testing
