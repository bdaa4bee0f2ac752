// NOAA pacing across processes, the lock's stale takeover, the state file
// and the request log's line format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "nubis/pacing.hpp"
#include "nubis/request_log.hpp"
#include "test_support/files.hpp"

namespace {

using namespace std::chrono_literals;

struct PacingEnv {
  explicit PacingEnv(const std::filesystem::path& state, const char* interval) {
    ::setenv("SKARVEL_NOMADS_HOST", "nomads.test", 1);
    ::setenv("SKARVEL_NOMADS_MIN_INTERVAL_MS", interval, 1);
    ::setenv("SKARVEL_NOMADS_RATE_STATE", state.c_str(), 1);
  }
  ~PacingEnv() {
    ::unsetenv("SKARVEL_NOMADS_HOST");
    ::unsetenv("SKARVEL_NOMADS_MIN_INTERVAL_MS");
    ::unsetenv("SKARVEL_NOMADS_RATE_STATE");
    ::unsetenv("SKARVEL_NOMADS_COOLDOWN_MS");
  }
};

void age_file(const std::filesystem::path& p, int seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(Pacing, ThreeProcessesAreSpacedByTheInterval) {
  test_support::TempDir dir("nubis-pace");
  PacingEnv env(dir.path() / "rate.state", "300");
  const auto stamps = dir.path() / "stamps";
  std::vector<pid_t> kids;
  for (int k = 0; k < 3; ++k) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 3; ++i) {
        nubis::pace_noaa_request("https://nomads.test/x");
        // The time the pacer let this request through, as it recorded it.
        const std::string line =
            nubis::u128_text(nubis::read_rate_state(dir.path() / "rate.state").last_request_ms) + "\n";
        const int fd = ::open(stamps.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t p : kids) {
    int status = 0;
    ::waitpid(p, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::ifstream in(stamps);
  std::vector<long long> t;
  for (long long v; in >> v;) t.push_back(v);
  ASSERT_EQ(t.size(), 9u);
  std::sort(t.begin(), t.end());
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i] - t[i - 1], 300) << i;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "rate.lock"));
}

TEST(Pacing, OtherHostsAreNotPacedAndStartNoCooldown) {
  test_support::TempDir dir("nubis-pace");
  PacingEnv env(dir.path() / "rate.state", "5000");
  nubis::pace_noaa_request("https://example.org/a");
  nubis::record_noaa_cooldown("https://example.org/a", "retry_rate_limit_error");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "rate.state"));
}

TEST(Pacing, StateWithoutLastRequestWaitsOneIntervalBlind) {
  test_support::TempDir dir("nubis-pace");
  const auto state = dir.path() / "rate.state";
  PacingEnv env(state, "250");
  std::ofstream(state) << "cooldown_until_ms=0\n";
  const auto t0 = std::chrono::steady_clock::now();
  nubis::pace_noaa_request("https://nomads.test/a");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
  const auto s = nubis::read_rate_state(state);
  EXPECT_TRUE(s.last_known);
  EXPECT_EQ(s.cooldown_until_ms, 0u);
}

TEST(Pacing, CooldownIsRecordedOnceWhileRunning) {
  test_support::TempDir dir("nubis-pace");
  const auto state = dir.path() / "rate.state";
  PacingEnv env(state, "10");
  ::setenv("SKARVEL_NOMADS_COOLDOWN_MS", "600000", 1);
  const auto log = dir.path() / "log";
  ::setenv("SKARVEL_NOMADS_REQUEST_LOG", log.c_str(), 1);
  nubis::record_noaa_cooldown("https://nomads.test/a", "retry_rate_limit_error");
  const auto first = nubis::read_rate_state(state);
  nubis::record_noaa_cooldown("https://nomads.test/a", "redirect_missing_location");
  ::unsetenv("SKARVEL_NOMADS_REQUEST_LOG");
  EXPECT_EQ(nubis::read_rate_state(state).cooldown_until_ms, first.cooldown_until_ms);
  EXPECT_GE(first.cooldown_until_ms, nubis::now_millis() + 590000);
  const std::string text = test_support::read_text(log);
  EXPECT_NE(text.find("\"kind\":\"cooldown\",\"status\":\"retry_rate_limit_error\",\"elapsed_ms\":null"),
            std::string::npos);
  EXPECT_NE(text.find("\"kind\":\"cooldown_existing\",\"status\":\"redirect_missing_location\""), std::string::npos);
}

TEST(PacingLock, StaleLockIsTakenOverYoungOneWaitedFor) {
  test_support::TempDir dir("nubis-lock");
  const auto state = dir.path() / "rate.state";
  const auto lock = nubis::rate_lock_path(state);
  EXPECT_EQ(lock.filename(), "rate.lock");

  std::ofstream(lock) << "1 0\n";
  age_file(lock, 121);
  const auto t0 = std::chrono::steady_clock::now();
  auto taken = nubis::acquire_rate_lock(state);
  ASSERT_TRUE(taken.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // no wait for the stale holder
  nubis::release_rate_lock(*taken);
  EXPECT_FALSE(std::filesystem::exists(lock));

  std::ofstream(lock) << "1 0\n";
  age_file(lock, 119);
  std::thread holder([&] {
    std::this_thread::sleep_for(300ms);
    std::filesystem::remove(lock);
  });
  const auto t1 = std::chrono::steady_clock::now();
  auto waited = nubis::acquire_rate_lock(state);
  const auto took = std::chrono::steady_clock::now() - t1;
  holder.join();
  ASSERT_TRUE(waited.has_value());
  EXPECT_GE(took, 290ms);
  nubis::release_rate_lock(*waited);
}

TEST(PacingState, ReadingAndSettings) {
  test_support::TempDir dir("nubis-state");
  const auto state = dir.path() / "sub" / "rate.state";
  auto absent = nubis::read_rate_state(state);
  EXPECT_TRUE(absent.last_known);
  EXPECT_EQ(absent.last_request_ms, 0u);
  const nubis::u128 top = ~static_cast<nubis::u128>(0);
  ASSERT_TRUE(nubis::write_rate_state(state, 12, top));
  EXPECT_EQ(test_support::read_text(state),
            "last_request_ms=12\ncooldown_until_ms=340282366920938463463374607431768211455\n");
  auto back = nubis::read_rate_state(state);
  EXPECT_EQ(back.last_request_ms, 12u);
  EXPECT_TRUE(back.cooldown_until_ms == top);

  std::ofstream(state) << "junk\r\n last_request_ms = +7 \r\nlast_request_ms=x\ncooldown_until_ms=5\nother=1\n";
  back = nubis::read_rate_state(state);
  EXPECT_EQ(back.last_request_ms, 7u);
  EXPECT_EQ(back.cooldown_until_ms, 5u);
  EXPECT_FALSE(nubis::parse_u128("340282366920938463463374607431768211456").has_value());

  const std::pair<const char*, long> cases[] = {
      {"0", 2500}, {"abc", 2500}, {"+300", 300}, {"1500", 1500}, {nullptr, 2500}};
  for (auto [v, ms] : cases) {
    if (v)
      ::setenv("SKARVEL_NOMADS_MIN_INTERVAL_MS", v, 1);
    else
      ::unsetenv("SKARVEL_NOMADS_MIN_INTERVAL_MS");
    EXPECT_EQ(nubis::env_millis_or("SKARVEL_NOMADS_MIN_INTERVAL_MS", std::chrono::milliseconds(2500)).count(), ms);
  }
  ::unsetenv("SKARVEL_NOMADS_MIN_INTERVAL_MS");
}

// The state's temporary file is created new under a name no other process
// can know beforehand: a link planted under the name a temporary would have
// had (the state's with its extension replaced by "tmp") is never written
// through, and nothing of the write is left behind but the state.
TEST(PacingState, TheTemporaryFileIsNeverWrittenThroughALink) {
  test_support::TempDir dir("nubis-state-link");
  const auto state = dir.path() / "rate.state";
  const auto victim = dir.path() / "victim";
  test_support::write_text(victim, "keep me\n");
  std::filesystem::create_symlink(victim, dir.path() / "rate.tmp");
  std::filesystem::create_hard_link(victim, dir.path() / ("rate.tmp" + std::to_string(::getpid())));
  ASSERT_TRUE(nubis::write_rate_state(state, 12, 0));
  EXPECT_EQ(test_support::read_text(victim), "keep me\n");
  EXPECT_EQ(test_support::read_text(state), "last_request_ms=12\ncooldown_until_ms=0\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"rate.state", "rate.tmp", "rate.tmp" + std::to_string(::getpid()), "victim"}));
}

TEST(RequestLog, LineFormatAndEscaping) {
  const std::string line = nubis::format_request_log_line(17, 42, "https://h/a\\b\"c", "get", "error:bad \"thing\"", 5);
  EXPECT_EQ(line,
            "{\"ts_ms\":17,\"pid\":42,\"kind\":\"get\",\"status\":\"error:bad 'thing'\",\"elapsed_ms\":5,"
            "\"url\":\"https://h/a\\\\b\\\"c\"}\n");
  auto v = json::parse_value(line);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v->find("url")->as_string(), "https://h/a\\b\"c");
  ::unsetenv("SKARVEL_NOMADS_REQUEST_LOG");
  nubis::append_request_log("u", "get", "200", 1);  // unset: nothing happens
  ::setenv("SKARVEL_NOMADS_REQUEST_LOG", "/nonexistent-dir/log", 1);
  nubis::append_request_log("u", "get", "200", 1);  // unwritable: the record is lost quietly
  ::unsetenv("SKARVEL_NOMADS_REQUEST_LOG");
}

}  // namespace
