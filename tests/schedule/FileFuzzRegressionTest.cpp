// Inputs on which a fuzzer of the user's files once found a fault, replayed through the same code
// as the fuzzers on every test run (and under the sanitizers in the sanitized build).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/FileFuzzTargets.h"

namespace pa::fuzz {
namespace {

using namespace std::string_literals;

enum class Harness { ScheduleFile, HostsFile, SavedMessage };

struct FoundInput {
  const char* name;
  Harness harness;
  std::string bytes;  // the input as the fuzzer gave it
};

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

const FoundInput kFound[] = {
    // A key dotted a few thousand times overflowed the parser's stack (it recurses once per
    // level), on a thread's small stack as on the main one with more dots.
    {"DeeplyDottedKey", Harness::ScheduleFile, "a" + repeated(".a", 3000) + " = 1\n"},
    {"DeeplyDottedTableHeader", Harness::ScheduleFile, "[[event]]\n[a" + repeated(".a", 3000) + "]\n"},
    // The parser's own limit (256 lists or inline tables inside one another) is deeper than a
    // thread's small stack holds: lists 80 deep in an event overflowed it.
    {"ListsNestedInAnEvent", Harness::ScheduleFile,
     "[[event]]\nname = \"Bell\"\nhost = [\"127.0.0.4:9\", " + repeated("[", 200) + "1" +
         repeated("]", 201) + "\n"},
    // The parser's test for blanks reached a point it takes to be unreachable (undefined
    // behaviour) for some characters beyond ASCII: outside quotes, and starting a line of a
    // """text""" after a line-ending backslash.
    {"CharacterBeyondAsciiInABareKey", Harness::ScheduleFile, "a.b\xD2\x93 = 1\n"s},
    {"CharacterBeyondAsciiAfterALineEndingBackslash", Harness::ScheduleFile,
     "x = \"\"\"\\\n   \xC3\xA9t\xC3\xA9\"\"\"\n"s},
    // A group file read for the window had other devices than pacmd --group read from it: a byte
    // order mark on a later line was dropped, and two CRs before a line end both.
    {"ByteOrderMarkOnALaterLineOfAGroup", Harness::HostsFile, "\x01" "127.0.0.1\n\xEF\xBB\xBFlobby\n"s},
    {"TwoCarriageReturnsBeforeALineEnd", Harness::HostsFile, "\x01" "a\nb \r\r\nc\n"s},
};

TEST(FileFuzzRegression, InputsOnceFoundRunCleanly) {
  for (const FoundInput& input : kFound) {
    SCOPED_TRACE(input.name);
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.bytes.data());
    switch (input.harness) {
      case Harness::ScheduleFile:
        scheduleFileInput(data, input.bytes.size());
        break;
      case Harness::HostsFile:
        hostsFileInput(data, input.bytes.size());
        break;
      case Harness::SavedMessage:
        savedMessageInput(data, input.bytes.size());
        break;
    }
  }
}

// The seed inputs of the fuzzers run cleanly too.
TEST(FileFuzzRegression, TheSeedCorpusRunsCleanly) {
  for (const char* harness : {"ScheduleFileFuzzer", "HostsFileFuzzer", "SavedMessageFuzzer"}) {
    const std::filesystem::path folder = std::filesystem::path(PA_FUZZ_CORPUS) / harness;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      if (std::string(harness) == "ScheduleFileFuzzer") scheduleFileInput(data, bytes.size());
      else if (std::string(harness) == "HostsFileFuzzer") hostsFileInput(data, bytes.size());
      else savedMessageInput(data, bytes.size());
    }
  }
}

}  // namespace
}  // namespace pa::fuzz
