#pragma once

#include "fleet/run/DeviceOutcome.h"

namespace pa::fleet {

// Whether a device has the command, as far as its outcome tells: what decides whether sending it
// once more could make the device speak twice.
enum class Delivery {
  Taken,         // the device took it
  NotTaken,      // certainly not: the device said no (refused, an error status), the connection
                 // was never made, or the command never went anywhere
  MayHaveTaken,  // no answer once the request had begun to go out: the device may have it
};

Delivery deliveryOf(const DeviceOutcome& outcome);

}  // namespace pa::fleet
