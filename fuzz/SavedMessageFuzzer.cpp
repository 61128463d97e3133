// Feeds arbitrary saved messages to their expansion, their checks and the messages folder.
#include "support/FileFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pa::fuzz::savedMessageInput(data, size);
  return 0;
}
