#include "net/SocketPlatform.h"

#include "net/SocketError.h"

#ifdef _WIN32
#pragma comment(lib, "ws2_32.lib")
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pa::net::platform {

#ifdef _WIN32

namespace {
struct WinsockSession {
  int startupError = 0;
  WinsockSession() {
    WSADATA data;
    startupError = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockSession() {
    if (startupError == 0) WSACleanup();
  }
};
}  // namespace

void ensureSocketLibrary() {
  static WinsockSession session;
  if (session.startupError != 0) throw SocketError::fromNative(session.startupError);
}

int lastError() { return WSAGetLastError(); }
bool isWouldBlock(int e) { return e == WSAEWOULDBLOCK; }
bool isInterrupted(int e) { return e == WSAEINTR; }
NativeSocket openStreamSocket(int family) { return ::socket(family, SOCK_STREAM, IPPROTO_TCP); }
void closeSocket(NativeSocket socket) { ::closesocket(socket); }

bool setNonBlocking(NativeSocket socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

bool startConnect(NativeSocket socket, const sockaddr* address, socklen_t length) {
  return ::connect(socket, address, length) == 0 || WSAGetLastError() == WSAEWOULDBLOCK;
}

Readiness waitFor(NativeSocket socket, bool forWriting, int timeoutMs) {
  WSAPOLLFD entry{socket, static_cast<SHORT>(forWriting ? POLLWRNORM : POLLRDNORM), 0};
  const int result = ::WSAPoll(&entry, 1, timeoutMs);
  if (result < 0) return Readiness::Failed;
  return result == 0 ? Readiness::TimedOut : Readiness::Ready;
}

long sendSome(NativeSocket socket, const char* data, std::size_t size) {
  return ::send(socket, data, static_cast<int>(size), 0);
}

long receiveSome(NativeSocket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, static_cast<int>(size), 0);
}

#else

void ensureSocketLibrary() {}
int lastError() { return errno; }
bool isWouldBlock(int e) { return e == EWOULDBLOCK || e == EAGAIN; }
bool isInterrupted(int e) { return e == EINTR; }

NativeSocket openStreamSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

void closeSocket(NativeSocket socket) { ::close(socket); }

bool setNonBlocking(NativeSocket socket) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool startConnect(NativeSocket socket, const sockaddr* address, socklen_t length) {
  return ::connect(socket, address, length) == 0 || errno == EINPROGRESS;
}

Readiness waitFor(NativeSocket socket, bool forWriting, int timeoutMs) {
  pollfd entry{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  const int result = ::poll(&entry, 1, timeoutMs);
  if (result < 0) return Readiness::Failed;
  return result == 0 ? Readiness::TimedOut : Readiness::Ready;
}

long sendSome(NativeSocket socket, const char* data, std::size_t size) {
  return ::send(socket, data, size, MSG_NOSIGNAL);
}

long receiveSome(NativeSocket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, size, 0);
}

#endif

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
