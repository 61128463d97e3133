/*
 * Starts a program directly, without a shell, and blocks until it has ended. The Windows branch
 * turns the UTF-8 arguments into UTF-16 and joins them into one quoted command line; the POSIX
 * branch passes an argument array to posix_spawnp. Both return Finished whatever exit status the
 * program ended with, and Failed for an empty command.
 */
#include "padevice/ProcessLauncher.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <cerrno>
#endif

namespace pa::padevice {

#ifdef _WIN32
namespace {

std::wstring wide(const std::string& utf8) {
  // MultiByteToWideChar fails on a length of zero, so empty text returns before it.
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

// Quotes one argument so that the C runtime's parser of the new process gives it back unchanged.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes escape only in front of a quote, so n of them become 2n + 1 there: \" is written
    // as \\\". Before other characters they stay as they are.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& command) {
  if (command.empty()) return ProgramRun::Failed;
  std::wstring line;
  for (const std::string& argument : command) {
    if (!line.empty()) line += L' ';
    appendQuoted(line, wide(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ProgramRun::NotFound
                                                                          : ProgramRun::Failed;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ProgramRun::Finished;
}

#else

ProgramRun runProgram(const std::vector<std::string>& command) {
  if (command.empty()) return ProgramRun::Failed;
  std::vector<char*> argv;
  // The pointers borrow from command, which outlives the spawn.
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  // The error number is the return value; errno is not used for it.
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == ENOENT) return ProgramRun::NotFound;
  if (error != 0) return ProgramRun::Failed;
  int status = 0;
  // A signal can interrupt the wait; without the retry the child could still be running on return.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return ProgramRun::Finished;
}

#endif

}  // namespace pa::padevice
