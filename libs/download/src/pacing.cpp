// The NOAA pacing state file, its lock and the cool-down.
#include "nubis/pacing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "nubis/download.hpp"
#include "nubis/request_log.hpp"
#include "settings_lines.hpp"

namespace nubis {

namespace {

// Spaces out NOMADS requests across processes by keeping the time of the last request and the end
// of a cool-down in one small text file. A caller passes through pace_noaa_request before a
// request; it takes the lock file, reads the state, and either stamps the present time or drops
// the lock, sleeps and starts again. record_noaa_cooldown pushes the cool-down end into the same
// file, where the next pass of each waiting pacer finds it. Reading and writing the state belong
// inside one hold of the lock, or two processes could claim the same slot.
constexpr auto kLockPoll = std::chrono::milliseconds(50);
constexpr auto kStaleAge = std::chrono::seconds(120);
// Tries of the pacer when the lock cannot be created at all before it goes
// on without the lock.
constexpr int kLocklessTries = 20;

// The cap of 86,400,000 ms keeps the narrowing to 64 bits in range. A longer wait is still kept,
// because the pacer checks the state again after each sleep.
void sleep_millis(u128 ms) {
  const u128 cap = 24ULL * 3600 * 1000;
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(ms < cap ? ms : cap)));
}

}  // namespace

u128 now_millis() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<u128>(ms) : 0;
}

std::string u128_text(u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return {s.rbegin(), s.rend()};
}

std::optional<u128> parse_u128(std::string_view t) noexcept {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  const u128 max = ~static_cast<u128>(0);
  u128 v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<u128>(c - '0');
    // Tests for overflow before multiplying. With a maximum of 255, v = 25 and d = 6 would give 25
    // > 24 and fail, while d = 5 gives 25 > 25, which is false, and yields 255.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::chrono::milliseconds env_millis_or(const char* name, std::chrono::milliseconds fallback) {
  auto v = base::env::get(name);
  if (!v) return fallback;
  auto n = parse_plain_u64(*v);
  // Zero counts as unset, so the variables can shorten the interval or the cool-down but not turn
  // them off.
  if (!n || *n == 0) return fallback;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*n, INT64_MAX)));
}

std::filesystem::path rate_state_path() {
  if (auto v = base::env::get("SKARVEL_NOMADS_RATE_STATE")) return std::filesystem::path(*v);
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir / "skarvel_nomads_rate_limit.state";
}

std::filesystem::path rate_lock_path(const std::filesystem::path& state) {
  auto p = state;
  // Swaps the extension, so the default state file gets skarvel_nomads_rate_limit.lock beside it.
  // Processes exclude each other only if they agree on the state path.
  p.replace_extension("lock");
  return p;
}

RateState read_rate_state(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file means no request was ever recorded: a known time of 0, which lets the first request
    // go at once. Other open errors give an unknown time instead, which costs the pacer one blind
    // wait.
    if (errno == ENOENT) return RateState{0, 0, true};
    return RateState{now_millis(), 0, false};
  }
  std::string text;
  char chunk[4096];
  // The state is two short lines; anything past 64 KiB is not a state file.
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() > 65536) {
      ::close(fd);
      return RateState{now_millis(), 0, false};
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  RateState s{0, 0, false};
  // Unknown keys and unreadable numbers are skipped, and a repeated key takes its last readable
  // value. A cool-down is kept even when the last request time is missing.
  detail::for_each_setting(text, [&s](std::string_view key, std::string_view text_value) {
    auto value = parse_u128(text_value);
    if (!value) return true;
    if (key == "last_request_ms") {
      s.last_request_ms = *value;
      s.last_known = true;
    } else if (key == "cooldown_until_ms") {
      s.cooldown_until_ms = *value;
    }
    return true;
  });
  // The pacer ignores this value when last_known is false, but record_noaa_cooldown writes it
  // back, so later requests are then spaced from now.
  if (!s.last_known) s.last_request_ms = now_millis();
  return s;
}

bool write_rate_state(const std::filesystem::path& path, u128 last_request_ms, u128 cooldown_until_ms) {
  const std::string text =
      "last_request_ms=" + u128_text(last_request_ms) + "\ncooldown_until_ms=" + u128_text(cooldown_until_ms) + "\n";
  // Parents created, a temporary file of a name no other process knows
  // created new (never through a link), flushed, renamed over the state and
  // the directory flushed; a failure removes the temporary file.
  return base::fs::atomic_write_bytes(path, std::as_bytes(std::span(text)), base::fs::pid_temp_sibling(path),
                                      base::fs::Parents::Create)
      .has_value();
}

// The lock is the existence of the file: exclusive creation lets one process win, and the others
// poll every 50 ms. An empty result means the caller has no lock and must decide whether to go on.
std::optional<RateLock> acquire_rate_lock(const std::filesystem::path& state) {
  const auto lock = rate_lock_path(state);
  std::error_code ec;
  if (lock.has_parent_path()) std::filesystem::create_directories(lock.parent_path(), ec);
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    auto fd = base::fs::create_new(lock, 0600);
    if (fd) {
      const std::string text = fmt::format("{} {}\n", ::getpid(), u128_text(now_millis()));
      (void)base::fs::write_all(fd->get(), std::as_bytes(std::span(text)));
      return RateLock{lock};
    }
    // Anything but an existing lock, such as a folder that could not be created above, will not
    // clear by polling, so it ends the attempt at once.
    if (fd.error().code != EEXIST) return std::nullopt;
    // A lock that outlives every holder's step (it cannot be removed) is
    // given up on once the stale age has passed twice over.
    if (std::chrono::steady_clock::now() - started > 2 * kStaleAge) return std::nullopt;
    struct stat st {};
    if (::stat(lock.c_str(), &st) != 0) {
      std::this_thread::sleep_for(kLockPoll);
      continue;
    }
    const auto mtime =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // Age is judged by the file's modification time against the wall clock, not by the pid written
    // inside. ENOENT means another process removed the lock first, so creation is retried without
    // a pause.
    if (std::chrono::system_clock::now() - mtime > kStaleAge) {
      if (::unlink(lock.c_str()) == 0 || errno == ENOENT) continue;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

void release_rate_lock(const RateLock& lock) { (void)::unlink(lock.path.c_str()); }

void pace_noaa_request(std::string_view url) {
  if (!is_nomads_url(url)) return;
  const auto interval = env_millis_or("SKARVEL_NOMADS_MIN_INTERVAL_MS", std::chrono::milliseconds(2500));
  const u128 interval_ms = static_cast<u128>(interval.count());
  const auto state_path = rate_state_path();
  bool waited_blind = false;
  int lockless = 0;
  std::optional<RateLock> lock;
  RateState state;
  for (;;) {
    lock = acquire_rate_lock(state_path);
    // The 20th failure falls through without a lock. The count is never reset, so later passes of
    // this call do not wait for the lock again.
    if (!lock && ++lockless < kLocklessTries) {
      std::this_thread::sleep_for(interval);
      continue;
    }
    state = read_rate_state(state_path);
    // An unknown last request is answered with one full interval of waiting, then a fresh read. If
    // it is still unknown, just the cool-down can hold the request back.
    if (!state.last_known && !waited_blind) {
      if (lock) release_rate_lock(*lock);
      std::this_thread::sleep_for(interval);
      waited_blind = true;
      continue;
    }
    const u128 max = ~static_cast<u128>(0);
    // The sum stops at the maximum instead of wrapping to a small time. With a last request at
    // 10000 and an interval of 2500, earliest is 12500; a cool-down until 20000 raises it to
    // 20000.
    u128 earliest = state.last_known
                        ? (state.last_request_ms > max - interval_ms ? max : state.last_request_ms + interval_ms)
                        : interval_ms;
    if (state.cooldown_until_ms > earliest) earliest = state.cooldown_until_ms;
    const u128 now = now_millis();
    if (now >= earliest) break;
    // The lock is dropped before sleeping so others can record a cool-down meanwhile; the loop
    // then reads the state anew.
    if (lock) release_rate_lock(*lock);
    lock.reset();
    sleep_millis(earliest - now);
  }
  const bool written = write_rate_state(state_path, now_millis(), state.cooldown_until_ms);
  if (lock) release_rate_lock(*lock);
  // Other processes cannot see this request if the stamp was not stored, so the interval is spent
  // here instead.
  if (!written) std::this_thread::sleep_for(interval);
}

void record_noaa_cooldown(std::string_view url, std::string_view reason) {
  if (!is_nomads_url(url)) return;
  const auto length = env_millis_or("SKARVEL_NOMADS_COOLDOWN_MS", std::chrono::milliseconds(900000));
  const auto state_path = rate_state_path();
  auto lock = acquire_rate_lock(state_path);
  const RateState state = read_rate_state(state_path);
  const u128 now = now_millis();
  // A running cool-down is logged but not extended. With the default of 900000 ms, one recorded at
  // 1000000 ends at 1900000, and a second report at 1200000 leaves that end alone.
  if (now < state.cooldown_until_ms) {
    append_request_log(url, "cooldown_existing", reason, std::nullopt);
  } else {
    (void)write_rate_state(state_path, state.last_request_ms, now + static_cast<u128>(length.count()));
    append_request_log(url, "cooldown", reason, std::nullopt);
  }
  if (lock) release_rate_lock(*lock);
}

}  // namespace nubis
