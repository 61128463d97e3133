#include "pacmd/PacmdOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include "Version.h"
#include "pacmd/HostList.h"

namespace pa::pacmd {
namespace {

constexpr const char* kUsageLines =
    "Usage: pacmd speak [OPTIONS] TEXT...\n"
    "       pacmd settings [OPTIONS] --phone NUMBER --delay N\n"
    "       pacmd --help | --version\n";

constexpr const char* kDescription =
    "Sends one command to PA devices and tells whether each took it.\n"
    "  speak      the device speaks TEXT at once (the words joined by one blank)\n"
    "  settings   stores a phone number and a delay in the device\n";

// The help opens with the usage lines, as pacmd's help always has, then what pacmd does.
class PacmdFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    return app->get_parent() ? Formatter::make_description(app) : "";
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    if (app->get_parent()) return Formatter::make_usage(app, std::move(name));
    return std::string(kUsageLines) + "\n" + kDescription;
  }
};

constexpr const char* kFooter =
    "With more than one device the commands run at once (at most --parallel), each device on a\n"
    "connection of its own, and pacmd prints one line per device in the order given:\n"
    "ADDRESS: Command sent | ADDRESS: Command failed: BODY | ADDRESS: MESSAGE.\n"
    "\n"
    "Exit status: 0 command sent (to every device), 1 command refused by a device, 2 an exchange\n"
    "failed, 64 bad usage.";

constexpr const char* kShortUsage =
    "Usage: pacmd speak [OPTIONS] TEXT...\n"
    "       pacmd settings [OPTIONS] --phone NUMBER --delay N\n"
    "Run \"pacmd --help\" for all options.\n";

int parseDelay(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || rest != end || error == std::errc::invalid_argument) {
    throw CLI::ValidationError("--delay", "not an integer");
  }
  if (error == std::errc::result_out_of_range) {
    throw CLI::ValidationError("--delay", "out of range");
  }
  return value;
}

std::vector<std::string> readHostsFile(const std::string& name, std::istream& in) {
  try {
    if (name == "-") return readHostList(in, "--hosts -");
    std::ifstream file(name, std::ios::binary);
    if (!file) throw HostListError("--hosts: cannot read " + name);
    return readHostList(file, "--hosts " + name);
  } catch (const HostListError& error) {
    throw CLI::ValidationError(error.what());
  }
}

// What CLI11 reads into, before pacmd's own checks: the values as typed, and the options and
// commands whose presence or order matters afterwards.
struct Declared {
  std::vector<std::string> hostArgs, hostsFiles, words;
  std::string delayText;
  CLI::Option* host = nullptr;
  CLI::Option* hostsFile = nullptr;
  CLI::App* speak = nullptr;
  CLI::App* settings = nullptr;
};

// The options, shared by both commands (they fall through to the top level), and each command's
// own. Values that need pacmd's own reading land in `declared`, the rest in `options`.
void declareOptions(CLI::App& app, PacmdOptions& options, Declared& declared) {
  app.formatter(std::make_shared<PacmdFormatter>());
  app.set_version_flag("--version", std::string("pacmd ") + kVersion);
  app.footer(kFooter);
  app.require_subcommand(1);

  declared.host = app.add_option("--host", declared.hostArgs,
                                 "a device's address[:PORT][/PATH], may be repeated (default " +
                                     std::string(kDefaultHost) + ")")
                      ->type_name("ADDR")
                      ->allow_extra_args(false);
  declared.hostsFile =
      app.add_option("--hosts", declared.hostsFiles,
                     "addresses one a line (- reads standard input; # starts a comment line)")
          ->type_name("FILE")
          ->allow_extra_args(false);
  app.add_option("--timeout", options.timeoutSeconds,
                 "limit of silence and of the whole command (default 15 and 60 s; connecting "
                 "waits at most 5 s)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, 86400).description(""));
  app.add_option("--parallel", options.parallel,
                 "devices at once (default 64, within the open-file limit)")
      ->type_name("N")
      ->check(CLI::Range(1, 100000).description(""));
  app.add_flag("--json", options.json,
               "one JSON array: address, outcome, status, body, message, milliseconds");
  app.add_flag("-v,--verbose", options.verbose, "the request and every reply on standard error");

  declared.speak = app.add_subcommand("speak", "the device speaks TEXT at once");
  declared.speak->fallthrough();
  declared.speak->add_option("text", declared.words, "the words to speak, joined by one blank")
      ->type_name("TEXT");
  declared.settings =
      app.add_subcommand("settings", "stores a phone number and a delay in the device");
  declared.settings->fallthrough();
  declared.settings->add_option("--phone", options.phone, "the phone number")
      ->type_name("NUMBER")
      ->required();
  declared.settings->add_option("--delay", declared.delayText, "the delay, a whole number")
      ->type_name("N")
      ->required();
}

// A first word that is neither a command nor an option gets a message naming the commands, rather
// than CLI11's word for an unexpected argument.
void checkCommandWord(const std::vector<std::string>& args) {
  if (args.empty()) throw CLI::RequiredError("A command (speak or settings)");
  if (args[0] != "speak" && args[0] != "settings" && args[0].rfind('-', 0) != 0) {
    throw CLI::ValidationError(args[0], "not a command (speak or settings)");
  }
}

// The arguments before "--", in the order CLI11's parse(std::vector&) expects: last first (it
// takes them off the back of the vector).
std::vector<std::string> forCli11(std::vector<std::string>::const_iterator begin,
                                  std::vector<std::string>::const_iterator wordsMark) {
  return {std::make_reverse_iterator(wordsMark), std::make_reverse_iterator(begin)};
}

// The words after "--" are the text's, even those that look like options; only speak has a text.
void addWordsAfterMark(const Declared& declared, std::vector<std::string>::const_iterator wordsMark,
                       std::vector<std::string>::const_iterator end,
                       std::vector<std::string>& words) {
  if (wordsMark == end) return;
  if (!declared.speak->parsed()) throw CLI::ExtrasError({std::next(wordsMark), end});
  words.insert(words.end(), std::next(wordsMark), end);
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i];
  }
  return text;
}

// The devices: --host and --hosts in the order they were given, else the default address.
std::vector<std::string> gatherHosts(const CLI::App& app, const Declared& declared,
                                     std::istream& in) {
  std::vector<std::string> hosts;
  std::size_t nextHost = 0, nextFile = 0;
  for (const CLI::Option* given : app.parse_order()) {
    if (given == declared.host && nextHost < declared.hostArgs.size()) {
      hosts.push_back(declared.hostArgs[nextHost++]);
    } else if (given == declared.hostsFile && nextFile < declared.hostsFiles.size()) {
      for (std::string& address : readHostsFile(declared.hostsFiles[nextFile++], in)) {
        hosts.push_back(std::move(address));
      }
      if (hosts.size() > kMaxHosts) {
        throw CLI::ValidationError("--hosts",
                                   "more than " + std::to_string(kMaxHosts) + " addresses");
      }
    }
  }
  if (declared.hostArgs.empty() && declared.hostsFiles.empty()) hosts.push_back(kDefaultHost);
  if (hosts.empty()) throw CLI::ValidationError("--hosts", "no address in the file");
  return hosts;
}

}  // namespace

PacmdCommandLine parsePacmdOptions(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err, std::istream& in) {
  CLI::App app("", "pacmd");
  PacmdOptions options;
  Declared declared;
  declareOptions(app, options, declared);
  // The words after "--" never reach CLI11: pacmd adds them to the text itself, whatever they
  // look like, and refuses them after settings, which has no text.
  const auto wordsMark = std::find(args.begin(), args.end(), "--");
  try {
    checkCommandWord(args);
    app.parse(forCli11(args.begin(), wordsMark));
    addWordsAfterMark(declared, wordsMark, args.end(), declared.words);
    options.command = declared.settings->parsed() ? PacmdOptions::Command::Settings
                                                  : PacmdOptions::Command::Speak;
    if (declared.settings->parsed()) options.delay = parseDelay(declared.delayText);
    options.text = joinWords(declared.words);
    options.hosts = gatherHosts(app, declared, in);
  } catch (const CLI::CallForHelp&) {
    // The whole help, also after "speak --help": the options are shared.
    out << app.get_formatter()->make_help(&app, "pacmd", CLI::AppFormatMode::All);
    return {std::nullopt, ExitStatus::Success};
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << '\n';
    return {std::nullopt, ExitStatus::Success};
  } catch (const CLI::ParseError& error) {
    err << error.what() << '\n' << kShortUsage;
    return {std::nullopt, ExitStatus::Usage};
  }
  return {std::move(options), ExitStatus::Success};
}

}  // namespace pa::pacmd
