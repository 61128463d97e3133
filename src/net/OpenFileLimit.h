#pragma once

#include <cstdint>
#include <optional>

namespace pa::net {

// Raises this process's soft limit on open files (sockets among them) to the hard limit, as
// servers do at start, and returns the limit then in force: the old one when it cannot be raised.
// A hard limit that is unlimited cannot be the soft one on Linux, so then the kernel's usual cap
// (2^20 files) is asked for instead. Nothing where no such limit applies: on Windows, which counts
// sockets against no limit of open files, and where the soft limit is unlimited.
std::optional<std::uint64_t> raiseOpenFileLimit();

}  // namespace pa::net
