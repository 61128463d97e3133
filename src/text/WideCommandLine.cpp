/*
 * Splits the process's own command line into UTF-8 words, and quotes a single word so that the
 * same splitting rules give it back unchanged.
 */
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
  // When the split fails, words is null and the result is empty, without even the program's name.
  for (int i = 0; words != nullptr && i < count; ++i) arguments.push_back(wideToUtf8(words[i]));
  ::LocalFree(words);
  return arguments;
}

std::wstring quotedCommandLineWord(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character is known, as they escape only before a
    // quote: two before a quote become five, two before a letter stay two.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Doubled because the closing quote follows; a single trailing backslash would escape it.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace pa::text
