#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "net/AbortSignal.h"

namespace pa::fleet {

// An operator's request to stop a run (Ctrl-C, a Stop button, closing the window), in two steps.
// The first stops the run: no device and no round starts any more, the waits between tries and
// rounds end, and the commands on the wire finish within their limits. The second gives those
// up at once. Safe from any thread.
class StopRequest {
 public:
  // The next step: the first call stops, the second gives up the wire; later ones do nothing.
  void request();

  bool stopped() const { return stop_.raised(); }
  bool givenUp() const { return givenUp_.load(); }
  // Raised at the first step; what the run's waits watch.
  const net::AbortSignal& stopSignal() const { return stop_; }

  // What giving up the wire does for the run now going (aborting its connector, say); called on
  // the thread of the second request, or at once when that has come already. Empty: nothing.
  void onGiveUp(std::function<void()> giveUp);

 private:
  net::AbortSignal stop_;
  std::atomic<int> requests_{0};
  std::atomic<bool> givenUp_{false};
  std::mutex mutex_;
  std::function<void()> giveUp_;
};

}  // namespace pa::fleet
