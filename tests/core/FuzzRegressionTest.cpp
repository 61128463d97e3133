// Inputs on which a fuzzer once found a fault, replayed through the same code as the fuzzers on
// every test run (and under the sanitizers in the sanitized build, where they failed).

#include <gtest/gtest.h>

#include "support/FuzzTargets.h"

namespace pa::fuzz {
namespace {

using namespace std::string_literals;

enum class Harness { ReplyReader, SetCookie, Exchange, Url };

struct FoundInput {
  const char* name;
  Harness harness;
  std::string bytes;  // the input as the fuzzer gave it
};

const FoundInput kFound[] = {
    // A cookie date before the clock's range (1678) overflowed the conversion to the clock: the
    // fuzzer's input (a year of 1602), and the plainest form of it.
    {"CookieDateYear1602", Harness::SetCookie,
     "\x00"
     "dev1&\n1602; Dkma; =ln=Sun Nov  ay, 06-Nov-94 08:49:37 GMT\n"
     "e=2; Expir\xff\xff\xff"
     "aun Nov  94\nf=3; Ex"s},
    {"CookieExpiresIn1601", Harness::SetCookie,
     "\x00pa.lan\nb=2; Expires=Mon, 01 Jan 1601 00:00:00 GMT"s},
    // A "user:password@" after a backslash that ends the host part went out in the request line;
    // a blank, a "#" and dot segments above the root in the address and the Location split it.
    {"UrlPasswordAfterBackslash", Harness::Url, "dev\\admin:pw@x\n/"s},
    {"UrlBlankHashAndDotsAboveTheRoot", Harness::Url, "dev/a b#c\n../../..\\x y#z"s},
};

TEST(FuzzRegression, InputsOnceFoundRunCleanly) {
  for (const FoundInput& input : kFound) {
    SCOPED_TRACE(input.name);
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.bytes.data());
    switch (input.harness) {
      case Harness::ReplyReader:
        replyReaderInput(data, input.bytes.size());
        break;
      case Harness::SetCookie:
        setCookieInput(data, input.bytes.size());
        break;
      case Harness::Exchange:
        exchangeInput(data, input.bytes.size());
        break;
      case Harness::Url:
        urlInput(data, input.bytes.size());
        break;
    }
  }
}

}  // namespace
}  // namespace pa::fuzz
