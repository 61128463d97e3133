#include "fleet/Delivery.h"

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
  // No phase: the command failed before any connection (an address the channel refuses, a run
  // stopped before this device's turn).
  if (!outcome.phase || *outcome.phase == http::ExchangePhase::Connect) return Delivery::NotTaken;
  return Delivery::MayHaveTaken;
}

}  // namespace pa::fleet
