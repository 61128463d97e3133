#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/SocketError.h"
#include "net/TcpConnector.h"

namespace pa::testing {

// The real network for loopback only: a connection to any other host (a group file's 10.0.0.1,
// the default device address) is refused before anything leaves the machine, as an unknown host,
// and its host kept, so that a test can show that nothing was meant to go there either.
class LoopbackOnlyConnector : public net::Connector {
 public:
  std::unique_ptr<net::Connection> connect(const net::Endpoint& endpoint,
                                           net::Deadline deadline) override {
    const std::string& host = endpoint.host;
    if (host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1")
      return real_.connect(endpoint, deadline);
    {
      std::lock_guard lock(mutex_);
      refused_.push_back(host);
    }
    throw net::SocketError::hostNotFound();
  }
  void abort() override { real_.abort(); }

  // The hosts refused so far, in order.
  std::vector<std::string> refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  net::TcpConnector real_;
  mutable std::mutex mutex_;
  std::vector<std::string> refused_;
};

}  // namespace pa::testing
