// The refusals of a text before it goes to a device, as a front end shows them beside the text.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fleet/messages/TextRefusal.h"

namespace pa::fleet {
namespace {

TEST(TextRefusal, EmptyTextsAndNumbersAreRefused) {
  EXPECT_EQ(emptyTextRefusal(""), "nothing to speak");
  EXPECT_EQ(emptyTextRefusal(" \t\r\n"), "nothing to speak but blanks");
  EXPECT_EQ(emptyTextRefusal(" a "), std::nullopt);
  EXPECT_EQ(emptyNumberRefusal(""), "no number");
  EXPECT_EQ(emptyNumberRefusal("  "), "no number");
  EXPECT_EQ(emptyNumberRefusal("555"), std::nullopt);
}

TEST(TextRefusal, CharactersTheCodePageLacksAreNamedWithWhereTheyStand) {
  struct Case {
    std::string text;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC 5", std::nullopt},  // é and € are in Windows-1252
      {"\xCE\x9A" "a\xCE\xB1",
       "the device cannot receive U+039A \"\xCE\x9A\" (character 1), U+03B1 \"\xCE\xB1\" "
       "(character 3)"},
      // A byte that is not UTF-8, and a character that would not show as one.
      {"a\xFF" "b\xE2\x80\x8B",
       "the device cannot receive byte 0xFF that is not UTF-8 (character 2), U+200B "
       "(character 4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(unsendableRefusal(c.text), c.refusal) << c.text;

  // Ten are named, then how many more.
  std::string arrows, named;
  for (int i = 1; i <= 12; ++i) {
    arrows += "\xE2\x86\x92";
    if (i <= 10) named += (i > 1 ? ", " : "") + std::string("U+2192 \"\xE2\x86\x92\" (character ") +
                          std::to_string(i) + ")";
  }
  EXPECT_EQ(unsendableRefusal(arrows), "the device cannot receive " + named + " and 2 more");
}

}  // namespace
}  // namespace pa::fleet
