#include "sk_obs/time.hpp"

namespace sk_obs {

std::expected<Instant, ObsError> parse_utc_time(std::string_view text) {
  auto t = base::time::parse_utc_time(text);
  if (!t) return std::unexpected(obs_error(ObsErrorKind::Usage, t.error()));
  return *t;
}

std::string format_utc_naive(Instant t) {
  t.nanos = 0;
  auto text = base::time::format_naive(t);
  return text ? *text : "unix:" + std::to_string(t.unix_s);
}

std::expected<TimeWindow, ObsError> parse_window_options(const std::optional<std::string>& start,
                                                         const std::optional<std::string>& end) {
  if (!start) return std::unexpected(obs_error(ObsErrorKind::Usage, "--start is required"));
  auto s = parse_utc_time(*start);
  if (!s) return std::unexpected(s.error());
  if (!end) return std::unexpected(obs_error(ObsErrorKind::Usage, "--end is required"));
  auto e = parse_utc_time(*end);
  if (!e) return std::unexpected(e.error());
  if (*e < *s) {
    return std::unexpected(
        obs_error(ObsErrorKind::Usage, "--end " + format_utc_naive(*e) + " precedes --start " + format_utc_naive(*s)));
  }
  return TimeWindow{*s, *e};
}

}  // namespace sk_obs
