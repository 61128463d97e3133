/*
 * Runs a minimal HTTP responder on a background thread. The constructor binds and listens before
 * it starts that thread, so the port is known and clients can already queue when it returns. The
 * destructor raises the stop flag and joins before closing the listener, so the loop never polls a
 * closed descriptor.
 */
#include "LoopbackDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace pa::bench {
namespace {

// The 16 skips "Content-Length: ", matched in exactly this case; without that header the request
// counts as having no body.
std::size_t contentLength(const std::string& head) {
  const std::size_t at = head.find("Content-Length: ");
  return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
}

}  // namespace

LoopbackDevice::LoopbackDevice(std::string reply) : reply_(std::move(reply)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // The port stays zero, so the system picks a free one, read back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 64) != 0) {
    throw std::runtime_error("benchmark device: cannot listen on loopback");
  }
  socklen_t length = sizeof(address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackDevice::~LoopbackDevice() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void LoopbackDevice::serve() {
  while (!stopping_) {
    pollfd entry{listener_, POLLIN, 0};
    // Waking every 20 ms lets an idle loop notice the stop flag.
    if (::poll(&entry, 1, 20) <= 0) continue;
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::string request;
    char buffer[8192];
    std::size_t headEnd = std::string::npos;
    for (;;) {
      pollfd readable{socket, POLLIN, 0};
      // A client silent for two seconds is dropped without a reply.
      if (::poll(&readable, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      if (headEnd == std::string::npos) headEnd = request.find("\r\n\r\n");
      // With headEnd at 60 and a length of 11, the request is complete at 75 bytes, the 4 being
      // the blank line.
      if (headEnd != std::string::npos &&
          request.size() >= headEnd + 4 + contentLength(request.substr(0, headEnd))) {
        ::send(socket, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        break;
      }
    }
    ::close(socket);
  }
}

}  // namespace pa::bench
