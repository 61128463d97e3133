#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace pa::fleet {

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

// --- How many at once ---

// Without a number asked for, as many devices at once as the open-file limit allows, but never
// more than this: each device at once costs a stack and its buffers, and this many stay within
// 64 MiB.
inline constexpr std::size_t kParallelCeiling = 4096;
// The open files taken for the limit where the system sets none (Windows counts sockets against
// no such limit, or the limit is unlimited): a ceiling that keeps one run's connections within
// reason.
inline constexpr std::size_t kOpenFilesWithoutLimit = 4096;

// Devices at once within openFiles: a few files stay for the process itself, and each device may
// hold a second socket for a moment (a redirect to another host); with lookups, each device also
// has room for a name lookup that may outlive it (kLookupFiles), since a run lets no more lookups
// run at once than devices (LookupBoundedConnector). Never below one.
std::size_t parallelWithin(std::size_t wanted, std::size_t openFiles, bool lookups = false);

// How many devices a run takes at once, and the open-file limit that decided it.
struct ParallelChoice {
  std::size_t parallel = 1;
  std::size_t openFiles = 0;
};

// wanted (else kParallelCeiling) within openFileLimit (nothing: kOpenFilesWithoutLimit), with
// room for name lookups when some device needs one (needsLookup).
ParallelChoice parallelFor(std::optional<std::size_t> wanted,
                           std::optional<std::uint64_t> openFileLimit, bool lookups = false);

// The same after raising this process's open-file limit as far as the system allows
// (net::raiseOpenFileLimit).
ParallelChoice chooseParallel(std::optional<std::size_t> wanted, bool lookups = false);

}  // namespace pa::fleet
