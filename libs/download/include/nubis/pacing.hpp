// Spacing of requests to the NOAA model server across processes, and its
// cool-down, through a small state file and an exclusive lock file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nubis {

__extension__ typedef unsigned __int128 u128;

struct RateState {
  u128 last_request_ms = 0;
  u128 cooldown_until_ms = 0;
  bool last_known = false;
};

struct RateLock {
  std::filesystem::path path;
};

// Milliseconds since the Unix epoch (0 before it).
u128 now_millis();
// Decimal text of a 128-bit count.
std::string u128_text(u128 v);
// An unsigned 128-bit decimal with an optional leading "+", or none.
std::optional<u128> parse_u128(std::string_view text) noexcept;

// A millisecond setting: unset, invalid or 0 gives the default.
std::chrono::milliseconds env_millis_or(const char* name, std::chrono::milliseconds fallback);

// SKARVEL_NOMADS_RATE_STATE, else <temp dir>/skarvel_nomads_rate_limit.state.
std::filesystem::path rate_state_path();
// The lock beside a state file: its extension replaced by "lock".
std::filesystem::path rate_lock_path(const std::filesystem::path& state);

RateState read_rate_state(const std::filesystem::path& path);
bool write_rate_state(const std::filesystem::path& path, u128 last_request_ms, u128 cooldown_until_ms);

// Exclusive create; a lock whose modification time is more than 120 s old
// is removed and taken over, a younger one polled for every 50 ms. None when
// the file cannot be created for another reason, or after waiting past the
// stale age (a lock that can never be removed).
std::optional<RateLock> acquire_rate_lock(const std::filesystem::path& state);
void release_rate_lock(const RateLock& lock);

// Returns when a request to the URL may go out (at once for other hosts),
// having recorded it in the state file.
void pace_noaa_request(std::string_view url);
// Starts a cool-down of SKARVEL_NOMADS_COOLDOWN_MS unless one is running.
void record_noaa_cooldown(std::string_view url, std::string_view reason);

}  // namespace nubis
