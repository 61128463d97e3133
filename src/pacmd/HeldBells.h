#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "schedule/MachineHold.h"

namespace pa::pacmd {

struct PacmdContext;

// `pacmd speak --hold-bells`: every schedule on the machine held while the command runs, rounds
// included, and released as it ends, however it ends (done, stopped, failed). Only the hold this
// command set is released: a hold in force before is left alone, and so is one an operator set
// meanwhile. A pacmd that is killed leaves its hold, which names who set it and how to end it.
class HeldBells {
 public:
  // Sets the hold, saying so on err unless quiet; a hold in force already, or one that cannot be
  // set (no right to the machine's folder), is said on err and the command goes on.
  HeldBells(const PacmdContext& context, bool quiet, std::ostream& err);
  ~HeldBells();
  HeldBells(const HeldBells&) = delete;
  HeldBells& operator=(const HeldBells&) = delete;

  // Whether the bells were held by this command (and are, unless released since).
  bool held() const { return mine_.has_value(); }

 private:
  std::string path_;
  std::optional<schedule::Hold> mine_;
  bool quiet_;
  std::ostream& err_;
};

// What a hold set by --hold-bells says of itself.
inline constexpr const char* kSpeakHoldReason = "pacmd speak --hold-bells";

}  // namespace pa::pacmd
