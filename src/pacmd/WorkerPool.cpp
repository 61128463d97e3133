#include "pacmd/WorkerPool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>

namespace pa::pacmd {
namespace {

struct Pool {
  std::size_t count = 0;
  std::size_t workers = 0;  // wanted, the calling thread included
  const std::function<void(std::size_t)>* task = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> running{1};
  std::atomic<bool> refused{false};  // the system refused a thread: no more are asked for
};

struct Worker {
  Pool* pool;
  std::size_t number;
};

void work(Pool& pool, std::size_t number);

void* runWorker(void* argument) {
  const Worker worker = *static_cast<Worker*>(argument);
  delete static_cast<Worker*>(argument);
  work(*worker.pool, worker.number);
  return nullptr;
}

bool startWorker(Pool& pool, std::size_t number, pthread_t& thread) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  Worker* worker = new (std::nothrow) Worker{&pool, number};
  const bool started =
      worker != nullptr && pthread_create(&thread, &attributes, runWorker, worker) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) delete worker;
  return started;
}

// Worker n first starts workers 2n + 1 and 2n + 2, so that starting them all takes a few rounds
// spread over every core rather than one long row on the calling thread; then it takes tasks until
// none are left, and waits for the workers it started.
void work(Pool& pool, std::size_t number) {
  pthread_t started[2];
  int startedCount = 0;
  for (std::size_t child = 2 * number + 1; child <= 2 * number + 2 && child < pool.workers;
       ++child) {
    if (pool.refused.load()) break;
    if (!startWorker(pool, child, started[startedCount])) {
      pool.refused.store(true);
      break;
    }
    ++startedCount;
    pool.running.fetch_add(1);
  }
  try {
    for (std::size_t index; (index = pool.next.fetch_add(1)) < pool.count;) (*pool.task)(index);
  } catch (...) {
    std::terminate();
  }
  for (int i = 0; i < startedCount; ++i) pthread_join(started[i], nullptr);
}

}  // namespace

std::size_t runBounded(std::size_t count, std::size_t parallel,
                       const std::function<void(std::size_t index)>& task) {
  Pool pool;
  pool.count = count;
  pool.workers = std::min(std::max<std::size_t>(parallel, 1), std::max<std::size_t>(count, 1));
  pool.task = &task;
  work(pool, 0);  // the calling thread is worker 0
  return pool.running.load();
}

}  // namespace pa::pacmd
