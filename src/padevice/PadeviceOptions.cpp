#include "padevice/PadeviceOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>

#include "Version.h"

namespace pa::padevice {

std::optional<ListenAddress> parseListenAddress(const std::string& text) {
  ListenAddress address;
  std::string portText;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    address.host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      portText = text.substr(close + 2);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    const std::size_t colon = text.find(':');
    address.host = text.substr(0, colon);
    if (colon != std::string::npos) {
      portText = text.substr(colon + 1);
      if (portText.empty() || portText.find(':') != std::string::npos) return std::nullopt;
    }
  }
  if (address.host.empty()) return std::nullopt;
  if (!portText.empty()) {
    unsigned port = 0;
    const char* end = portText.data() + portText.size();
    const auto [rest, error] = std::from_chars(portText.data(), end, port);
    if (error != std::errc() || rest != end || port > 65535) return std::nullopt;
    address.port = static_cast<std::uint16_t>(port);
  }
  return address;
}

PadeviceCommandLine parsePadeviceOptions(const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err) {
  CLI::App app(
      "Simulates PA devices on this machine: each takes the settings and speak commands as the\n"
      "device does, prints every command it takes and shows what it holds at GET / and /state.",
      "padevice");
  app.set_version_flag("--version", std::string("padevice ") + kVersion);

  SimulatorSettings settings;
  std::string listen = "127.0.0.1:8080";
  int delayMs = 0;
  app.add_option("--listen", listen,
                 "HOST:PORT of the first device ([IPV6]:PORT for IPv6; port 0: chosen by the "
                 "system)")
      ->capture_default_str();
  app.add_option("--count", settings.count, "devices, on consecutive ports")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--delay-ms", delayMs, "holds every answer this many milliseconds")
      ->check(CLI::Range(0, 600000))
      ->capture_default_str();
  app.add_flag("--speak", settings.speak, "also speaks each text aloud with espeak-ng");

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
    const std::optional<ListenAddress> address = parseListenAddress(listen);
    if (!address) throw CLI::ValidationError("--listen", "expected HOST:PORT, not " + listen);
    settings.host = address->host;
    settings.port = address->port;
    settings.answerDelay = std::chrono::milliseconds(delayMs);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error, out, err);
    return {std::nullopt, code == 0 ? 0 : kExitUsage};
  }
  return {settings, 0};
}

}  // namespace pa::padevice
