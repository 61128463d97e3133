/*
 * Carries one client connection from its first byte to its close, under limits of size and time.
 * readHead() comes first and collects the head in buffer_; read() then replays those bytes from
 * the start, so the library parses the same head, and goes to the socket only once they are used
 * up. Answers leave through write(). close() must end each connection, since no destructor
 * releases the socket.
 */
#include "padevice/ClientConnection.h"

#include <algorithm>
#include <cstring>

#include "padevice/Platform.h"

namespace pa::padevice {
namespace {

using Clock = std::chrono::steady_clock;

// After an answer the client gets this long to take it before the socket closes: closing with
// unread input would reset the connection and could destroy the answer on its way.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerBytes = 256 * 1024;

// Clamped at zero, so a deadline already past gives no negative wait.
std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// The end of a head: an empty line, after CR LF or a bare LF.
std::size_t headEnd(const std::string& bytes, std::size_t searchFrom) {
  for (std::size_t i = searchFrom; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
  }
  return std::string::npos;
}

}  // namespace

ClientConnection::ClientConnection(::socket_t socket) : socket_(socket), start_(Clock::now()) {}

ClientConnection::Head ClientConnection::readHead() {
  const Clock::time_point deadline = start_ + kHeadTime;
  char chunk[16 * 1024];
  for (;;) {
    // Steps back two bytes because the blank line may be split between chunks: with "\n\r" at the
    // end of the buffer and "\n" arriving next, the search must start at the first "\n".
    const std::size_t searchFrom = buffer_.size() > 2 ? buffer_.size() - 2 : 0;
    // One byte above the limit, so that an oversized head shows itself. The buffer holds at most
    // 65537 bytes, and room is at least 1 on every pass.
    const std::size_t room = kMaxRequestHead + 1 - buffer_.size();
    const platform::Wait wait = platform::waitReadable(socket_, left(deadline));
    if (wait == platform::Wait::TimedOut) return Head::TimedOut;
    if (wait == platform::Wait::Failed) return Head::Closed;
    const long got = platform::receiveSome(socket_, chunk, std::min(sizeof(chunk), room));
    if (got <= 0) return Head::Closed;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    const std::size_t end = headEnd(buffer_, searchFrom);
    if (end != std::string::npos && end <= kMaxRequestHead) break;
    if (buffer_.size() > kMaxRequestHead) return Head::TooLarge;
  }
  // From here readDeadline() applies the body's time instead of the head's.
  headDone_ = true;
  bodyStart_ = Clock::now();
  return Head::Complete;
}

void ClientConnection::answerAtOnce(int status, const std::string& reason,
                                    const std::string& body) {
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
  write(answer.data(), answer.size());
}

bool ClientConnection::clientGone() const { return platform::peerGone(socket_); }

void ClientConnection::close() {
  if (reset_) return platform::resetAndClose(socket_);
  platform::shutdownSending(socket_);
  // One deadline for the whole drain, not for each wait, so a client that trickles bytes cannot
  // extend it.
  const Clock::time_point deadline = Clock::now() + kLingerTime;
  char chunk[16 * 1024];
  for (std::size_t drained = 0; drained < kLingerBytes;) {
    if (platform::waitReadable(socket_, left(deadline)) != platform::Wait::Ready) break;
    const long got = platform::receiveSome(socket_, chunk, sizeof(chunk));
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
  platform::closeSocket(socket_);
}

Clock::time_point ClientConnection::readDeadline() const {
  if (!headDone_) return start_ + kHeadTime;
  // Each 16384 bytes read from the socket earn another second: after 32768 bytes the deadline is 5
  // + 2 = 7 s from the end of the head. Body bytes that arrived with the head are not counted.
  const auto earned = std::chrono::milliseconds(bodyRead_ * 1000 / kBodyRate);
  return bodyStart_ + kBodyTime + earned;
}

bool ClientConnection::is_readable() const {
  // Buffered bytes count as readable at once, without waiting on the socket.
  return bufferAt_ < buffer_.size() ||
         platform::waitReadable(socket_, left(readDeadline())) == platform::Wait::Ready;
}

bool ClientConnection::is_writable() const {
  return platform::waitWritable(socket_, kWriteTime) == platform::Wait::Ready;
}

ssize_t ClientConnection::read(char* ptr, size_t size) {
  if (bufferAt_ < buffer_.size()) {
    // Hands out buffered bytes alone, even if fewer than size, so the caller may have to read
    // again for the rest.
    const std::size_t n = std::min(size, buffer_.size() - bufferAt_);
    std::memcpy(ptr, buffer_.data() + bufferAt_, n);
    bufferAt_ += n;
    return static_cast<ssize_t>(n);
  }
  if (!is_readable()) return -1;
  const long got = platform::receiveSome(socket_, ptr, size);
  if (got > 0) bodyRead_ += static_cast<std::size_t>(got);
  return got;
}

ssize_t ClientConnection::write(const char* ptr, size_t size) {
  // Reports the full size as written, so the library takes the dropped answer as sent.
  if (dropOutput_) return static_cast<ssize_t>(size);
  if (!is_writable()) return -1;
  return platform::sendSome(socket_, ptr, size);
}

void ClientConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
  platform::endpointOf(socket_, true, ip, port);
}

void ClientConnection::get_local_ip_and_port(std::string& ip, int& port) const {
  platform::endpointOf(socket_, false, ip, port);
}

}  // namespace pa::padevice
