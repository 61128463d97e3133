#pragma once

#include <cstddef>
#include <functional>

namespace pa::pacmd {

// Runs task(0) ... task(count - 1), at most `parallel` at a time, and returns once all have ended.
// Tasks are taken in index order by up to `parallel` threads (the calling thread is one of them),
// which start each other so that thousands are running within milliseconds, and live on small
// stacks. When the system refuses a thread, the threads that did start take every task: the run
// goes on with fewer at a time, down to the calling thread alone. A task must not throw (one that
// does ends the program), since nobody would be there to catch it. Returns how many threads ran.
std::size_t runBounded(std::size_t count, std::size_t parallel,
                       const std::function<void(std::size_t index)>& task);

// The stack of each thread of runBounded beyond the calling one: ample for a command, small
// enough that thousands of threads cost little memory and little time to set up and tear down.
inline constexpr std::size_t kWorkerStackBytes = 256 * 1024;

}  // namespace pa::pacmd
