#include "pacmd/PacmdOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include "pacmd/HostList.h"

namespace pa::pacmd {
namespace {

constexpr int kExitUsage = 64;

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

}  // namespace

PacmdCommandLine parsePacmdOptions(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err, std::istream& in) {
  CLI::App app("", "pacmd");
  app.formatter(std::make_shared<PacmdFormatter>());
  app.set_version_flag("--version", std::string("pacmd ") + PA_VERSION);
  app.footer(kFooter);
  app.require_subcommand(1);

  PacmdOptions options;
  std::vector<std::string> hostArgs, hostsFiles, words;
  std::string delayText;
  CLI::Option* host = app.add_option("--host", hostArgs,
                                     "a device's address[:PORT][/PATH], may be repeated (default " +
                                         std::string(kDefaultHost) + ")")
                          ->type_name("ADDR")
                          ->allow_extra_args(false);
  CLI::Option* hostsFile =
      app.add_option("--hosts", hostsFiles,
                     "addresses one a line (- reads standard input; # starts a comment line)")
          ->type_name("FILE")
          ->allow_extra_args(false);
  app.add_option("--timeout", options.timeoutSeconds,
                 "limit of silence and of the whole command (default 15 and 60 s; connecting "
                 "waits at most 5 s)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, 86400).description(""));
  app.add_option("--parallel", options.parallel,
                 "devices at once (default: as many as the open-file limit allows, at most 4096)")
      ->type_name("N")
      ->check(CLI::Range(1, 100000).description(""));
  app.add_flag("--json", options.json,
               "one JSON array: address, outcome, status, body, message, milliseconds");
  app.add_flag("-v,--verbose", options.verbose, "the request and every reply on standard error");

  CLI::App* speak = app.add_subcommand("speak", "the device speaks TEXT at once");
  speak->fallthrough();
  speak->add_option("text", words, "the words to speak, joined by one blank")->type_name("TEXT");
  CLI::App* settings =
      app.add_subcommand("settings", "stores a phone number and a delay in the device");
  settings->fallthrough();
  settings->add_option("--phone", options.phone, "the phone number")
      ->type_name("NUMBER")
      ->required();
  settings->add_option("--delay", delayText, "the delay, a whole number")
      ->type_name("N")
      ->required();

  // Everything after "--" is words of the text, even what looks like an option.
  const auto wordsMark = std::find(args.begin(), args.end(), "--");
  std::vector<std::string> reversed(std::make_reverse_iterator(wordsMark), args.rend());
  try {
    if (args.empty()) throw CLI::RequiredError("A command (speak or settings)");
    if (args[0] != "speak" && args[0] != "settings" && args[0].rfind('-', 0) != 0) {
      throw CLI::ValidationError(args[0], "not a command (speak or settings)");
    }
    app.parse(reversed);
    if (wordsMark != args.end()) {
      if (!speak->parsed()) throw CLI::ExtrasError({std::next(wordsMark), args.end()});
      words.insert(words.end(), std::next(wordsMark), args.end());
    }
    options.command =
        settings->parsed() ? PacmdOptions::Command::Settings : PacmdOptions::Command::Speak;
    if (settings->parsed()) options.delay = parseDelay(delayText);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) options.text += ' ';
      options.text += words[i];
    }
    // --host and --hosts in the order they were given.
    std::size_t nextHost = 0, nextFile = 0;
    for (const CLI::Option* given : app.parse_order()) {
      if (given == host && nextHost < hostArgs.size()) {
        options.hosts.push_back(hostArgs[nextHost++]);
      } else if (given == hostsFile && nextFile < hostsFiles.size()) {
        for (std::string& address : readHostsFile(hostsFiles[nextFile++], in)) {
          options.hosts.push_back(std::move(address));
        }
        if (options.hosts.size() > kMaxHosts) {
          throw CLI::ValidationError("--hosts",
                                     "more than " + std::to_string(kMaxHosts) + " addresses");
        }
      }
    }
    if (hostArgs.empty() && hostsFiles.empty()) options.hosts.push_back(kDefaultHost);
    if (options.hosts.empty()) throw CLI::ValidationError("--hosts", "no address in the file");
  } catch (const CLI::CallForHelp&) {
    // The whole help, also after "speak --help": the options are shared.
    out << app.get_formatter()->make_help(&app, "pacmd", CLI::AppFormatMode::All);
    return {std::nullopt, 0};
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << '\n';
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& error) {
    err << error.what() << '\n' << kShortUsage;
    return {std::nullopt, kExitUsage};
  }
  return {std::move(options), 0};
}

}  // namespace pa::pacmd
