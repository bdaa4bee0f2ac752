// The status document's writer thread.
#include "tessor_tui/main/serve/status_writer.hpp"

#include <utility>

#include "base/threads/start_thread.hpp"

namespace tessor_tui::main {

// Moves status writes off the caller's thread: submit stores a document and returns, while run
// writes it to the companion session. There is one pending slot, guarded by mutex_, so a newer
// document replaces one not yet taken and states in between may never be written. The result of
// the latest write stays in error_ until take_error or settle hands it out and clears it. If the
// thread could not be started, submit writes in the caller's thread instead.
StatusWriter::StatusWriter(companion::CompanionSession session) : StatusWriter(CompanionControl(std::move(session))) {}

StatusWriter::StatusWriter(CompanionControl control) : control_(std::move(control)) {
  // Without a thread of its own, each document is written as it is handed
  // over.
  if (auto thread = base::start_thread([this] { run(); })) thread_ = std::move(*thread);
}

StatusWriter::~StatusWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // control_ goes next, closing the session with the last status written.
}

void StatusWriter::submit(json::Value::Object status) {
  if (!thread_.joinable()) {
    auto written = write(std::move(status));
    std::lock_guard lock(mutex_);
    error_ = std::move(written);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(status);
  }
  wake_.notify_one();
}

std::optional<std::string> StatusWriter::take_error() {
  std::lock_guard lock(mutex_);
  return std::exchange(error_, std::nullopt);
}

std::optional<std::string> StatusWriter::settle() {
  std::unique_lock lock(mutex_);
  // An empty slot is not enough: run empties it before writing, and writing_ covers the time until
  // the result is stored.
  idle_.wait(lock, [this] { return !pending_ && !writing_; });
  return std::exchange(error_, std::nullopt);
}

void StatusWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_.has_value() || stopping_; });
    // The slot is tested rather than stopping_, so a document handed over just before destruction
    // is still written.
    if (!pending_) return;  // stopping with nothing left to write
    json::Value::Object doc = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    // The lock is released for the write so that submit and take_error do not wait for it.
    lock.unlock();
    auto written = write(std::move(doc));
    lock.lock();
    writing_ = false;
    // Replaces the earlier result, so a success also clears a failure that nobody collected.
    error_ = std::move(written);
    if (!pending_) idle_.notify_all();
  }
}

std::optional<std::string> StatusWriter::write(json::Value::Object doc) {
  auto written = companion::write_companion_status(control_.session(), std::move(doc), true);
  if (!written) return std::move(written.error());
  return std::nullopt;
}

}  // namespace tessor_tui::main
