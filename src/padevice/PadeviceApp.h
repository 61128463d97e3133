#pragma once

#include <functional>
#include <ostream>

#include "padevice/DeviceSimulator.h"

namespace pa::padevice {

inline constexpr int kExitCannotListen = 1;

// Runs the simulated devices until stopRequested() turns true (it is asked every few
// milliseconds): prints "listening on http://HOST:PORT" for each device on out ("refusing
// connections on ..." for devices that refuse them), then one line per command. Returns 0 after a
// clean stop; kExitCannotListen, with the reason on err, when a port cannot be bound or the
// devices do not fit in the open-file limit.
int runPadevice(const SimulatorSettings& settings, std::ostream& out, std::ostream& err,
                const std::function<bool()>& stopRequested);

}  // namespace pa::padevice
