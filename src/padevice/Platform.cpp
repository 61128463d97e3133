#include "padevice/Platform.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "text/WideCommandLine.h"
#include "text/WideText.h"
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;
#endif

namespace pa::padevice::platform {
namespace {

// Lock-free, so setting it from a signal handler is safe.
std::atomic<bool> stopping{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// What a speech program writes to standard error is kept up to this size; the rest is read and
// dropped so that the program never blocks on a full pipe.
constexpr std::size_t kErrorOutputKept = 4096;

void keepErrorOutput(std::string& kept, const char* bytes, std::size_t size) {
  const std::size_t room = kErrorOutputKept - std::min(kErrorOutputKept, kept.size());
  kept.append(bytes, std::min(room, size));
}

int waitMilliseconds(std::chrono::milliseconds limit) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, 60000));
}

#ifdef _WIN32

BOOL WINAPI onConsoleEvent(DWORD) {
  stopping = true;
  return TRUE;
}

int lastSocketError() { return WSAGetLastError(); }

std::string systemMessage(int code) {
  char* text = nullptr;
  const DWORD size = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = size > 0 && text ? std::string(text, size) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

HANDLE inheritableNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                     0, nullptr);
}

#else

void onStopSignal(int) { stopping = true; }

int lastSocketError() { return errno; }

std::string systemMessage(int code) { return std::generic_category().message(code); }

#endif

}  // namespace

// --- Requests to stop ---

void catchStopRequests() {
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

bool stopRequested() { return stopping; }

// --- Sockets ---

void setListenerOptions(::socket_t socket) {
#ifdef _WIN32
  // Windows' SO_REUSEADDR would let another program bind the same port; this forbids it.
  BOOL exclusive = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof(exclusive));
#else
  int reuse = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
#endif
  keepFromChildren(socket);
}

void widenBacklog(::socket_t listener, int backlog) { ::listen(listener, backlog); }

namespace {

// The addresses HOST:PORT names for a listener; throws with the resolver's reason.
struct PassiveAddresses {
  addrinfo* list = nullptr;
  PassiveAddresses(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (error != 0) throw std::runtime_error(gai_strerror(error));
  }
  ~PassiveAddresses() {
    if (list) ::freeaddrinfo(list);
  }
};

// A socket bound to the first address that takes it; throws with the system's reason otherwise.
::socket_t boundSocket(const std::string& host, std::uint16_t port) {
  const PassiveAddresses addresses(host, port);
  int error = 0;
  for (const addrinfo* at = addresses.list; at; at = at->ai_next) {
    const ::socket_t socket = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (socket == INVALID_SOCKET) {
      error = lastSocketError();
      continue;
    }
    setListenerOptions(socket);
    if (::bind(socket, at->ai_addr, static_cast<int>(at->ai_addrlen)) == 0) return socket;
    error = lastSocketError();
    closeSocket(socket);
  }
  throw std::runtime_error(error != 0 ? systemMessage(error) : "no address to listen on");
}

}  // namespace

std::string bindFailure(const std::string& host, std::uint16_t port) {
  try {
    const ::socket_t socket = boundSocket(host, port);
    const bool listens = ::listen(socket, 1) == 0;
    const int error = lastSocketError();
    closeSocket(socket);
    return listens ? "the address was taken for a moment" : systemMessage(error);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

HeldPort holdPortWithoutListening(const std::string& host, std::uint16_t port) {
  const ::socket_t socket = boundSocket(host, port);
  std::string ip;
  int bound = 0;
  endpointOf(socket, false, ip, bound);
  return {socket, static_cast<std::uint16_t>(bound)};
}

void keepFromChildren(::socket_t socket) {
#ifdef _WIN32
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
#else
  const int flags = ::fcntl(socket, F_GETFD);
  if (flags >= 0) ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
#endif
}

namespace {

#ifdef _WIN32

// Winsock's shutdown does not wake a thread waiting on the socket: a WSAPoll for reading goes on
// waiting for data that can no longer come, until its own time is up. So the sockets shut down
// are noted here, and a wait looks every kShutCheck whether its socket is among them.
constexpr std::chrono::milliseconds kShutCheck{20};
std::mutex shutMutex;
std::set<::socket_t> shutSockets;

void noteShut(::socket_t socket) {
  std::lock_guard lock(shutMutex);
  shutSockets.insert(socket);
}

// Called as the socket closes, before Windows may hand its number to a new socket.
void forgetShut(::socket_t socket) {
  std::lock_guard lock(shutMutex);
  shutSockets.erase(socket);
}

bool isShut(::socket_t socket) {
  std::lock_guard lock(shutMutex);
  return shutSockets.count(socket) != 0;
}

#endif

Wait waitFor(::socket_t socket, short events, std::chrono::milliseconds limit) {
#ifdef _WIN32
  const auto end = std::chrono::steady_clock::now() + limit;
  int ready = 0;
  for (;;) {
    if (isShut(socket)) return Wait::Failed;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    WSAPOLLFD entry{socket, events, 0};
    ready = WSAPoll(&entry, 1, waitMilliseconds(std::min(left, kShutCheck)));
    if (ready != 0 || left <= kShutCheck) break;
  }
#else
  pollfd entry{socket, events, 0};
  int ready = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  while ((ready = ::poll(&entry, 1, waitMilliseconds(limit))) < 0 && errno == EINTR) {
    limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
  }
#endif
  if (ready < 0) return Wait::Failed;
  return ready == 0 ? Wait::TimedOut : Wait::Ready;
}

}  // namespace

Wait waitReadable(::socket_t socket, std::chrono::milliseconds limit) {
  return waitFor(socket, POLLIN, limit);
}

Wait waitWritable(::socket_t socket, std::chrono::milliseconds limit) {
  return waitFor(socket, POLLOUT, limit);
}

long receiveSome(::socket_t socket, char* buffer, std::size_t size) {
#ifdef _WIN32
  return ::recv(socket, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
#else
  long n = 0;
  while ((n = ::recv(socket, buffer, size, 0)) < 0 && errno == EINTR) {
  }
  return n;
#endif
}

long sendSome(::socket_t socket, const char* data, std::size_t size) {
#ifdef _WIN32
  return ::send(socket, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
#else
  long n = 0;
  while ((n = ::send(socket, data, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n;
#endif
}

bool peerGone(::socket_t socket) {
  if (waitReadable(socket, std::chrono::milliseconds(0)) != Wait::Ready) return false;
  char byte = 0;
#ifdef _WIN32
  const int n = ::recv(socket, &byte, 1, MSG_PEEK);
  return n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
#else
  const long n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
#endif
}

void shutdownBoth(::socket_t socket) {
#ifdef _WIN32
  noteShut(socket);
  ::shutdown(socket, SD_BOTH);
#else
  ::shutdown(socket, SHUT_RDWR);
#endif
}

void shutdownSending(::socket_t socket) {
#ifdef _WIN32
  ::shutdown(socket, SD_SEND);
#else
  ::shutdown(socket, SHUT_WR);
#endif
}

void closeSocket(::socket_t socket) {
#ifdef _WIN32
  forgetShut(socket);
  ::closesocket(socket);
#else
  ::close(socket);
#endif
}

void resetAndClose(::socket_t socket) {
  linger abort{};
  abort.l_onoff = 1;
  abort.l_linger = 0;
  setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof(abort));
  closeSocket(socket);
}

void endpointOf(::socket_t socket, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  sockaddr* raw = reinterpret_cast<sockaddr*>(&address);
  const int result = peer ? ::getpeername(socket, raw, &size) : ::getsockname(socket, raw, &size);
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (result != 0 || ::getnameinfo(raw, size, host, sizeof(host), service, sizeof(service),
                                   NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    ip.clear();
    port = 0;
    return;
  }
  ip = host;
  port = std::atoi(service);
}

// --- The speech program ---

ChildProgram::~ChildProgram() {
  kill();
  if (running_) wait();
}

#ifdef _WIN32

ChildProgram::Start ChildProgram::start(const std::vector<std::string>& command) {
  if (command.empty()) return Start::Failed;
  std::wstring line;
  for (const std::string& argument : command) {
    if (!line.empty()) line += L' ';
    line += text::quotedCommandLineWord(text::utf8ToWide(argument));
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE errorRead = nullptr;
  HANDLE errorWrite = nullptr;
  if (!CreatePipe(&errorRead, &errorWrite, &inherit, 0)) return Start::Failed;
  SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = inheritableNul(GENERIC_READ);
  HANDLE output = inheritableNul(GENERIC_WRITE);

  // Only these three handles reach the program, whatever else padevice holds open.
  HANDLE inherited[] = {input, output, errorWrite};
  SIZE_T attributesSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributesSize);
  std::vector<char> attributes(attributesSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = errorWrite;
  bool ready = input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE &&
               InitializeProcThreadAttributeList(list, 1, 0, &attributesSize) &&
               UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                         sizeof(inherited), nullptr, nullptr);
  startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  // Detached: the program gets no console of its own. A console host started for it (as Wine
  // does for a program without a window) could outlive it, holding padevice's own output open.
  const BOOL started =
      ready && CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                              DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                              &startup.StartupInfo, &process);
  const DWORD error = GetLastError();
  if (ready) DeleteProcThreadAttributeList(list);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  CloseHandle(errorWrite);
  if (!started) {
    CloseHandle(errorRead);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Start::NotFound
                                                                          : Start::Failed;
  }
  CloseHandle(process.hThread);
  std::lock_guard lock(mutex_);
  process_ = reinterpret_cast<std::intptr_t>(process.hProcess);
  errorOutput_ = reinterpret_cast<std::intptr_t>(errorRead);
  running_ = true;
  killed_ = false;
  return Start::Started;
}

ChildProgram::End ChildProgram::wait() {
  End end;
  HANDLE errorRead = reinterpret_cast<HANDLE>(errorOutput_);
  HANDLE process = reinterpret_cast<HANDLE>(process_);
  // Takes what standard error holds now, without waiting for more.
  const auto drain = [&] {
    char buffer[4096];
    DWORD available = 0;
    while (PeekNamedPipe(errorRead, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      DWORD got = 0;
      if (!ReadFile(errorRead, buffer, std::min<DWORD>(available, sizeof(buffer)), &got, nullptr) ||
          got == 0) {
        return;
      }
      keepErrorOutput(end.errorOutput, buffer, got);
    }
  };
  // The end of the process, not the end of the pipe, ends the wait: the pipe's far end may outlive
  // the program (a program of its own that it left behind, or, under Wine, one ended while it was
  // still starting). Meanwhile the pipe is emptied now and then, so that a talkative program never
  // blocks on a full pipe.
  constexpr DWORD kDrainIntervalMs = 50;
  while (WaitForSingleObject(process, kDrainIntervalMs) == WAIT_TIMEOUT) drain();
  drain();
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  std::lock_guard lock(mutex_);
  end.exitCode = killed_ ? -1 : static_cast<int>(code);
  CloseHandle(errorRead);
  CloseHandle(process);
  running_ = false;
  return end;
}

void ChildProgram::kill() {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  killed_ = true;
  TerminateProcess(reinterpret_cast<HANDLE>(process_), 1);
}

#else

ChildProgram::Start ChildProgram::start(const std::vector<std::string>& command) {
  if (command.empty()) return Start::Failed;
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return Start::Failed;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
  // Every other descriptor is close-on-exec already; this also covers one opened by a library.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  // The server ignores SIGPIPE; the program gets the usual signal dispositions.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errorPipe[1]);
  if (error != 0) {
    ::close(errorPipe[0]);
    return error == ENOENT ? Start::NotFound : Start::Failed;
  }
  std::lock_guard lock(mutex_);
  process_ = child;
  errorOutput_ = errorPipe[0];
  running_ = true;
  killed_ = false;
  return Start::Started;
}

ChildProgram::End ChildProgram::wait() {
  End end;
  const int errorRead = static_cast<int>(errorOutput_);
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(errorRead, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    keepErrorOutput(end.errorOutput, buffer, static_cast<std::size_t>(got));
  }
  ::close(errorRead);
  // Waits without reaping: until the child is reaped below its id stays valid for kill().
  const pid_t pid = static_cast<pid_t>(process_);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  end.exitCode = !killed_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  running_ = false;
  return end;
}

void ChildProgram::kill() {
  std::lock_guard lock(mutex_);
  if (running_) {
    killed_ = true;
    ::kill(static_cast<pid_t>(process_), SIGKILL);
  }
}

#endif

}  // namespace pa::padevice::platform
