#include "net/HostResolver.h"

#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "net/NumericAddress.h"
#include "net/SocketError.h"
#include "net/TcpConnection.h"
#include "text/AsciiText.h"

namespace pa::net {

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

std::optional<std::array<std::uint8_t, 4>> lookupIPv4Before(std::shared_ptr<NameService> names,
                                                            const std::string& name,
                                                            Deadline deadline,
                                                            const AbortSignal* abort) {
  // Shared by the caller and the worker: whichever lets go last frees it. The worker raises the
  // signal once the answer is in, which ends the caller's wait like a socket that became readable.
  // The signal is a socket on Windows: the library is kept started while it lives.
  struct Lookup {
    platform::SocketLibrary library;
    platform::WakeSignal finished;
    std::optional<std::array<std::uint8_t, 4>> address;
  };
  auto lookup = std::make_shared<Lookup>();
  // Without the signal no wait could end at the deadline.
  if (const int error = lookup->finished.error(); error != 0) throw SocketError::fromNative(error);
  std::thread worker;
  try {
    worker = std::thread([lookup, names, name] {
      try {
        lookup->address = names->lookupIPv4(name);
      } catch (...) {
        // A name service that fails has not found the name.
      }
      lookup->finished.raise();
    });
  } catch (const std::system_error&) {
    return names->lookupIPv4(name);  // no thread to spare: look up without the bound
  }
  try {
    waitUntilReady(lookup->finished.watched(), false, deadline, abort);
  } catch (...) {
    worker.detach();
    throw;
  }
  worker.join();  // after which the answer is in
  return lookup->address;
}

namespace {

using LookupFunction =
    std::function<std::optional<std::array<std::uint8_t, 4>>(const std::string&)>;

SocketAddress resolveWith(const Endpoint& endpoint, const LookupFunction& lookup) {
  const std::string& host = endpoint.host;
  const std::uint16_t port = endpoint.port;
  if (endpoint.ipv6Literal) {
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
  if (auto found = lookup(host)) return ipv4Address(*found, port);
  throw SocketError::hostNotFound();
}

}  // namespace

SocketAddress resolveHost(const Endpoint& endpoint, NameService& names) {
  return resolveWith(endpoint,
                     [&names](const std::string& name) { return names.lookupIPv4(name); });
}

SocketAddress resolveHost(const Endpoint& endpoint, std::shared_ptr<NameService> names,
                          Deadline deadline, const AbortSignal* abort) {
  return resolveWith(endpoint, [&](const std::string& name) {
    return lookupIPv4Before(names, name, deadline, abort);
  });
}

}  // namespace pa::net
