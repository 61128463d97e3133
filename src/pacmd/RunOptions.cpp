/*
 * Turns the text typed for a run's options into checked numbers and durations. Declaring binds
 * each option to a text as typed; the range check comes in a second call, after the parse, so a
 * caller needs a handler for CLI::ValidationError around that call as well. Each refusal quotes
 * the typed text in escaped form.
 */
#include "pacmd/RunOptions.h"

#include <CLI/CLI.hpp>

#include <variant>

#include "cli/CommandLine.h"
#include "fleet/run/Duration.h"
#include "fleet/run/WorkerPool.h"
#include "text/AsciiText.h"
#include "text/DisplayText.h"

namespace pa::pacmd {

void declareRunOptions(CLI::App& app, RunOptionTexts& texts) {
  cli::addWholeNumber(app, "--timeout", texts.timeout,
                      "limit of silence and of the whole command, whole seconds (default 15 and "
                      "60 s; connecting waits at most 5 s)",
                      "SECONDS");
  cli::addWholeNumber(app, "--parallel", texts.parallel,
                      "devices at once (default: as many as the open-file limit allows, at most " +
                          std::to_string(fleet::kParallelCeiling) + ")");
}

RunOptionValues readRunOptionValues(const CLI::App& app, const RunOptionTexts& texts) {
  RunOptionValues values;
  // The count decides, not the text: an option given with an empty value is still checked instead
  // of passing for one left out.
  if (app.count("--timeout") > 0) {
    values.timeoutSeconds = boundedNumber("--timeout", texts.timeout, 1, kMaxTimeoutSeconds,
                                          "a whole number of seconds");
  }
  if (app.count("--parallel") > 0) {
    values.parallel =
        boundedNumber("--parallel", texts.parallel, 1, kMaxParallelAsked, "a whole number");
  }
  return values;
}

int boundedNumber(const std::string& option, const std::string& text, int min, int max,
                  const std::string& what) {
  const std::variant<int, text::IntegerFault> parsed = text::parseInt(text);
  const int* value = std::get_if<int>(&parsed);
  // One refusal serves a text that is no integer and a number out of range; the null test comes
  // first because the other two read through the pointer. Both bounds are inclusive: with a
  // maximum of 86400, 86400 passes and 86401 throws.
  if (value == nullptr || *value < min || *value > max) {
    throw CLI::ValidationError(option, "expected " + what + " from " + std::to_string(min) +
                                           " to " + std::to_string(max) + ", not \"" +
                                           text::escapeLineText(text) + "\"");
  }
  return *value;
}

std::chrono::seconds durationOption(const std::string& option, const std::string& text) {
  const std::optional<std::chrono::seconds> duration = fleet::parseDuration(text);
  if (!duration) {
    throw CLI::ValidationError(option, "expected a duration from 1s to 24h such as 90s, 2m or 1h, "
                                       "not \"" + text::escapeLineText(text) + "\"");
  }
  return *duration;
}

}  // namespace pa::pacmd
