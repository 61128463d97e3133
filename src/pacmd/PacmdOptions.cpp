#include "pacmd/PacmdOptions.h"

#include <charconv>
#include <climits>

namespace pa::pacmd {

const char* const kUsage =
    "Usage: pacmd speak [OPTIONS] TEXT...\n"
    "       pacmd settings [OPTIONS] --phone NUMBER --delay N\n"
    "       pacmd --help | --version\n"
    "\n"
    "Sends one command to a PA device and tells whether the device took it.\n"
    "  speak      the device speaks TEXT at once (the words joined by one blank)\n"
    "  settings   stores a phone number and a delay in the device\n"
    "\n"
    "Options:\n"
    "  --host ADDR        the device's address, optionally with :PORT or a path\n"
    "                     (default 192.168.100.120)\n"
    "  --timeout SECONDS  how long the device may stay silent and the whole command may\n"
    "                     take (15 s and 60 s by default); connecting waits at most 5 s\n"
    "  -v                 prints the request and every reply on standard error\n"
    "\n"
    "Exit status: 0 command sent, 1 command refused by the device, 2 exchange failed,\n"
    "64 bad usage.\n";

namespace {

std::optional<int> parseInt(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || rest != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PacmdOptions> parsePacmdOptions(const std::vector<std::string>& args) {
  PacmdOptions options;
  if (args.empty()) return std::nullopt;
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return options;
  if (args.size() == 1 && args[0] == "--version") {
    options.command = PacmdOptions::Command::Version;
    return options;
  }
  if (args[0] == "speak") {
    options.command = PacmdOptions::Command::Speak;
  } else if (args[0] == "settings") {
    options.command = PacmdOptions::Command::Settings;
  } else {
    return std::nullopt;
  }

  std::vector<std::string> words;
  std::optional<std::string> phone;
  std::optional<int> delay;
  bool onlyWords = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (onlyWords || arg.empty() || arg[0] != '-' || arg == "-") {
      words.push_back(arg);
    } else if (arg == "--") {
      onlyWords = true;
    } else if (arg == "--help" || arg == "-h") {
      options.command = PacmdOptions::Command::Help;
      return options;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--host") {
      auto host = value();
      if (!host) return std::nullopt;
      options.host = *host;
    } else if (arg == "--timeout") {
      auto text = value();
      auto seconds = text ? parseInt(*text) : std::nullopt;
      if (!seconds || *seconds <= 0) return std::nullopt;
      options.timeoutSeconds = seconds;
    } else if (arg == "--phone" && options.command == PacmdOptions::Command::Settings) {
      phone = value();
      if (!phone) return std::nullopt;
    } else if (arg == "--delay" && options.command == PacmdOptions::Command::Settings) {
      auto text = value();
      delay = text ? parseInt(*text) : std::nullopt;
      if (!delay) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }

  if (options.command == PacmdOptions::Command::Settings) {
    if (!phone || !delay || !words.empty()) return std::nullopt;
    options.phone = *phone;
    options.delay = *delay;
  } else {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) options.text += ' ';
      options.text += words[i];
    }
  }
  return options;
}

}  // namespace pa::pacmd
