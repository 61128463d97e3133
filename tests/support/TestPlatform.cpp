/*
 * Gives the tests one set of functions for sockets, child processes, file locks and process
 * limits, written once for Windows and once for POSIX, with a little code shared by both. A
 * program run takes fresh file names from captureFile, gives those files to the child as its
 * output and error, waits no longer than kProgramTimeLimit, then reads them back with readFile and
 * deletes them. Where a system lacks a feature, its function returns a fixed answer such as false,
 * -1 or nothing, which a test can check before relying on it. RecordLockHolder keeps its state in
 * handle_ and held_, and handle_ == -1 means there is nothing to let go.
 */
#include "support/TestPlatform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <iphlpapi.h>

#include "text/WideCommandLine.h"
#include "text/WideText.h"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace pa::testing {
namespace {

using namespace std::chrono_literals;
// Keep this in seconds: runUnderThreadLimit prints its count() followed by "s", so the same time
// written in minutes would be reported as 1 s.
constexpr auto kProgramTimeLimit = 60s;
// The exit status of a child that could not set up the limit it was asked for.
constexpr int kCannotLimit = 77;

// Binary mode keeps line endings exactly as the child wrote them. A file that cannot be opened
// reads as an empty string, so a child that never created its file counts as one without output.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files of their own for each run, so tests (and threads) running side by side do not share them.
std::string captureFile(const char* stream) {
  // The process id separates test programs and the atomic counter separates calls. The counter
  // moves on with every call, not every run: in process 4242 the first run gets
  // pacmd_4242_1_out.txt and pacmd_4242_2_err.txt.
  static std::atomic<int> runs = 0;
#ifdef _WIN32
  const unsigned long process = ::GetCurrentProcessId();
#else
  const long process = ::getpid();
#endif
  return ::testing::TempDir() + "pacmd_" + std::to_string(process) + "_" + std::to_string(++runs) +
         "_" + stream + ".txt";
}

#ifdef _WIN32

using text::utf8ToWide;

// The TRUE makes the handle inheritable, without which CreateProcessW would not pass it on to the
// child. Writing creates or empties the file; reading needs one that exists. A failure comes back
// as INVALID_HANDLE_VALUE.
HANDLE inheritableFile(const std::string& path, bool forWriting) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(utf8ToWide(path).c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

#endif

}  // namespace

// Sockets are opened and closed through the socket layer's own seam, which already knows how each
// system keeps them from child processes.
LoopbackListener::LoopbackListener(int backlog, int receiveBuffer) {
  // The member library_ is constructed before this body runs and destroyed after the destructor's
  // body, so it outlives every use of the socket.
  socket_ = net::platform::openStreamSocket(AF_INET);
  if (socket_ == net::platform::kInvalidSocket) {
    throw std::runtime_error("loopback listener: no socket");
  }
  // Set before listen() so that accepted connections inherit it and their window is sized to it.
  if (receiveBuffer > 0) {
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                 sizeof(receiveBuffer));
  }
  // The port stays 0 from this zeroing, which asks the system to choose a free one. getsockname()
  // then writes the chosen port back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(socket_, backlog) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A constructor that throws never gets its destructor run, so the socket has to be closed
    // here.
    net::platform::closeSocket(socket_);
    throw std::runtime_error("loopback listener: cannot listen");
  }
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { net::platform::closeSocket(socket_); }

// Uses no SocketLibrary of its own, so the answer depends on whether something else in the process
// has started the library.
bool canOpenSocketNow() {
  const TestSocket socket = net::platform::openStreamSocket(AF_INET);
  if (socket == net::platform::kInvalidSocket) return false;
  net::platform::closeSocket(socket);
  return true;
}

#ifdef _WIN32

// The inherit flag is cleared because runProgram starts children with handle inheritance on. A
// child holding a copy of the connection would keep it open after the test closed its own.
TestSocket acceptConnection(TestSocket listener) {
  const SOCKET socket = ::accept(listener, nullptr, nullptr);
  if (socket != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  }
  return socket;
}

namespace {

// Unknown is kept apart from HungUp so that a table that cannot be read is not taken for a closed
// connection.
enum class PeerState { Connected, HungUp, Unknown };

// Winsock tells of a peer's shutdown only to a reader, and the device must not read here (what it
// leaves unread is what holds the client's sending back). The system's table of TCP connections
// tells it instead: the connection is in CLOSE_WAIT once the peer has shut its side down, and gone
// once the peer has reset it.
PeerState peerState(const sockaddr_in& local, const sockaddr_in& peer) {
  ULONG size = 0;
  // This call passes no buffer and only learns the size needed, so the "insufficient buffer" error
  // is the expected result.
  if (::GetTcpTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return PeerState::Unknown;
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<MIB_TCPTABLE*>(buffer.data());
  if (::GetTcpTable(table, &size, FALSE) != NO_ERROR) return PeerState::Unknown;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW& row = table->table[i];
    // Addresses and ports are in network byte order on both sides, so they compare without
    // conversion. Only the low 16 bits of the table's port fields hold the port, hence the casts.
    if (row.dwLocalAddr == local.sin_addr.s_addr &&
        static_cast<u_short>(row.dwLocalPort) == local.sin_port &&
        row.dwRemoteAddr == peer.sin_addr.s_addr &&
        static_cast<u_short>(row.dwRemotePort) == peer.sin_port) {
      return row.dwState == MIB_TCP_STATE_ESTAB ? PeerState::Connected : PeerState::HungUp;
    }
  }
  // No row for this pair of endpoints means the system has already dropped the connection, as
  // after a reset.
  return PeerState::HungUp;
}

}  // namespace

bool waitForHangUp(TestSocket socket, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  sockaddr_in local{};
  sockaddr_in peer{};
  int localLength = sizeof(local);
  int peerLength = sizeof(peer);
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    return true;  // no longer connected
  }
  for (;;) {
    const PeerState state = peerState(local, peer);
    if (state == PeerState::HungUp) return true;
    const auto left = end - std::chrono::steady_clock::now();
    // The time is checked after the state, so even a timeout of 0 looks at the connection once.
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // Where the table cannot be read, the whole time passes.
    std::this_thread::sleep_for(state == PeerState::Unknown
                                    ? left
                                    : std::min<std::chrono::steady_clock::duration>(left, 5ms));
  }
}

int nativeError(int, int winsock) { return winsock; }

bool socketLibraryNeedsStart() { return true; }

int openFilesBeyondStandard() { return -1; }

bool limitOpenFiles(std::uint64_t, std::uint64_t) { return false; }

std::uint64_t openFilesHardLimit() { return 0; }

const char* windowTestPlatform() { return "windows"; }

const char* expectedWindowStyle() { return "windowsvista"; }

std::vector<std::string> programArguments(int, char**) { return text::wideCommandLine(); }

bool fiberOverrunsAreReportedByName() { return false; }

bool runningUnderWine() {
  // Wine's ntdll exports this extra function and Windows' own does not.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// runProgram on this system does not look at fileSizeLimit, so a test must ask here before setting
// one.
bool canSetUp(const ProgramSetup& setup) { return !setup.fileSizeLimit; }

// The writing end of a pipe whose reading end is closed: every write fails.
HANDLE closedPipe() {
  // Both ends are created inheritable, so the reading end has to be closed before any child
  // starts: a child that inherited it would keep the pipe whole and its writes would succeed.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) return INVALID_HANDLE_VALUE;
  ::CloseHandle(read);
  return write;
}

ProcessOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const ProgramSetup& setup) {
  const std::string outPath = captureFile("out");
  const std::string errPath = captureFile("err");
  // With outputClosed the output file is never created, and the outcome's out is then empty.
  HANDLE out = setup.outputClosed ? closedPipe() : inheritableFile(outPath, true);
  HANDLE err = inheritableFile(errPath, true);
  HANDLE in = inheritableFile("NUL", false);

  // The program is the first word of the command line because CreateProcessW gets no separate
  // program name. Quoting keeps a path with spaces in one word.
  std::wstring commandLine = text::quotedCommandLineWord(utf8ToWide(program));
  for (const std::string& argument : arguments) commandLine += L" " + text::quotedCommandLineWord(utf8ToWide(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it needs the string's own mutable buffer.
  // The child gets its own copies of the three handles, which lets the parent close its copies
  // straight afterwards.
  const bool started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  ::CloseHandle(out);
  ::CloseHandle(err);
  ::CloseHandle(in);
  // Stays -1 when the program did not start, ran out of time or its exit code could not be read.
  int status = -1;
  if (started) {
    const auto limitMs = std::chrono::milliseconds(kProgramTimeLimit).count();
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(limitMs)) == WAIT_OBJECT_0) {
      DWORD code = 0;
      // The code is an unsigned 32-bit number, so one with its top bit set turns negative:
      // 0xC0000005 becomes -1073741819.
      if (::GetExitCodeProcess(process.hProcess, &code)) status = static_cast<int>(code);
    } else {
      ::TerminateProcess(process.hProcess, 1);
      ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ProcessOutcome outcome{status, readFile(outPath), readFile(errPath)};
  ::DeleteFileW(utf8ToWide(outPath).c_str());
  ::DeleteFileW(utf8ToWide(errPath).c_str());
  return outcome;
}

// A named pipe of Windows lives outside the file system's folders.
bool makeFifo(const std::string&) { return false; }

long long currentProcessId() { return static_cast<long long>(::GetCurrentProcessId()); }

std::optional<std::string> devicePath() { return std::nullopt; }

// The byte that AppendFile locks, far beyond any real record's end.
RecordLockHolder::RecordLockHolder(const std::string& path) {
  // Sharing is left wide open so that other writers can still open the file; it is the lock that
  // must hold them back, not the open.
  const HANDLE file = ::CreateFileW(utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Leaves handle_ at -1 and held_ false, so release() has nothing to do.
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<std::intptr_t>(file);
  // Locks one byte at offset 0x7FFFFFFF00000000; Windows allows a lock past the end of a file.
  // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the lock is free.
  OVERLAPPED at{};
  at.OffsetHigh = 0x7FFFFFFF;
  held_ = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

void RecordLockHolder::release() {
  if (handle_ == -1) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing lets go of the lock
  handle_ = -1;
  held_ = false;
}

// Windows has no per-user limit on threads that a test could set.
std::optional<std::string> runUnderThreadLimit(int, const std::function<std::string()>&) {
  return std::nullopt;
}

#else

TestSocket acceptConnection(TestSocket listener) {
  // accept4() sets close-on-exec in the same step, leaving no moment in which another thread's
  // fork and exec could carry the socket along.
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool waitForHangUp(TestSocket socket, int timeoutMs) {
  // Data waiting to be read does not end the wait, since POLLIN is not asked for. poll() reports
  // errors and full hang-ups unasked, so a reset ends it too. A timeout (0) or a failed poll (-1)
  // gives false.
  pollfd entry{socket, POLLRDHUP, 0};
  return ::poll(&entry, 1, timeoutMs) > 0;
}

int nativeError(int posix, int) { return posix; }

bool socketLibraryNeedsStart() { return false; }

bool runningUnderWine() { return false; }

bool fiberOverrunsAreReportedByName() { return true; }

std::vector<std::string> programArguments(int argc, char** argv) { return {argv, argv + argc}; }

const char* windowTestPlatform() { return "offscreen"; }

const char* expectedWindowStyle() { return ""; }

bool canSetUp(const ProgramSetup&) { return true; }

ProcessOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const ProgramSetup& setup) {
  const std::string outPath = captureFile("out");
  const std::string errPath = captureFile("err");
  // Built before fork() because growing a vector allocates memory, which the child must not do.
  // The pointers lead into program and arguments, so those strings must stay unchanged until
  // execve().
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // A pipe whose reading end is closed before the child starts, so that its first write fails.
  int pipeEnds[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe out of programs that other threads start meanwhile; the copy dup2()
  // makes as descriptor 1 does not carry the flag. If the pipe cannot be made, pipeEnds[1] stays
  // -1 and the child exits with 127.
  if (setup.outputClosed && ::pipe2(pipeEnds, O_CLOEXEC) == 0) ::close(pipeEnds[0]);
  // Only calls that are safe after fork() in a process with threads, between fork and exec.
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = setup.outputClosed ? pipeEnds[1]
                                       : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(127);
    }
    // The limit survives execve() and also counts for the captured output and error, which are
    // regular files. Soft and hard limits are equal, so an unprivileged program cannot raise its
    // own.
    if (setup.fileSizeLimit) {
      const rlimit limit{static_cast<rlim_t>(*setup.fileSizeLimit),
                         static_cast<rlim_t>(*setup.fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  const bool started = child > 0;

  // Only a normal exit replaces the -1; a signal or the time limit leaves it. A child whose setup
  // or execve() fails exits with 127, which arrives here as an ordinary status.
  int status = -1;
  if (started) {
    const auto end = std::chrono::steady_clock::now() + kProgramTimeLimit;
    int raw = 0;
    pid_t ended = 0;
    // waitpid() has no timeout, so it is polled every 5 ms. 0 means still running, the child's id
    // means it has ended and been reaped.
    while ((ended = ::waitpid(child, &raw, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    // The blocking waitpid() after SIGKILL reaps the child and makes sure it no longer writes when
    // its files are read.
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &raw, 0);
    } else if (ended == child && WIFEXITED(raw)) {
      status = WEXITSTATUS(raw);
    }
  }
  ProcessOutcome outcome{status, readFile(outPath), readFile(errPath)};
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return outcome;
}

std::optional<std::string> runUnderThreadLimit(int threads,
                                               const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(channel[0]);
    // The limit does not bind root.
    constexpr uid_t kNobody = 65534;
    // Groups go first and the user last: once setuid() has given up root, the process may no
    // longer change its groups.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(kCannotLimit);
    }
    // The system counts all processes and threads of the user, not just this child's, so others
    // already running as the same user use up part of the limit.
    const rlimit limit{static_cast<rlim_t>(threads), static_cast<rlim_t>(threads)};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(kCannotLimit);
    // body runs in a copy of the process that has only the calling thread. What it changes in
    // memory is lost to the parent; only the returned string crosses the pipe.
    const std::string result = body();
    for (std::size_t written = 0; written < result.size();) {
      // write() may take only part of the data: if 4096 of 10000 bytes go through, the next round
      // starts at 4096 with 5904 left.
      const ssize_t n = ::write(channel[1], result.data() + written, result.size() - written);
      if (n <= 0) ::_exit(1);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  // The parent has just closed its writing end; otherwise read() would never see the end of the
  // data after the child exits.
  std::string result;
  const auto end = std::chrono::steady_clock::now() + kProgramTimeLimit;
  char buffer[4096];
  // The pipe is drained before the child is waited for, since a result larger than the pipe holds
  // would block the child in write(). Polling in slices of 100 ms lets the time limit be checked
  // even when nothing arrives.
  while (std::chrono::steady_clock::now() < end) {
    pollfd entry{channel[0], POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    const ssize_t n = ::read(channel[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int raw = 0;
  pid_t ended = 0;
  // Uses the same end as the reading loop, so both together stay within the one time limit.
  while ((ended = ::waitpid(child, &raw, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &raw, 0);
    return "the child did not end within " + std::to_string(kProgramTimeLimit.count()) + " s";
  }
  // Tested before the general failure below, so that a limit that could not be set up gives
  // nothing instead of "the child failed".
  if (WIFEXITED(raw) && WEXITSTATUS(raw) == kCannotLimit) return std::nullopt;
  if (WIFSIGNALED(raw)) return "the child ended by signal " + std::to_string(WTERMSIG(raw));
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return "the child failed";
  return result;
}

// mkfifo() refuses a path that exists, so anything a former run left there is removed first.
bool makeFifo(const std::string& path) {
  ::unlink(path.c_str());
  return ::mkfifo(path.c_str(), 0600) == 0;
}

long long currentProcessId() { return static_cast<long long>(::getpid()); }

std::optional<std::string> devicePath() { return std::string("/dev/null"); }

RecordLockHolder::RecordLockHolder(const std::string& path) {
  // The flock() lock belongs to the open file, which an inherited descriptor would share. Without
  // O_CLOEXEC a program started meanwhile could keep the lock after release().
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  handle_ = fd;
  // Waits until the lock is free, as LOCK_NB is not given. Another open of the same file is kept
  // out even within this process.
  held_ = ::flock(fd, LOCK_EX) == 0;
}

void RecordLockHolder::release() {
  if (handle_ == -1) return;
  ::close(static_cast<int>(handle_));  // closing lets go of the lock
  handle_ = -1;
  held_ = false;
}

int openFilesBeyondStandard() {
  int open = 0;
  // F_GETFD fails on a descriptor that is not open, so it serves as a probe. With 0, 1, 2, 5 and 9
  // open the result is 2; descriptors from 4096 up are not looked at.
  for (int descriptor = 3; descriptor < 4096; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1) ++open;
  }
  return open;
}

bool limitOpenFiles(std::uint64_t soft, std::uint64_t hard) {
  // soft must not exceed hard, or setrlimit() fails and the result is false.
  const rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::uint64_t openFilesHardLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max == RLIM_INFINITY) return 0;
  return limit.rlim_max;
}

#endif

#ifdef _WIN32
bool useNamedTimeZone(const char*) { return false; }
#else
bool useNamedTimeZone(const char* name) {
  // Changes the whole process, and programs started later by runProgram get the same TZ through
  // environ. The name is not checked: true only says that the variable was set. tzset() makes the
  // C library take it up at once.
  if (::setenv("TZ", name, 1) != 0) return false;
  ::tzset();
  return true;
}
#endif

// Also right after an explicit release(), which leaves handle_ at -1 and so turns this second call
// into nothing.
RecordLockHolder::~RecordLockHolder() { release(); }

}  // namespace pa::testing
