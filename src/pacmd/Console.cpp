#include "pacmd/Console.h"

#include <iostream>
#include <streambuf>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "text/WideCommandLine.h"
#include "text/WideText.h"
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace pa::pacmd {

#ifdef _WIN32

namespace {

using text::utf8ToWide;
using text::wideToUtf8;

std::string systemReason(DWORD error) {
  return std::error_code(static_cast<int>(error), std::system_category()).message();
}

// The arguments as the user typed them, without the program's name.
std::vector<std::string> wideArguments() {
  std::vector<std::string> words = text::wideCommandLine();
  if (!words.empty()) words.erase(words.begin());
  return words;
}

// Length of the longest prefix of bytes that does not end inside a UTF-8 sequence.
std::size_t completeUtf8Prefix(const std::string& bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// Writes UTF-8 text to a console window as the characters it stands for (the console would
// otherwise read the bytes in its own code page).
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}
  ~ConsoleBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : c;
    pending_ += traits_type::to_char_type(c);
    if (c == '\n') sync();
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    pending_.append(data, static_cast<std::size_t>(size));
    if (pending_.find('\n') != std::string::npos) sync();
    return size;
  }
  int sync() override {
    const std::size_t complete = completeUtf8Prefix(pending_);
    if (complete == 0) return 0;
    const std::wstring wide = utf8ToWide(std::string_view(pending_.data(), complete));
    DWORD written = 0;
    const bool ok = ::WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()),
                                    &written, nullptr) != 0;
    pending_.erase(0, complete);
    return ok ? 0 : -1;
  }

 private:
  HANDLE console_;
  std::string pending_;
};

// The stream for one standard handle: a console buffer for a console window, else the C++
// stream over the C stream, switched to binary so that LF stays LF and CR LF stays CR LF.
class StandardStream {
 public:
  StandardStream(DWORD handleId, std::FILE* file, std::ostream& standard) : stream_(nullptr) {
    const HANDLE handle = ::GetStdHandle(handleId);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode)) {
      console_ = std::make_unique<ConsoleBuffer>(handle);
      stream_.rdbuf(console_.get());
      target_ = &stream_;
    } else {
      ::_setmode(::_fileno(file), _O_BINARY);
      target_ = &standard;
    }
  }
  ~StandardStream() { target_->flush(); }
  std::ostream& stream() { return *target_; }

 private:
  std::unique_ptr<ConsoleBuffer> console_;
  std::ostream stream_;
  std::ostream* target_ = nullptr;
};

}  // namespace

struct Console::Streams {
  StandardStream out{STD_OUTPUT_HANDLE, stdout, std::cout};
  StandardStream err{STD_ERROR_HANDLE, stderr, std::cerr};
};

// Standard input is read as bytes, as on POSIX: a CR LF stays CR LF.
Console::Console(int, char**) : arguments_(wideArguments()), streams_(std::make_unique<Streams>()) {
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

std::ostream& Console::out() { return streams_->out.stream(); }
std::ostream& Console::err() { return streams_->err.stream(); }

#else

// POSIX passes the arguments as the bytes typed (UTF-8) and writes bytes as they are.
struct Console::Streams {};

Console::Console(int argc, char** argv)
    : arguments_(argv + (argc > 0 ? 1 : 0), argv + argc), streams_(std::make_unique<Streams>()) {}

std::ostream& Console::out() { return std::cout; }
std::ostream& Console::err() { return std::cerr; }

#endif

Console::~Console() = default;

std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32

bool standardInputIsTerminal() { return ::_isatty(::_fileno(stdin)) != 0; }
bool standardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

std::size_t openFileLimit() { return 4096; }

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wideName = utf8ToWide(name);
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);  // with the NUL
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
  return wideToUtf8(value);
}

std::optional<std::filesystem::path> groupsFolder(const Environment& environment) {
  const std::optional<std::string> appData = environment ? environment("APPDATA") : std::nullopt;
  if (!appData || appData->empty()) return std::nullopt;
  return pathFromUtf8(*appData) / "pacmd" / "groups";
}

std::string userName() {
  wchar_t name[257] = {};
  DWORD size = 257;
  return ::GetUserNameW(name, &size) ? wideToUtf8(name) : std::string();
}

std::string machineName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  return ::GetComputerNameW(name, &size) ? wideToUtf8(name) : std::string();
}

// Opened with append access only, so that every write lands at the end of the file whatever other
// writers do. The lock is on one byte far beyond any real log's end: it orders the writers of the
// same file (on a network share too) without keeping readers out of what was written.
struct AppendFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
}  // namespace

AppendFile::AppendFile(const std::string& path) : handle_(std::make_unique<Handle>()) {
  handle_->file = ::CreateFileW(utf8ToWide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_->file == INVALID_HANDLE_VALUE) throw AppendFileError(systemReason(::GetLastError()));
}

AppendFile::~AppendFile() { ::CloseHandle(handle_->file); }

std::optional<std::string> AppendFile::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  const bool locked = ::LockFileEx(handle_->file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
  DWORD written = 0;
  const bool ok = ::WriteFile(handle_->file, line.data(), static_cast<DWORD>(line.size()), &written,
                              nullptr) != 0;
  const DWORD error = ::GetLastError();
  if (locked) {
    OVERLAPPED unlockAt{};
    unlockAt.OffsetHigh = kLockOffsetHigh;
    ::UnlockFileEx(handle_->file, 0, 1, 0, &unlockAt);
  }
  if (!ok) return systemReason(error);
  if (written != line.size()) return std::string("the line was written in part");
  return std::nullopt;
}

std::size_t raiseOpenFileLimit() { return openFileLimit(); }

#else

std::optional<std::filesystem::path> groupsFolder(const Environment& environment) {
  if (!environment) return std::nullopt;
  // A relative XDG_CONFIG_HOME is to be ignored, like an unset one.
  if (const auto config = environment("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/')
    return std::filesystem::path(*config) / "pacmd" / "groups";
  if (const auto home = environment("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".config" / "pacmd" / "groups";
  return std::nullopt;
}

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }
bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

std::size_t openFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string userName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
}

std::string machineName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

namespace {
std::string systemReason(int error) {
  return std::error_code(error, std::system_category()).message();
}
}  // namespace

// O_APPEND puts every write at the end of the file; the lock keeps a line whole where a write
// might still be split (a short write, a file system that appends in pieces).
struct AppendFile::Handle {
  int fd = -1;
};

AppendFile::AppendFile(const std::string& path) : handle_(std::make_unique<Handle>()) {
  handle_->fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (handle_->fd < 0) throw AppendFileError(systemReason(errno));
}

AppendFile::~AppendFile() { ::close(handle_->fd); }

std::optional<std::string> AppendFile::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  const bool locked = ::flock(handle_->fd, LOCK_EX) == 0;
  std::optional<std::string> failure;
  while (!line.empty()) {
    const ssize_t written = ::write(handle_->fd, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failure = systemReason(written < 0 ? errno : EIO);
      break;
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  if (locked) ::flock(handle_->fd, LOCK_UN);
  return failure;
}

std::size_t raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return openFileLimit();
}

#endif

}  // namespace pa::pacmd
