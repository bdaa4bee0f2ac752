// The status document's writer thread.
#include "tessor_tui/main/serve/status_writer.hpp"

#include <utility>

namespace tessor_tui::main {

StatusWriter::StatusWriter(companion::CompanionSession session) : StatusWriter(CompanionControl(std::move(session))) {}

StatusWriter::StatusWriter(CompanionControl control) : control_(std::move(control)) {
  thread_ = std::thread([this] { run(); });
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
  idle_.wait(lock, [this] { return !pending_ && !writing_; });
  return std::exchange(error_, std::nullopt);
}

void StatusWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_.has_value() || stopping_; });
    if (!pending_) return;  // stopping with nothing left to write
    json::Value::Object doc = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    lock.unlock();
    auto written = companion::write_companion_status(control_.session(), std::move(doc), true);
    lock.lock();
    writing_ = false;
    if (!written) {
      error_ = std::move(written.error());
    } else {
      error_.reset();
    }
    if (!pending_) idle_.notify_all();
  }
}

}  // namespace tessor_tui::main
