/*
 * Pins the conversion between UTF-8 and Windows-1252 in both directions for text the code page can
 * hold, and checks that the characters it would replace with "?" can be listed with their
 * position, bytes and code point.
 */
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
  // A character is replaced as a whole: three bytes of CJK and four of emoji give one "?" apiece,
  // not seven.
  EXPECT_EQ(utf8ToWindows1252("\xE4\xBD\xA0 \xF0\x9F\x94\x8A"), "? ?");  // CJK, emoji
  EXPECT_EQ(utf8ToWindows1252("bad \xC3"), "bad ?");                     // cut sequence
}

TEST(Windows1252, NamesEveryCharacterItWouldSendAsAQuestionMark) {
  struct Case {
    std::string utf8;
    std::vector<CharacterWithoutByte> found;
  };
  const Case cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC"
       "5 ?",
       {}},
      // Positions count characters, not bytes.
      {"\xCE\x9A\xCE\xB1 \xF0\x9F\x94\xA5 caf\xC3\xA9",
       {{1, "\xCE\x9A", 0x39A}, {2, "\xCE\xB1", 0x3B1}, {4, "\xF0\x9F\x94\xA5", 0x1F525}}},
      // A byte that is not UTF-8 stands alone; the undefined bytes of the code page have no byte.
      {"a\xE9z \xC3", {{2, "\xE9", std::nullopt}, {5, "\xC3", std::nullopt}}},
      {"\xC2\x81", {{1, "\xC2\x81", 0x81}}},
  };
  for (const Case& c : cases) {
    const auto found = charactersWithoutByte(c.utf8);
    // A differing count must end the test here, because the loop below uses the same index for
    // both lists.
    ASSERT_EQ(found.size(), c.found.size()) << c.utf8;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].position, c.found[i].position) << c.utf8;
      EXPECT_EQ(found[i].utf8, c.found[i].utf8) << c.utf8;
      // For a byte that is not UTF-8 this compares two empty optionals, while a well-formed U+0081
      // must still report 0x81.
      EXPECT_EQ(found[i].codePoint, c.found[i].codePoint) << c.utf8;
    }
  }
}

}  // namespace
}  // namespace pa::text
