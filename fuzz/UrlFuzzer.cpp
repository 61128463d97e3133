// Feeds arbitrary addresses and Locations to the URL code and through a command.
#include "support/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pa::fuzz::urlInput(data, size);
  return 0;
}
