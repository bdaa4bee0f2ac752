#include "par/pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <fstream>
#include <system_error>
#include <thread>

#include "base/threads/thread_name.hpp"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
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

// A count read from a one-number file ("max" and unreadable give none).
std::optional<std::uint64_t> read_count(const char* path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoull(text);
  } catch (...) {
    return std::nullopt;
  }
}

// The threads this process may still start by the system's counts: the
// kernel's thread limit and the cgroup's pids limit less what it holds.
std::uint64_t thread_room() {
  std::uint64_t room = INT_MAX;
  if (const auto max = read_count("/proc/sys/kernel/threads-max")) room = std::min(room, *max);
  const auto pids_max = read_count("/sys/fs/cgroup/pids.max");
  const auto pids_now = read_count("/sys/fs/cgroup/pids.current");
  if (pids_max) room = std::min(room, *pids_max > pids_now.value_or(0) ? *pids_max - pids_now.value_or(0) : 0);
  return room;
}

// Whether a limit of the process may keep a thread from starting beyond
// the kernel's thread count: a per-user process limit that binds its user
// (the superuser's real user is not held to it), an address space or data
// limit that its stack counts against, or a cgroup pids limit.
bool thread_start_limited() {
  const auto finite = [](int resource) {
    rlimit limit{};
    return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  };
  if (finite(RLIMIT_NPROC) && ::getuid() != 0) return true;
  if (finite(RLIMIT_AS) || finite(RLIMIT_DATA)) return true;
  return read_count("/sys/fs/cgroup/pids.max").has_value();
}

// Starts up to n threads with the stack of the scheduler's workers, all
// alive together, then ends them. Returns how many started and, when one did
// not, the system's error. A thread is counted against the process limits
// until the kernel has released it, which comes a little after the join
// returns, so each is also waited for until its task entry is gone: the
// threads a caller starts next find the room these held.
struct StartedThreads {
  std::size_t count = 0;
  int error = 0;
};
StartedThreads start_threads(std::size_t n) {
  StartedThreads out;
  if (n == 0) return out;
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    out.error = rc;
    return out;
  }
  const std::size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  int rc = stack > 0 ? pthread_attr_setstacksize(&attr, stack) : 0;
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
  } gate;
  struct Slot {
    Gate* gate;
    std::atomic<pid_t> tid{0};
  };
  const auto hold = [](void* arg) -> void* {
    auto* slot = static_cast<Slot*>(arg);
    slot->tid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
    std::unique_lock lock(slot->gate->m);
    slot->gate->cv.wait(lock, [g = slot->gate] { return g->open; });
    return nullptr;
  };
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<pthread_t> started;
  slots.reserve(n);
  started.reserve(n);
  for (std::size_t i = 0; i < n && rc == 0; ++i) {
    slots.push_back(std::make_unique<Slot>());
    slots.back()->gate = &gate;
    pthread_t t;
    rc = pthread_create(&t, &attr, hold, slots.back().get());
    if (rc == 0) started.push_back(t);
  }
  pthread_attr_destroy(&attr);
  {
    std::lock_guard lock(gate.m);
    gate.open = true;
  }
  gate.cv.notify_all();
  for (pthread_t t : started) pthread_join(t, nullptr);
  for (std::size_t i = 0; i < started.size(); ++i) {
    const pid_t tid = slots[i]->tid.load(std::memory_order_acquire);
    if (tid == 0) continue;
    const std::string entry = "/proc/self/task/" + std::to_string(tid);
    // Bounded: a thread id the kernel has given to a new thread meanwhile
    // would otherwise hold this wait for good.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (access(entry.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < give_up) sched_yield();
  }
  out.count = started.size();
  out.error = rc;
  return out;
}

// The scheduler starts its workers only when work arrives and cannot
// refuse a thread it fails to start (the process ends), so it is never
// allowed more workers than the threads seen to start here, where a failure
// can still be reported. A pool whose caller waits needs all of its
// workers: while such pools live the allowance is raised to their sum, never
// below the scheduler's own, and a pool whose workers cannot start is
// refused. A pool whose caller joins makes do with the workers that can
// start (its caller runs what no worker takes). A ThreadCeiling, being
// smaller, still holds.
class WorkerAllowance {
 public:
  static WorkerAllowance& process() {
    static WorkerAllowance allowance;
    return allowance;
  }
  // The workers of a pool whose caller waits: all of them, or the error of
  // the thread that could not start.
  std::error_code add(std::size_t workers) {
    std::lock_guard lock(m_);
    constexpr auto kMostWorkers = static_cast<std::size_t>(INT_MAX) - 1;
    if (workers > kMostWorkers - waiting_ || workers > thread_room())
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    const std::size_t need = waiting_ + workers;
    if (const int error = grow_to(need); error != 0) return {error, std::generic_category()};
    waiting_ = need;
    refresh();
    return {};
  }
  void remove(std::size_t workers) {
    std::lock_guard lock(m_);
    waiting_ -= std::min(waiting_, workers);
    refresh();
  }
  // The workers of a pool whose caller joins: as many as start, up to the
  // scheduler's own count, tried once for the process. Returns the slots
  // its arena takes: all n where the threads it may use have started, else
  // the caller's and one per worker that can start, so that the arena never
  // asks for workers the scheduler may not have.
  std::size_t join(std::size_t n) {
    std::lock_guard lock(m_);
    // The scheduler's own count of workers is sought, not this pool's, so
    // that a narrow pool never holds the other pools below that count.
    const std::size_t want = std::min(n - 1, base() - 1);
    if (base() - 1 > started_ && !joins_tried_ && grow_to(base() - 1) != 0) joins_tried_ = true;
    refresh();
    return started_ >= want ? n : std::min(n, started_ + 1);
  }

 private:
  // The threads the program starts beside the pools (a dispatcher, a
  // warm-up, a processing worker), which must find room after the
  // scheduler's workers have started too: the workers are only counted as
  // able to start where these can start beside them.
  static constexpr std::size_t kBesideWorkers = 4;
  static constexpr std::size_t kSchedulerSureWorkers = 256;
  // Raises the workers counted as started to `workers`; where their
  // threads cannot start, counts those that can and gives the error.
  int grow_to(std::size_t workers) {
    if (workers <= started_) return 0;
    // With no such limit on this process, the threads start, up to the
    // workers the scheduler itself counts on being able to start; beyond
    // them the system's memory may still refuse one.
    if (workers <= kSchedulerSureWorkers && !thread_start_limited()) {
      started_ = workers;
      return 0;
    }
    const std::size_t more = workers - started_;
    const StartedThreads seen = start_threads(more + kBesideWorkers);
    if (seen.error == 0) {
      started_ = workers;
      return 0;
    }
    started_ += seen.count > kBesideWorkers ? std::min(more, seen.count - kBesideWorkers) : 0;
    return seen.error;
  }
  static std::size_t base() { return static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency())); }
  void refresh() {
    // The scheduler counts its threads in an int.
    const std::size_t workers =
        std::min({std::max(waiting_, base() - 1), started_, static_cast<std::size_t>(INT_MAX) - 1});
    const std::size_t want = workers + 1;
    if (want == value_) return;
    // The new control comes before the old one goes, so the allowance never
    // goes past the threads seen to start in between.
    // (A control is registered where it is made, so it is never moved.)
    auto next = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, want);
    control_.swap(next);
    value_ = want;
  }
  // Keeps the scheduler, and the workers it has started, for the process,
  // so that the threads counted as started stay the scheduler's.
  tbb::task_scheduler_handle scheduler_{tbb::attach{}};
  std::mutex m_;
  std::size_t waiting_ = 0;  // workers of the living pools whose callers wait
  std::size_t started_ = 0;  // worker threads seen to start
  bool joins_tried_ = false;
  std::size_t value_ = 0;
  std::unique_ptr<tbb::global_control> control_;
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
      : width(n),
        caller(role),
        arena(arena_slots(n, role), role == Caller::Joins ? 1u : 0u),
        name_of_index(std::move(name)),
        id(next_pool_id()) {}
  ~Impl() {
    if (caller == Caller::Waits) WorkerAllowance::process().remove(width);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // The arena's slots, once the pool's workers are seen to start: all of
  // them with Caller::Waits (else the system's error is thrown, and the
  // pool is not made), those that can with Caller::Joins. A width the
  // scheduler cannot hold is refused.
  static int arena_slots(std::size_t n, Caller role) {
    if (n > static_cast<std::size_t>(INT_MAX))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (role == Caller::Joins) return static_cast<int>(WorkerAllowance::process().join(n));
    if (const std::error_code ec = WorkerAllowance::process().add(n)) throw std::system_error(ec);
    return static_cast<int>(n);
  }
  void start() { arena.initialize(); }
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
    const auto all = [&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        name_worker();
        const RunningPool running(this);
        for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
      });
    };
    arena.execute([&] {
      if (isolated) {
        tbb::this_task_arena::isolate(all);
      } else {
        all();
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
    std::exception_ptr failure;
    arena.enqueue([&] {
      try {
        name_worker();
        const RunningPool running(this);
        if (width == 1 || n == 1) {
          for (std::size_t i = 0; i < n; ++i) f(i);
        } else {
          tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
            name_worker();
            const RunningPool inner(this);
            for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
          });
        }
      } catch (...) {
        failure = std::current_exception();
      }
      // Notified under the lock: the waiter cannot return, and take these
      // off its stack, before this thread lets go of them.
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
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
  tbb::global_control control;
  explicit Impl(std::size_t n) : control(tbb::global_control::max_allowed_parallelism, n) {}
};

// The scheduler counts its threads in an int, and sizes its tables by the
// ceiling: a ceiling above the threads the system can start at all bounds
// nothing, so it is held at that count.
ThreadCeiling::ThreadCeiling(std::size_t n)
    : impl_(std::make_unique<Impl>(std::clamp<std::size_t>(
          n, 1, static_cast<std::size_t>(std::min<std::uint64_t>(INT_MAX, thread_room() + 1))))) {}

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
