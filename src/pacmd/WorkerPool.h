#pragma once

#include <cstddef>
#include <functional>

namespace pa::pacmd {

// Runs task(0) ... task(count - 1), at most `parallel` at a time, and returns once all have ended.
// Tasks are taken in index order by fibers (net::FiberLoop) on one thread per core, the calling
// thread among them, so a task that waits for its device holds no thread: thousands wait at once
// on a few threads. Each thread starts a few fibers and doubles them, up to its share of
// `parallel`, only while all of them wait and none has an answer yet, so devices that answer at
// once are served by few fibers and slow ones by many. When the system refuses a thread or a
// stack, the run goes on with those it gave, down to the calling thread alone. A task must not
// throw (one that does ends the program), since nobody would be there to catch it. Returns how
// many tasks could run at once.
std::size_t runBounded(std::size_t count, std::size_t parallel,
                       const std::function<void(std::size_t index)>& task);

// The stack of each task: ample for a command, small enough that thousands of them cost little
// memory (the pages a command never touches are never taken). A whole command (a redirect, a
// cookie, an error thrown and caught, -v and --log) touched 7 KiB of it on x86-64 (the exchange
// alone 6 KiB, 16 KiB with the sanitizers); the core tests keep it under half
// (FiberLoop.AWholeCommandUsesLessThanHalfOfItsStack).
inline constexpr std::size_t kTaskStackBytes = 256 * 1024;

// The fibers each thread starts with.
inline constexpr std::size_t kFirstFibers = 16;

}  // namespace pa::pacmd
