#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pa::pacmd {

struct PacmdOptions {
  enum class Command { Speak, Settings, Help, Version };
  Command command = Command::Help;
  std::string host = "192.168.100.120";  // the window's default address
  std::string text;                      // speak: the words joined by one blank
  std::string phone;
  int delay = 0;
  std::optional<int> timeoutSeconds;
  bool verbose = false;
};

extern const char* const kUsage;

// Reads the command line (without the program name); nothing when it is not valid usage.
std::optional<PacmdOptions> parsePacmdOptions(const std::vector<std::string>& args);

}  // namespace pa::pacmd
