/*
 * Turns the command line into SimulatorSettings or an exit code. The options are declared on a
 * CLI11 app, some bound straight to the settings and the rest to RawOptions. After parsing, a
 * second step converts the raw values and checks those that depend on each other. Errors from
 * either step reach the same handler, which prints the message and chooses the exit code.
 */
#include "padevice/PadeviceOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>

#include "Version.h"
#include "cli/CommandLine.h"

namespace pa::padevice {

std::optional<ListenAddress> parseListenAddress(const std::string& text) {
  ListenAddress address;
  std::string portText;
  if (!text.empty() && text.front() == '[') {
    // Brackets keep the address's own colons apart from the port's: "[::1]:9000" gives host "::1"
    // and port 9000, "[::1]" keeps the default port, while "[::1]:" and "[::1]9000" are rejected.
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
      // A second colon is refused, so an IPv6 address without brackets, such as "::1", does not
      // pass as a host and port.
      if (portText.empty() || portText.find(':') != std::string::npos) return std::nullopt;
    }
  }
  if (address.host.empty()) return std::nullopt;
  if (!portText.empty()) {
    unsigned port = 0;
    const char* end = portText.data() + portText.size();
    const auto [rest, error] = std::from_chars(portText.data(), end, port);
    // from_chars stops at the first character that is no digit, so "80x" leaves rest short of end.
    // Parsing into the wider unsigned lets 65536 be refused here instead of wrapping to 0 in the
    // cast below.
    if (error != std::errc() || rest != end || port > 65535) return std::nullopt;
    address.port = static_cast<std::uint16_t>(port);
  }
  return address;
}

namespace {

// The command line's raw values, before they become settings.
struct RawOptions {
  std::string listen = "127.0.0.1:8080";
  int delayMs = 0;
  // One or two words, such as "error" and "503"; empty when the option was not given.
  std::vector<std::string> answer;
  std::uint32_t failEvery = 0;
};

// CLI11 keeps references to the bound variables and writes them during parsing, so settings and
// raw must outlive the parse.
void declareOptions(CLI::App& app, SimulatorSettings& settings, RawOptions& raw) {
  app.add_option("--listen", raw.listen,
                 "address of the first device: HOST:PORT, or [IPV6]:PORT; port 0 lets the system "
                 "choose (default 127.0.0.1:8080)")
      ->type_name("HOST:PORT");
  cli::addWholeNumber(app, "--count", settings.count,
                      "simulated devices, on consecutive ports (1 to 1000, default 1)", 1, 1000);
  cli::addWholeNumber(app, "--delay-ms", raw.delayMs,
                      "holds every answer this many milliseconds (0 to 600000, default 0)", 0,
                      600000);
  app.add_option("--answer", raw.answer,
                 "how the devices answer commands: ok (default), refuse (connections refused), "
                 "error CODE (that HTTP status, 400 to 599), empty (200 without a body), silent "
                 "(no answer), close (closed without an answer) or reset (connection reset)")
      ->type_name("MODE")
      ->expected(1, 2);
  cli::addWholeNumber(app, "--fail-every", raw.failEvery,
                      "only every Nth command of each device gets the --answer (error 500 when "
                      "no --answer is given); the others are taken",
                      1, 1000000);
  app.add_flag("--speak", settings.speak, "also speaks each text aloud with espeak-ng");
}

// Throws CLI::ValidationError for values CLI11 cannot check on its own.
void applyRawOptions(const RawOptions& raw, SimulatorSettings& settings) {
  const std::optional<ListenAddress> address = parseListenAddress(raw.listen);
  if (!address) throw CLI::ValidationError("--listen", "expected HOST:PORT, not " + raw.listen);
  settings.host = address->host;
  settings.port = address->port;
  settings.answerDelay = std::chrono::milliseconds(raw.delayMs);
  if (!raw.answer.empty()) {
    const std::optional<AnswerMode> mode = parseAnswerMode(raw.answer);
    if (!mode) {
      throw CLI::ValidationError("--answer",
                                 "expected ok, refuse, error CODE (400 to 599), empty, silent, "
                                 "close or reset");
    }
    settings.answer = *mode;
  }
  settings.failEvery = raw.failEvery;
  // Tests whether --answer was given, not what it says: --fail-every 3 alone makes every third
  // command a 500, while an explicit mode stands. The refuse check below needs the mode settled
  // here.
  if (raw.failEvery != 0 && raw.answer.empty()) settings.answer = {AnswerMode::Kind::Error, 500};
  if (raw.failEvery != 0 && settings.answer.kind == AnswerMode::Kind::Refuse) {
    throw CLI::ValidationError("--fail-every",
                               "a refusing device refuses every connection; choose another "
                               "--answer");
  }
}

}  // namespace

PadeviceCommandLine parsePadeviceOptions(const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err) {
  CLI::App app(
      "Simulates PA devices on this machine: each takes the settings and speak commands as the\n"
      "device does, prints every command it takes and shows what it holds at GET / and /state.",
      "padevice");
  app.set_version_flag("--version",
                       std::string("padevice ") + kVersion + "\nLicence: " + kLicence);
  SimulatorSettings settings;
  RawOptions raw;
  declareOptions(app, settings, raw);

  try {
    cli::parseInOrder(app, args);
    applyRawOptions(raw, settings);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help and --version as exceptions too; exit prints those on out and returns
    // 0. Its various error codes all become kExitUsage.
    const int code = app.exit(error, out, err);
    return {std::nullopt, code == 0 ? 0 : kExitUsage};
  }
  return {settings, 0};
}

}  // namespace pa::padevice
