#include "fleet/FleetPlatform.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "text/WideText.h"
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace pa::fleet {

std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32

namespace {

using text::utf8ToWide;
using text::wideToUtf8;

std::string systemReason(DWORD error) {
  return std::error_code(static_cast<int>(error), std::system_category()).message();
}

}  // namespace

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

#endif

}  // namespace pa::fleet
