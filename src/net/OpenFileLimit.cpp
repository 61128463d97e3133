/*
 * Tries the hard limit, then 2^20, and stops at the first value the kernel accepts.
 */
#include "net/OpenFileLimit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace pa::net {

#ifdef _WIN32

std::optional<std::uint64_t> raiseOpenFileLimit() { return std::nullopt; }

#else

std::optional<std::uint64_t> raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != limit.rlim_max) {
    for (const rlim_t wanted : {limit.rlim_max, static_cast<rlim_t>(1) << 20}) {
      // Never lowers the limit: a soft limit of 2,000,000 under an unlimited hard one stays as it
      // is if the first try fails.
      if (wanted <= limit.rlim_cur) continue;
      rlimit raised{wanted, limit.rlim_max};
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
        limit.rlim_cur = wanted;
        break;
      }
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

#endif

}  // namespace pa::net
