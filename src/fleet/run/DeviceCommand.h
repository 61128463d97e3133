#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "device/Command.h"
#include "fleet/run/DeviceOutcome.h"
#include "http/HttpSettings.h"
#include "net/Connection.h"

namespace pa::fleet {

// One time limit for a command, as pacmd's --timeout gives it: the device may stay silent, and the
// whole command may take, limit (longer or shorter than the defaults); connecting never waits
// longer than its own default.
void setTimeLimits(http::HttpSettings& settings, std::chrono::seconds limit);

// Sends command to the device at address (UTF-8, as given) on a channel of its own and tells how
// the device took it: sent, refused (with the device's answer, kept up to kMaxKeptBody bytes), or
// failed (the system's message, and for a time-out which limit ran out and, once the request had
// gone out, that the device may have taken the command all the same). The wire goes to wireOut as
// lines (WireLog) when it is given. connector opens the connections (empty: the channel's own).
// When memory runs out, the outcome says so (outOfMemory) without a message, which the run gives
// it (sendToAll). Throws nothing, but std::bad_alloc when even that cannot be told.
DeviceOutcome commandOn(const std::string& address, const device::Command& command,
                        const http::HttpSettings& settings,
                        const std::shared_ptr<net::Connector>& connector,
                        std::ostream* wireOut = nullptr);

}  // namespace pa::fleet
