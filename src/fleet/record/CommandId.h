#pragma once

#include <string>

namespace pa::fleet {

// The id that every record line of one command carries: 16 lower-case hex digits (64 random
// bits), drawn once per command, so that the lines of one command (all its devices, in every
// round) are found together whichever front end, machine or process wrote them.
std::string newCommandId();

}  // namespace pa::fleet
