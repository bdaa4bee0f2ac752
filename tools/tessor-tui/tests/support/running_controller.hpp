// A controller serving an output root, for tests of the processes that ask
// it something: a writable control session with a fresh status whose first
// request is answered by a thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "json/value.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/companion/session.hpp"

namespace tessor_tui::testing {

// Answers the first request with `response` (none: never answers) and
// keeps the request.
class RunningController {
 public:
  RunningController(const std::filesystem::path& root, std::optional<json::Value::Object> response) {
    auto s = companion::open_companion_session(root, false);
    EXPECT_TRUE(s) << s.error();
    session_ = std::move(*s);
    EXPECT_TRUE(companion::write_companion_status(session_, {}, true));
    responder_ = std::thread([this, response = std::move(response)] {
      const std::filesystem::path requests = session_.control_folder / "requests";
      while (!stop_) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(requests, ec)) {
          if (e.path().extension() != ".json" || e.path().filename().native().starts_with(".")) continue;
          auto doc = json::read_json_document(e.path(), 65536);
          if (!doc) continue;
          request_ = *doc;
          if (response)
            (void)companion::write_json_atomic(session_.control_folder / "responses" / e.path().filename(),
                                               json::Value(*response));
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~RunningController() {
    stop_ = true;
    if (responder_.joinable()) responder_.join();
  }
  // The request it saw, once the responder has ended.
  json::Value request() {
    stop_ = true;
    if (responder_.joinable()) responder_.join();
    return request_;
  }
  companion::CompanionSession session_;

 private:
  std::atomic<bool> stop_{false};
  json::Value request_;
  std::thread responder_;
};

}  // namespace tessor_tui::testing
