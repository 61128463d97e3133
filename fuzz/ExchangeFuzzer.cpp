// Runs whole commands against arbitrary device answers: redirects, cookies, connection reuse.
#include "support/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pa::fuzz::exchangeInput(data, size);
  return 0;
}
