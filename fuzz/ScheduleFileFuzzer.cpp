// Feeds arbitrary schedule files (TOML) to the schedule's reader and its plan.
#include "support/FileFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pa::fuzz::scheduleFileInput(data, size);
  return 0;
}
