#include "text/WideCommandLine.h"

// windows.h first: shellapi.h builds on it.
#include <windows.h>

#include <shellapi.h>

#include "text/WideText.h"

namespace pa::text {

std::vector<std::string> wideCommandLine() {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; words != nullptr && i < count; ++i) arguments.push_back(wideToUtf8(words[i]));
  ::LocalFree(words);
  return arguments;
}

}  // namespace pa::text
