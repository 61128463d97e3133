#include "net/HostResolver.h"

#include <cstring>

#include "net/SocketError.h"
#include "text/AsciiText.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#endif

namespace pa::net {

std::optional<std::array<std::uint8_t, 4>> parseDottedIPv4(std::string_view text) {
  std::array<std::uint8_t, 4> parts{};
  std::size_t index = 0;
  std::size_t position = 0;
  while (index < 4) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[position] - '0');
      if (++digits > 3) return std::nullopt;
      ++position;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    parts[index++] = static_cast<std::uint8_t>(value);
    if (index < 4) {
      if (position >= text.size() || text[position] != '.') return std::nullopt;
      ++position;
    }
  }
  if (position != text.size()) return std::nullopt;
  return parts;
}

std::optional<std::array<std::uint8_t, 4>> SystemNameService::lookupIPv4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 4> address{};
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
  std::memcpy(address.data(), &ipv4->sin_addr, 4);
  ::freeaddrinfo(results);
  return address;
}

namespace {

SocketAddress ipv4Address(const std::array<std::uint8_t, 4>& parts, std::uint16_t port) {
  SocketAddress result;
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&result.storage);
  ipv4->sin_family = AF_INET;
  ipv4->sin_port = htons(port);
  std::memcpy(&ipv4->sin_addr, parts.data(), 4);
  result.length = sizeof(sockaddr_in);
  return result;
}

}  // namespace

SocketAddress resolveHost(const std::string& host, bool ipv6Literal, std::uint16_t port,
                          NameService& names) {
  if (ipv6Literal) {
    SocketAddress result;
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(port);
    if (::inet_pton(AF_INET6, host.c_str(), &ipv6->sin6_addr) != 1) {
      throw SocketError::hostNotFound();
    }
    result.length = sizeof(sockaddr_in6);
    return result;
  }
  if (auto dotted = parseDottedIPv4(host)) return ipv4Address(*dotted, port);
  if (text::equalsIgnoringCase(host, "LOCALHOST")) return ipv4Address({127, 0, 0, 1}, port);
  if (host.empty() || host.find('\0') != std::string::npos) throw SocketError::hostNotFound();
  if (auto found = names.lookupIPv4(host)) return ipv4Address(*found, port);
  throw SocketError::hostNotFound();
}

}  // namespace pa::net
