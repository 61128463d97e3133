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

// The name service of every test, so that none asks the system's resolver: answers from a table,
// remembers what it was asked, and can hold lookups at a gate (a name server that answers late,
// or never within the test).
class FakeNameService : public net::NameService {
 public:
  using Table = std::map<std::string, std::array<std::uint8_t, 4>>;

  explicit FakeNameService(Table names = {}) : names_(std::move(names)) {}

  // From now on a lookup of name (of every name when name is empty) waits at gate, until the test
  // opens it or at most limit, before it answers.
  FakeNameService& hold(std::string name, std::chrono::milliseconds limit) {
    const std::lock_guard lock(mutex_);
    held_ = std::move(name);
    holdLimit_ = limit;
    return *this;
  }

  std::optional<std::array<std::uint8_t, 4>> lookupIPv4(const std::string& name) override {
    std::chrono::milliseconds holdFor{0};
    {
      const std::lock_guard lock(mutex_);
      asked_.push_back(name);
      if (held_ && (held_->empty() || *held_ == name)) holdFor = holdLimit_;
    }
    if (holdFor.count() > 0) gate.pass(holdFor);
    const auto found = names_.find(name);
    if (found == names_.end()) return std::nullopt;
    return found->second;
  }

  // The names asked so far, in order.
  std::vector<std::string> asked() const {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

  Gate gate;

 private:
  const Table names_;
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  std::optional<std::string> held_;
  std::chrono::milliseconds holdLimit_{0};
};

}  // namespace pa::testing
