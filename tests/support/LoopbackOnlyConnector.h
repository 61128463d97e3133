#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/SocketError.h"
#include "net/TcpConnector.h"

namespace pa::testing {

// Whether host, as a group file or a test names it, is this machine's loopback.
inline bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
}

// The real network for loopback only: a connection to any other host (a group file's 10.0.0.1,
// the default device address) is refused before anything leaves the machine, as an unknown host,
// and its host kept, so that a test can show that nothing was meant to go there either.
class LoopbackOnlyConnector : public net::Connector {
 public:
  std::unique_ptr<net::Connection> connect(const net::Endpoint& endpoint,
                                           net::Deadline deadline) override {
    if (isLoopbackHost(endpoint.host)) return real_.connect(endpoint, deadline);
    {
      std::lock_guard lock(refused_->mutex);
      refused_->hosts.push_back(endpoint.host);
    }
    throw net::SocketError::hostNotFound();
  }
  void abort() override { real_.abort(); }

  // Another connector of its own (an abort of one leaves the other alone) that keeps its refused
  // hosts with this one's: one for each run of a window.
  std::shared_ptr<LoopbackOnlyConnector> another() const {
    auto made = std::make_shared<LoopbackOnlyConnector>();
    made->refused_ = refused_;
    return made;
  }

  // The hosts refused so far, in order, by this connector and those made by another().
  std::vector<std::string> refused() const {
    std::lock_guard lock(refused_->mutex);
    return refused_->hosts;
  }

 private:
  struct Refused {
    std::mutex mutex;
    std::vector<std::string> hosts;
  };
  net::TcpConnector real_;
  std::shared_ptr<Refused> refused_ = std::make_shared<Refused>();
};

}  // namespace pa::testing
