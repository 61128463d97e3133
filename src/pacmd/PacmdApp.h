#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net/Connection.h"

namespace pa::pacmd {

// Exit statuses of pacmd.
inline constexpr int kExitSent = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitUsage = 64;

// Runs pacmd with its arguments (without the program name). connector opens the connections;
// the real TCP connector when empty (with several devices it is used from several threads at
// once). in is what "--hosts -" reads (nothing when null). A progress count is drawn on err only
// when errIsTerminal.
int runPacmd(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             std::shared_ptr<net::Connector> connector = {}, std::istream* in = nullptr,
             bool errIsTerminal = false);

}  // namespace pa::pacmd
