#include "par/pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/threads/thread_name.hpp"
#include "worker_allowance.hpp"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

namespace par {
namespace {

std::size_t cgroup_cpu_quota() {
  std::ifstream in("/sys/fs/cgroup/cpu.max");
  std::string quota, period;
  if (!(in >> quota >> period) || quota == "max") return 0;
  try {
    const double q = std::stod(quota), p = std::stod(period);
    if (q <= 0 || p <= 0) return 0;
    return static_cast<std::size_t>(std::max(1.0, std::ceil(q / p)));
  } catch (...) {
    return 0;
  }
}

// The pool whose task the calling thread is running now, if any: a site
// reached from inside a task runs in that pool's arena.
thread_local const void* running_pool = nullptr;

struct RunningPool {
  const void* before;
  explicit RunningPool(const void* pool) : before(running_pool) { running_pool = pool; }
  ~RunningPool() { running_pool = before; }
  RunningPool(const RunningPool&) = delete;
  RunningPool& operator=(const RunningPool&) = delete;
};

// The first exception a pool's tasks threw, kept by the task itself so that
// none crosses the scheduler: passing one on there takes memory, which may
// be what ran out, and where it cannot the process ends. The items after it
// are passed over, and the thread that handed them in rethrows it once the
// others have ended.
class TaskFailure {
 public:
  template <class Body>
  void guard(Body&& body) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
      body();
    } catch (...) {
      std::lock_guard lock(m_);
      if (!first_) first_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
  void rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::mutex m_;
  std::exception_ptr first_;
};

}  // namespace

std::size_t logical_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

std::size_t available_parallelism() {
  std::size_t n = logical_processor_count();
  // The quota is read once: a job asks for its width at every split of its
  // work (a shapefile's every record), and the file is gone on most hosts,
  // so each read would be a failed open.
  static const std::size_t quota = cgroup_cpu_quota();
  if (quota > 0) n = std::min(n, quota);
  return std::max<std::size_t>(n, 1);
}

struct Pool::Impl {
  std::size_t width;
  Caller caller;
  tbb::task_arena arena;
  std::function<std::string(std::size_t)> name_of_index;  // worker index (from 0) -> thread name
  std::uint64_t id;                                       // from 1, one per pool made
  Impl(std::size_t n, std::function<std::string(std::size_t)> name, Caller role)
      : width(n), caller(role), name_of_index(std::move(name)), id(next_pool_id()) {}
  ~Impl() {
    if (caller == Caller::Waits && arena.is_active()) detail::WorkerAllowance::process().close_waiting(width);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Makes the arena, once the pool's workers are seen to start: all of them
  // with Caller::Waits (else the system's error is thrown, and the pool is
  // not made), those that can with Caller::Joins. A width the scheduler
  // cannot hold is refused.
  void start() {
    if (width > static_cast<std::size_t>(INT_MAX))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (caller == Caller::Joins) {
      detail::WorkerAllowance::process().open_joining(arena, width);
      return;
    }
    if (const std::error_code ec = detail::WorkerAllowance::process().open_waiting(arena, width))
      throw std::system_error(ec);
  }
  static std::uint64_t next_pool_id() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  // Names the calling worker for its slot in the arena, from inside the
  // tasks it runs for the pool, so no scheduler observer has to outlive the
  // pool; it is renamed only when it comes to another pool or slot. Pools
  // are told apart by a number of their own, never by their address, which
  // a pool made after another one ended may reuse. With Waits the workers
  // hold slots 0 to width - 1; with Joins slot 0 is the caller's own thread,
  // which keeps its name, and the workers hold slots 1 to width - 1.
  void name_worker() {
    thread_local std::uint64_t named_for = 0;
    thread_local int named_slot = -1;
    if (!name_of_index) return;
    const int slot = tbb::this_task_arena::current_thread_index();
    if (named_for == id && named_slot == slot) return;
    named_for = id;
    named_slot = slot;
    if (slot < 0 || (caller == Caller::Joins && slot == 0)) return;
    // An arena keeps at least two slots, so the one worker of a pool of one
    // may sit in either.
    const auto index =
        caller == Caller::Joins ? static_cast<std::size_t>(slot) - 1 : static_cast<std::size_t>(slot) % width;
    base::thread_name::set_current(name_of_index(index));
  }
  // The tasks, from a thread that is inside the arena or may join it;
  // `isolated` keeps the calling thread, while it waits, to these items alone.
  void run_in_arena(std::size_t n, const std::function<void(std::size_t)>& f, bool isolated) {
    TaskFailure failure;
    const auto all = [&] { run_range(n, f, failure); };
    arena.execute([&] {
      if (isolated) {
        tbb::this_task_arena::isolate(all);
      } else {
        all();
      }
    });
    failure.rethrow();
  }
  // f(i) for i in [0, n) split between the threads of the arena, from
  // inside it; what a task throws is kept in `failure`.
  void run_range(std::size_t n, const std::function<void(std::size_t)>& f, TaskFailure& failure) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      const RunningPool running(this);
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        failure.guard([&] {
          name_worker();
          f(i);
        });
      }
    });
  }
  // Runs f(i) for i in [0, n): on the workers while an outside caller waits
  // (Waits), inline where it cannot run in parallel, else in the arena.
  void run(std::size_t n, const std::function<void(std::size_t)>& f, bool isolated) {
    if (n == 0) return;
    const bool inside = running_pool == this;
    if (caller == Caller::Waits && !inside) {
      run_on_workers(n, f);
      return;
    }
    if (width == 1 || n == 1) {
      for (std::size_t i = 0; i < n; ++i) f(i);
      return;
    }
    run_in_arena(n, f, isolated);
  }
  // The tasks handed to the workers while the calling thread waits.
  void run_on_workers(std::size_t n, const std::function<void(std::size_t)>& f) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    TaskFailure failure;
    arena.enqueue([&] {
      if (width == 1 || n == 1) {
        const RunningPool running(this);
        for (std::size_t i = 0; i < n; ++i) {
          failure.guard([&] {
            name_worker();
            f(i);
          });
        }
      } else {
        failure.guard([&] { run_range(n, f, failure); });
      }
      // Notified under the lock: the waiter cannot return, and take these
      // off its stack, before this thread lets go of them.
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    failure.rethrow();
  }
};

Pool::Pool(std::size_t n, std::string name_prefix)
    : impl_(std::make_unique<Impl>(
          n == 0 ? available_parallelism() : n,
          name_prefix.empty() ? std::function<std::string(std::size_t)>{}
                              : [prefix = std::move(name_prefix)](std::size_t index) {
                                  std::string name = prefix;
                                  if (name.back() != '-') name.push_back('-');
                                  name.append(std::to_string(index + 1));
                                  return name;
                                },
          Caller::Joins)) {
  impl_->start();
}

Pool::Pool(std::size_t n, std::function<std::string(std::uint64_t)> thread_name)
    : Pool(n, std::move(thread_name), Caller::Joins) {}

Pool::Pool(std::size_t n, std::function<std::string(std::uint64_t)> thread_name, Caller caller)
    : impl_(std::make_unique<Impl>(
          n == 0 ? available_parallelism() : n,
          thread_name ? std::function<std::string(std::size_t)>{[fn = std::move(thread_name)](std::size_t index) {
            return fn(static_cast<std::uint64_t>(index));
          }}
                      : std::function<std::string(std::size_t)>{},
          caller)) {
  impl_->start();
}

Pool::~Pool() = default;

std::size_t Pool::width() const noexcept { return impl_->width; }

void Pool::for_each_index(std::size_t n, const std::function<void(std::size_t)>& f) { impl_->run(n, f, false); }

void Pool::share(std::size_t n, const std::function<void(std::size_t)>& f) { impl_->run(n, f, true); }

struct ThreadCeiling::Impl {
  std::size_t threads;
  explicit Impl(std::size_t n) : threads(n) { detail::WorkerAllowance::process().hold_ceiling(threads); }
  ~Impl() { detail::WorkerAllowance::process().release_ceiling(threads); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

// The scheduler counts its threads in an int, and sizes its tables by the
// ceiling: a ceiling above the threads the system can start at all bounds
// nothing, so it is held at that count.
ThreadCeiling::ThreadCeiling(std::size_t n)
    : impl_(std::make_unique<Impl>(std::clamp<std::size_t>(
          n, 1, static_cast<std::size_t>(std::min<std::uint64_t>(INT_MAX, detail::thread_room() + 1))))) {}

ThreadCeiling::~ThreadCeiling() = default;

void fan_out(std::size_t n_threads, std::size_t rows, const std::function<void(std::size_t, std::size_t)>& fn) {
  if (rows == 0) return;
  const std::size_t t = std::min(std::max<std::size_t>(n_threads, 1), rows);
  if (t == 1) {
    fn(0, rows);
    return;
  }
  // What each range threw, so that the first range's failure is the one
  // passed on once every range has ended.
  std::vector<std::exception_ptr> failures(t);
  const auto run = [&](std::size_t k, std::size_t begin, std::size_t end) {
    try {
      fn(begin, end);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(t - 1);
    const std::size_t base = rows / t, extra = rows % t;
    std::size_t begin = 0;
    for (std::size_t k = 0; k < t; ++k) {
      const std::size_t len = base + (k < extra ? 1 : 0);
      // The last range runs on the calling thread, as does any range whose
      // thread cannot be started.
      bool started = false;
      if (k + 1 < t) {
        try {
          threads.emplace_back(run, k, begin, begin + len);
          started = true;
        } catch (const std::system_error&) {
        }
      }
      if (!started) run(k, begin, begin + len);
      begin += len;
    }
  }
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);
}

std::size_t threads_for(std::size_t work, std::size_t per_thread, std::size_t cap) {
  const std::size_t wanted = work / std::max<std::size_t>(per_thread, 1);
  // Work for one thread (most calls) needs no look at the machine.
  if (wanted <= 1) return 1;
  const std::size_t most = std::max<std::size_t>(std::min(available_parallelism(), cap), 1);
  return std::min(wanted, most);
}

std::vector<std::size_t> weighted_runs(const std::vector<std::size_t>& weights, std::size_t parts) {
  parts = std::max<std::size_t>(parts, 1);
  std::uint64_t total = 0;
  for (std::size_t w : weights) total += w;
  // Run k starts at the first item whose middle lies at or past k shares of
  // the whole weight: (before + w / 2) >= total * k / parts, kept in whole
  // numbers.
  std::vector<std::size_t> runs(parts + 1, weights.size());
  runs[0] = 0;
  std::uint64_t before = 0;
  std::size_t next = 1;
  for (std::size_t i = 0; i < weights.size() && next < parts; ++i) {
    const std::uint64_t middle = (2 * before + weights[i]) * parts;
    while (next < parts && middle >= 2 * total * next) runs[next++] = i;
    before += weights[i];
  }
  return runs;
}

}  // namespace par
