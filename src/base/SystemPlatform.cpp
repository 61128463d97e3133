#include "base/SystemPlatform.h"

#include <algorithm>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "text/WideCommandLine.h"
#include "text/WideText.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace pa::base {

std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

// What a file of this kind is, when it is not a regular file; nothing when it is one, or when its
// kind cannot be told.
std::optional<std::string> reasonOfType(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  switch (type) {
    case file_type::regular:
    case file_type::not_found:
    case file_type::none:
    case file_type::unknown:
      return std::nullopt;
    case file_type::directory:
      return "a folder, not a file";
    case file_type::fifo:
      return "a FIFO, not a regular file";
    case file_type::block:
    case file_type::character:
      return "a device, not a regular file";
    case file_type::socket:
      return "a socket, not a regular file";
    default:
      break;
  }
  return "not a regular file";
}

FileRead refused(FileRead::Kind kind, std::string reason, std::uint64_t size = 0) {
  FileRead read;
  read.kind = kind;
  read.reason = std::move(reason);
  read.size = size;
  return read;
}

std::string tooLargeReason(std::size_t maxBytes) {
  return "holds more than " + std::to_string(maxBytes) + " bytes";
}

// Which part of a file is read: all of it (refused when longer than the most), its start or its
// end.
enum class Part { Whole, Start, End };

// The platform's half of readRegularFile: opens path without waiting, checks what was opened and
// reads at most maxBytes + 1 bytes of it (Whole), or its first or last maxBytes.
FileRead readOpened(const std::filesystem::path& path, std::size_t maxBytes, Part part);

// Where reading starts, and how much is read at most, of a file of size.
std::uint64_t readingFrom(std::uint64_t size, std::size_t maxBytes, Part part) {
  return part == Part::End && size > maxBytes ? size - maxBytes : 0;
}
std::size_t readingAtMost(std::size_t maxBytes, Part part) {
  return part == Part::Whole ? maxBytes + 1 : maxBytes;
}

// Asked before opening: a FIFO or a device is never opened, a file known to be too long never
// read.
FileRead readBounded(const std::filesystem::path& path, std::size_t maxBytes, Part part) {
  const bool whole = part == Part::Whole;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found)
    return refused(FileRead::Kind::Missing, "no such file");
  if (error) return refused(FileRead::Kind::Failed, error.message());
  if (const auto reason = reasonOfType(status.type()))
    return refused(FileRead::Kind::NotRegular, *reason);
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && whole && size > maxBytes)
    return refused(FileRead::Kind::TooLarge, tooLargeReason(maxBytes), size);
  FileRead read = readOpened(path, maxBytes, part);
  if (read.kind == FileRead::Kind::Read && whole && read.bytes.size() > maxBytes)
    return refused(FileRead::Kind::TooLarge, tooLargeReason(maxBytes), read.size);
  return read;
}

}  // namespace

std::optional<std::string> irregularFileReason(const std::filesystem::path& path) {
  std::error_code error;
  return reasonOfType(std::filesystem::status(path, error).type());
}

FileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
  return readBounded(path, maxBytes, Part::Whole);
}

FileRead readRegularFileStart(const std::filesystem::path& path, std::size_t maxBytes) {
  return readBounded(path, maxBytes, Part::Start);
}

FileRead readRegularFileEnd(const std::filesystem::path& path, std::size_t maxBytes) {
  return readBounded(path, maxBytes, Part::End);
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error) && !error) return true;
  const auto resolved = [](const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ignored);
    return (canonical.empty() ? absolute : canonical).lexically_normal();
  };
  return resolved(a) == resolved(b);
}

namespace {

// How many names a ReplacementFile tries for its new file before it gives up.
constexpr int kFreshNameTries = 100;

// The name of a replacement's new file beside target: hidden, and the process's own.
std::filesystem::path freshName(const std::filesystem::path& target, unsigned long process,
                                int attempt) {
  std::filesystem::path name = target.parent_path();
  name /= pathFromUtf8("." + utf8FromPath(target.filename()) + "." + std::to_string(process) +
                       (attempt == 0 ? "" : "-" + std::to_string(attempt)) + ".new");
  return name;
}

// Why target may not be replaced: it is there and is not a regular file.
void checkReplaceable(const std::filesystem::path& target) {
  if (target.filename().empty()) throw FileWriteError("not a file's name");
  if (const auto reason = irregularFileReason(target)) throw FileWriteError(*reason);
}

// How many names a file set aside is offered (its time, then "-2" ... after it) before it stays.
constexpr int kMostAsideAttempts = 999;

// How long a writer sleeps between two tries of a lock held elsewhere.
constexpr auto kLockRetry = std::chrono::milliseconds(20);

std::string lockedReason(std::chrono::milliseconds waited) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  return "the file stayed locked by another program for " +
         (waited.count() % 1000 == 0 ? std::to_string(seconds) + " s"
                                     : std::to_string(waited.count()) + " ms");
}

}  // namespace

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

std::optional<std::filesystem::path> userConfigFolder(const Environment& environment) {
  const std::optional<std::string> appData = environment ? environment("APPDATA") : std::nullopt;
  if (!appData || appData->empty()) return std::nullopt;
  return pathFromUtf8(*appData);
}

std::optional<std::filesystem::path> userStateFolder(const Environment& environment) {
  const auto folder = environment ? environment("LOCALAPPDATA") : std::nullopt;
  if (!folder || folder->empty()) return std::nullopt;
  return pathFromUtf8(*folder);
}

std::optional<std::filesystem::path> machineConfigFolder(const Environment& environment) {
  const auto folder = environment ? environment("PROGRAMDATA") : std::nullopt;
  if (!folder || folder->empty()) return std::nullopt;
  return pathFromUtf8(*folder);
}

std::optional<std::filesystem::path> machineStateFolder() { return std::nullopt; }

// The access lists decide, and no call asks them for a user's rights as plainly as making a file:
// one that no other file has, removed again as it is closed.
std::optional<std::string> folderWriteRefusal(const std::filesystem::path& folder) {
  std::filesystem::path there = folder;
  for (;;) {
    const DWORD attributes = ::GetFileAttributesW(there.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return utf8FromPath(there) + " is a file, not a folder";
      break;
    }
    const DWORD error = ::GetLastError();
    const std::filesystem::path parent = there.parent_path();
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || parent == there)
      return "cannot tell whether " + utf8FromPath(folder) + " may be changed: " + systemReason(error);
    there = parent;
  }
  const std::filesystem::path probe =
      there / (L".pacmd-write-test." + std::to_wstring(::GetCurrentProcessId()));
  const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS)  // a probe of another copy: the folder takes files
      return "no right to change files in " + utf8FromPath(there) + ": " + systemReason(error);
    return std::nullopt;
  }
  ::CloseHandle(file);
  return std::nullopt;
}
std::uint64_t processId() { return ::GetCurrentProcessId(); }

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

std::optional<std::tm> localCalendarTime(std::time_t time) {
  std::tm local{};
  if (::localtime_s(&local, &time) != 0) return std::nullopt;
  return local;
}

// Opened with append access only, so that every write lands at the end of the file whatever other
// writers do. The lock is on one byte far beyond any real log's end: it orders the writers of the
// same file (on a network share too) without keeping readers out of what was written. A line
// written in part is cut off through a second handle, opened for that alone, since the appending
// one may not set the file's end.
struct AppendFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring path;
};

namespace {
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

bool lockByte(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return ::LockFileEx(file, flags, 0, 1, 0, &at) != 0;
}

void unlockByte(HANDLE file) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  ::UnlockFileEx(file, 0, 1, 0, &at);
}

// Whether the file's last byte is a line end (or the file is empty); true when it cannot be read.
bool endsInLineEnd(HANDLE file, LONGLONG size) {
  if (size <= 0) return true;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>((size - 1) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
  char last = '\n';
  DWORD read = 0;
  if (!::ReadFile(file, &last, 1, &read, &at) || read != 1) return true;
  return last == '\n';
}

bool cutBackTo(const std::wstring& path, LONGLONG size) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at{};
  at.QuadPart = size;
  const bool cut = ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  return cut;
}

}  // namespace

struct WallClockAlarm::System {
  HANDLE timer = nullptr, ending = nullptr;
  std::thread thread;
  ~System() {
    if (thread.joinable()) {
      SetEvent(ending);
      thread.join();
    }
    if (timer) CloseHandle(timer);
    if (ending) CloseHandle(ending);
  }
};

WallClockAlarm::WallClockAlarm(std::chrono::system_clock::time_point at, std::function<void()> onRing)
    : system_(std::make_unique<System>()) {
  System& system = *system_;
  system.timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  system.ending = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A positive due time is absolute: 100 ns since 1601-01-01 (UTC).
  using Ticks = std::chrono::duration<long long, std::ratio<1, 10000000>>;
  LARGE_INTEGER due;
  due.QuadPart = std::chrono::duration_cast<Ticks>(at.time_since_epoch()).count() + 116444736000000000LL;
  if (!system.timer || !system.ending || !SetWaitableTimer(system.timer, &due, 0, nullptr, nullptr, FALSE))
    return;  // the wait's own time-out still ends the sleep
  system.thread = std::thread([&system, onRing = std::move(onRing)] {
    const HANDLE handles[] = {system.ending, system.timer};
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) onRing();
  });
}

namespace {

// Opens path for appending (see AppendFile::AppendFile), sharing it with every other reader and
// writer (renaming included): the handle, or INVALID_HANDLE_VALUE with the last error set.
HANDLE openForAppending(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

enum class Locking { Held, NoLocks, HeldElsewhere };
Locking lockUntil(HANDLE file, std::chrono::steady_clock::time_point giveUpAt) {
  for (;;) {
    if (lockByte(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) return Locking::Held;
    if (::GetLastError() != ERROR_LOCK_VIOLATION) return Locking::NoLocks;
    const auto now = std::chrono::steady_clock::now();
    if (now >= giveUpAt) return Locking::HeldElsewhere;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLockRetry, giveUpAt - now));
  }
}

// Whether path names the file open as file (its volume and index), and is no link to it.
bool stillAt(HANDLE file, const std::wstring& path) {
  const HANDLE named = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  const bool same = ::GetFileInformationByHandle(file, &a) && ::GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow &&
                    (b.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  ::CloseHandle(named);
  return same;
}

}  // namespace

AppendFile::AppendFile(const std::string& path) : handle_(std::make_unique<Handle>()) {
  if (auto reason = irregularFileReason(pathFromUtf8(path))) throw AppendFileError(*reason);
  handle_->path = utf8ToWide(path);
  handle_->file = openForAppending(handle_->path);
  if (handle_->file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    throw AppendFileError(error == ERROR_INVALID_PARAMETER ? std::string("not a regular file")
                                                           : systemReason(error));
  }
}

AppendFile::~AppendFile() { ::CloseHandle(handle_->file); }

AppendFile::Result AppendFile::append(std::string_view line, std::chrono::milliseconds lockWait,
                                      const Rotation* rotation) {
  std::lock_guard lock(mutex_);
  const auto giveUpAt = std::chrono::steady_clock::now() + lockWait;
  Locking locking = lockUntil(handle_->file, giveUpAt);
  if (locking == Locking::HeldElsewhere) return {Result::Kind::Locked, lockedReason(lockWait), {}};
  Result result;
  // Under the lock of the file at hand: follow the path to a new file another writer put there,
  // or set this one aside when it is full (a name in use is never replaced).
  for (int moves = 0; rotation && rotation->maxBytes > 0 && moves < 4; ++moves) {
    LARGE_INTEGER held{};
    const bool moved = !stillAt(handle_->file, handle_->path);
    if (!moved && (!::GetFileSizeEx(handle_->file, &held) ||
                   static_cast<std::uint64_t>(held.QuadPart) < rotation->maxBytes))
      break;
    if (!moved) {
      bool setAside = false;
      for (int attempt = 1; attempt <= kMostAsideAttempts && !setAside; ++attempt) {
        const std::filesystem::path aside = rotation->aside(attempt);
        if (::MoveFileExW(handle_->path.c_str(), aside.c_str(), 0)) {
          setAside = true;
          result.setAside = aside;
        } else if (::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS) {
          break;
        }
      }
      if (!setAside) break;  // the full file goes on taking the lines
    }
    const HANDLE fresh = openForAppending(handle_->path);
    if (fresh == INVALID_HANDLE_VALUE) break;  // the old file still takes the line
    if (locking == Locking::Held) unlockByte(handle_->file);
    ::CloseHandle(handle_->file);
    handle_->file = fresh;
    locking = lockUntil(fresh, giveUpAt);
    if (locking == Locking::HeldElsewhere)
      return {Result::Kind::Locked, lockedReason(lockWait), result.setAside};
  }
  const HANDLE file = handle_->file;
  LARGE_INTEGER size{};
  const bool sized = ::GetFileSizeEx(file, &size) != 0;
  std::string fresh;
  if (sized && !endsInLineEnd(file, size.QuadPart)) {
    fresh.reserve(line.size() + 1);
    fresh.push_back('\n');
    fresh.append(line.data(), line.size());
    line = fresh;
  }
  DWORD written = 0;
  const bool ok = ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written,
                              nullptr) != 0;
  const DWORD error = ::GetLastError();
  if (!ok || written != line.size()) {
    result.kind = Result::Kind::NotWritten;
    result.reason = ok ? std::string("the line was written in part") : systemReason(error);
    if (written > 0 && !(sized && cutBackTo(handle_->path, size.QuadPart)))
      result.reason += "; part of the line stayed in the file";
  }
  if (locking == Locking::Held) unlockByte(file);
  return result;
}

namespace {

FileRead readFailure(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    return refused(FileRead::Kind::Missing, "no such file");
  return refused(FileRead::Kind::Failed, systemReason(error));
}

FileRead readOpened(const std::filesystem::path& path, std::size_t maxBytes, Part part) {
  const bool whole = part == Part::Whole;
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return readFailure(::GetLastError());
  struct Closer {
    HANDLE file;
    ~Closer() { ::CloseHandle(file); }
  } closer{file};
  // A pipe, a console or a serial port is no file on disk; a folder is not opened this way at all.
  BY_HANDLE_FILE_INFORMATION about{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &about))
    return refused(FileRead::Kind::NotRegular, "not a regular file");
  if (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return refused(FileRead::Kind::NotRegular, "a folder, not a file");
  const std::uint64_t size =
      (std::uint64_t{about.nFileSizeHigh} << 32) | std::uint64_t{about.nFileSizeLow};
  if (whole && size > maxBytes) return refused(FileRead::Kind::TooLarge, tooLargeReason(maxBytes), size);
  LARGE_INTEGER from{};
  from.QuadPart = static_cast<LONGLONG>(readingFrom(size, maxBytes, part));
  if (!::SetFilePointerEx(file, from, nullptr, FILE_BEGIN)) return readFailure(::GetLastError());
  const std::size_t wanted = readingAtMost(maxBytes, part);
  FileRead read;
  read.size = size;
  read.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, wanted)));
  char buffer[8192];
  while (read.bytes.size() < wanted) {
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min(sizeof buffer, wanted - read.bytes.size()));
    if (!::ReadFile(file, buffer, ask, &got, nullptr)) return readFailure(::GetLastError());
    if (got == 0) break;
    read.bytes.append(buffer, got);
  }
  return read;
}

}  // namespace

struct ReplacementFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
};

ReplacementFile::ReplacementFile(const std::filesystem::path& target, bool /*ownerOnly*/)
    : handle_(std::make_unique<Handle>()), target_(target) {
  // The user's own folders keep their files from other users already; Windows has no umask.
  checkReplaceable(target);
  for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
    fresh_ = freshName(target, ::GetCurrentProcessId(), attempt);
    handle_->file = ::CreateFileW(fresh_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_->file != INVALID_HANDLE_VALUE) return;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      throw FileWriteError(systemReason(error));
  }
  throw FileWriteError("no free name for the new file beside it");
}

ReplacementFile::~ReplacementFile() {
  if (handle_->file != INVALID_HANDLE_VALUE) ::CloseHandle(handle_->file);
  if (!committed_) ::DeleteFileW(fresh_.c_str());
}

void ReplacementFile::commit(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(handle_->file, bytes.data() + done, ask, &written, nullptr) || written == 0)
      throw FileWriteError(systemReason(::GetLastError()));
    done += written;
  }
  const bool flushed = ::FlushFileBuffers(handle_->file) != 0;
  const DWORD flushError = ::GetLastError();
  ::CloseHandle(handle_->file);
  handle_->file = INVALID_HANDLE_VALUE;
  if (!flushed) throw FileWriteError(systemReason(flushError));
  if (!::MoveFileExW(fresh_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw FileWriteError(systemReason(::GetLastError()));
  committed_ = true;
}

ProgramRun runProgram(const std::vector<std::string>& arguments, std::string_view input,
                      std::chrono::milliseconds limit) {
  ProgramRun run;
  if (arguments.empty() || arguments.front().empty()) {
    run.reason = "no program";
    return run;
  }
  std::wstring line;
  for (const std::string& argument : arguments)
    line += (line.empty() ? L"" : L" ") + text::quotedCommandLineWord(utf8ToWide(argument));
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  // Room for the whole input, so that writing it never waits for a program that does not read.
  if (!::CreatePipe(&readEnd, &writeEnd, &inherited, static_cast<DWORD>(input.size() + 4096))) {
    run.reason = systemReason(::GetLastError());
    return run;
  }
  ::SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = readEnd;
  startup.hStdOutput = ::GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
  const DWORD startError = ::GetLastError();
  ::CloseHandle(readEnd);
  if (!started) {
    ::CloseHandle(writeEnd);
    run.reason = systemReason(startError);
    return run;
  }
  ::CloseHandle(process.hThread);
  std::size_t done = 0;
  while (done < input.size()) {
    DWORD written = 0;
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(input.size() - done, 1 << 20));
    if (!::WriteFile(writeEnd, input.data() + done, part, &written, nullptr) || written == 0) break;
    done += written;
  }
  ::CloseHandle(writeEnd);
  if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    run.kind = ProgramRun::Kind::TimedOut;
  } else {
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    run.kind = ProgramRun::Kind::Exited;
    run.code = static_cast<int>(code);
  }
  ::CloseHandle(process.hProcess);
  return run;
}

#else

namespace {

// An XDG base folder: the variable when it names an absolute path (a relative one is to be ignored,
// like an unset one), else the fallback under HOME.
std::optional<std::filesystem::path> xdgFolder(const Environment& environment, const char* variable,
                                               const std::filesystem::path& underHome) {
  if (!environment) return std::nullopt;
  if (const auto folder = environment(variable); folder && !folder->empty() && folder->front() == '/')
    return std::filesystem::path(*folder);
  if (const auto home = environment("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / underHome;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> userConfigFolder(const Environment& environment) {
  return xdgFolder(environment, "XDG_CONFIG_HOME", std::filesystem::path(".config"));
}

std::optional<std::filesystem::path> userStateFolder(const Environment& environment) {
  return xdgFolder(environment, "XDG_STATE_HOME", std::filesystem::path(".local") / "state");
}

std::optional<std::filesystem::path> machineConfigFolder(const Environment&) {
  return std::filesystem::path("/etc");
}

std::optional<std::filesystem::path> machineStateFolder() { return std::filesystem::path("/var/lib"); }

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

std::uint64_t processId() { return static_cast<std::uint64_t>(::getpid()); }

std::optional<std::tm> localCalendarTime(std::time_t time) {
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return std::nullopt;
  return local;
}

namespace {
std::string systemReason(int error) {
  return std::error_code(error, std::system_category()).message();
}
}  // namespace

std::optional<std::string> folderWriteRefusal(const std::filesystem::path& folder) {
  std::filesystem::path there = folder;
  struct stat status {};
  while (::stat(there.c_str(), &status) != 0) {
    const int error = errno;
    const std::filesystem::path parent = there.parent_path();
    if ((error != ENOENT && error != ENOTDIR) || parent == there || parent.empty())
      return "cannot tell whether " + utf8FromPath(folder) + " may be changed: " + systemReason(error);
    there = parent;
  }
  if (!S_ISDIR(status.st_mode)) return utf8FromPath(there) + " is a file, not a folder";
  // W_OK also answers for a read-only mount; X_OK: a folder that cannot be entered takes no file.
  if (::access(there.c_str(), W_OK | X_OK) != 0)
    return "no right to change files in " + utf8FromPath(there) + ": " + systemReason(errno);
  return std::nullopt;
}

struct WallClockAlarm::System {};

WallClockAlarm::WallClockAlarm(std::chrono::system_clock::time_point, std::function<void()>) {}

namespace {

FileRead readFailure(int error) {
  if (error == ENOENT || error == ENOTDIR) return refused(FileRead::Kind::Missing, "no such file");
  return refused(FileRead::Kind::Failed, systemReason(error));
}

std::filesystem::file_type typeOfMode(mode_t mode) {
  using std::filesystem::file_type;
  if (S_ISREG(mode)) return file_type::regular;
  if (S_ISDIR(mode)) return file_type::directory;
  if (S_ISFIFO(mode)) return file_type::fifo;
  if (S_ISCHR(mode)) return file_type::character;
  if (S_ISBLK(mode)) return file_type::block;
  if (S_ISSOCK(mode)) return file_type::socket;
  return file_type::unknown;
}

FileRead readOpened(const std::filesystem::path& path, std::size_t maxBytes, Part part) {
  const bool whole = part == Part::Whole;
  // O_NONBLOCK: a FIFO put in the file's place since it was looked at does not hold the open up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return readFailure(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat about {};
  if (::fstat(fd, &about) != 0) return readFailure(errno);
  if (!S_ISREG(about.st_mode)) {
    return refused(FileRead::Kind::NotRegular,
                   reasonOfType(typeOfMode(about.st_mode)).value_or("not a regular file"));
  }
  const auto size = static_cast<std::uint64_t>(about.st_size);
  if (whole && size > maxBytes) return refused(FileRead::Kind::TooLarge, tooLargeReason(maxBytes), size);
  const auto from = static_cast<off_t>(readingFrom(size, maxBytes, part));
  if (from > 0 && ::lseek(fd, from, SEEK_SET) != from) return readFailure(errno);
  const std::size_t wanted = readingAtMost(maxBytes, part);
  FileRead read;
  read.size = size;
  read.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, wanted)));
  char buffer[8192];
  while (read.bytes.size() < wanted) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, wanted - read.bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return readFailure(errno);
    if (got == 0) break;
    read.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return read;
}

}  // namespace

struct ReplacementFile::Handle {
  int fd = -1;
};

ReplacementFile::ReplacementFile(const std::filesystem::path& target, bool ownerOnly)
    : handle_(std::make_unique<Handle>()), target_(target) {
  checkReplaceable(target);
  // O_EXCL with O_CREAT: never a file or a link that is already there.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
    fresh_ = freshName(target, static_cast<unsigned long>(::getpid()), attempt);
    handle_->fd = ::open(fresh_.c_str(), kFlags, ownerOnly ? 0600 : 0666);
    if (handle_->fd >= 0) return;
    if (errno != EEXIST) throw FileWriteError(systemReason(errno));
  }
  throw FileWriteError("no free name for the new file beside it");
}

ReplacementFile::~ReplacementFile() {
  if (handle_->fd >= 0) ::close(handle_->fd);
  if (!committed_) ::unlink(fresh_.c_str());
}

void ReplacementFile::commit(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(handle_->fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw FileWriteError(systemReason(written < 0 ? errno : EIO));
    done += static_cast<std::size_t>(written);
  }
  if (::fsync(handle_->fd) != 0) throw FileWriteError(systemReason(errno));
  const int closed = ::close(handle_->fd);
  handle_->fd = -1;
  if (closed != 0) throw FileWriteError(systemReason(errno));
  if (::rename(fresh_.c_str(), target_.c_str()) != 0) throw FileWriteError(systemReason(errno));
  committed_ = true;
}

// O_APPEND puts every write at the end of the file; the lock keeps a line whole where a write
// might still be split (a short write, a file system that appends in pieces), and lets a line
// written in part be cut off again before another writer appends. Opened for reading too where
// allowed, to see whether the file ends in a line end.
struct AppendFile::Handle {
  int fd = -1;
  bool readable = false;
  std::string path;
};

namespace {

// Opens path for appending (see AppendFile::AppendFile): the descriptor, or -1 with errno set.
int openForAppending(const std::string& path, bool& readable) {
  // Without O_NONBLOCK, opening a FIFO that took the place of the file would wait for a reader.
  constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), O_RDWR | kFlags, 0666);
  readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0666);
  if (fd < 0) return -1;
  struct stat about {};
  if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Takes fd's lock, waiting until giveUpAt: whether it is held (false: still held elsewhere);
// a file system without locks counts as locked, and the lines are written all the same.
enum class Locking { Held, NoLocks, HeldElsewhere };
Locking lockUntil(int fd, std::chrono::steady_clock::time_point giveUpAt) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Locking::Held;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Locking::NoLocks;
    const auto now = std::chrono::steady_clock::now();
    if (now >= giveUpAt) return Locking::HeldElsewhere;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kLockRetry, giveUpAt - now));
  }
}

// Whether path names the file open as fd.
bool stillAt(int fd, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Whether path is the file itself, not a link to it: a link the user made is never renamed.
bool plainFileAt(const std::string& path) {
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode);
}

}  // namespace

AppendFile::AppendFile(const std::string& path) : handle_(std::make_unique<Handle>()) {
  if (auto reason = irregularFileReason(pathFromUtf8(path))) throw AppendFileError(*reason);
  handle_->path = path;
  handle_->fd = openForAppending(path, handle_->readable);
  if (handle_->fd < 0)
    throw AppendFileError(errno == EINVAL ? std::string("not a regular file") : systemReason(errno));
}

AppendFile::~AppendFile() { ::close(handle_->fd); }

AppendFile::Result AppendFile::append(std::string_view line, std::chrono::milliseconds lockWait,
                                      const Rotation* rotation) {
  std::lock_guard lock(mutex_);
  const auto giveUpAt = std::chrono::steady_clock::now() + lockWait;
  Locking locking = lockUntil(handle_->fd, giveUpAt);
  if (locking == Locking::HeldElsewhere) return {Result::Kind::Locked, lockedReason(lockWait), {}};
  Result result;
  // Under the lock of the file at hand: follow the path to a new file another writer put there,
  // or set this one aside when it is full. Each new file is locked before it is written.
  for (int moves = 0; rotation && rotation->maxBytes > 0 && moves < 4; ++moves) {
    struct stat about {};
    const bool moved = !stillAt(handle_->fd, handle_->path);
    if (!moved && (::fstat(handle_->fd, &about) != 0 ||
                   static_cast<std::uint64_t>(about.st_size) < rotation->maxBytes))
      break;
    if (!moved) {
      if (!plainFileAt(handle_->path)) break;
      bool setAside = false;
      for (int attempt = 1; attempt <= kMostAsideAttempts && !setAside; ++attempt) {
        const std::filesystem::path aside = rotation->aside(attempt);
        // A link never replaces a name in use; then the path is freed for the new file.
        if (::link(handle_->path.c_str(), aside.c_str()) == 0) {
          if (::unlink(handle_->path.c_str()) == 0) {
            setAside = true;
            result.setAside = aside;
          } else {
            ::unlink(aside.c_str());
            break;
          }
        } else if (errno != EEXIST) {
          break;
        }
      }
      if (!setAside) break;  // the full file goes on taking the lines
    }
    bool readable = false;
    const int fresh = openForAppending(handle_->path, readable);
    if (fresh < 0) break;  // the old file still takes the line
    if (locking == Locking::Held) ::flock(handle_->fd, LOCK_UN);
    ::close(handle_->fd);
    handle_->fd = fresh;
    handle_->readable = readable;
    locking = lockUntil(fresh, giveUpAt);
    if (locking == Locking::HeldElsewhere) return {Result::Kind::Locked, lockedReason(lockWait), result.setAside};
  }
  const int fd = handle_->fd;
  const off_t start = ::lseek(fd, 0, SEEK_END);
  char last = '\n';
  std::string fresh;
  if (handle_->readable && start > 0 && ::pread(fd, &last, 1, start - 1) == 1 && last != '\n') {
    fresh.reserve(line.size() + 1);
    fresh.push_back('\n');
    fresh.append(line.data(), line.size());
    line = fresh;
  }
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t written = ::write(fd, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      result.kind = Result::Kind::NotWritten;
      result.reason = systemReason(written < 0 ? errno : EIO);
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  if (result.kind == Result::Kind::NotWritten && done > 0 &&
      (start < 0 || ::ftruncate(fd, start) != 0)) {
    result.reason += "; part of the line stayed in the file";
  }
  if (locking == Locking::Held) ::flock(fd, LOCK_UN);
  return result;
}

namespace {

// Writes input to fd (non-blocking) until all is written, the reader is gone or deadline passes.
// SIGPIPE, raised when the program has ended without reading, is kept from this process.
void writeInput(int fd, std::string_view input, std::chrono::steady_clock::time_point deadline) {
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  sigset_t pending;
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  bool broken = false;
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t written = ::write(fd, input.data() + done, input.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      continue;
    }
    broken = written < 0 && errno == EPIPE;
    break;
  }
  if (broken && !pendingBefore) {
    const timespec now{0, 0};
    ::sigtimedwait(&pipeSignal, nullptr, &now);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments, std::string_view input,
                      std::chrono::milliseconds limit) {
  ProgramRun run;
  if (arguments.empty() || arguments.front().empty()) {
    run.reason = "no program";
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    run.reason = systemReason(errno);
    return run;
  }
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // Nothing else of ours (the schedule's lock, a record, a device's socket) outlives us in it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that what it starts is killed with it; the signals as a new program
  // expects them, whatever this thread blocks or this process handles.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeEnds[0]);
  if (spawned != 0) {
    ::close(pipeEnds[1]);
    run.reason = systemReason(spawned);
    return run;
  }
  ::fcntl(pipeEnds[1], F_SETFL, ::fcntl(pipeEnds[1], F_GETFL) | O_NONBLOCK);
  writeInput(pipeEnds[1], input, deadline);
  ::close(pipeEnds[1]);
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) {
      run.kind = ProgramRun::Kind::Exited;
      run.code = -1;
      return run;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      run.kind = ProgramRun::Kind::TimedOut;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFSIGNALED(status)) {
    run.kind = ProgramRun::Kind::Signalled;
    run.code = WTERMSIG(status);
  } else {
    run.kind = ProgramRun::Kind::Exited;
    run.code = WEXITSTATUS(status);
  }
  return run;
}

#endif

WallClockAlarm::~WallClockAlarm() = default;

}  // namespace pa::base
