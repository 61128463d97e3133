/*
 * Counts the requests and acts on the first two. The lock that request and onGiveUp share makes a
 * callback registered at the same moment as the second request run once, not get lost.
 */
#include "fleet/run/StopRequest.h"

namespace pa::fleet {

void StopRequest::request() {
  const int step = ++requests_;
  if (step == 1) {
    stop_.raise();
  } else if (step == 2) {
    std::lock_guard lock(mutex_);
    givenUp_.store(true);
    if (giveUp_) giveUp_();
  }
}

void StopRequest::onGiveUp(std::function<void()> giveUp) {
  std::lock_guard lock(mutex_);
  giveUp_ = std::move(giveUp);
  if (givenUp_.load() && giveUp_) giveUp_();
}

}  // namespace pa::fleet
