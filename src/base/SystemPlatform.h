#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pa::base {

// What every program needs of the system beyond sockets, and the one place where it differs
// between systems (SystemPlatform.cpp holds every branch): environment variables, the user's own
// folders, paths from and to UTF-8, who runs the program on which machine, the local calendar
// time, an alarm at a wall-clock time, and files appended to by several processes at once.

// Looks up an environment variable: its value as UTF-8, or nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment: the value of an environment variable as UTF-8; nothing when it
// is not set.
std::optional<std::string> environmentVariable(const std::string& name);

// The user's own folders in environment, where the programs keep what the user sets up
// (%APPDATA% on Windows; $XDG_CONFIG_HOME elsewhere, or ~/.config when XDG_CONFIG_HOME is not an
// absolute path) and what they keep of their own runs (%LOCALAPPDATA%; $XDG_STATE_HOME, or
// ~/.local/state). Nothing when the variables they need are not set.
std::optional<std::filesystem::path> userConfigFolder(const Environment& environment);
std::optional<std::filesystem::path> userStateFolder(const Environment& environment);

// The machine's own configuration folder, which every user and the system's services share: /etc,
// or %PROGRAMDATA% on Windows. Nothing when the system does not name one.
std::optional<std::filesystem::path> machineConfigFolder(const Environment& environment);

// Where the machine's services keep what they write (/var/lib, systemd's StateDirectory=). Nothing
// on Windows, where no service of this project runs: a logon task runs as its user.
std::optional<std::filesystem::path> machineStateFolder();

// Why this program may not make or change files in folder (or make folder, where it is not there
// yet: the nearest folder above it that is there decides), as a whole sentence naming the folder
// and the system's reason; nothing when it may. The system's own test of the right (the
// permissions and the read-only mounts on POSIX; a file made and removed again on Windows, where
// the access lists decide), so that a window can say so before anything is tried.
std::optional<std::string> folderWriteRefusal(const std::filesystem::path& folder);

// A path from its UTF-8 text, and a path's UTF-8 text, on every system.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string utf8FromPath(const std::filesystem::path& path);

// Who runs the command and on which machine, as the system names them (the login name and the
// computer's own name, not a DNS name); empty when the system does not say.
std::string userName();
std::string machineName();

// How a program run by runProgram ended.
struct ProgramRun {
  enum class Kind {
    Exited,      // it ended by itself: code is its exit status
    Signalled,   // a signal ended it (POSIX): code is the signal's number
    TimedOut,    // it was still running at its time limit, and was killed
    NotStarted,  // it could not be started: reason says why
  };
  Kind kind = Kind::NotStarted;
  int code = 0;
  std::string reason;
};

// Runs a program without a shell: arguments[0] names it (looked up on the PATH when it names no
// folder), the rest are its arguments as given. input goes to its standard input, which is then
// closed; its standard output and error are this program's standard error. Once limit has passed
// it is killed (on POSIX with what it started in its own process group) and reported TimedOut.
// Returns once it has ended; never throws but std::bad_alloc.
ProgramRun runProgram(const std::vector<std::string>& arguments, std::string_view input,
                      std::chrono::milliseconds limit);

// This process's number, as the system lists it.
std::uint64_t processId();

// The calendar time of `time` in the system's zone, safe from several threads at once (the C
// library's localtime shares one buffer); nothing when the system cannot tell it.
std::optional<std::tm> localCalendarTime(std::time_t time);

// Calls onRing once, on a thread of its own, when the wall clock reads `at`, for as long as it
// lives; a wall clock set forward or back, or a machine that slept meanwhile, rings it at the right
// time. On Windows a waitable timer for an absolute time (a wait's own time-out leaves out the time
// the machine slept); elsewhere nothing: a wait for a wall-clock time follows the real-time clock,
// which the system keeps right across both.
class WallClockAlarm {
 public:
  WallClockAlarm(std::chrono::system_clock::time_point at, std::function<void()> onRing);
  ~WallClockAlarm();
  WallClockAlarm(const WallClockAlarm&) = delete;
  WallClockAlarm& operator=(const WallClockAlarm&) = delete;

 private:
  struct System;
  std::unique_ptr<System> system_;
};

// Why path cannot be read or appended to as a plain file without opening it: "a folder, not a
// file", "a FIFO, not a regular file" (or a device, a socket); nothing when it is a regular file,
// when it does not exist, or when its kind cannot be told (opening it then says why). Opening a
// FIFO would wait for its other end, so pacmd asks this before it opens a file it is given.
std::optional<std::string> irregularFileReason(const std::filesystem::path& path);

// What readRegularFile found at a path.
struct FileRead {
  enum class Kind { Read, Missing, NotRegular, TooLarge, Failed };
  Kind kind = Kind::Read;
  std::string bytes;       // Read: what the file holds (or the part of it that was asked for)
  std::uint64_t size = 0;  // Read, TooLarge: the file's size when it was opened
  // Every kind but Read: why, in words that follow a file's name ("a FIFO, not a regular file",
  // "holds more than 65536 bytes", the system's reason).
  std::string reason;
};

// A file a user names or a folder holds, read without ever waiting on it: its kind and size are
// decided before it is opened (a FIFO, a device, a socket or a folder is never opened, since
// opening or reading one may wait for ever), it is opened without waiting, what was opened is
// checked once more (the name may have been given to another file meanwhile), and no more than
// maxBytes + 1 bytes are read however the file grows. readRegularFile reads a file of at most
// maxBytes whole and refuses a longer one (TooLarge); readRegularFileStart and readRegularFileEnd
// read the first or the last maxBytes of one of any length.
FileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);
FileRead readRegularFileStart(const std::filesystem::path& path, std::size_t maxBytes);
FileRead readRegularFileEnd(const std::filesystem::path& path, std::size_t maxBytes);

// Whether a and b name one file: the same file (device and inode, or volume and file index) when
// both exist, else the same path once made absolute with the links that exist resolved. For
// refusing to write over a file the command reads.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// A file written whole beside its place and renamed over it only once it is complete, so that a
// reader finds the old file or the new one, never a part of either, and a write given up (or a
// program that ends half-way) leaves the old file as it was. The name is replaced, not followed:
// a symbolic link there is replaced by the file, never written through.
class ReplacementFile {
 public:
  // Creates the new file beside target, under a name no other file has (".NAME.PID.new"), for
  // its owner alone when ownerOnly (it may hold passwords), else as the umask allows. Throws
  // FileWriteError with the reason when the folder does not take it, or when target is there but
  // is not a regular file (a FIFO, a device, a folder: never replaced).
  ReplacementFile(const std::filesystem::path& target, bool ownerOnly);
  // Removes the new file unless it was committed.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Writes bytes to the new file, to the disk, and renames it over the target. Throws
  // FileWriteError with the reason when that fails; the target is then as it was.
  void commit(std::string_view bytes);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::filesystem::path target_, fresh_;
  bool committed_ = false;
};

class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that whole lines are appended to, even while other processes append to it: the file is
// opened for appending only and each line goes out in one write, under a lock that every writer of
// the file takes. Each line is written whole or not at all: a line the system took only in part (a
// full disk, a file-size limit) is cut off again, back to where it started, so that what the file
// held is never truncated or rewritten. A line never starts after a half line another writer left:
// it then starts on a fresh line. Safe to use from several threads.
class AppendFile {
 public:
  // Opens path (UTF-8), creating it when it is missing, and never waiting for a FIFO's reader.
  // Throws AppendFileError with the system's reason when it cannot be opened for appending, or
  // saying what it is when it is not a regular file.
  explicit AppendFile(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  struct Result {
    enum class Kind { Written, NotWritten, Locked };
    Kind kind = Kind::Written;
    std::string reason;  // the system's, when the line was not written
    // The file was set aside under this name before the line went to a new file at the path.
    std::optional<std::filesystem::path> setAside;
  };

  // When the file is set aside for a new one: once it holds maxBytes, before the next line, it is
  // given the name aside(1) (else aside(2), aside(3) ... up to aside(999) while the name is
  // taken: a name in use is never replaced), and a new, empty file takes the path. Every writer of the file, in any
  // process, that is given a Rotation follows the path to the new file under the lock.
  struct Rotation {
    std::uint64_t maxBytes = 0;  // 0: never
    std::function<std::filesystem::path(int attempt)> aside;
  };

  // Appends line (which ends in LF), waiting at most lockWait for the lock another writer holds:
  // Written when the whole line was written, NotWritten (with the system's reason) when none of it
  // stayed in the file, Locked when the lock was still held elsewhere at the end of lockWait. With
  // a rotation, the file is first set aside when it is full, and a file set aside by another
  // writer is left for the one now at the path; a file that cannot be set aside (a file system
  // without links, a folder that cannot be written) keeps taking the lines.
  Result append(std::string_view line, std::chrono::milliseconds lockWait,
                const Rotation* rotation = nullptr);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::mutex mutex_;
};

class AppendFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pa::base
