/*
 * Spreads numbered tasks over fibers on several threads, and works out from the open-file limit
 * how many may run at once. runBounded gives each thread a LoopShare; runLoop grows that thread's
 * fibers, and all of them draw from one Tasks counter. Tasks and shares live on runBounded's
 * stack, so it joins the threads before it returns.
 */
#include "fleet/run/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "fleet/run/NameLookups.h"
#include "net/FiberLoop.h"
#include "net/OpenFileLimit.h"

namespace pa::fleet {
namespace {

struct Tasks {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* task = nullptr;
  std::atomic<std::size_t> next{0};

  void takeUntilNoneLeft() {
    // fetch_add gives each index to one taker only. Takers that find none left still push next
    // past count, so anyLeft must compare with <.
    for (std::size_t index; (index = next.fetch_add(1)) < count;) (*task)(index);
  }
  bool anyLeft() const { return next.load() < count; }
};

// One thread's part of the run.
struct LoopShare {
  std::size_t share = 0;   // tasks it may run at once
  std::size_t fibers = 0;  // fibers it started
  bool refused = false;    // the system refused a stack: it has no more than it started

  std::size_t atOnce() const { return refused ? fibers : share; }
};

void addFibers(net::FiberLoop& loop, LoopShare& part, Tasks& tasks, std::size_t more) {
  for (std::size_t i = 0; i < more; ++i) {
    try {
      loop.spawn([&tasks] { tasks.takeUntilNoneLeft(); });
    } catch (const std::bad_alloc&) {
      part.refused = true;
      return;
    }
    ++part.fibers;
  }
}

void runLoop(LoopShare& part, Tasks& tasks) {
  net::FiberLoop loop(kTaskStackBytes);
  addFibers(loop, part, tasks, std::min(kFirstFibers, part.share));
  if (part.fibers == 0) {  // not one stack: the thread takes the tasks itself, one at a time
    // Counted as one, so that atOnce reports the thread itself: refused is set by now, and share
    // no longer counts.
    part.fibers = 1;
    tasks.takeUntilNoneLeft();
    return;
  }
  loop.run([&] {
    if (part.refused || part.fibers >= part.share || !tasks.anyLeft()) return false;
    // Doubles up to the share: with a share of 100, the fibers go 16, 32, 64, 100.
    addFibers(loop, part, tasks, std::min(part.fibers, part.share - part.fibers));
    return true;
  });
}

}  // namespace

std::size_t runBounded(std::size_t count, std::size_t parallel,
                       const std::function<void(std::size_t index)>& task) {
  if (count == 0) return 0;
  Tasks tasks;
  tasks.count = count;
  tasks.task = &task;
  const std::size_t atOnce = std::clamp<std::size_t>(parallel, 1, count);
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  std::vector<LoopShare> parts(std::min(cores, atOnce));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The first parts take the remainder: 10 at once on 4 threads gives 3, 3, 2, 2. No share is 0,
    // since there are never more parts than atOnce.
    parts[i].share = atOnce / parts.size() + (i < atOnce % parts.size() ? 1 : 0);
  }
  std::vector<std::thread> threads;
  threads.reserve(parts.size() - 1);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    try {
      threads.emplace_back(runLoop, std::ref(parts[i]), std::ref(tasks));
    } catch (const std::system_error&) {
      break;  // the threads that started, and this one, take every task
    }
  }
  // The other threads still use tasks and parts, so no exception may unwind this frame.
  try {
    runLoop(parts[0], tasks);
  } catch (...) {
    std::terminate();
  }
  for (std::thread& thread : threads) thread.join();
  std::size_t total = 0;
  // parts[0] is this thread and parts[i] is threads[i - 1]; parts whose thread did not start are
  // left out.
  for (std::size_t i = 0; i <= threads.size(); ++i) total += parts[i].atOnce();
  return total;
}

std::size_t parallelWithin(std::size_t wanted, std::size_t openFiles, bool lookups) {
  constexpr std::size_t kKept = 32;
  const std::size_t perDevice = 2 + (lookups ? kLookupFiles : 0);
  // 1024 open files without lookups give (1024 - 32) / 2 = 496. With 33 the division gives 0,
  // which is raised to 1 below to keep clamp's bounds in order.
  const std::size_t room = openFiles > kKept ? (openFiles - kKept) / perDevice : 1;
  return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(room, 1));
}

ParallelChoice parallelFor(std::optional<std::size_t> wanted,
                           std::optional<std::uint64_t> openFileLimit, bool lookups) {
  ParallelChoice choice;
  // Capped before the cast, since a 64-bit limit could wrap where size_t is narrower.
  choice.openFiles = openFileLimit ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                         *openFileLimit, SIZE_MAX))
                                   : kOpenFilesWithoutLimit;
  choice.parallel = parallelWithin(wanted.value_or(kParallelCeiling), choice.openFiles, lookups);
  return choice;
}

ParallelChoice chooseParallel(std::optional<std::size_t> wanted, bool lookups) {
  return parallelFor(wanted, net::raiseOpenFileLimit(), lookups);
}

}  // namespace pa::fleet
