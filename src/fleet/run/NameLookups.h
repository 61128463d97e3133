#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "net/Connection.h"
#include "net/HostResolver.h"

namespace pa::fleet {

// The open files one name lookup holds while it runs (net::kLookupDescriptors). A lookup the name
// server never answers keeps them after its device has given up waiting, until the system's
// resolver gives up too.
inline constexpr std::size_t kLookupFiles = net::kLookupDescriptors;

// Whether the device at address (as given) needs a name lookup: its host is neither a number
// (IPv4 in any form, an IPv6 literal) nor "localhost". An address that cannot be read needs none
// (it fails before anything is looked up).
bool needsLookup(const std::string& address);

// The name lookups of a run, counted from their start to their end, including those whose device
// gave up waiting, since they hold their open files as long as they run.
class CountedNameService : public net::NameService {
 public:
  explicit CountedNameService(std::shared_ptr<net::NameService> names);
  std::optional<net::HostAddress> lookup(const std::string& name) override;
  // Lookups started and not yet ended.
  std::size_t running() const { return running_.load(); }

 private:
  std::shared_ptr<net::NameService> names_;
  std::atomic<std::size_t> running_{0};
};

// Opens connections through connector, but starts no name lookup while `most` are still running
// (names counted by names, the name service connector resolves with): such a device fails at once,
// saying so, rather than taking open files that other devices (those given by number above all)
// need. Lookups that start at the same moment on several threads may pass `most` by a few.
class LookupBoundedConnector : public net::Connector {
 public:
  LookupBoundedConnector(std::shared_ptr<net::Connector> connector,
                         std::shared_ptr<CountedNameService> names, std::size_t most);

  std::unique_ptr<net::Connection> connect(const net::Endpoint& endpoint,
                                           net::Deadline deadline) override;
  void abort() override { connector_->abort(); }

 private:
  std::shared_ptr<net::Connector> connector_;
  std::shared_ptr<CountedNameService> names_;
  const std::size_t most_;
};

}  // namespace pa::fleet
