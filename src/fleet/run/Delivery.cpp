#include "fleet/run/Delivery.h"

namespace pa::fleet {

Delivery deliveryOf(const DeviceOutcome& outcome) {
  switch (outcome.kind) {
    case DeviceOutcome::Kind::Sent:
      return Delivery::Taken;
    case DeviceOutcome::Kind::Refused:
      return Delivery::NotTaken;
    case DeviceOutcome::Kind::Failed:
      break;
  }
  // An answer, even an error status, is the device's own word that it did not take the command.
  if (outcome.status) return Delivery::NotTaken;
  // Once a byte of the request may have left (as the connection counts it), or when nobody could
  // tell how far the command came, the device may have it.
  if (outcome.requestSent || outcome.outOfMemory) return Delivery::MayHaveTaken;
  // The connection was never made, or the command never went anywhere (a run stopped first).
  return Delivery::NotTaken;
}

}  // namespace pa::fleet
