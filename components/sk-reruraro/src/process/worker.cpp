// The worker channel and the detached processing thread.
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/threads/thread_name.hpp"
#include "sk_reruraro/process/run.hpp"

namespace sk_reruraro {

// Counts itself among the live senders. recv relies on that count to know when the channel has
// closed.
WrfProcessSender::WrfProcessSender(std::shared_ptr<WrfChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// The source must still hold its state, because the lock is taken through it.
WrfProcessSender::WrfProcessSender(const WrfProcessSender& o) : state_(o.state_) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// The count stays as it is: the end moves over, and the emptied source skips the decrement in its
// destructor.
WrfProcessSender::WrfProcessSender(WrfProcessSender&& o) noexcept : state_(std::move(o.state_)) {}

WrfProcessSender::~WrfProcessSender() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  // Wakes a receiver that may be waiting on an empty queue. Without this, the departure of the
  // last sender would leave it asleep for good.
  state_->ready.notify_all();
}

// Returns false when this end was moved from or the receiver is gone. The receiver's flag is read
// under the same lock as the push, so nothing is queued after the receiver has cleared the queue.
bool WrfProcessSender::send(WrfProcessMessage message) const {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(message));
  }
  state_->ready.notify_all();
  return true;
}

WrfProcessReceiver::~WrfProcessReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->queue.clear();
}

// Blocks until a message arrives or the last sender is gone. Messages still queued at that moment
// are delivered first, and nullopt then means that nothing more will come.
std::optional<WrfProcessMessage> WrfProcessReceiver::recv() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) return std::nullopt;
  WrfProcessMessage m = std::move(state_->queue.front());
  state_->queue.pop_front();
  return m;
}

// The sender count is 1 on return, so an early recv waits instead of reporting a closed channel.
std::pair<WrfProcessSender, WrfProcessReceiver> wrf_process_channel() {
  auto state = std::make_shared<WrfChannelState>();
  return {WrfProcessSender(state), WrfProcessReceiver(state)};
}

std::string wrf_task_label(const std::vector<std::filesystem::path>& paths) {
  if (paths.size() == 1) return "Process WRF " + display_name(paths.front());
  return "Process " + std::to_string(paths.size()) + " WRF files";
}

namespace {

// Steps through the text one whole character at a time and stops at the first that is not white
// space. An empty text counts as blank.
bool is_blank(std::string_view text) {
  // White space as trimming defines it: ASCII blanks plus the Unicode
  // spaces that appear in practice (NBSP, the U+2000 block, ideographic).
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    static constexpr std::string_view WIDE[] = {
        "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
        "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
        "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
    bool matched = false;
    for (auto w : WIDE)
      if (rest.starts_with(w)) {
        i += w.size();
        matched = true;
        break;
      }
    if (!matched) return false;
  }
  return true;
}

// Owns everything the thread uses, so the worker does not depend on the spawning call still being
// active.
struct WorkerJob {
  std::vector<std::filesystem::path> paths;
  std::filesystem::path store_root;
  WrfProcessOptions options;
  std::optional<LiveWrfTarget> target;
  std::string label;
  WrfProcessSender tx;
};

// The worker body: the run below normal priority, then one Done. The job,
// and with it the last sending end, is released when it returns.
void run_wrf_process_worker(WorkerJob job) {
  lower_import_thread_priority();
  auto result = isolate_panics("WRF processing worker", [&]() -> std::expected<WrfProcessSummary, std::string> {
    return process_paths_with_target(job.paths, job.store_root, job.options, job.tx, job.target);
  });
  (void)job.tx.send(WrfProcessDone{worker_result(job.label, std::move(result))});
}

// Takes ownership of the job that the spawner hands over as a raw pointer. Exceptions are stopped
// here because one that left a thread's entry function would end the process.
void* worker_entry(void* arg) {
  std::unique_ptr<WorkerJob> job(static_cast<WorkerJob*>(arg));
  // The full name is kept for the thread; the kernel gets its first 15 bytes.
  base::thread_name::set_current("sk-ui-wrf-process");
  try {
    run_wrf_process_worker(std::move(*job));
  } catch (...) {
    // Only a failure to send can land here; the receiver then sees the
    // channel close without a Done.
  }
  return nullptr;
}

}  // namespace

// Text that does not parse, or a number too large for size_t, gives nullopt, and the caller then
// uses the default size.
std::optional<std::size_t> stack_override_bytes(std::string_view text) {
  const auto v = base::num::parse_u64(text);
  if (!v || *v > SIZE_MAX) return std::nullopt;
  return static_cast<std::size_t>(*v);
}

// The environment is read on the first call and the result kept, so a later change to the variable
// has no effect. An override below the floor is raised to it rather than refused.
std::size_t wrf_worker_stack_bytes() {
  static const std::size_t bytes = [] {
    const auto text = base::env::get(WRF_WORKER_STACK_ENV);
    const auto v = text ? stack_override_bytes(*text) : std::nullopt;
    // Nor below the platform's least, which would refuse the thread.
    const std::size_t floor = std::max<std::size_t>(WRF_WORKER_STACK_FLOOR, PTHREAD_STACK_MIN);
    return std::max<std::size_t>(v.value_or(WRF_WORKER_STACK_BYTES), floor);
  }();
  return bytes;
}

// A receiver that has gone away is no reason to stop the work, so the result of the send is
// dropped.
void send_progress_message(const WrfProcessSender& tx, std::string text) { (void)tx.progress(std::move(text)); }

// A thread that was never joined is detached, which lets it finish by itself and release its
// resources without blocking here.
WrfWorkerThread::~WrfWorkerThread() {
  if (joinable_) (void)pthread_detach(thread_);
}

void WrfWorkerThread::adopt(pthread_t thread) noexcept {
  thread_ = thread;
  joinable_ = true;
}

void WrfWorkerThread::join() noexcept {
  if (!joinable_) return;
  // Cleared before the join, so a second call or the destructor does not use the handle again.
  joinable_ = false;
  (void)pthread_join(thread_, nullptr);
}

// Replaces an error without visible text by the label and "failed", so the user gets something to
// read. Successes and other errors pass through unchanged.
std::expected<WrfProcessSummary, std::string> worker_result(std::string_view label,
                                                            std::expected<WrfProcessSummary, std::string> result) {
  if (!result && is_blank(result.error())) return std::unexpected(std::string(label) + " failed");
  return result;
}

// Returns a task in either case. If the thread cannot be started, the reason arrives as a Done
// message on the channel, so the caller handles one path for success and failure.
WrfProcessTask spawn_process_paths_inner(std::vector<std::filesystem::path> paths, std::filesystem::path store_root,
                                         WrfProcessOptions options, std::optional<LiveWrfTarget> target) {
  options = normalized(std::move(options));
  // Built before paths is moved into the job.
  std::string label = wrf_task_label(paths);
  auto [tx, rx] = wrf_process_channel();
  // The job gets its own copy of the sender. The local tx stays behind to report a failed start
  // and goes away on return, which leaves the worker's end as the last one.
  auto job = std::make_unique<WorkerJob>(WorkerJob{std::move(paths), std::move(store_root), std::move(options),
                                                   std::move(target), label, WrfProcessSender(tx)});
  auto worker = std::make_shared<WrfWorkerThread>();
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, wrf_worker_stack_bytes());
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, &worker_entry, job.get());
    // Ownership passes once the thread exists. The release merely forgets the pointer, so it does
    // no harm if the worker has already finished and freed the job.
    if (rc == 0) {
      (void)job.release();  // the thread owns it now
      worker->adopt(thread);
    }
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    // Drops the job's sender. With the local one gone on return, the receiver gets the Done
    // message and then sees the channel closed.
    job.reset();
    (void)tx.send(
        WrfProcessDone{std::unexpected("could not start WRF processing worker: " + base::fs::os_error_text(rc))});
  }
  return WrfProcessTask{std::move(label), std::move(rx), std::move(worker)};
}

WrfProcessTask spawn_process_paths(std::vector<std::filesystem::path> paths, std::filesystem::path store_root,
                                   WrfProcessOptions options) {
  return spawn_process_paths_inner(std::move(paths), std::move(store_root), std::move(options), std::nullopt);
}

WrfProcessTask spawn_process_live_path(std::filesystem::path path, std::filesystem::path store_root,
                                       WrfProcessOptions options, LiveWrfTarget target) {
  std::vector<std::filesystem::path> paths;
  paths.push_back(std::move(path));
  return spawn_process_paths_inner(std::move(paths), std::move(store_root), std::move(options), std::move(target));
}

}  // namespace sk_reruraro
