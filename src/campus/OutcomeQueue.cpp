/*
 * Collects events from several threads in one list that a single mutex guards. Events that carry
 * an outcome, a reach or a round are built before the lock is taken, so it is held only for the
 * append.
 */
#include "campus/OutcomeQueue.h"

#include <utility>

namespace pa::campus {

void OutcomeQueue::started(std::size_t index) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(index, std::nullopt);
}

void OutcomeQueue::ended(std::size_t index, fleet::DeviceOutcome outcome) {
  DeviceEvent event(index, std::move(outcome));
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void OutcomeQueue::reached(std::size_t index, fleet::Reachability reach) {
  DeviceEvent event(index, std::nullopt);
  event.reach = std::move(reach);
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void OutcomeQueue::roundStarted(RoundMark round) {
  DeviceEvent event;
  event.round = std::move(round);
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<DeviceEvent> OutcomeQueue::takeAll() {
  std::vector<DeviceEvent> taken;
  std::lock_guard lock(mutex_);
  // Swapping with an empty list takes the same short time for one event or thousands, and leaves
  // the queue empty for the next batch.
  taken.swap(events_);
  return taken;
}

}  // namespace pa::campus
