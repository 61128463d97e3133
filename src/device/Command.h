#pragma once

#include <string>

namespace pa::device {

// A command for the devices as the operator gave it; texts in UTF-8.
struct Command {
  enum class Kind { Speak, Settings };
  Kind kind = Kind::Speak;
  std::string text;   // speak: the text the device speaks at once
  std::string phone;  // settings: the phone number and the delay the device stores
  int delay = 0;
};

// The command as it went to every device, for the records; texts in UTF-8.
struct SentCommand {
  std::string command;  // "speak" or "settings"
  std::string text;     // speak: the text as sent ("?" for each character the code page lacks)
  std::string phone;    // settings: the phone number as sent, and the delay
  int delay = 0;
};

// What every device receives of command: the texts in Windows-1252, back in UTF-8, so that each
// character the code page lacks reads "?".
SentCommand sentCommand(const Command& command);

}  // namespace pa::device
