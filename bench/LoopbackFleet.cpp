/*
 * Serves a whole set of listeners and their connections from one thread through a single epoll
 * instance. A connection is watched while its request arrives, leaves epoll while its answer is
 * held, and is watched again after the answer until the peer closes. The constructor opens every
 * listener before starting the thread, and the destructor joins it before closing them, so the
 * descriptor lists need no lock.
 */
#include "LoopbackFleet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <unordered_map>

namespace pa::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Listeners are told apart from connections by this bit of their epoll tag.
constexpr std::uint64_t kListenerTag = 1ull << 32;

bool requestComplete(const std::string& request) {
  const std::size_t headEnd = request.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  const std::size_t at = request.find("Content-Length: ");
  // A match beyond the head belongs to the body and is ignored, so the length is then zero.
  const std::size_t length = at == std::string::npos || at > headEnd
                                 ? 0
                                 : std::strtoul(request.c_str() + at + 16, nullptr, 10);
  return request.size() >= headEnd + 4 + length;
}

}  // namespace

LoopbackFleet::LoopbackFleet(int count, std::chrono::milliseconds delay, std::string reply)
    : delay_(delay), reply_(std::move(reply)) {
  poller_ = ::epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < count; ++i) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 128) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // A constructor that throws gets no destructor call, so everything opened so far is closed
      // here.
      if (listener >= 0) ::close(listener);
      for (const int open : listeners_) ::close(open);
      ::close(poller_);
      throw std::runtime_error("benchmark fleet: cannot listen on loopback (open-file limit?)");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    // Listener 7 gets the tag 0x100000007: the high bit marks the kind, the low 32 bits give back
    // the descriptor.
    event.data.u64 = kListenerTag | static_cast<std::uint64_t>(listener);
    ::epoll_ctl(poller_, EPOLL_CTL_ADD, listener, &event);
    listeners_.push_back(listener);
    addresses_.push_back("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  }
  thread_ = std::thread([this] { serve(); });
}

LoopbackFleet::~LoopbackFleet() {
  stopping_ = true;
  thread_.join();
  for (const int listener : listeners_) ::close(listener);
  ::close(poller_);
}

void LoopbackFleet::serve() {
  // Connections still sending their request, or answered and waiting for the tool to close first
  // (so that the tool's side, which the system may reuse at once on loopback, holds the closed
  // connection's TIME_WAIT: thousands of runs in a row would otherwise run out of ports).
  struct Connection {
    std::string request;
    bool answered = false;
  };
  std::unordered_map<int, Connection> connections;
  // As the delay is the same for all, appending keeps this sorted by due time and only the front
  // needs checking.
  std::deque<std::pair<Clock::time_point, int>> held;  // answers due, in order (one delay for all)
  std::vector<epoll_event> events(1024);
  char buffer[4096];
  auto watch = [&](int connection) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<std::uint64_t>(connection);
    ::epoll_ctl(poller_, EPOLL_CTL_ADD, connection, &event);
  };
  auto answer = [&](int connection) {
    ::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    connections[connection].answered = true;
    watch(connection);
    answered_.fetch_add(1);
  };
  while (!stopping_) {
    const auto now = Clock::now();
    while (!held.empty() && held.front().first <= now) {
      answer(held.front().second);
      held.pop_front();
    }
    // At most 20 ms, so that the stop flag is noticed. A nearer answer shortens the wait, rounded
    // up: 7.3 ms left waits 8, and 0.4 ms waits 1 instead of spinning on zero.
    int waitMs = 20;
    if (!held.empty()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(held.front().first - now).count();
      waitMs = static_cast<int>(std::min<long long>(left, waitMs));
    }
    const int ready = ::epoll_wait(poller_, events.data(), static_cast<int>(events.size()), waitMs);
    for (int i = 0; i < ready; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      const int fd = static_cast<int>(tag & 0xffffffffu);
      if (tag & kListenerTag) {
        // The listener is non-blocking, so this takes the queued connections in one pass and ends
        // when accept4 fails.
        for (int connection;
             (connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
          connections[connection];
          watch(connection);
        }
        continue;
      }
      Connection& connection = connections[fd];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n > 0 && connection.answered) continue;  // more than one request: not answered
      if (n > 0) connection.request.append(buffer, static_cast<std::size_t>(n));
      // Once complete, the connection leaves epoll: level-triggered, it would otherwise keep
      // waking the loop if the peer closed or sent more during the delay. Its descriptor stays
      // open meanwhile, so the number in the queue cannot pass to another connection.
      if (n > 0 && !requestComplete(connection.request)) continue;
      ::epoll_ctl(poller_, EPOLL_CTL_DEL, fd, nullptr);
      // Zero means the peer closed, whether after its answer or in the middle of a request; errors
      // end the same way.
      if (n <= 0) {
        ::close(fd);
        connections.erase(fd);
      } else if (delay_.count() == 0) {
        answer(fd);
      } else {
        // The delay counts from the complete request, not from the accept.
        held.emplace_back(Clock::now() + delay_, fd);
      }
    }
  }
  // Connections whose answers are still held are closed unanswered.
  for (const auto& [connection, state] : connections) ::close(connection);
}

}  // namespace pa::bench
