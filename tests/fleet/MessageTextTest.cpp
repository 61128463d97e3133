// Saved messages: their variables, and where they are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "fleet/messages/MessageCommands.h"
#include "fleet/messages/MessageText.h"
#include "fleet/messages/TextRefusal.h"

namespace pa::fleet {
namespace {

// Checks how a message with {time}, {date} and {device} becomes the text a device hears, and which
// messages are refused. expandMessage fills the variables from a MessageValues or throws; the
// clock functions supply the time and date; messageCommands adds each device's name and gives back
// a function from a device's index to its command. messageRefusal tries the devices' texts
// beforehand and says whose is refused and why. The values here are fixed, so the expected texts
// can be exact.
const MessageValues kValues{"09:05", "2026-05-04", "Lobby"};

// Refusal is a null text, not an empty one, because an empty message is accepted and expands to an
// empty text.
struct ExpandRow {
  const char* message;
  const char* text;  // nullptr: refused
  const char* named = "";  // what the refusal names
};

TEST(MessageText, VariablesAndDoubledBracesAreReplacedAndAnythingElseInBracesIsRefused) {
  // Doubled braces are taken first, from the left: in "{{{time}}}" the first two give "{", {time}
  // gives 09:05 and the last two give "}". In "{time}}" the variable ends at character 6, which
  // leaves the brace at 7 alone. Characters count from 1.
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
      // Looks for a part of the message only, so the rows need not spell out what follows the
      // character's number.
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
    // The message is 5002 characters long; the error must cut the name short and still show how it
    // begins.
    EXPECT_LT(std::string(error.what()).size(), 200u);
    EXPECT_NE(std::string(error.what()).find("{xxxxxxxx"), std::string::npos);
  }
}

TEST(MessageText, TellsWhetherEachDeviceHearsATextOfItsOwn) {
  EXPECT_TRUE(namesDevice("Leave {device} now"));
  EXPECT_FALSE(namesDevice("Leave at {time}"));
  // Doubled braces are plain text, and an unclosed brace gets the answer false here, not an
  // exception.
  EXPECT_FALSE(namesDevice("{{device}}"));
  EXPECT_FALSE(namesDevice("{device"));
}

TEST(MessageText, TheClockValuesAreTheLocalTimeAndDate) {
  // One moment serves both sides, so a minute that turns during the test cannot make them differ.
  const auto moment = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  // Copied, because localtime returns a pointer to storage that later calls may overwrite.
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

TEST(MessageText, AMomentsLocalDateAndTimeOfDayAreTheClockValues) {
  using namespace std::chrono;
  const MessageValues values = clockValuesAt(2026y / March / 5, hours(7) + minutes(5));
  EXPECT_EQ(values.time, "07:05");
  EXPECT_EQ(values.date, "2026-03-05");
  EXPECT_EQ(clockValuesAt(1999y / December / 31, hours(23) + minutes(59)).time, "23:59");
}

TEST(MessageCommands, EachDeviceHearsTheMessageWithItsOwnNameAndTheRoundsClock) {
  using namespace std::chrono;
  const MessageValues clock = clockValuesAt(2026y / March / 5, hours(7) + minutes(5));
  const std::vector<HostEntry> devices{{"10.0.0.1", "Lobby"}, {"user:secret@10.0.0.2", ""}};
  const device::Command base{device::Command::Kind::Speak, "ignored", "", 0};
  // The base command gives the kind, while its text is replaced by the expanded message.
  const auto commandFor = messageCommands(base, "{device}: leave at {time} on {date}", devices, clock);
  EXPECT_EQ(commandFor(0).text, "Lobby: leave at 07:05 on 2026-03-05");
  EXPECT_EQ(commandFor(1).text, "user:********@10.0.0.2: leave at 07:05 on 2026-03-05")
      << "the address as shown: no password is spoken";
  EXPECT_EQ(commandFor(1).kind, device::Command::Kind::Speak);
}

TEST(MessageCommands, ARefusedMessageNamesTheDeviceWhoseTextIsRefused) {
  const MessageValues now = localClockValues(std::chrono::system_clock::now());
  const std::vector<HostEntry> devices{{"10.0.0.1", "Lobby"}, {"10.0.0.2", "Caf\xCE\x9A"}};
  // The second device's name holds a letter that is refused, but this message does not use the
  // name, so it passes.
  EXPECT_FALSE(messageRefusal("Leave now", devices, now).has_value());
  EXPECT_EQ(messageRefusal("Leave {device}", devices, now)->device, "Caf\xCE\x9A (10.0.0.2)");
  // Counted in the expanded text: "Leave Caf" is nine characters, so the Greek letter is the
  // tenth.
  EXPECT_EQ(messageRefusal("Leave {device}", devices, now)->reason,
            "the device cannot receive U+039A \"\xCE\x9A\" (character 10)");
  const auto same = messageRefusal("\xCE\x9A at {time}", devices, now);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->device, "") << "every device would hear the same text";
  EXPECT_EQ(messageRefusal("", devices, now)->reason, "nothing to speak");
  EXPECT_NE(messageRefusal("At {when}", devices, now)->reason.find("{when}"), std::string::npos);
  // A front end that lets more through checks with its own rule.
  const auto emptyOnly = [](const std::string& text) { return emptyTextRefusal(text); };
  EXPECT_FALSE(messageRefusal("Leave {device}", devices, now, emptyOnly).has_value());
}

}  // namespace
}  // namespace pa::fleet
