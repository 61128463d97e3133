#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/SocketError.h"
#include "net/TcpConnector.h"

namespace pa::testing {

// Sends request exactly as given to 127.0.0.1:port through the project's socket layer and returns
// every byte that comes back until the server closes (or a reset, or 5 s, ends it). For servers
// that are not the client's concern, such as the device simulator.
inline std::string rawExchange(std::uint16_t port, std::string_view request) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  net::TcpConnector connector;
  auto connection = connector.connect({"127.0.0.1", false, port}, deadline);
  connection->send(request, deadline);
  std::string reply;
  char buffer[16384];
  try {
    while (const std::size_t n = connection->receive(buffer, sizeof(buffer), deadline)) {
      reply.append(buffer, n);
    }
  } catch (const net::SocketError&) {
    // A reset or the deadline ends the reply; what came before it stands.
  }
  return reply;
}

// A POST of body to target as a plain client writes it.
inline std::string rawPost(const std::string& target, const std::string& body,
                           const std::string& extraHeaders = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string rawGet(const std::string& target, const std::string& extraHeaders = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

}  // namespace pa::testing
