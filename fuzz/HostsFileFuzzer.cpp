// Feeds arbitrary hosts files to the hosts list reader, the merge of the same device and a group file's edits.
#include "support/FileFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pa::fuzz::hostsFileInput(data, size);
  return 0;
}
