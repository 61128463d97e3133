#include "net/SocketPlatform.h"

#include "net/SocketError.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstring>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace pa::net::platform {
namespace {

Readiness failedForSome(std::span<SocketWait> sockets);

}  // namespace

#ifdef _WIN32

// WSAStartup counts its callers, so every holder starts it and every holder cleans up after itself.
SocketLibrary::SocketLibrary() {
  WSADATA data;
  if (const int error = ::WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
    throw SocketError::fromNative(error);
  }
}

SocketLibrary::~SocketLibrary() { ::WSACleanup(); }

int lastError() { return WSAGetLastError(); }
void setLastError(int nativeError) { WSASetLastError(nativeError); }

std::optional<int> winsockCodeOf(int nativeError) { return nativeError; }

std::string systemErrorText(int nativeError) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(nativeError), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text != nullptr ? text : L"", length);
  ::LocalFree(text);
  // The system's texts end in a line break, which the message has no place for.
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
    wide.pop_back();
  }
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(1252, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  ::WideCharToMultiByte(1252, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size,
                        nullptr, nullptr);
  return bytes;
}
bool isWouldBlock(int e) { return e == WSAEWOULDBLOCK; }
bool isInterrupted(int e) { return e == WSAEINTR; }

NativeSocket openStreamSocket(int family) {
  const NativeSocket socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (socket != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  }
  return socket;
}

void closeSocket(NativeSocket socket) { ::closesocket(socket); }

bool setNonBlocking(NativeSocket socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

// Winsock has no flag that makes a socket non-blocking as it is created.
NativeSocket openNonBlockingStreamSocket(int family) {
  const NativeSocket socket = openStreamSocket(family);
  if (socket != INVALID_SOCKET && !setNonBlocking(socket)) {
    const int error = WSAGetLastError();
    ::closesocket(socket);
    WSASetLastError(error);
    return INVALID_SOCKET;
  }
  return socket;
}

// select() takes only sockets: a datagram socket on 127.0.0.1, connected to itself, becomes
// readable for good once it has sent itself a byte (which nobody reads).
WakeSignal::WakeSignal() {
  // Winsock is held for as long as the signal lives: a signal (a stop, say) is often made before
  // anything else has opened a socket, and without it the signal would not be made.
  WSADATA data;
  if (const int error = ::WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
    error_ = error;
    return;
  }
  libraryStarted_ = true;
  const NativeSocket socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) {
    error_ = WSAGetLastError();
    return;
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(self);
  auto* address = reinterpret_cast<sockaddr*>(&self);
  if (::bind(socket, address, sizeof(self)) != 0 || ::getsockname(socket, address, &length) != 0 ||
      ::connect(socket, address, sizeof(self)) != 0 || !setNonBlocking(socket)) {
    error_ = WSAGetLastError();
    ::closesocket(socket);
    return;
  }
  watched_ = raiser_ = socket;
}

WakeSignal::~WakeSignal() {
  if (watched_ != INVALID_SOCKET) ::closesocket(watched_);
  if (libraryStarted_) ::WSACleanup();
}

void WakeSignal::raise() {
  if (raiser_ != INVALID_SOCKET) ::send(raiser_, "!", 1, 0);
}

bool startConnect(NativeSocket socket, const sockaddr* address, socklen_t length) {
  return ::connect(socket, address, length) == 0 || WSAGetLastError() == WSAEWOULDBLOCK;
}

namespace {

// An fd_set of any size, over words its owner holds: select() reads as many sockets as its count
// says, so the set is a count followed by as many sockets as needed rather than Winsock's fixed 64.
class SocketSet {
 public:
  static constexpr std::size_t wordsFor(std::size_t sockets) { return kHeaderWords + sockets; }

  explicit SocketSet(SOCKET* words) : words_(words) { setCount(0); }
  void add(SOCKET socket) {
    const u_int count = this->count();
    words_[kHeaderWords + count] = socket;
    setCount(count + 1);
  }
  fd_set* get() { return reinterpret_cast<fd_set*>(words_); }
  // After select(), which keeps only the ready sockets: sorts them (few, in place), for has().
  void sortKept() { std::sort(kept(), kept() + count()); }
  bool has(SOCKET socket) { return std::binary_search(kept(), kept() + count(), socket); }

 private:
  static constexpr std::size_t kHeaderWords = offsetof(fd_set, fd_array) / sizeof(SOCKET);
  u_int count() const {
    u_int count;
    std::memcpy(&count, words_, sizeof(count));
    return count;
  }
  void setCount(u_int count) { std::memcpy(words_, &count, sizeof(count)); }
  SOCKET* kept() { return words_ + kHeaderWords; }

  SOCKET* words_;
};

// select() rather than WSAPoll(): WSAPoll on Windows releases before 10 version 2004 never reports
// a refused connect, which would then look like a time-out. select() reports it in the exception
// set. words holds three sets of SocketSet::wordsFor(sockets.size()) words.
Readiness waitEach(std::span<SocketWait> sockets, int timeoutMs, SOCKET* words) {
  const std::size_t setWords = SocketSet::wordsFor(sockets.size());
  SocketSet readable(words);
  SocketSet writable(words + setWords);
  SocketSet failed(words + 2 * setWords);
  for (const SocketWait& wait : sockets) {
    (wait.forWriting ? writable : readable).add(wait.socket);
    failed.add(wait.socket);
  }
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int result = ::select(0, readable.get(), writable.get(), failed.get(), &timeout);
  if (result == SOCKET_ERROR) return failedForSome(sockets);
  readable.sortKept();
  writable.sortKept();
  failed.sortKept();
  for (SocketWait& wait : sockets) {
    wait.broken = failed.has(wait.socket);
    wait.ready = wait.broken || (wait.forWriting ? writable : readable).has(wait.socket);
    wait.error = 0;
  }
  return result == 0 ? Readiness::TimedOut : Readiness::Ready;
}

// The waits for one or two sockets, in words on the stack.
constexpr std::size_t kFewSockets = 2;
using FewSocketsRoom = SOCKET[3 * SocketSet::wordsFor(kFewSockets)];

}  // namespace

void WaitScratch::reserve(std::size_t sockets) { words_.reserve(3 * SocketSet::wordsFor(sockets)); }

Readiness waitForAny(std::span<SocketWait> sockets, int timeoutMs, WaitScratch& scratch) {
  scratch.words_.resize(3 * SocketSet::wordsFor(sockets.size()));
  return waitEach(sockets, timeoutMs, scratch.words_.data());
}

long sendSome(NativeSocket socket, const char* data, std::size_t size) {
  return ::send(socket, data, static_cast<int>(size), 0);
}

long receiveSome(NativeSocket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, static_cast<int>(size), 0);
}

#else

SocketLibrary::SocketLibrary() = default;
SocketLibrary::~SocketLibrary() = default;

int lastError() { return errno; }
void setLastError(int nativeError) { errno = nativeError; }

std::optional<int> winsockCodeOf(int nativeError) {
  struct Code {
    int errnoValue;
    int winsock;
  };
  static constexpr Code kCodes[] = {
      {EINTR, 10004},        {EBADF, 10009},       {EACCES, 10013},          {EFAULT, 10014},
      {EINVAL, 10022},       {EMFILE, 10024},      {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
      {EALREADY, 10037},     {ENOTSOCK, 10038},    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
      {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042}, {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
      {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},  {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
      {ENETUNREACH, 10051},  {ENETRESET, 10052},   {ECONNABORTED, 10053},    {ECONNRESET, 10054},
      {EPIPE, 10054},        {ENOBUFS, 10055},     {EISCONN, 10056},         {ENOTCONN, 10057},
      {ESHUTDOWN, 10058},    {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},    {ELOOP, 10062},
      {ENAMETOOLONG, 10063}, {EHOSTDOWN, 10064},   {EHOSTUNREACH, 10065},
  };
  for (const Code& code : kCodes) {
    if (code.errnoValue == nativeError) return code.winsock;
  }
  return std::nullopt;
}

std::string systemErrorText(int nativeError) { return std::strerror(nativeError); }
bool isWouldBlock(int e) { return e == EWOULDBLOCK || e == EAGAIN; }
bool isInterrupted(int e) { return e == EINTR; }

NativeSocket openStreamSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

NativeSocket openNonBlockingStreamSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
}

void closeSocket(NativeSocket socket) { ::close(socket); }

bool setNonBlocking(NativeSocket socket) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A pipe whose read end nobody reads: readable for good once a byte went in.
WakeSignal::WakeSignal() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = errno;
    return;
  }
  watched_ = ends[0];
  raiser_ = ends[1];
}

WakeSignal::~WakeSignal() {
  if (watched_ != kInvalidSocket) ::close(watched_);
  if (raiser_ != kInvalidSocket) ::close(raiser_);
}

void WakeSignal::raise() {
  if (raiser_ == kInvalidSocket) return;
  if (::write(raiser_, "!", 1) < 0) return;  // a full pipe is raised already
}

bool startConnect(NativeSocket socket, const sockaddr* address, socklen_t length) {
  return ::connect(socket, address, length) == 0 || errno == EINPROGRESS;
}

namespace {

Readiness waitEach(std::span<SocketWait> sockets, int timeoutMs, pollfd* entries) {
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const short events = sockets[i].forWriting ? POLLOUT : POLLIN;
    entries[i] = {sockets[i].socket, events, 0};
  }
  const int result = ::poll(entries, sockets.size(), timeoutMs);
  if (result < 0) return failedForSome(sockets);
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].ready = entries[i].revents != 0;
    sockets[i].broken = (entries[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    sockets[i].error = 0;
  }
  return result == 0 ? Readiness::TimedOut : Readiness::Ready;
}

// The waits for one or two sockets, in entries on the stack.
constexpr std::size_t kFewSockets = 2;
using FewSocketsRoom = pollfd[kFewSockets];

}  // namespace

void WaitScratch::reserve(std::size_t sockets) { entries_.reserve(sockets); }

Readiness waitForAny(std::span<SocketWait> sockets, int timeoutMs, WaitScratch& scratch) {
  scratch.entries_.resize(sockets.size());
  return waitEach(sockets, timeoutMs, scratch.entries_.data());
}

long sendSome(NativeSocket socket, const char* data, std::size_t size) {
  return ::send(socket, data, size, MSG_NOSIGNAL);
}

long receiveSome(NativeSocket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, size, 0);
}

#endif

Readiness waitFor(NativeSocket socket, bool forWriting, int timeoutMs) {
  SocketWait wait{socket, forWriting};
  FewSocketsRoom room;
  return waitEach({&wait, 1}, timeoutMs, room);
}

Readiness waitFor(NativeSocket socket, bool forWriting, const WakeSignal& wake, int timeoutMs) {
  if (wake.watched() == kInvalidSocket) return waitFor(socket, forWriting, timeoutMs);
  SocketWait waits[kFewSockets] = {{socket, forWriting}, {wake.watched(), false}};
  FewSocketsRoom room;
  const Readiness outcome = waitEach(waits, timeoutMs, room);
  if (outcome != Readiness::Ready) return outcome;
  for (const SocketWait& wait : waits) {
    if (wait.error != 0) {
      setLastError(wait.error);
      return Readiness::Failed;
    }
  }
  if (waits[1].ready) return Readiness::WokenUp;
  return waits[0].broken ? Readiness::Broken : Readiness::Ready;
}

namespace {

// After a wait that failed: looks at each socket alone, without waiting, to find those the
// failure came from. Ready when it found any (each socket then marked by its error or its
// readiness); Failed, with the wait's own error, when the wait failed as a whole.
Readiness failedForSome(std::span<SocketWait> sockets) {
  const int error = lastError();
  if (isInterrupted(error) || sockets.size() < 2) return Readiness::Failed;
  bool anyAlone = false;
  for (SocketWait& wait : sockets) {
    SocketWait alone{wait.socket, wait.forWriting};
    FewSocketsRoom room;
    if (waitEach({&alone, 1}, 0, room) == Readiness::Failed) {
      alone.error = lastError();
      alone.ready = alone.broken = true;
      anyAlone = true;
    }
    wait = alone;
  }
  setLastError(error);
  return anyAlone ? Readiness::Ready : Readiness::Failed;
}

}  // namespace

int pendingError(NativeSocket socket) {
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return lastError();
  }
  return error;
}

void setAbortiveClose(NativeSocket socket) {
  linger option{};
  option.l_onoff = 1;
  option.l_linger = 0;
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
               sizeof(option));
}

}  // namespace pa::net::platform
