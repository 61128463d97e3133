#include "schedule/SchedulePlatform.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "text/AsciiText.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace pa::schedule {
namespace {

// The folder to watch and the name to look for in it.
std::pair<std::filesystem::path, std::filesystem::path> folderAndName(const std::string& path) {
  std::error_code error;
  std::filesystem::path file = std::filesystem::absolute(base::pathFromUtf8(path), error);
  if (error) file = base::pathFromUtf8(path);
  file = file.lexically_normal();
  return {file.has_parent_path() ? file.parent_path() : std::filesystem::path("."), file.filename()};
}

// A process id as a lock file holds it: decimal digits, then a line end or nothing.
std::optional<long long> processIdIn(const std::string& text) {
  const auto id = text::parseDecimal(std::string_view(text).substr(0, text.find_first_of("\r\n")),
                                     (1ULL << 62), text::Overflow::Fail);
  if (!id || *id == 0) return std::nullopt;
  return static_cast<long long>(*id);
}

// How long the text of a lock file may be: a process id and a line end.
constexpr std::size_t kMaxLockText = 32;

}  // namespace

#ifdef _WIN32

std::chrono::seconds SystemTimeZone::offsetAt(std::chrono::sys_seconds instant) const {
  const std::time_t time = static_cast<std::time_t>(instant.time_since_epoch().count());
  std::tm local{};
  if (localtime_s(&local, &time) != 0) return std::chrono::seconds(0);
  // The local reading taken as if it were UTC, less the instant: the zone's offset then.
  return std::chrono::seconds(static_cast<long long>(_mkgmtime(&local)) - static_cast<long long>(time));
}

// The folder is read through overlapped ReadDirectoryChangesW; the thread waits for it or for the
// end. A save comes as several notes (size, time, name): after the last one for the file, a quiet
// moment, then one call.
struct FileChangeWatch::System {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE changed = nullptr, ending = nullptr;
  OVERLAPPED overlapped{};
  alignas(DWORD) std::array<char, 16384> notes{};
  std::wstring name;
  std::function<void()> onChange;
  std::thread thread;

  bool ask() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = changed;
    return ReadDirectoryChangesW(folder, notes.data(), static_cast<DWORD>(notes.size()), FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                     FILE_NOTIFY_CHANGE_SIZE,
                                 nullptr, &overlapped, nullptr) != 0;
  }

  // Whether the notes name the file (or were too many to keep: then perhaps).
  bool aboutTheFile(DWORD bytes) const {
    if (bytes == 0) return true;
    for (DWORD at = 0; at < bytes;) {
      const auto* note = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(notes.data() + at);
      if (CompareStringOrdinal(note->FileName, static_cast<int>(note->FileNameLength / sizeof(WCHAR)),
                               name.c_str(), static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
        return true;
      if (note->NextEntryOffset == 0) break;
      at += note->NextEntryOffset;
    }
    return false;
  }

  void watch() {
    constexpr DWORD kQuiet = 200;  // ms after the last note before the file is read
    bool pending = false;
    for (;;) {
      const HANDLE handles[] = {ending, changed};
      const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, pending ? kQuiet : INFINITE);
      if (woken == WAIT_OBJECT_0) return;
      if (woken == WAIT_TIMEOUT) {
        pending = false;
        onChange();
        continue;
      }
      if (woken != WAIT_OBJECT_0 + 1) return;
      DWORD bytes = 0;
      if (!GetOverlappedResult(folder, &overlapped, &bytes, FALSE)) return;
      if (aboutTheFile(bytes)) pending = true;
      if (!ask()) return;
    }
  }

  ~System() {
    if (thread.joinable()) {
      SetEvent(ending);
      thread.join();
    }
    if (folder != INVALID_HANDLE_VALUE) {
      CancelIo(folder);
      DWORD bytes = 0;
      GetOverlappedResult(folder, &overlapped, &bytes, TRUE);
      CloseHandle(folder);
    }
    if (changed) CloseHandle(changed);
    if (ending) CloseHandle(ending);
  }
};

FileChangeWatch::FileChangeWatch(const std::string& path, std::function<void()> onChange)
    : system_(std::make_unique<System>()) {
  const auto [folder, name] = folderAndName(path);
  System& system = *system_;
  system.name = name.wstring();
  system.onChange = std::move(onChange);
  system.changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  system.ending = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  system.folder = CreateFileW(folder.wstring().c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (!system.changed || !system.ending || system.folder == INVALID_HANDLE_VALUE || !system.ask())
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot watch " + base::utf8FromPath(folder));
  system.thread = std::thread([&system] { system.watch(); });
}


// The lock is on one byte far past any text, so that the holder's id stays readable to others
// (a Windows lock keeps even readers out of the bytes it covers).
struct FileLock::System {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool taken = false;
  std::optional<long long> holder;
  ~System() {
    if (file == INVALID_HANDLE_VALUE) return;
    if (taken) {
      OVERLAPPED at{};
      at.OffsetHigh = 0x40000000;
      UnlockFileEx(file, 0, 1, 0, &at);
    }
    CloseHandle(file);
  }
};

FileLock::FileLock(const std::filesystem::path& path) : system_(std::make_unique<System>()) {
  System& system = *system_;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  bool writable = true;
  system.file = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (system.file == INVALID_HANDLE_VALUE) {
    writable = false;
    system.file = CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (system.file == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot open the lock file " + base::utf8FromPath(path));
  if (GetFileType(system.file) != FILE_TYPE_DISK)
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "the lock file " + base::utf8FromPath(path) + " is not a regular file");
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;
  if (!LockFileEx(system.file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
      throw std::system_error(static_cast<int>(error), std::system_category(),
                              "cannot lock " + base::utf8FromPath(path));
    std::array<char, kMaxLockText> text{};
    DWORD got = 0;
    if (ReadFile(system.file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr))
      system.holder = processIdIn(std::string(text.data(), got));
    return;
  }
  system.taken = true;
  if (!writable) return;
  const std::string id = std::to_string(GetCurrentProcessId()) + "\r\n";
  DWORD written = 0;
  SetFilePointer(system.file, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(system.file);
  WriteFile(system.file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
}

std::optional<LockHolder> lockHolder(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot open the lock file " + base::utf8FromPath(path));
  }
  const struct Closing {
    HANDLE file;
    ~Closing() { CloseHandle(file); }
  } closing{file};
  if (GetFileType(file) != FILE_TYPE_DISK)
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "the lock file " + base::utf8FromPath(path) + " is not a regular file");
  // The system lists no locks: a shared one is tried on the runner's byte and let go at once.
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;
  if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    UnlockFileEx(file, 0, 1, 0, &at);
    return std::nullopt;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot look at the lock " + base::utf8FromPath(path));
  std::array<char, kMaxLockText> text{};
  DWORD got = 0;
  if (ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) && got > 0)
    return LockHolder{processIdIn(std::string(text.data(), got))};
  return LockHolder{};
}

#else

std::chrono::seconds SystemTimeZone::offsetAt(std::chrono::sys_seconds instant) const {
  const std::time_t time = static_cast<std::time_t>(instant.time_since_epoch().count());
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}


// inotify on the folder; the thread waits in poll() for its notes or for the end (an eventfd).
struct FileChangeWatch::System {
  int notes = -1, ending = -1;
  std::string name;
  std::function<void()> onChange;
  std::thread thread;

  void watch() {
    alignas(inotify_event) std::array<char, 16384> buffer;
    for (;;) {
      pollfd waits[] = {{ending, POLLIN, 0}, {notes, POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[0].revents != 0) return;
      if (waits[1].revents == 0) continue;
      const ssize_t got = ::read(notes, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      bool aboutTheFile = false;
      for (ssize_t at = 0; at < got;) {
        const auto* note = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        // IN_Q_OVERFLOW: notes were lost; the file may have been among them.
        if ((note->mask & IN_Q_OVERFLOW) != 0 || (note->len > 0 && name == note->name)) aboutTheFile = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + note->len);
      }
      if (aboutTheFile) onChange();
    }
  }

  ~System() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(ending, &one, sizeof one);
      thread.join();
    }
    if (notes >= 0) ::close(notes);
    if (ending >= 0) ::close(ending);
  }
};

FileChangeWatch::FileChangeWatch(const std::string& path, std::function<void()> onChange)
    : system_(std::make_unique<System>()) {
  const auto [folder, name] = folderAndName(path);
  System& system = *system_;
  system.name = name.string();
  system.onChange = std::move(onChange);
  system.notes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  system.ending = ::eventfd(0, EFD_CLOEXEC);
  // Written and closed, or renamed into place: a save is complete; IN_DELETE_SELF and the like do
  // not matter, as a file gone is no new version.
  if (system.notes < 0 || system.ending < 0 ||
      ::inotify_add_watch(system.notes, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
    throw std::system_error(errno, std::generic_category(), "cannot watch " + folder.string());
  system.thread = std::thread([&system] { system.watch(); });
}


struct FileLock::System {
  int file = -1;
  bool taken = false;
  bool writable = false;
  std::optional<long long> holder;
  ~System() {
    if (file < 0) return;
    // The id goes with the lock, so that a holder that may not write it is never taken for this one.
    if (taken && writable) (void)!::ftruncate(file, 0);
    ::close(file);
  }
};

namespace {

// Who holds the flock on the file at device and inode, as the system lists its locks (Linux):
// nothing inside when no process does; nothing at all when the system keeps no such list.
std::optional<std::optional<long long>> listedFlockHolder(const struct stat& file) {
#ifdef __linux__
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  std::ifstream locks("/proc/locks");
  if (!locks) return std::nullopt;
  std::string line;
  for (int lines = 0; lines < 100000 && std::getline(locks, line); ++lines) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, where;
    fields >> number >> kind;
    if (kind == "->") continue;  // a waiter, not a holder
    fields >> advisory >> mode >> pid >> where;
    if (kind == "FLOCK" && where == wanted) return std::optional<long long>(processIdIn(pid).value_or(0));
  }
  return std::optional<long long>();
#else
  (void)file;
  return std::nullopt;
#endif
}

std::optional<long long> flockHolder(const struct stat& file) {
  const auto listed = listedFlockHolder(file);
  if (!listed || !*listed || **listed == 0) return std::nullopt;
  return *listed;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path) : system_(std::make_unique<System>()) {
  System& system = *system_;
  // Never waiting on a FIFO by that name, never following a link planted in its place.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  system.file = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
  system.writable = system.file >= 0;
  if (system.file < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    system.file = ::open(path.c_str(), O_RDONLY | flags);
  if (system.file < 0)
    throw std::system_error(errno, std::generic_category(),
                            "cannot open the lock file " + base::utf8FromPath(path));
  struct stat status {};
  if (::fstat(system.file, &status) != 0 || !S_ISREG(status.st_mode))
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "the lock file " + base::utf8FromPath(path) + " is not a regular file");
  while (::flock(system.file, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      throw std::system_error(errno, std::generic_category(), "cannot lock " + base::utf8FromPath(path));
    system.holder = flockHolder(status);
    if (!system.holder) {
      std::array<char, kMaxLockText> text{};
      const ssize_t got = ::pread(system.file, text.data(), text.size(), 0);
      if (got > 0) system.holder = processIdIn(std::string(text.data(), static_cast<std::size_t>(got)));
    }
    return;
  }
  system.taken = true;
  if (!system.writable) return;
  const std::string id = std::to_string(static_cast<long long>(::getpid())) + "\n";
  if (::ftruncate(system.file, 0) == 0) (void)!::pwrite(system.file, id.data(), id.size(), 0);
}

std::optional<LockHolder> lockHolder(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(),
                            "cannot look at the lock file " + base::utf8FromPath(path));
  }
  if (!S_ISREG(status.st_mode))
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "the lock file " + base::utf8FromPath(path) + " is not a regular file");
  // Where the system lists its locks, they are read rather than tried (nor is the file opened): a
  // runner that starts at this moment is never refused for a look.
  if (const auto listed = listedFlockHolder(status)) {
    if (!*listed) return std::nullopt;
    return LockHolder{**listed == 0 ? std::nullopt : *listed};
  }
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (file < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(),
                            "cannot open the lock file " + base::utf8FromPath(path));
  }
  const struct Closing {
    int file;
    ~Closing() { ::close(file); }
  } closing{file};
  // Elsewhere a shared lock is tried and let go at once.
  if (::flock(file, LOCK_SH | LOCK_NB) == 0) {
    ::flock(file, LOCK_UN);
    return std::nullopt;
  }
  if (errno != EWOULDBLOCK)
    throw std::system_error(errno, std::generic_category(), "cannot look at the lock " + base::utf8FromPath(path));
  std::array<char, kMaxLockText> text{};
  const ssize_t got = ::pread(file, text.data(), text.size(), 0);
  return LockHolder{got > 0 ? processIdIn(std::string(text.data(), static_cast<std::size_t>(got))) : std::nullopt};
}

#endif

namespace {

// A rule as TZ may give it: an abbreviation, then an offset (POSIX); only its first part is
// checked, since the C library reads the rest as it can.
bool isTzRule(const std::string& value) {
  std::size_t at = 0;
  if (!value.empty() && value[0] == '<') {
    at = value.find('>');
    if (at == std::string::npos) return false;
    ++at;
  } else {
    while (at < value.size() && ((value[at] >= 'A' && value[at] <= 'Z') || (value[at] >= 'a' && value[at] <= 'z')))
      ++at;
    if (at < 3) return false;
  }
  if (at < value.size() && (value[at] == '+' || value[at] == '-')) ++at;
  return at < value.size() && value[at] >= '0' && value[at] <= '9';
}

}  // namespace

#ifdef _WIN32

std::unique_ptr<TimeZone> databaseZone(const std::string&, const base::Environment&) { return nullptr; }

bool isKnownTz(const std::string& value, const base::Environment&) { return isTzRule(value); }

#else

namespace {

std::filesystem::path zoneFolder(const base::Environment& environment) {
  if (auto folder = environment ? environment("TZDIR") : std::nullopt; folder && !folder->empty())
    return base::pathFromUtf8(*folder);
  return "/usr/share/zoneinfo";
}

// The most a zone file holds; the largest of the database is some 4 KiB.
constexpr std::size_t kMaxZoneBytes = 1 << 20;

}  // namespace

std::unique_ptr<TimeZone> databaseZone(const std::string& name, const base::Environment& environment) {
  if (!isZoneName(name)) return nullptr;
  const base::FileRead read = base::readRegularFile(zoneFolder(environment) / name, kMaxZoneBytes);
  if (read.kind != base::FileRead::Kind::Read) return nullptr;
  return zoneFromTzif(read.bytes);
}

bool isKnownTz(const std::string& value, const base::Environment& environment) {
  if (value.empty()) return true;  // UTC, as the C library reads it
  const std::string name = !value.empty() && value[0] == ':' ? value.substr(1) : value;
  if (!name.empty() && name[0] == '/') {
    const base::FileRead read = base::readRegularFile(base::pathFromUtf8(name), kMaxZoneBytes);
    return read.kind == base::FileRead::Kind::Read && zoneFromTzif(read.bytes) != nullptr;
  }
  return databaseZone(name, environment) != nullptr || (value[0] != ':' && isTzRule(value));
}

#endif

FileChangeWatch::~FileChangeWatch() = default;

FileLock::~FileLock() = default;
bool FileLock::taken() const { return system_->taken; }
std::optional<long long> FileLock::holder() const { return system_->holder; }

}  // namespace pa::schedule
