#include "net/HostResolver.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/ExchangeError.h"
#include "net/NumericAddress.h"
#include "net/SocketError.h"
#include "net/TcpConnection.h"
#include "text/AsciiText.h"

namespace pa::net {

std::optional<HostAddress> preferredAddress(const addrinfo* results) {
  std::optional<HostAddress> found;
  for (const addrinfo* result = results; result != nullptr; result = result->ai_next) {
    if (result->ai_family == AF_INET) {
      IPv4Address address{};
      std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr,
                  address.size());
      return address;
    }
    if (result->ai_family == AF_INET6 && !found) {
      IPv6Address address{};
      std::memcpy(address.data(),
                  &reinterpret_cast<const sockaddr_in6*>(result->ai_addr)->sin6_addr,
                  address.size());
      found = address;  // unless an IPv4 address follows
    }
  }
  return found;
}

std::optional<HostAddress> SystemNameService::lookup(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0) return std::nullopt;
  std::optional<HostAddress> found = preferredAddress(results);
  ::freeaddrinfo(results);
  return found;
}

namespace {

SocketAddress ipv4Address(const IPv4Address& parts, std::uint16_t port) {
  SocketAddress result;
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&result.storage);
  ipv4->sin_family = AF_INET;
  ipv4->sin_port = htons(port);
  std::memcpy(&ipv4->sin_addr, parts.data(), parts.size());
  result.length = sizeof(sockaddr_in);
  return result;
}

SocketAddress ipv6Address(const IPv6Address& parts, std::uint16_t port) {
  SocketAddress result;
  auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
  ipv6->sin6_family = AF_INET6;
  ipv6->sin6_port = htons(port);
  std::memcpy(&ipv6->sin6_addr, parts.data(), parts.size());
  result.length = sizeof(sockaddr_in6);
  return result;
}

SocketAddress socketAddress(const HostAddress& address, std::uint16_t port) {
  if (const auto* ipv4 = std::get_if<IPv4Address>(&address)) return ipv4Address(*ipv4, port);
  return ipv6Address(std::get<IPv6Address>(address), port);
}

}  // namespace

std::optional<HostAddress> lookupBefore(std::shared_ptr<NameService> names,
                                        const std::string& name, Deadline deadline,
                                        const StopSignal* giveUp) {
  // Shared by the caller and the worker: whichever lets go last frees it. The worker raises the
  // signal once the answer is in, which ends the caller's wait like a socket that became readable.
  // A caller that stops waiting closes the signal at once (under the lock, so that the worker
  // finds it gone), so a lookup the system holds on to keeps no files of ours. The signal is a
  // socket on Windows: the library is kept started while the lookup lives.
  struct Lookup {
    platform::SocketLibrary library;
    std::mutex mutex;
    std::optional<platform::WakeSignal> finished;
    std::optional<HostAddress> address;
  };
  auto lookup = std::make_shared<Lookup>();
  lookup->finished.emplace();
  // Without the signal no wait could end at the deadline.
  if (const int error = lookup->finished->error(); error != 0) throw SocketError::fromNative(error);
  std::thread worker;
  try {
    worker = std::thread([lookup, names, name] {
      try {
        lookup->address = names->lookup(name);
      } catch (...) {
        // A name service that fails has not found the name.
      }
      const std::lock_guard lock(lookup->mutex);
      if (lookup->finished) lookup->finished->raise();
    });
  } catch (const std::system_error&) {
    throw ExchangeError(kLookupThreadRefused);
  }
  try {
    waitUntilReady(lookup->finished->watched(), false, deadline, giveUp);
  } catch (...) {
    {
      const std::lock_guard lock(lookup->mutex);
      lookup->finished.reset();
    }
    worker.detach();
    throw;
  }
  worker.join();  // after which the answer is in
  return lookup->address;
}

namespace {

using LookupFunction = std::function<std::optional<HostAddress>(const std::string&)>;

SocketAddress resolveWith(const Endpoint& endpoint, const LookupFunction& lookup) {
  const std::string& host = endpoint.host;
  const std::uint16_t port = endpoint.port;
  if (endpoint.ipv6Literal) {
    IPv6Address parts{};
    if (::inet_pton(AF_INET6, host.c_str(), parts.data()) != 1) throw SocketError::hostNotFound();
    return ipv6Address(parts, port);
  }
  if (auto dotted = parseDottedIPv4(host)) return ipv4Address(*dotted, port);
  if (text::equalsIgnoringCase(host, "LOCALHOST")) return ipv4Address({127, 0, 0, 1}, port);
  if (host.empty() || host.find('\0') != std::string::npos) throw SocketError::hostNotFound();
  if (auto found = lookup(host)) return socketAddress(*found, port);
  throw SocketError::hostNotFound();
}

}  // namespace

SocketAddress resolveHost(const Endpoint& endpoint, NameService& names) {
  return resolveWith(endpoint, [&names](const std::string& name) { return names.lookup(name); });
}

SocketAddress resolveHost(const Endpoint& endpoint, std::shared_ptr<NameService> names,
                          Deadline deadline, const StopSignal* giveUp) {
  return resolveWith(endpoint, [&](const std::string& name) {
    return lookupBefore(names, name, deadline, giveUp);
  });
}

}  // namespace pa::net
