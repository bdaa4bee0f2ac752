#include "tessor_tui/remote/live_workers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include "base/proc.hpp"

namespace tessor_tui::remote {

namespace {

constexpr std::size_t kFolderBytes = 4096;
// A request folder holds files and at most a folder or two below them.
constexpr int kFolderDepth = 8;
constexpr std::chrono::milliseconds kKillWait{1000};

enum : std::uint32_t { kFree = 0, kWriting = 1, kLive = 2 };

// One worker. A reader copies a live slot and keeps the copy only when the
// generation (bumped before a slot is written again) did not change.
struct Slot {
  std::atomic<std::uint32_t> state{kFree};
  std::atomic<std::uint64_t> generation{0};
  std::atomic<pid_t> group{0};
  std::atomic<char> folder[kFolderBytes]{};
};

// Process-wide because signal handlers read it; constant-initialised, so no
// handler ever meets it half made.
struct Table {
  Slot slots[kLiveWorkerSlots];
  std::atomic<pid_t> ending_thread{0};  // the thread in end_live_workers_now, 0 when none
};

constinit Table g_table;

// The slot's group (and folder, when asked) as one consistent copy; false
// when the slot is not live or changed while it was read.
bool read_slot(const Slot& s, pid_t& group, char* folder) noexcept {
  const std::uint64_t before = s.generation.load(std::memory_order_acquire);
  if (s.state.load(std::memory_order_acquire) != kLive) return false;
  group = s.group.load(std::memory_order_relaxed);
  if (folder != nullptr) {
    std::size_t i = 0;
    for (; i + 1 < kFolderBytes; ++i) {
      folder[i] = s.folder[i].load(std::memory_order_relaxed);
      if (folder[i] == 0) break;
    }
    folder[i] = 0;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  return s.generation.load(std::memory_order_relaxed) == before && s.state.load(std::memory_order_relaxed) == kLive;
}

enum class Leader : std::uint8_t { Gone, Running, Ended };

// Gone: not an unreaped child of ours (never was, or already reaped), so
// its group id may name other processes by now. Ended: a zombie, whose id
// still holds the group.
Leader leader_state(pid_t group) noexcept {
  siginfo_t info{};
  int r;
  do {
    info.si_pid = 0;
    r = ::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return Leader::Gone;
  return info.si_pid == 0 ? Leader::Running : Leader::Ended;
}

void sleep_a_little() noexcept {
  timespec pause{0, 10'000'000};
  (void)::nanosleep(&pause, nullptr);
}

std::int64_t monotonic_ms() noexcept {
  timespec now{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Up to `limit` for every leader to end.
void wait_for_leaders(const pid_t* groups, int count, std::chrono::milliseconds limit) noexcept {
  const std::int64_t deadline = monotonic_ms() + limit.count();
  while (true) {
    bool running = false;
    for (int i = 0; i < count && !running; ++i) running = leader_state(groups[i]) == Leader::Running;
    if (!running || monotonic_ms() >= deadline) return;
    sleep_a_little();
  }
}

bool is_dot_entry(const char* name) noexcept {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Removes the entry `name` of the folder `dir_fd` and, for a folder, what it
// holds, `depth` levels down at most; a link is removed as a link. System
// calls only.
bool remove_entry(int dir_fd, const char* name, int depth) noexcept {
  if (::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return true;
  if ((errno != EISDIR && errno != EPERM) || depth <= 0) return false;
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  // Listed again from the start after each pass: a listing read while its
  // entries go may skip some.
  alignas(dirent64) char buffer[1024];
  for (int pass = 0; pass < 64; ++pass) {
    if (::lseek(fd, 0, SEEK_SET) != 0) break;
    bool any = false;
    while (true) {
      const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        if (is_dot_entry(entry->d_name)) continue;
        any = true;
        (void)remove_entry(fd, entry->d_name, depth - 1);
      }
    }
    if (!any) break;
  }
  ::close(fd);
  return ::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

LiveWorker LiveWorker::track(pid_t group, const std::filesystem::path& folder) {
  LiveWorker worker;
  if (group <= 0) return worker;
  const std::string& path = folder.native();
  // A folder too long for the slot stays where it is on the _exit routes.
  const std::size_t length = path.size() < kFolderBytes ? path.size() : 0;
  for (int i = 0; i < kLiveWorkerSlots; ++i) {
    Slot& s = g_table.slots[i];
    std::uint32_t expected = kFree;
    if (!s.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) continue;
    s.generation.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.group.store(group, std::memory_order_relaxed);
    for (std::size_t k = 0; k < length; ++k) s.folder[k].store(path[k], std::memory_order_relaxed);
    s.folder[length].store(0, std::memory_order_relaxed);
    s.state.store(kLive, std::memory_order_release);
    worker.slot_ = i;
    return worker;
  }
  return worker;
}

LiveWorker::LiveWorker(LiveWorker&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

LiveWorker& LiveWorker::operator=(LiveWorker&& other) noexcept {
  if (this != &other) {
    untrack();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

LiveWorker::~LiveWorker() { untrack(); }

void LiveWorker::untrack() noexcept {
  if (slot_ < 0) return;
  g_table.slots[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

void end_live_workers_now() noexcept {
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t busy = 0;
  if (!g_table.ending_thread.compare_exchange_strong(busy, self)) {
    // A signal in the middle of our own call: that call finishes the work.
    if (busy == self) return;
    while (g_table.ending_thread.load() != 0) sleep_a_little();
    return;
  }
  pid_t groups[kLiveWorkerSlots];
  int count = 0;
  for (const Slot& s : g_table.slots) {
    pid_t group = 0;
    if (read_slot(s, group, nullptr) && leader_state(group) != Leader::Gone) groups[count++] = group;
  }
  for (int i = 0; i < count; ++i) (void)::kill(-groups[i], SIGTERM);
  wait_for_leaders(groups, count, base::proc::kStopGrace);
  // The leaders are not reaped, so their ids still hold their groups.
  for (int i = 0; i < count; ++i)
    if (leader_state(groups[i]) != Leader::Gone) (void)::kill(-groups[i], SIGKILL);
  wait_for_leaders(groups, count, kKillWait);
  char folder[kFolderBytes];
  for (const Slot& s : g_table.slots) {
    pid_t group = 0;
    if (read_slot(s, group, folder) && folder[0] != 0) (void)remove_entry(AT_FDCWD, folder, kFolderDepth);
  }
  g_table.ending_thread.store(0);
}

}  // namespace tessor_tui::remote
