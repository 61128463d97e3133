#include "fleet/record/CommandId.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

namespace pa::fleet {

std::string newCommandId() {
  // random_device may be a fixed sequence on some systems: the clock keeps two commands apart.
  std::random_device device;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  std::seed_seq seed{device(), device(), static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
  std::mt19937_64 random(seed);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

}  // namespace pa::fleet
