// The application's title, the error box's text and the application's icon.

#include <gtest/gtest.h>

#include <stdexcept>

#include "net/ExchangeError.h"
#include "window/AppIcon.h"
#include "window/AppTitle.h"
#include "window/ErrorBox.h"

namespace pa::window {
namespace {

// Checks three helpers on their own, without opening a window: the title derived from the
// executable's path, the message and final period of the error box, and the built-in icon. The
// tests share no state and can run in any order.
TEST(WindowTitle, ExecutableNameCutAtFirstPeriodWithLaterLettersLowered) {
  const std::pair<QString, QString> cases[] = {
      {"/usr/bin/pacommander", "pacommander"},
      {"/opt/pa/PAcommander.exe", "Pacommander"},
      {"C:/Tools/PACOMMANDER.EXE", "Pacommander"},
      {"/opt/my.tool.v2", "my"},
      {"/opt/\u00C4RGER-Tool", "\u00C4rger-tool"},
      {"/opt/.hidden", ""},
      {"", ""},
  };
  for (const auto& [path, title] : cases)
    EXPECT_EQ(applicationTitle(path), title) << path.toStdString();
}

// The last character is compared with the period, 0x2E: "/" at 0x2F gains one, "-" at 0x2D does
// not, nor does a period itself. The byte E4 must count as 228; as a signed char it would be
// negative and get none.
TEST(WindowErrorBox, PeriodIsAppendedOnlyAfterACharacterAboveThePeriod) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Socket Error # 10061\r\nConnection refused.",
       "Socket Error # 10061\r\nConnection refused."},
      {"HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found."},
      {"Stop!", "Stop!"},   // 0x21
      {"dash-", "dash-"},   // 0x2D
      {"path/", "path/."},  // 0x2F
      {"zero 0", "zero 0."},
      {"tab\t", "tab\t"},
      {"ends in \xE4", "ends in \xE4."},  // a Windows-1252 letter, above 0x7F
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(errorBoxText(message), shown) << message;
}

TEST(WindowErrorBox, MessageComesFromTheExceptionNotItsDescription) {
  const auto messageOf = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return exceptionMessage(std::current_exception());
    }
  };
  // The length 8 is passed because the literal would otherwise end at its NUL, after "with".
  // what() yields a C string with the same limit, so the full message has to come from the
  // exception itself.
  EXPECT_EQ(messageOf(ExchangeError(std::string("with\0nul", 8))), std::string("with\0nul", 8));
  EXPECT_EQ(messageOf(ExchangeError("")), "");
  EXPECT_EQ(messageOf(std::runtime_error("out of luck")), "out of luck");
  // An int carries no message, so a fixed text takes its place.
  EXPECT_EQ(messageOf(42), "Unknown error");
}

TEST(WindowIcon, ApplicationIconIsBuiltIn) {
  const QIcon icon = applicationIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
}

}  // namespace
}  // namespace pa::window
