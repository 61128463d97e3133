#include "pacmd/OpenFileLimit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace pa::pacmd {

std::size_t openFileLimit() {
#ifdef _WIN32
  // Winsock counts sockets against no per-process limit of the C runtime's kind; this ceiling
  // only keeps the number of threads and connections of one run within reason.
  return 4096;
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  return static_cast<std::size_t>(limit.rlim_cur);
#endif
}

std::size_t raiseOpenFileLimit() {
#ifndef _WIN32
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
  return openFileLimit();
}

}  // namespace pa::pacmd
