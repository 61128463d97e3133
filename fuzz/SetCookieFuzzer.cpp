// Feeds arbitrary Set-Cookie values to the parser, the cookie store and the domain matcher.
#include "support/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pa::fuzz::setCookieInput(data, size);
  return 0;
}
