// A case browser against the runtime stand-in, with a clock the test moves.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/cases/browser.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"

namespace cases_test {

namespace cases = tessor_tui::cases;
using namespace std::chrono_literals;

class CaseBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PYTHONPATH", test_support::source_path("tools/tessor-tui/tests/stubs").c_str(), 1);
    ::setenv("TESSOR_NIMBRA_RECORD", (dir / "record.jsonl").c_str(), 1);
    scenario("{}");
  }
  void TearDown() override {
    ::unsetenv("TESSOR_NIMBRA_SCENARIO");
    ::unsetenv("TESSOR_NIMBRA_RECORD");
  }
  // The section is wrapped under "case_catalog". A later call overwrites the same file, so the
  // last scenario set is the one in force.
  void scenario(std::string_view section) {
    ::setenv("TESSOR_NIMBRA_SCENARIO",
             dir.write("scenario.json", "{\"case_catalog\": " + std::string(section) + "}").c_str(), 1);
  }
  // A browser on the built-in catalog whose clock is `fake_now` when
  // `fake_clock` is set.
  cases::CaseBrowser open(bool fake_clock = false) {
    if (fake_clock) {
      // The clock holds a pointer to the fixture's member, so moving fake_now moves the browser's
      // time at once. The browser must not be polled after the fixture is gone.
      auto now = &fake_now;
      cases::CaseBrowser b;
      b.now = [now] { return *now; };
      b.python = "/usr/bin/python3";
      b.working_dir = dir.path();
      b.folder = dir.path();
      cases::run_case_list_query(b);
      return b;
    }
    return cases::new_case_browser("/usr/bin/python3", dir.path(), "");
  }
  // Polls once per simulated turn until `done` holds (60 s at most).
  template <class Done>
  static void turn_until(cases::CaseBrowser& b, Done done) {
    // The limit runs on the real clock, so it still ends the wait while fake_now stands still.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      cases::poll_case_catalog_query(b);
      std::this_thread::sleep_for(2ms);
    }
    // A failed assertion leaves this helper but not the calling test, which goes on with its next
    // statement.
    ASSERT_TRUE(done()) << b.status;
  }
  static void settle(cases::CaseBrowser& b) {
    turn_until(b, [&] { return !b.pending_request; });
  }
  // Reads one JSON value per recorded line, in file order. With no record file yet the result is
  // empty.
  std::vector<json::Value> requests() const {
    std::vector<json::Value> out;
    std::ifstream in(dir / "record.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(*json::parse_value(line));
    return out;
  }
  test_support::TempDir dir{"tessor-cases"};
  cases::Clock::time_point fake_now = cases::Clock::now();
};

}  // namespace cases_test
