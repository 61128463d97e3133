#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace pa::pacmd {

// The options of a run that pacmd's commands and `pacmd schedule run` share, declared and checked
// in one place: each device's time limit (--timeout), how many devices at once (--parallel), and
// the rules of whole numbers and durations every option of theirs follows. A value that breaks a
// rule throws CLI::ValidationError saying what was expected: "--timeout: expected a whole number
// of seconds from 1 to 86400, not "0"".

// The longest --timeout, and the most devices at once that --parallel may ask for (the open-file
// limit may give fewer).
inline constexpr int kMaxTimeoutSeconds = 24 * 60 * 60;
inline constexpr int kMaxParallelAsked = 100000;

// --timeout and --parallel as typed.
struct RunOptionTexts {
  std::string timeout;
  std::string parallel;
};

// Declares --timeout and --parallel on app, reading their values as typed into texts.
void declareRunOptions(CLI::App& app, RunOptionTexts& texts);

// The values given on app, checked; nothing for an option that was not given.
struct RunOptionValues {
  std::optional<int> timeoutSeconds;
  std::optional<int> parallel;
};
RunOptionValues readRunOptionValues(const CLI::App& app, const RunOptionTexts& texts);

// A whole number from min to max; what names it in the refusal ("a whole number").
int boundedNumber(const std::string& option, const std::string& text, int min, int max,
                  const std::string& what);

// A duration as an operator types it ("90s", "2m", "1h": fleet::parseDuration), 1 s to 24 h.
std::chrono::seconds durationOption(const std::string& option, const std::string& text);

}  // namespace pa::pacmd
