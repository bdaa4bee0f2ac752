// The node workers still running, for the ways out of the process that end
// it with _exit from a signal handler or a crash report (a second
// interrupt, a fatal signal, an uncaught exception), where no destructor
// runs to end them.
//
// A worker's owner tracks its process group, and the folder that goes with
// the worker when it is ended, for as long as the worker may run.
// end_live_workers_now() then does what dropping the owner does: SIGTERM to
// every tracked group, up to the stop grace (2 s) for them to end, SIGKILL
// to what is left, and the tracked folders removed. It uses system calls
// only, so a signal handler may call it.
//
// Only groups whose leader is still an unreaped child of this process are
// signalled: a group id whose leader was reaped may already name another
// process. The table is process-wide and fixed in size: a worker started
// while it is full is ended by its owner only, and a folder path of 4096
// bytes or more stays on these ways out.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tessor_tui::remote {

inline constexpr int kLiveWorkerSlots = 32;

// One tracked worker; dropping it (or untrack) forgets the worker.
class LiveWorker {
 public:
  LiveWorker() = default;
  // Tracks the group and the folder to remove with it (empty: none).
  static LiveWorker track(pid_t group, const std::filesystem::path& folder);
  LiveWorker(LiveWorker&& other) noexcept;
  LiveWorker& operator=(LiveWorker&& other) noexcept;
  LiveWorker(const LiveWorker&) = delete;
  LiveWorker& operator=(const LiveWorker&) = delete;
  ~LiveWorker();

  void untrack() noexcept;

 private:
  int slot_ = -1;
};

// Ends every tracked worker and removes its folder (async-signal-safe).
// A call made while another thread's call runs waits for that one.
void end_live_workers_now() noexcept;

}  // namespace tessor_tui::remote
