#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "pacmd/ExitStatus.h"

namespace pa::pacmd {

struct PacmdContext;

// pacmd history [ID] [--json] [--since WHEN] [--group NAME] [--schedule FILE] [--limit N]
// [--round N] [--failed FILE] [--log FILE]: the record's recent commands, newest first, or one
// command's devices and outcomes, and those that did not take it as a hosts file. args are those
// after "history". The record read is --log (or --record), else PACMD_LOG, else the user's own.
ExitStatus runHistory(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const PacmdContext& context);

}  // namespace pa::pacmd
