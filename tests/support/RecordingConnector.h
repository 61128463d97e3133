#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "support/MemoryConnection.h"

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

  std::unique_ptr<net::Connection> connect(const net::Endpoint& endpoint, net::Deadline) override {
    const std::size_t index = records.size();
    records.push_back({endpoint.host, endpoint.ipv6Literal, endpoint.port, {}});
    auto connection = std::make_unique<MemoryConnection>(
        index < replies_.size() ? replies_[index] : std::string());
    connection->recordSendsIn(records.back().sends);
    return connection;
  }

  std::deque<Record> records;  // a deque: a connection records into its entry while more are added

 private:
  std::vector<std::string> replies_;
};

}  // namespace pa::testing
