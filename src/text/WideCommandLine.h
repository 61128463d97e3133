#pragma once

#include <string>
#include <vector>

namespace pa::text {

// The words of this process's command line, the program's own first, in UTF-8: read from the wide
// command line, since the narrow argv has already lost every character outside the ANSI code page.
// Built for Windows only.
std::vector<std::string> wideCommandLine();

}  // namespace pa::text
