/*
 * Turns surface rows into at most one report for each station and valid time, with the units
 * converted. Rows enter one by one through add, which screens gross errors and files clean rows
 * under their station. Then finish lays out the valid times, drops stations with too many screened
 * rows, matches reports to times and drops stations that match too few. A station's index in the
 * sorted id list ties together the slots, the lookup map and the compact reports. The remaining
 * functions expand, check or write the finished result.
 */
#include "sk_obs/asos/surface_decode.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "base/num.hpp"
#include "base/time.hpp"

namespace sk_obs::asos {
namespace {

// NaN compares unequal even to itself, so absence must be tested with isnan and not with ==.
constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();

// The four seam variables in the byte order of their names.
constexpr std::array<std::string_view, 4> kSeamNames{kDewpointName, kMslpName, kTemperatureName, kWindSpeedName};

// A report that passed the screen: its time and raw values (NaN = absent).
struct CleanReport {
  // Unix seconds. The values below keep the units of the row, and seam_values converts them only
  // for reports that are picked.
  std::int64_t t = 0;
  double tmpf = kAbsent;
  double dwpf = kAbsent;
  double sknt = kAbsent;
  double mslp = kAbsent;
};

// A station's clean reports in file order, kept in blocks that grow
// geometrically, so that adding never moves what is stored.
class CleanList {
 public:
  void push(const CleanReport& r) {
    // A full block is left alone and a new one started, with room for as many reports as are
    // already held, between 16 and 4096. The requested sizes run 16, 16, 32, 64 and so on, up to
    // 4096 each.
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::clamp<std::size_t>(size_, 16, 4096));
    }
    blocks_.back().push_back(r);
    ++size_;
  }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  // Moves the reports, in order, into `out` (emptied first) and drops them.
  void drain_into(std::vector<CleanReport>& out) {
    // clear keeps the capacity of out, so a buffer reused from station to station stops growing
    // once it fits the largest.
    out.clear();
    for (const auto& b : blocks_) out.insert(out.end(), b.begin(), b.end());
    clear();
  }
  void clear() {
    // Swapping with an empty temporary frees the storage at once, including that of the outer
    // vector, which a plain clear would keep.
    std::vector<std::vector<CleanReport>>().swap(blocks_);
    size_ = 0;
  }

 private:
  std::vector<std::vector<CleanReport>> blocks_;
  std::size_t size_ = 0;
};

// report_count includes the screened rows, so screened_count is at most report_count. Both are
// filled by add, while matched is filled by finish.
struct StationSlot {
  std::uint64_t report_count = 0;
  std::uint64_t screened_count = 0;
  CleanList clean;
  std::uint64_t matched = 0;  // a count exists once it is above 0
};

// Together with std::equal_to<> this lets slot_of be searched by a string_view without building a
// std::string for each lookup.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

double or_absent(const std::optional<double>& v) { return v ? *v : kAbsent; }

// The seam values of one report, in kSeamNames order.
std::array<double, 4> seam_values(const CleanReport& r) {
  // Later code pairs index k with kSeamNames[k], so a changed order here would file values under
  // the wrong names.
  return {std::isnan(r.dwpf) ? kAbsent : fahrenheit_to_kelvin(r.dwpf),
          std::isnan(r.mslp) ? kAbsent : hectopascals_to_pascals(r.mslp),
          std::isnan(r.tmpf) ? kAbsent : fahrenheit_to_kelvin(r.tmpf),
          std::isnan(r.sknt) ? kAbsent : knots_to_ms(r.sknt)};
}

// The smallest count not below n * rate (the product rounded up as a double).
std::uint64_t required_matches(std::uint64_t n, double rate) {
  // For 24 valid times and a rate of 0.8 the product is about 19.2, so 20 matches are required.
  const double r = std::ceil(static_cast<double>(n) * rate);
  // Written as a negation so that NaN also ends here, along with zero and negative products;
  // converting NaN to an integer is undefined.
  if (!(r > 0)) return 0;
  // The constant is 2 to the power 64, the first double too large for the result type, so the
  // count is capped before the cast.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// The first report of `clean` (ordered by time) nearest to v, the earliest
// of equal distances; `j` is the first report at or after v.
std::pair<std::size_t, std::int64_t> nearest_report(const std::vector<CleanReport>& clean, std::size_t j,
                                                    std::int64_t v) {
  if (j > 0) {
    const std::int64_t before = clean[j - 1].t;
    // The size test comes first because clean[j] does not exist once all reports lie before v.
    // With <= a tie goes to the earlier report: times 100, 100 and 160 with v = 130 and j = 2 give
    // 30 on both sides, and 100 wins.
    if (j == clean.size() || v - before <= clean[j].t - v) {
      // Several reports can share that time, so this steps back to the first of them, index 0 in
      // the example, and the result is index 0 at distance 30.
      const auto first = std::lower_bound(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(j), before,
                                          [](const CleanReport& r, std::int64_t t) { return r.t < t; });
      return {static_cast<std::size_t>(first - clean.begin()), v - before};
    }
  }
  // Needs j to be a real index, which holds when clean is not empty: j = 0 is then valid, and j at
  // the end was handled above.
  return {j, clean[j].t - v};
}

}  // namespace

// 212 gives 180, then 900, then 100, then 373.15. The screen and the output both use this
// function, so they agree to the last bit.
double fahrenheit_to_kelvin(double f) { return ((f + (-32.0)) * 5.0) / 9.0 + 273.15; }
double knots_to_ms(double kt) { return kt * kKnotInMs; }
double hectopascals_to_pascals(double hpa) { return hpa * kPascalPerHectopascal; }

// ids, slots and the values of slot_of share one index. The table is a view and not a copy, so the
// caller's stations must stay alive until finish returns.
struct SurfaceDecoder::State {
  std::span<const Station> table;
  DecodeSettings settings;
  std::vector<std::string> ids;  // the table's distinct ids, ascending byte order
  std::unordered_map<std::string, std::uint32_t, IdHash, std::equal_to<>> slot_of;
  std::vector<StationSlot> slots;
  ScreenReport screen;
  std::string last_station;
  std::int64_t last_slot = -1;  // the slot of last_station, -1 when it is unknown
};

SurfaceDecoder::SurfaceDecoder(std::span<const Station> stations, const DecodeSettings& settings)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.table = stations;
  s.settings = settings;
  for (const auto& st : stations) s.ids.push_back(st.station_id);
  // unique removes only neighbours, so the ids must be sorted first. The sort also makes slot
  // order the byte order of the ids, on which the order of the reports rests.
  std::sort(s.ids.begin(), s.ids.end());
  s.ids.erase(std::unique(s.ids.begin(), s.ids.end()), s.ids.end());
  for (std::size_t i = 0; i < s.ids.size(); ++i) s.slot_of.emplace(s.ids[i], static_cast<std::uint32_t>(i));
  s.slots.resize(s.ids.size());
}

// Defined here because State is complete only in this file, and unique_ptr needs the complete type
// to delete it.
SurfaceDecoder::~SurfaceDecoder() = default;

// Rows of stations outside the table are ignored and not counted. A row that fails a test is
// dropped whole, including the variables that were fine.
void SurfaceDecoder::add(const AsosRow& r) {
  State& s = *state_;
  // Rows of one station often follow each other, so the last hit is remembered and the map is
  // searched only when the station changes. A miss is not remembered, so the next row searches
  // again.
  if (s.last_slot < 0 || r.station != s.last_station) {
    const auto it = s.slot_of.find(r.station);
    s.last_station.assign(r.station);
    s.last_slot = it == s.slot_of.end() ? -1 : static_cast<std::int64_t>(it->second);
    if (s.last_slot < 0) s.last_station.clear();
  }
  if (s.last_slot < 0) return;
  StationSlot& slot = s.slots[static_cast<std::size_t>(s.last_slot)];
  ++slot.report_count;
  bool fired = false;
  if (r.tmpf) {
    const double t = fahrenheit_to_kelvin(*r.tmpf);
    if (t < kTemperatureMinK || t > kTemperatureMaxK) {
      ++s.screen.range_drops;
      fired = true;
    }
  }
  // Compared in the row's own unit, so no conversion can blur the test; equal values pass.
  if (r.tmpf && r.dwpf && *r.dwpf > *r.tmpf) {
    ++s.screen.dewpoint_above_temperature_drops;
    fired = true;
  }
  if (r.sknt) {
    const double w = knots_to_ms(*r.sknt);
    if (w < kWindMinMs || w > kWindMaxMs) {
      ++s.screen.range_drops;
      fired = true;
    }
  }
  // The screen counters count failed tests, while this counts rows. A row with temperature and
  // wind both out of range adds 2 to range_drops but 1 to screened_count, which keeps the screen
  // rate at or below 1.
  if (fired) {
    ++slot.screened_count;
    return;
  }
  slot.clean.push(
      CleanReport{r.valid.unix_s, or_absent(r.tmpf), or_absent(r.dwpf), or_absent(r.sknt), or_absent(r.mslp)});
}

// Call it once, after the last add: it empties the clean lists and moves the ids and the screen
// report out of the state.
std::expected<SurfaceDecode, ObsError> SurfaceDecoder::finish() {
  State& s = *state_;
  const DecodeSettings& c = s.settings;
  SurfaceDecode out;

  // Valid times: from the start itself at the stride, while not after the end.
  const std::int64_t stride = static_cast<std::int64_t>(c.step_hours) * 3600;
  const std::int64_t first = c.window.start.unix_s, last = c.window.end.unix_s;
  if (last < first)
    return std::unexpected(obs_error(ObsErrorKind::Input, "the window contains no valid time at this stride"));
  // The division drops a partial stride at the end. With a step of 6 h, a window of 12 h gives 2 +
  // 1 = 3 times, and one of 11 h gives 1 + 1 = 2.
  const std::uint64_t count = static_cast<std::uint64_t>((last - first) / stride) + 1;
  // Tested before the reserves below, so an oversized window is refused before memory is taken for
  // it.
  if (count > kMaxValidTimes) {
    return std::unexpected(obs_error(ObsErrorKind::Input, "the window holds " + std::to_string(count) +
                                                              " valid times at a stride of " +
                                                              std::to_string(c.step_hours) + " h; at most " +
                                                              std::to_string(kMaxValidTimes) + " are decoded"));
  }
  out.valid_times.reserve(count);
  out.valid_time_texts.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    out.valid_times.push_back(Instant{first + static_cast<std::int64_t>(i) * stride, 0});
    out.valid_time_texts.push_back(format_utc_naive(out.valid_times.back()));
  }

  // Screen rate, in ascending byte order of id.
  for (std::size_t i = 0; i < s.slots.size(); ++i) {
    StationSlot& slot = s.slots[i];
    // Avoids 0 / 0 for a table station that had no rows.
    if (slot.report_count == 0) continue;
    // A rate equal to the limit is kept: 2 screened rows of 20 pass at a limit of 0.1. Clearing
    // the list makes the matching loop skip the station, so it has no matches and is not listed
    // again under completeness.
    if (static_cast<double>(slot.screened_count) / static_cast<double>(slot.report_count) > c.max_screen_rate) {
      s.screen.stations_dropped_by_screen.push_back(s.ids[i]);
      slot.clean.clear();
    }
  }

  // The nearest clean report of each station at each valid time. Both lists
  // are in time order, so one cursor walks each station's reports once.
  std::vector<CleanReport> clean;
  for (std::size_t i = 0; i < s.slots.size(); ++i) {
    StationSlot& slot = s.slots[i];
    if (slot.clean.empty()) continue;
    slot.clean.drain_into(clean);
    const auto by_time = [](const CleanReport& a, const CleanReport& b) { return a.t < b.t; };
    // The sort must be stable: among reports with the same time the first in file order stays
    // first, and that is the one nearest_report picks.
    if (!std::is_sorted(clean.begin(), clean.end(), by_time)) std::stable_sort(clean.begin(), clean.end(), by_time);
    std::size_t j = 0;
    for (std::size_t k = 0; k < out.valid_times.size(); ++k) {
      const std::int64_t v = out.valid_times[k].unix_s;
      while (j < clean.size() && clean[j].t < v) ++j;
      const auto [pick, distance] = nearest_report(clean, j, v);
      // A report exactly match_seconds away still counts. The cursor is not moved by a match, so
      // one report can serve two neighbouring valid times.
      if (distance > c.match_seconds) continue;
      const auto values = seam_values(clean[pick]);
      // The pick goes by time alone. If the nearest report holds none of the four variables, the
      // valid time stays unmatched and no other report is tried.
      if (std::all_of(values.begin(), values.end(), [](double x) { return std::isnan(x); })) continue;
      ++slot.matched;
      out.reports.push_back(CompactSeamReport{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k), values});
    }
  }

  // Completeness, in table order.
  const std::uint64_t required = required_matches(count, c.min_report_rate);
  std::vector<bool> kept(s.slots.size(), false);
  for (const auto& st : s.table) {
    // The lookup cannot miss, because slot_of was built from this same table.
    const std::uint32_t i = s.slot_of.find(st.station_id)->second;
    // With a rate of 0 the required count is 0 and the next test would pass, so stations without a
    // match are left out here. They are not listed as dropped for completeness either.
    if (s.slots[i].matched == 0) continue;
    if (s.slots[i].matched >= required) {
      kept[i] = true;
    } else {
      s.screen.stations_dropped_by_completeness.push_back(st.station_id);
    }
  }
  // erase_if keeps the order of the remaining reports, so they stay sorted by id and time.
  std::erase_if(out.reports, [&](const CompactSeamReport& r) { return !kept[r.station]; });
  for (const auto& st : s.table) {
    if (kept[s.slot_of.find(st.station_id)->second]) out.stations.push_back(st);
  }
  if (out.stations.empty()) {
    std::uint64_t best = 0;
    // Stations dropped by the screen take part with a count of 0, since they were not matched.
    for (const auto& slot : s.slots) best = std::max(best, slot.matched);
    return std::unexpected(obs_error(
        ObsErrorKind::Input,
        "no station cleared the screens for " + format_utc_naive(c.window.start) + " .. " +
            format_utc_naive(c.window.end) + ": " + std::to_string(count) +
            " valid times were requested, the best-covered station matched " + std::to_string(best) + " of them, and " +
            std::to_string(required) + " are required at --min-report-rate " +
            base::num::display_float(c.min_report_rate) + ". " +
            std::to_string(s.screen.stations_dropped_by_completeness.size()) +
            " station(s) were dropped for completeness and " +
            std::to_string(s.screen.stations_dropped_by_screen.size()) +
            " by the gross-error screen. If the CSV was fetched for a shorter window than this one, refetch it "
            "before lowering the bar"));
  }

  // The reports are in id order and, within a station, in time order. The
  // text of a valid time sorts like the time itself for years 0 to 9999;
  // outside them the texts decide, as they do in the file.
  const auto outside_years = [](Instant t) {
    const auto civil = base::time::to_civil(t);
    // A time that cannot be turned into a civil date also counts as outside, so the texts decide
    // its order.
    return !civil || civil->year < 0 || civil->year > 9999;
  };
  // The valid times ascend, so testing the first and the last covers those between.
  if (outside_years(out.valid_times.front()) || outside_years(out.valid_times.back())) {
    const auto& texts = out.valid_time_texts;
    std::stable_sort(out.reports.begin(), out.reports.end(),
                     [&](const CompactSeamReport& a, const CompactSeamReport& b) {
                       if (a.station != b.station) return s.ids[a.station] < s.ids[b.station];
                       return texts[a.valid] < texts[b.valid];
                     });
  }
  // Moved only now, as the messages and the comparison above still read the ids. Dropped stations
  // stay in the list, because removing them would shift the indices held in the reports.
  out.report_station_ids = std::move(s.ids);
  out.screen = std::move(s.screen);
  return out;
}

// Feeds reports held in memory through the same add and finish as single rows, so both ways give
// the same result.
std::expected<SurfaceDecode, ObsError> decode_surface(std::span<const AsosReport> reports,
                                                      std::span<const Station> stations,
                                                      const DecodeSettings& settings) {
  SurfaceDecoder decoder(stations, settings);
  for (const auto& r : reports) decoder.add(AsosRow{r.tmpf, r.dwpf, r.sknt, r.mslp, r.station, r.valid});
  return decoder.finish();
}

std::vector<SeamReport> seam_reports(const SurfaceDecode& d) {
  std::vector<SeamReport> out;
  out.reserve(d.reports.size());
  for (const auto& r : d.reports) {
    SeamReport s;
    s.station_id = d.report_station_ids[r.station];
    s.valid_time = d.valid_time_texts[r.valid];
    // An absent variable gets no entry in the map, so the reader sees a missing key and not a NaN.
    for (std::size_t k = 0; k < kSeamNames.size(); ++k) {
      if (!std::isnan(r.values[k])) s.values.emplace(std::string(kSeamNames[k]), r.values[k]);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Returns the first number that cannot be recorded, stations before reports. For a station NaN is
// refused as well as infinity, because its position and elevation have no absent state.
std::expected<void, ObsError> check_record_numbers(const SurfaceDecode& d) {
  auto refuse = [](const std::string& what, double value) {
    return std::unexpected(obs_error(ObsErrorKind::Input, "the surface record's " + what + " " +
                                                              base::num::display_float(value) +
                                                              "; a surface record cannot hold a value that is not "
                                                              "finite, so it is not written"));
  };
  for (const Station& s : d.stations) {
    const std::pair<const char*, double> numbers[] = {
        {"latitude", s.latitude}, {"longitude", s.longitude}, {"elevation_m", s.elevation_m}};
    for (const auto& [name, value] : numbers) {
      if (!std::isfinite(value)) return refuse("station " + s.station_id + " holds " + name, value);
    }
  }
  for (const CompactSeamReport& r : d.reports) {
    for (std::size_t k = 0; k < kSeamNames.size(); ++k) {
      // NaN marks a variable that was not observed.
      if (std::isinf(r.values[k])) {
        return refuse("report of " + d.report_station_ids[r.station] + " at " + d.valid_time_texts[r.valid] +
                          " holds " + std::string(kSeamNames[k]),
                      r.values[k]);
      }
    }
  }
  return {};
}

// The index i must be below the number of reports. Report and text are looked up by index, without
// building the SeamReport that seam_reports makes.
void write_compact_report(json::Writer& w, const SurfaceDecode& d, std::size_t i) {
  const CompactSeamReport& r = d.reports[i];
  std::array<std::pair<std::string_view, double>, 4> values;
  std::size_t n = 0;
  for (std::size_t k = 0; k < kSeamNames.size(); ++k) {
    // Present values are packed to the front in name order, and n tells how many there are. A
    // report with only temperature and wind speed fills entries 0 and 1, and the span below covers
    // just those two.
    if (!std::isnan(r.values[k])) values[n++] = {kSeamNames[k], r.values[k]};
  }
  write_seam_report(w, d.report_station_ids[r.station], d.valid_time_texts[r.valid], std::span(values.data(), n), {});
}

}  // namespace sk_obs::asos
