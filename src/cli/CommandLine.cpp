/*
 * Reverses the typed arguments: "a b" reaches CLI11 as "b a".
 */
#include "cli/CommandLine.h"

namespace pa::cli {

void parseInOrder(CLI::App& app, const std::vector<std::string>& args) {
  app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
}

}  // namespace pa::cli
