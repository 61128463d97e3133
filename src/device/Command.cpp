/*
 * Takes the operator's text to Windows-1252 and back, and fills only the fields its kind uses:
 * settings leave text empty, speak leaves phone empty and delay 0.
 */
#include "device/Command.h"

#include "text/Windows1252.h"

namespace pa::device {

SentCommand sentCommand(const Command& command) {
  auto asSent = [](const std::string& utf8) {
    return text::windows1252ToUtf8(text::utf8ToWindows1252(utf8));
  };
  if (command.kind == Command::Kind::Settings) {
    return {"settings", "", asSent(command.phone), command.delay};
  }
  return {"speak", asSent(command.text), "", 0};
}

}  // namespace pa::device
