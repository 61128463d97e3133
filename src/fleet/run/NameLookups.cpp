/*
 * Keeps a run from piling up name lookups that do not end. The counting service wraps the real
 * resolver, and the connector reads that count before it passes a connection on. The bound works
 * only if the inner connector resolves through the same counting object.
 */
#include "fleet/run/NameLookups.h"

#include "http/Url.h"
#include "net/ExchangeError.h"
#include "net/NumericAddress.h"
#include "text/AsciiText.h"
#include "text/Windows1252.h"

namespace pa::fleet {
namespace {

// Shared by needsLookup and the connector, so that both judge a host alike.
bool hostNeedsLookup(const net::Endpoint& endpoint) {
  return !endpoint.ipv6Literal && !endpoint.host.empty() && !net::isNumericIPv4(endpoint.host) &&
         !text::equalsIgnoringCase(endpoint.host, "localhost");
}

}  // namespace

bool needsLookup(const std::string& address) {
  try {
    return hostNeedsLookup(http::parseUrl(text::utf8ToWindows1252(address)).endpoint());
  } catch (const std::exception&) {
    return false;
  }
}

CountedNameService::CountedNameService(std::shared_ptr<net::NameService> names)
    : names_(std::move(names)) {}

std::optional<net::HostAddress> CountedNameService::lookup(const std::string& name) {
  // The destructor lowers the count when lookup returns or throws, so a failed lookup cannot use
  // up a place for good.
  struct Running {
    std::atomic<std::size_t>& count;
    explicit Running(std::atomic<std::size_t>& c) : count(c) { ++count; }
    ~Running() { --count; }
  } running(running_);
  return names_->lookup(name);
}

LookupBoundedConnector::LookupBoundedConnector(std::shared_ptr<net::Connector> connector,
                                               std::shared_ptr<CountedNameService> names,
                                               std::size_t most)
    : connector_(std::move(connector)), names_(std::move(names)), most_(most) {}

std::unique_ptr<net::Connection> LookupBoundedConnector::connect(const net::Endpoint& endpoint,
                                                                 net::Deadline deadline) {
  if (hostNeedsLookup(endpoint)) {
    // Read once, so the message names the number that was compared. With most_ at 2, a third name
    // is refused while two lookups run, but a numeric address still connects. Reading and counting
    // are separate steps, so the bound is not exact.
    if (const std::size_t running = names_->running(); running >= most_) {
      throw ExchangeError(
          "Not looked up: the name server has not yet answered " + std::to_string(running) +
          " lookups of this run, which hold the open files that another would need. The device "
          "was not contacted.");
    }
  }
  return connector_->connect(endpoint, deadline);
}

}  // namespace pa::fleet
