#pragma once

#include <atomic>

#include "net/SocketPlatform.h"

namespace pa::net {

// Raised from another thread to end every wait that watches it (Connector::abort): the flag is
// looked at between waits, and the wake signal ends a wait in progress through the wait itself.
class AbortSignal {
 public:
  void raise() {
    raised_.store(true);
    wake_.raise();
  }
  bool raised() const { return raised_.load(); }
  const platform::WakeSignal& wake() const { return wake_; }

 private:
  std::atomic<bool> raised_{false};
  platform::WakeSignal wake_;
};

}  // namespace pa::net
