#pragma once

#include <cstddef>

namespace pa::pacmd {

// How many files and sockets this process may hold open at once (the soft limit where the system
// has one). The one place where that question differs between POSIX and Windows.
std::size_t openFileLimit();

}  // namespace pa::pacmd
