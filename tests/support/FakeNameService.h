#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/HostResolver.h"
#include "support/Gate.h"

namespace pa::testing {

// The name service of every test, so that none asks the system's resolver: answers from tables
// of IPv4 and IPv6 addresses (IPv4 first, as the system's does), remembers what it was asked, and
// can hold lookups at a gate (a name server that answers late, or never within the test).
class FakeNameService : public net::NameService {
 public:
  using Table = std::map<std::string, net::IPv4Address>;
  using IPv6Table = std::map<std::string, net::IPv6Address>;

  explicit FakeNameService(Table names = {}, IPv6Table ipv6Names = {})
      : names_(std::move(names)), ipv6Names_(std::move(ipv6Names)) {}

  // From now on a lookup of name (of every name when name is empty) waits at gate, until the test
  // opens it or at most limit, before it answers.
  FakeNameService& hold(std::string name, std::chrono::milliseconds limit) {
    const std::lock_guard lock(mutex_);
    held_ = std::move(name);
    holdLimit_ = limit;
    return *this;
  }

  std::optional<net::HostAddress> lookup(const std::string& name) override {
    std::chrono::milliseconds holdFor{0};
    {
      const std::lock_guard lock(mutex_);
      asked_.push_back(name);
      if (held_ && (held_->empty() || *held_ == name)) holdFor = holdLimit_;
    }
    if (holdFor.count() > 0) gate.pass(holdFor);
    if (const auto found = names_.find(name); found != names_.end()) return found->second;
    if (const auto found = ipv6Names_.find(name); found != ipv6Names_.end()) return found->second;
    return std::nullopt;
  }

  // The names asked so far, in order.
  std::vector<std::string> asked() const {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

  Gate gate;

 private:
  const Table names_;
  const IPv6Table ipv6Names_;
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  std::optional<std::string> held_;
  std::chrono::milliseconds holdLimit_{0};
};

}  // namespace pa::testing
