#pragma once

#include <string>
#include <vector>

namespace pa::text {

// The words of this process's command line, the program's own first, in UTF-8: read from the wide
// command line, since the narrow argv has already lost every character outside the ANSI code page.
// Built for Windows only.
std::vector<std::string> wideCommandLine();

// One word for a new process's command line, as the C runtime's parser (and CommandLineToArgvW)
// gives it back: quoted when it holds a blank, a tab or a quote (or is empty), each quote and the
// backslashes before it escaped. Built for Windows only.
std::wstring quotedCommandLineWord(const std::wstring& word);

}  // namespace pa::text
