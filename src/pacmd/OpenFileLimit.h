#pragma once

#include <cstddef>

namespace pa::pacmd {

// How many files and sockets this process may hold open at once (the soft limit where the system
// has one). The one place where that question differs between POSIX and Windows.
std::size_t openFileLimit();

// Raises the soft limit to the hard limit, as servers do at start, and returns the limit then in
// force (the old one when it cannot be raised).
std::size_t raiseOpenFileLimit();

}  // namespace pa::pacmd
