// The names of the threads that run a batch of tasks, as the system keeps
// them: each task is held until a given number of distinct threads have run
// one (a safety bound only; nothing is timed), so that the workers of a pool
// take part and show their names.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace test_support {

struct TaskThreadNames {
  std::set<std::string> names;  // of the threads that ran a task, but for the caller's own name
  std::size_t threads = 0;      // distinct threads that ran a task, the caller included
};

// run(n, task) runs task(i) for every i in [0, n) and returns once all have
// run; each task waits until `threads` distinct threads have run one.
inline TaskThreadNames task_thread_names(
    const std::function<void(std::size_t, const std::function<void(std::size_t)>&)>& run, std::size_t threads) {
  char own[16] = {};
  pthread_getname_np(pthread_self(), own, sizeof own);
  std::mutex m;
  std::condition_variable cv;
  std::set<std::thread::id> seen;
  TaskThreadNames out;
  run(64, [&](std::size_t) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lock(m);
    seen.insert(std::this_thread::get_id());
    if (std::string(name) != own) out.names.insert(name);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= threads; });
  });
  out.threads = seen.size();
  return out;
}

}  // namespace test_support
