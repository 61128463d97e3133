// Feeds arbitrary device bytes to the reply reader: status line, headers, every body framing.
#include "support/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pa::fuzz::replyReaderInput(data, size);
  return 0;
}
