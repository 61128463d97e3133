#pragma once

#include <string>
#include <vector>

namespace pa::padevice {

enum class ProgramRun { Finished, NotFound, Failed };

// Runs command[0] (looked up on the PATH) with the rest of command as its arguments and waits
// until it ends. No shell is involved: each argument reaches the program as one argument, whatever
// it holds. Standard input is empty. The one place where starting a program differs between
// POSIX and Windows.
ProgramRun runProgram(const std::vector<std::string>& command);

}  // namespace pa::padevice
