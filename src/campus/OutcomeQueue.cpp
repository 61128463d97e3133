#include "campus/OutcomeQueue.h"

#include <utility>

namespace pa::campus {

void OutcomeQueue::started(std::size_t index) {
  std::lock_guard lock(mutex_);
  events_.push_back({index, std::nullopt});
}

void OutcomeQueue::ended(std::size_t index, fleet::DeviceOutcome outcome) {
  DeviceEvent event{index, std::move(outcome)};
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<DeviceEvent> OutcomeQueue::takeAll() {
  std::vector<DeviceEvent> taken;
  std::lock_guard lock(mutex_);
  taken.swap(events_);
  return taken;
}

}  // namespace pa::campus
