#pragma once

// The few things the tests need that differ between the systems they run on (POSIX, and Windows
// or Wine): server-side sockets for the fake device, the platform's error numbers, running a
// program and knowing whether the tests run under Wine. Test files use these and carry no
// platform branches of their own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/SocketPlatform.h"

namespace pa::testing {

using TestSocket = net::platform::NativeSocket;

// A listening TCP socket on 127.0.0.1 with a port the system chooses, closed when it goes.
// backlog 0 holds a single pending connection; receiveBuffer > 0 sizes the receive buffer of the
// accepted connections. Throws std::runtime_error when it cannot listen.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog, int receiveBuffer = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  TestSocket socket() const { return socket_; }
  std::uint16_t port() const { return port_; }

 private:
  net::platform::SocketLibrary library_;
  TestSocket socket_ = net::platform::kInvalidSocket;
  std::uint16_t port_ = 0;
};

// Accepts one pending connection (not inherited by child processes); kInvalidSocket when none.
TestSocket acceptConnection(TestSocket listener);

// Waits up to timeoutMs for the peer to shut its side down, without reading what it sent. On
// Windows it asks the system's table of TCP connections; where that cannot be read, it waits the
// whole time.
bool waitForHangUp(TestSocket socket, int timeoutMs);

// The error number of the running platform: posix on POSIX, winsock on Windows. A value below 0
// means the platform has no such error.
int nativeError(int posix, int winsock);

// Whether the socket library must be started before sockets work (Winsock), and whether a socket
// can be opened right now without starting it.
bool socketLibraryNeedsStart();
bool canOpenSocketNow();

// True when the tests run under Wine, whose sockets differ from Windows' in a few known ways.
bool runningUnderWine();

// Whether a fiber that overruns its stack ends the program with a report naming it (POSIX); on
// Windows the system ends it with a stack overflow of its own.
bool fiberOverrunsAreReportedByName();

// The Qt platform plugin the window tests run on unless QT_QPA_PLATFORM names another: offscreen
// on Linux, which needs no display; on Windows the system's own ("windows"), since the static Qt
// of the Windows build carries no offscreen plugin (under Wine the tests then need a display).
const char* windowTestPlatform();

// The Qt style the window must be drawn in on this system: the system's own ("windowsvista") on
// Windows; empty where the desktop chooses.
const char* expectedWindowStyle();

// The reason printed when a check of a reset connection is skipped under Wine.
inline constexpr const char* kWineReportsResetAsClose =
    "Wine reports a connection reset by the peer as a graceful close; Windows reports 10054";

// Files this process holds open beyond standard input, output and error; -1 where the system
// cannot tell.
int openFilesBeyondStandard();

// Sets this process's limit on open files; false where there is no such limit. A lowered hard
// limit cannot be raised again: lower it only in a process of its own (a death test's child).
bool limitOpenFiles(std::uint64_t soft, std::uint64_t hard);
// The hard limit on open files; 0 where there is none (or it is unlimited).
std::uint64_t openFilesHardLimit();

struct ProcessOutcome {
  int status;  // exit code, or -1 when the program could not be run or did not end normally
  std::string out;
  std::string err;
};

// The arguments a test program was started with, as UTF-8: on Windows taken from the wide
// command line, which holds every character (argv holds only the ANSI code page's).
std::vector<std::string> programArguments(int argc, char** argv);

// How runProgram sets up the program's process beyond its arguments.
struct ProgramSetup {
  // Standard output is a pipe whose reading end is closed already, as in "pacmd ... | true".
  bool outputClosed = false;
  // The most bytes the program may write to a file (ulimit -f); nothing: the test's own limit.
  std::optional<std::uint64_t> fileSizeLimit;
};

// Whether runProgram can set a process up as asked on this system (Windows has no limit on a
// file's size that a test could set).
bool canSetUp(const ProgramSetup& setup);

// Runs program with the arguments (UTF-8, passed to it as the platform passes text arguments),
// an empty standard input and its output captured byte for byte (none with setup.outputClosed).
// Waits at most 60 s. Several threads may run programs at once.
ProcessOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const ProgramSetup& setup = {});

// Makes a FIFO (a named pipe) at path; false where the system has none or it cannot be made.
bool makeFifo(const std::string& path);

// This process's id, as the system gives it.
long long currentProcessId();

// A device that a path names (/dev/null); nothing where devices have no such paths.
std::optional<std::string> devicePath();

// The lock that every writer of an appended record takes (pa::base::AppendFile), held on the
// file at path as another program appending to it would hold it, until release() or the end of
// the holder. held() is false when it could not be taken.
class RecordLockHolder {
 public:
  explicit RecordLockHolder(const std::string& path);
  ~RecordLockHolder();
  RecordLockHolder(const RecordLockHolder&) = delete;
  RecordLockHolder& operator=(const RecordLockHolder&) = delete;

  bool held() const { return held_; }
  void release();

 private:
  std::intptr_t handle_ = -1;
  bool held_ = false;
};

// Runs body in a child process whose user may have at most `threads` threads running (a process
// limit set in that child only; a child of root first becomes the unprivileged user "nobody", whom
// the limit binds) and returns what body returned, or a line saying how the child ended when it
// did not end normally. Nothing where the system has no such limit or the child cannot be set up.
// Waits at most 60 s.
std::optional<std::string> runUnderThreadLimit(int threads,
                                               const std::function<std::string()>& body);

// Makes the C library's local time that of the named zone ("Europe/Berlin") for this process;
// false where zones cannot be named so (the C library on Windows knows no such names).
bool useNamedTimeZone(const char* name);

}  // namespace pa::testing
