// Writing the control session's status document off the main loop: the loop
// hands over the newest document and goes on; one thread writes it (temporary
// file, fsync, rename, folder fsync), so a slow disk never stalls a turn. A
// document handed over while another is being written replaces any that
// still waits: only the newest state matters. The writer holds the session:
// releasing it writes what still waits and then closes the session (its
// status once more with the state "closed").
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "json/value.hpp"
#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/main/workspace/companion_control.hpp"

namespace tessor_tui::main {

class StatusWriter {
 public:
  explicit StatusWriter(companion::CompanionSession session);
  explicit StatusWriter(CompanionControl control);
  // Writes what still waits, ends the thread and closes the session.
  ~StatusWriter();
  StatusWriter(const StatusWriter&) = delete;
  StatusWriter& operator=(const StatusWriter&) = delete;

  // Hands over the next document (without the heartbeat members).
  void submit(json::Value::Object status);
  // The failure of a write since the last call, if any; does not wait.
  std::optional<std::string> take_error();
  // Waits until every document handed over is written; then as take_error.
  std::optional<std::string> settle();

 private:
  void run();
  // Writes one document; the failure's text, if any.
  std::optional<std::string> write(json::Value::Object doc);

  CompanionControl control_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<json::Value::Object> pending_;
  std::optional<std::string> error_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessor_tui::main
