/*
 * Reduces the platform's isatty answer to a bool, with any nonzero result meaning a terminal.
 */
#include "pacmd/TerminalCheck.h"

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <unistd.h>
#endif

namespace pa::pacmd {

bool standardErrorIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace pa::pacmd
