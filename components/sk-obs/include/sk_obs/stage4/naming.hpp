// How the IEM archive names and lays out Stage IV objects: the three
// accumulation periods, object names in both directions, object URLs, the
// valid times a window and a period produce, and the matching of those
// times against the names a day index page links to.
//
// An object is ROOT/YYYY/MM/DD/stage4/ST4.YYYYMMDDHH.<01h|06h|24h>.grib, the
// date folders being the UTC date of its valid time, which is the end of the
// accumulation period.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sk_obs/time.hpp"

namespace sk_obs::stage4 {

struct Stage4Accumulation {
  std::string_view token;  // three characters
  std::uint32_t hours = 0;
  friend bool operator==(const Stage4Accumulation&, const Stage4Accumulation&) = default;
};

inline constexpr std::array<Stage4Accumulation, 3> STAGE4_ACCUMULATIONS{{{"01h", 1}, {"06h", 6}, {"24h", 24}}};
// The tokens as error texts list them.
inline constexpr std::string_view kAccumulationTokens = "01h, 06h, 24h";

// The row whose token equals `token` byte for byte.
std::optional<Stage4Accumulation> find_accumulation(std::string_view token);

struct Stage4ObjectName {
  Stage4Accumulation accumulation;
  Instant valid_time;  // a whole hour
};

// Reads a bare object name: "ST4." + YYYYMMDDHH + "." + token + ".grib",
// exactly three pieces after "ST4.", a real date and hour. None otherwise.
std::optional<Stage4ObjectName> parse_stage4_object_name(std::string_view name);

// "ST4.YYYYMMDDHH.{token}.grib" (minutes and seconds are not part of it).
std::string stage4_object_name(Instant valid_time, std::string_view token);
// "{root}/YYYY/MM/DD/stage4/" for the UTC date of t.
std::string stage4_day_index_url(std::string_view root, Instant t);
// The day index URL of the valid time's date followed by the object name.
std::string stage4_object_url(std::string_view root, Instant valid_time, std::string_view token);

// Every whole hour t with start <= t <= end that the period publishes (24 h:
// 12 UTC only; 6 h: 00, 06, 12 and 18 UTC; 1 h: every hour), ascending.
std::vector<Instant> expected_valid_times(Instant start, Instant end, std::uint32_t hours);

struct Stage4ObjectEntry {
  std::string filename;
  std::string url;
  std::string valid_time;  // format_utc_naive
  std::uint32_t accumulation_hours = 0;
  friend bool operator==(const Stage4ObjectEntry&, const Stage4ObjectEntry&) = default;
};

// The expected times whose object name is in `seen`, in the order of
// `expected`, one entry per call of next(); the sequence borrows its inputs.
class MatchedStage4Objects {
 public:
  MatchedStage4Objects(std::span<const Instant> expected, const std::set<std::string>& seen, std::string_view token,
                       std::string_view root, std::uint32_t hours)
      : expected_(expected), seen_(seen), token_(token), root_(root), hours_(hours) {}
  std::optional<Stage4ObjectEntry> next();

 private:
  std::span<const Instant> expected_;
  const std::set<std::string>& seen_;
  std::string_view token_;
  std::string_view root_;
  std::uint32_t hours_;
  std::size_t at_ = 0;
};

inline MatchedStage4Objects matched_stage4_objects(std::span<const Instant> expected, const std::set<std::string>& seen,
                                                   std::string_view token, std::string_view root, std::uint32_t hours) {
  return {expected, seen, token, root, hours};
}

// The link targets of a day index page: the text after each `href="` up to
// the next double quote (or the end), in page order.
std::vector<std::string> href_targets(std::string_view page);

}  // namespace sk_obs::stage4
