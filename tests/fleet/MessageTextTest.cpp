// Saved messages: their variables, and where they are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "fleet/MessageText.h"

namespace pa::fleet {
namespace {

const MessageValues kValues{"09:05", "2026-05-04", "Lobby"};

struct ExpandRow {
  const char* message;
  const char* text;  // nullptr: refused
  const char* named = "";  // what the refusal names
};

TEST(MessageText, VariablesAndDoubledBracesAreReplacedAndAnythingElseInBracesIsRefused) {
  const ExpandRow rows[] = {
      {"Lockdown. Stay in {device}.", "Lockdown. Stay in Lobby."},
      {"Drill at {time} on {date}", "Drill at 09:05 on 2026-05-04"},
      {"{device}{device}", "LobbyLobby"},
      {"no variables at all", "no variables at all"},
      {"", ""},
      {"{{time}} is a variable", "{time} is a variable"},
      {"braces {{ and }} stay", "braces { and } stay"},
      {"{{{time}}}", "{09:05}"},
      {"{Time}", nullptr, "{Time}"},
      {"Lockdown {room}", nullptr, "unknown variable {room}"},
      {"{}", nullptr, "unknown variable {}"},
      {"{ time }", nullptr, "unknown variable { time }"},
      {"a {time", nullptr, "a \"{\" without its \"}\" (character 3"},
      {"a {time {date}", nullptr, "a \"{\" without its \"}\" (character 3"},
      {"a } alone", nullptr, "a \"}\" without its \"{\" (character 3"},
      {"{time}}", nullptr, "a \"}\" without its \"{\" (character 7"},
      {"{device\nname}", nullptr, "unknown variable {device\nname}"},
  };
  for (const ExpandRow& row : rows) {
    if (row.text) {
      EXPECT_EQ(expandMessage(row.message, kValues), row.text) << row.message;
      continue;
    }
    try {
      const std::string text = expandMessage(row.message, kValues);
      ADD_FAILURE() << '"' << row.message << "\" expanded to \"" << text << '"';
    } catch (const MessageError& error) {
      EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos)
          << row.message << ": " << error.what();
    }
  }
}

TEST(MessageText, AnUnknownVariableOfAnyLengthIsNamedShortly) {
  const std::string longName(5000, 'x');
  try {
    expandMessage("{" + longName + "}", kValues);
    ADD_FAILURE() << "expanded";
  } catch (const MessageError& error) {
    EXPECT_LT(std::string(error.what()).size(), 200u);
    EXPECT_NE(std::string(error.what()).find("{xxxxxxxx"), std::string::npos);
  }
}

TEST(MessageText, TellsWhetherEachDeviceHearsATextOfItsOwn) {
  EXPECT_TRUE(namesDevice("Leave {device} now"));
  EXPECT_FALSE(namesDevice("Leave at {time}"));
  EXPECT_FALSE(namesDevice("{{device}}"));
  EXPECT_FALSE(namesDevice("{device"));
}

TEST(MessageText, TheClockValuesAreTheLocalTimeAndDate) {
  const auto moment = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  const std::tm local = *std::localtime(&seconds);
  char time[8];
  char date[16];
  std::strftime(time, sizeof time, "%H:%M", &local);
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  const MessageValues values = localClockValues(moment);
  EXPECT_EQ(values.time, time);
  EXPECT_EQ(values.date, date);
  EXPECT_EQ(values.device, "");
}

}  // namespace
}  // namespace pa::fleet
