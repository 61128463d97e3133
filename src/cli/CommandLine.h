#pragma once

// The rules pacmd and padevice both follow in handing their command lines to CLI11.

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace pa::cli {

// Parses args, the arguments after the program's name in the order typed. CLI11's
// parse(std::vector&) takes its arguments off the back of the vector, so they reach it last first.
void parseInOrder(CLI::App& app, const std::vector<std::string>& args);

// A whole-number option read into value (as typed, when value is a string the program checks
// itself); the help names its value typeName.
template <typename T>
CLI::Option* addWholeNumber(CLI::App& app, const std::string& name, T& value,
                            const std::string& help, const std::string& typeName = "N") {
  return app.add_option(name, value, help)->type_name(typeName);
}

// The same, refusing a value outside min to max as CLI11 does ("Value 0 not in range 1 to 1000").
// The help leaves the range to the option's own text, which says it in words.
template <typename T>
CLI::Option* addWholeNumber(CLI::App& app, const std::string& name, T& value,
                            const std::string& help, int min, int max) {
  CLI::Range range(min, max);
  range.description("");
  return addWholeNumber(app, name, value, help)->check(range);
}

}  // namespace pa::cli
