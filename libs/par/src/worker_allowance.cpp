#include "worker_allowance.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <optional>
#include <string>
#include <cstdlib>
#include <vector>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_group.h>

#include "base/memory/heap.hpp"

namespace par::detail {
namespace {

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

// A count of the cgroup's pids controller: `name` of the unified hierarchy,
// else of the pids hierarchy of the older layout.
std::optional<std::uint64_t> cgroup_pids(const std::string& name) {
  if (auto v = read_count(("/sys/fs/cgroup/" + name).c_str())) return v;
  return read_count(("/sys/fs/cgroup/pids/" + name).c_str());
}

bool finite_limit(int resource) {
  rlimit limit{};
  return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// Whether the memory a thread's start needs may be taken by the program's
// own growth: an address space or data limit.
bool memory_limited() { return finite_limit(RLIMIT_AS) || finite_limit(RLIMIT_DATA); }

// Whether a limit of the process may keep a thread from starting beyond
// the kernel's thread count: a per-user process limit that binds its user
// (the superuser's real user is not held to it), an address space or data
// limit that its stack counts against, or a cgroup pids limit.
bool thread_start_limited() {
  if (finite_limit(RLIMIT_NPROC) && ::getuid() != 0) return true;
  if (memory_limited()) return true;
  return cgroup_pids("pids.max").has_value();
}

// The threads of this process, as /proc lists them.
std::size_t process_threads() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// The stack the scheduler gives its workers.
std::size_t worker_stack_size() { return tbb::global_control::active_value(tbb::global_control::thread_stack_size); }

// Starts up to n threads with the stack of the scheduler's workers, all
// alive together beside the threads running now, then ends them. Returns
// how many started and, when one did not, the system's error. A thread is
// counted against the process limits until the kernel has released it,
// which comes a little after the join returns, so each is also waited for
// until its task entry is gone: the threads started next find the room
// these held.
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
  const std::size_t stack = worker_stack_size();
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
    // A worker's first allocation may make a heap for its thread, which
    // takes address space too: the probe makes it here, where it is
    // counted, and the worker later takes it over.
    void* block = std::malloc(64);
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
    std::unique_lock lock(slot->gate->m);
    slot->gate->cv.wait(lock, [g = slot->gate] { return g->open; });
    return nullptr;
  };
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<pthread_t> started;
  try {
    slots.reserve(n);
    started.reserve(n);
  } catch (const std::bad_alloc&) {
    pthread_attr_destroy(&attr);
    out.error = ENOMEM;
    return out;
  }
  for (std::size_t i = 0; i < n && rc == 0; ++i) {
    Slot* slot = nullptr;
    try {
      slots.push_back(std::make_unique<Slot>());
      slot = slots.back().get();
    } catch (const std::bad_alloc&) {
      rc = ENOMEM;
      break;
    }
    slot->gate = &gate;
    pthread_t t;
    rc = pthread_create(&t, &attr, hold, slot);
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

// Has the scheduler start its workers up to `workers` now: an arena that
// asks for that many is given tasks that each hold their thread until the
// scheduler has started the threads it lacked (a worker busy in another
// arena has started as well), or every task has a thread, or a second has
// passed. `before` is the count of workers started already. False when the
// scheduler could not start one where this thread asked it to.
bool start_scheduler_workers(std::size_t before, std::size_t workers) {
  if (workers <= before) return true;
  tbb::task_arena arena;
  arena.initialize(static_cast<int>(workers + 1), 1);
  const std::size_t threads_before = process_threads();
  const std::size_t lacking = workers - before;
  std::mutex m;
  std::condition_variable cv;
  std::size_t arrived = 0;
  bool released = false;
  bool refused = false;
  const auto release = [&] {
    {
      std::lock_guard lock(m);
      released = true;
    }
    cv.notify_all();
  };
  arena.execute([&] {
    tbb::task_group group;
    try {
      for (std::size_t i = 0; i < workers; ++i) {
        group.run([&] {
          std::unique_lock lock(m);
          ++arrived;
          cv.notify_all();
          cv.wait(lock, [&] { return released; });
        });
      }
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      std::unique_lock lock(m);
      while (arrived < workers && std::chrono::steady_clock::now() < give_up) {
        lock.unlock();
        const bool launched = process_threads() >= threads_before + lacking;
        lock.lock();
        if (launched) break;
        cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return arrived >= workers; });
      }
    } catch (...) {
      refused = true;
    }
    release();
    group.wait();
  });
  return !refused;
}

// The threads the program starts beside the pools (a dispatcher, a
// warm-up, a processing worker), which must find room after the
// scheduler's workers have started too: the workers are only counted as
// able to start where these can start beside them.
constexpr std::size_t kBesideWorkers = 4;
// With no limit on this process the threads start, up to the workers the
// scheduler itself counts on being able to start; beyond them the system's
// memory may still refuse one.
constexpr std::size_t kSchedulerSureWorkers = 256;
// The scheduler counts its threads in an int.
constexpr std::size_t kMostWorkers = static_cast<std::size_t>(INT_MAX) - 1;

std::size_t scheduler_base() { return static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency())); }

}  // namespace

std::uint64_t thread_room() {
  std::uint64_t room = INT_MAX;
  if (const auto max = read_count("/proc/sys/kernel/threads-max")) room = std::min(room, *max);
  const auto pids_max = cgroup_pids("pids.max");
  const auto pids_now = cgroup_pids("pids.current");
  if (pids_max) room = std::min(room, *pids_max > pids_now.value_or(0) ? *pids_max - pids_now.value_or(0) : 0);
  return room;
}

WorkerAllowance::WorkerAllowance() {
  // Before the pools' threads: under an address-space limit, each would
  // otherwise reserve a heap of its own out of the room the others need.
  base::fit_thread_heaps_to_address_limit();
}

WorkerAllowance& WorkerAllowance::process() {
  // Never destroyed: the scheduler's workers may still be at work while the
  // process ends, and its controls must outlast them.
  static WorkerAllowance* const allowance = new WorkerAllowance;
  return *allowance;
}

std::error_code WorkerAllowance::open_waiting(tbb::task_arena& arena, std::size_t workers) {
  std::lock_guard lock(m_);
  if (workers > kMostWorkers - waiting_ || workers > thread_room())
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  const std::size_t need = waiting_ + workers;
  if (const int error = grow_to(need, true); error != 0) {
    refresh();
    return {error, std::generic_category()};
  }
  waiting_ = need;
  refresh();
  // A ceiling below the pool's width leaves it fewer workers than it needs.
  if (allowed_workers() < workers) {
    waiting_ -= workers;
    refresh();
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  arena.initialize(static_cast<int>(workers), 0);
  return {};
}

void WorkerAllowance::close_waiting(std::size_t workers) {
  std::lock_guard lock(m_);
  waiting_ -= std::min(waiting_, workers);
  refresh();
}

void WorkerAllowance::open_joining(tbb::task_arena& arena, std::size_t n) {
  std::lock_guard lock(m_);
  // The scheduler's own count of workers is sought, not this pool's, so
  // that a narrow pool never holds the other pools below that count.
  const std::size_t base = scheduler_base();
  if (base - 1 > started_ && !joins_tried_ && grow_to(base - 1, false) != 0) joins_tried_ = true;
  refresh();
  const std::size_t slots = std::min(n, allowed_workers() + 1);
  arena.initialize(static_cast<int>(std::max<std::size_t>(slots, 1)), 1);
}

void WorkerAllowance::hold_ceiling(std::size_t n) {
  std::lock_guard lock(m_);
  ceilings_.insert(n);
  refresh();
}

void WorkerAllowance::release_ceiling(std::size_t n) {
  std::lock_guard lock(m_);
  if (const auto it = ceilings_.find(n); it != ceilings_.end()) ceilings_.erase(it);
  refresh();
}

int WorkerAllowance::grow_to(std::size_t workers, bool whole) {
  if (workers <= started_) return 0;
  if (workers <= kSchedulerSureWorkers && !thread_start_limited()) {
    started_ = workers;
    return 0;
  }
  const std::size_t more = workers - started_;
  // The scheduler may start more threads than it is allowed workers: where
  // work comes while a worker that is leaving is not yet back among the
  // sleeping ones, it starts a new one in its place, up to as many as it has
  // workers, and a start that fails then ends the process. So each worker
  // is counted with room for a spare. Under such a limit the workers
  // counted so far, and the spares started with them, were started here and
  // are running, so only the new ones, their spares and the program's own
  // threads are started beside them.
  const StartedThreads seen = start_threads(2 * more + kBesideWorkers);
  std::size_t fit = more;
  if (seen.error != 0) fit = seen.count > kBesideWorkers ? std::min(more, (seen.count - kBesideWorkers) / 2) : 0;
  // Where a pool that needs them all cannot have them, only the workers
  // the scheduler counts on are kept: more, for a pool that is not made,
  // would hold the room the work needs.
  if (seen.error != 0 && whole) {
    const std::size_t base = scheduler_base() - 1;
    fit = std::min(fit, base > started_ ? base - started_ : 0);
  }
  if (fit == 0) return seen.error;
  // The allowance is raised to the new count and the scheduler starts those
  // workers now. Where the room may not last (the probe found its end, or
  // the program's own memory may take it), the spares are started too,
  // while the allowance lets them: they sleep, and the scheduler takes them
  // up before it starts a thread of its own. A ceiling may keep it from
  // starting all of them: those it did not start are not counted.
  const std::size_t before = started_;
  const std::size_t launched_before = std::max(launched_, before);
  // With spares, one for every worker, but no more than the probe found
  // room for beside the threads started already.
  const bool with_spares = seen.error != 0 || memory_limited();
  const std::size_t wanted = with_spares ? std::min(2 * (before + fit), launched_before + 2 * fit) : before + fit;
  set_allowance(wanted + 1);
  const std::size_t launch = std::max(launched_before, std::min(wanted, allowed_workers()));
  if (!start_scheduler_workers(launched_before, launch)) {
    set_allowance(before + 1);
    return EAGAIN;
  }
  launched_ = launch;
  started_ = std::max(before, std::min(before + fit, launch));
  set_allowance(started_ + 1);
  return seen.error;
}

std::size_t WorkerAllowance::allowed_workers() {
  const std::size_t active = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return active > 0 ? active - 1 : 0;
}

void WorkerAllowance::refresh() {
  set_allowance(std::min({std::max(waiting_, scheduler_base() - 1), started_, kMostWorkers}) + 1);
}

void WorkerAllowance::set_allowance(std::size_t threads) {
  std::size_t want = threads;
  if (!ceilings_.empty()) want = std::min(want, std::max<std::size_t>(*ceilings_.begin(), 1));
  if (want == value_) return;
  // The new control comes before the old one goes, so the allowance never
  // goes past the threads seen to start in between.
  // (A control is registered where it is made, so it is never moved.)
  auto next = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, want);
  control_.swap(next);
  value_ = want;
}

}  // namespace par::detail
