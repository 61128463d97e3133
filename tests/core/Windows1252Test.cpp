#include "text/Windows1252.h"

#include <gtest/gtest.h>

namespace pa::text {
namespace {

TEST(Windows1252, ConvertsBothWaysAndMarksWhatItCannotHold) {
  struct Case {
    std::string utf8;
    std::string bytes;
  };
  const Case cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"caf\xC3\xA9 \xC3\xBF", "caf\xE9 \xFF"},                        // é ÿ
      {"\xE2\x82\xAC \xE2\x80\x9Chi\xE2\x80\x9D", "\x80 \x93hi\x94"},  // € “ ”
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8ToWindows1252(c.utf8), c.bytes);
    EXPECT_EQ(windows1252ToUtf8(c.bytes), c.utf8);
  }
  EXPECT_EQ(utf8ToWindows1252("\xE4\xBD\xA0 \xF0\x9F\x94\x8A"), "? ?");  // CJK, emoji
  EXPECT_EQ(utf8ToWindows1252("bad \xC3"), "bad ?");                     // cut sequence
}

}  // namespace
}  // namespace pa::text
