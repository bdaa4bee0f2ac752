// A work-stealing data-parallel pool on oneTBB. Results never depend on the
// pool's width: every task writes its own slot, failures are reported in
// input order, and nothing is reduced across tasks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace par {

// The logical processors this process may run on: the CPU count of its
// affinity mask (so `taskset -c 0,1` gives 2), else the machine's count when
// the mask cannot be read; 0 when neither is known.
std::size_t logical_processor_count();

// The machine's usable parallelism: logical_processor_count(), capped by a
// cgroup v2 cpu.max quota (read once per process), at least 1.
std::size_t available_parallelism();

// Who runs the tasks that a thread outside the pool hands in.
enum class Caller : std::uint8_t {
  Joins,  // the calling thread works beside n - 1 worker threads (slots from 1)
  Waits,  // the calling thread waits while n worker threads (indexes from 0) run every task
};

// The scheduler is never allowed more worker threads than have been seen to
// start, with the stack its workers get, beside the threads running then:
// where a limit of the process may stop a thread (a per-user process limit,
// an address-space or data limit, a cgroup's pids limit) they are started
// when a pool first needs them and live for the process, so that neither a
// limit nor memory taken later can keep one from starting.
class Pool {
 public:
  // n = 0 means available_parallelism(). Worker threads are named
  // name_prefix + "-" + their slot in the pool, counted from 1 (one dash
  // where the prefix ends in one; cut to the 15 bytes the OS keeps, the
  // "-{slot}" suffix kept). The calling thread works beside the workers, so
  // a pool whose workers cannot all start is made all the same, with those
  // that can (with none, the caller runs every task).
  explicit Pool(std::size_t n = 0, std::string name_prefix = {});
  // Worker threads named thread_name(index), the index counted from 0 (cut as
  // above, a "-{digits}" ending kept). Names are set through
  // base::thread_name, which keeps the full name for the thread.
  Pool(std::size_t n, std::function<std::string(std::uint64_t)> thread_name);
  // As above, the caller's part given: with Caller::Waits every task runs on
  // one of the n workers, named thread_name(0) to thread_name(n - 1) by the
  // slot each holds, a single task and a pool of one included, and the
  // calling thread blocks until all have run (a task's exception is passed
  // on to it). A site reached from inside a task of the pool runs in the
  // pool as always. The pool needs n worker threads: while it lives the
  // process allows them beside those of the other pools, and a width whose
  // threads the system cannot start now (its counts, a per-user process
  // limit, memory) is refused with std::system_error (the system's error),
  // before any worker is asked for. Hold a ThreadCeiling of at least n + 1 where one
  // is held.
  Pool(std::size_t n, std::function<std::string(std::uint64_t)> thread_name, Caller caller);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  [[nodiscard]] std::size_t width() const noexcept;

  // Runs f(i) for i in [0, n); returns after all have run. Where f throws,
  // the items not yet begun are passed over and the first exception is
  // rethrown here once the others have ended; none crosses the scheduler.
  void for_each_index(std::size_t n, const std::function<void(std::size_t)>& f);

  // for_each_index for a task of this pool that splits its own work: the
  // pool's idle threads take part of it, and the calling thread, while it
  // waits, runs only these n items (never another of the pool's tasks, which
  // would hold this one up).
  void share(std::size_t n, const std::function<void(std::size_t)>& f);

  // Runs f(i) for each index, one result slot per item.
  template <class R>
  std::vector<R> map(std::size_t n, const std::function<R(std::size_t)>& f) {
    std::vector<std::optional<R>> slots(n);
    for_each_index(n, [&](std::size_t i) { slots[i].emplace(f(i)); });
    std::vector<R> out;
    out.reserve(n);
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
  }

  // Runs every task, waits for all, then returns the first failure in input
  // order (or success). Only that failure is kept: the memory used does not
  // grow with n.
  template <class E>
  std::expected<void, E> try_for_each_index(std::size_t n,
                                            const std::function<std::expected<void, E>(std::size_t)>& f) {
    std::mutex mutex;
    std::size_t first_index = n;
    std::optional<E> first;
    for_each_index(n, [&](std::size_t i) {
      auto r = f(i);
      if (r) return;
      std::lock_guard lock(mutex);
      if (i < first_index) {
        first_index = i;
        first.emplace(std::move(r.error()));
      }
    });
    if (first) return std::unexpected(std::move(*first));
    return {};
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds every pool of the process to n threads in all while it lives: at
// most n - 1 worker threads run pool tasks, beside the thread that hands a
// task in. Where several are alive the smallest holds. Threads a program
// starts itself (fan_out, std::thread) are not counted.
class ThreadCeiling {
 public:
  explicit ThreadCeiling(std::size_t n);
  ~ThreadCeiling();
  ThreadCeiling(const ThreadCeiling&) = delete;
  ThreadCeiling& operator=(const ThreadCeiling&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Splits [0, rows) into at most n_threads contiguous ranges and runs
// fn(begin, end) for each, the last one on the calling thread and the others
// on their own std::jthread (n_threads 0 or 1 runs inline). A range whose
// thread cannot start runs on the calling thread. Returns once every range
// has run; if any threw, the exception of the first such range is rethrown.
void fan_out(std::size_t n_threads, std::size_t rows, const std::function<void(std::size_t, std::size_t)>& fn);

// Threads for `work` units of one job that waits for them: one per
// `per_thread` units (at least one), at most `cap` and at most
// available_parallelism().
std::size_t threads_for(std::size_t work, std::size_t per_thread, std::size_t cap);

// Cuts items of the given weights, in order, into `parts` runs of whole
// items with about equal weight. Returns parts + 1 boundaries: run k holds
// items [runs[k], runs[k + 1]); a run may be empty. parts 0 counts as 1.
std::vector<std::size_t> weighted_runs(const std::vector<std::size_t>& weights, std::size_t parts);

}  // namespace par
