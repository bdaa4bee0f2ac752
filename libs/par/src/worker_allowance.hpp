// The workers the scheduler may have, held to the threads seen to start.
//
// oneTBB starts its worker threads only when work arrives, and a worker it
// then fails to start (a per-user process limit, an address-space or data
// limit that its stack counts against, a cgroup's pids limit) ends the
// process: the failure is thrown in a worker thread. So the scheduler is
// never allowed more workers than have started. Where such a limit applies,
// raising the allowance first starts that many threads at once, with the
// stack the scheduler's workers get, beside the ones already running, and
// then has the scheduler start its new workers at once, while they are
// known to fit; the workers then live for the process, so nothing the
// program maps or starts later can keep one of them from starting.
//
// Every arena is made here too, under the same lock as the allowance and
// the ceilings: an arena never asks for more workers than the scheduler is
// allowed when it is made (the scheduler warns on standard error then).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

namespace par::detail {

// The threads this process may still start by the system's counts: the
// kernel's thread limit and the cgroup's pids limit less what it holds.
std::uint64_t thread_room();

class WorkerAllowance {
 public:
  static WorkerAllowance& process();

  // A pool whose caller waits needs all of its workers: while such pools
  // live the allowance is raised to their sum, never below the scheduler's
  // own. Makes `arena` with `workers` slots, none kept for the caller, or
  // gives the error of the thread that could not start (the arena is not
  // made then).
  std::error_code open_waiting(tbb::task_arena& arena, std::size_t workers);
  void close_waiting(std::size_t workers);

  // A pool whose caller joins makes do with the workers that can start, up
  // to the scheduler's own count, sought once for the process. Makes
  // `arena` with the caller's slot and one per worker it may have, at most
  // n in all.
  void open_joining(tbb::task_arena& arena, std::size_t n);

  // Holds every pool to n threads in all while held; the smallest held
  // ceiling holds.
  void hold_ceiling(std::size_t n);
  void release_ceiling(std::size_t n);

 private:
  WorkerAllowance();
  // Raises the workers counted as started to `workers`; where their
  // threads cannot start, counts those that can (with `whole`, for a pool
  // that needs them all, no more than the scheduler's own count) and gives
  // the error.
  int grow_to(std::size_t workers, bool whole);
  // Sets the scheduler's allowance from the pools that live now.
  void refresh();
  // Allows the scheduler `threads` threads in all (its workers and one
  // that hands work in), or the smallest ceiling held.
  void set_allowance(std::size_t threads);
  // The workers the scheduler may have now, all controls counted.
  static std::size_t allowed_workers();

  // Keeps the scheduler, and the workers it has started, for the process,
  // so that the threads counted as started stay the scheduler's.
  tbb::task_scheduler_handle scheduler_{tbb::attach{}};
  std::mutex m_;
  std::size_t waiting_ = 0;   // workers of the living pools whose callers wait
  std::size_t started_ = 0;   // worker threads seen to start
  std::size_t launched_ = 0;  // those and their spares, all started
  bool joins_tried_ = false;
  std::size_t value_ = 0;
  std::unique_ptr<tbb::global_control> control_;
  std::multiset<std::size_t> ceilings_;  // threads in all, of each ceiling held
};

}  // namespace par::detail
