// The full names (base::thread_name) of the threads that run a pool's tasks:
// each task is held until a given number of distinct threads have run one (a
// safety bound only; nothing is timed), so that every worker of the pool
// takes part and shows the name of its slot.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/threads/thread_name.hpp"
#include "par/pool.hpp"

namespace test_support {

struct PoolSlotNames {
  std::set<std::string> names;  // recorded by the threads that ran a task, the caller's left out
  std::size_t threads = 0;      // distinct threads that ran a task, the caller included
  bool caller_ran = false;      // whether the calling thread ran one
};

inline PoolSlotNames pool_slot_names(par::Pool& pool, std::size_t threads) {
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex m;
  std::condition_variable cv;
  std::set<std::thread::id> seen;
  PoolSlotNames out;
  pool.for_each_index(std::max<std::size_t>(64, 4 * threads), [&](std::size_t) {
    std::unique_lock lock(m);
    seen.insert(std::this_thread::get_id());
    if (std::this_thread::get_id() == caller) {
      out.caller_ran = true;
    } else {
      out.names.insert(base::thread_name::current());
    }
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= threads; });
  });
  out.threads = seen.size();
  return out;
}

// prefix + "0" to prefix + (count - 1).
inline std::set<std::string> slot_names(const std::string& prefix, std::size_t count) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.insert(prefix + std::to_string(i));
  return out;
}

}  // namespace test_support
