#include "pacmd/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace pa::pacmd {

void runBounded(std::size_t count, std::size_t parallel,
                const std::function<void(std::size_t index)>& task) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t index; (index = next.fetch_add(1)) < count;) task(index);
  };
  const std::size_t workers = std::min(std::max<std::size_t>(parallel, 1), count);
  if (workers <= 1) {
    work();
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();  // this thread is one of the workers
  for (std::thread& thread : threads) thread.join();
}

}  // namespace pa::pacmd
