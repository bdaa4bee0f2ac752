/*
 * Builds the subtitle and file suffix that tell one forecast hour's images apart. Without an exact
 * time the labels rest on the whole hour; with one, they are worked out from the lead seconds and
 * the valid time, and the hour argument is not used.
 */
#include "brindle_weather/hour_labels.hpp"

#include <fmt/format.h>

#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "hour_label.hpp"
#include "skarvel/products/presentation_settings.hpp"

namespace brindle_weather {

UtcDateTime utc_from_unix(std::int64_t unix_seconds) noexcept {
  // Floor division: times before 1970 fall on the earlier day.
  std::int64_t days = unix_seconds / 86'400;
  // Division truncates toward zero, so -1 gives day 0 and remainder -1; the correction turns that
  // into day -1 at 23:59:59.
  std::int64_t rem = unix_seconds % 86'400;
  if (rem < 0) {
    rem += 86'400;
    days -= 1;
  }
  UtcDateTime out;
  unsigned m = 1, d = 1;
  base::time::civil_from_days(days, out.year, m, d);
  out.month = m;
  out.day = d;
  out.hour = static_cast<std::uint32_t>(rem / 3600);
  out.minute = static_cast<std::uint32_t>((rem % 3600) / 60);
  out.second = static_cast<std::uint32_t>(rem % 60);
  return out;
}

std::expected<StoreHourLabels, BrindleError> store_hour_labels(const BatchRenderSettings& settings, std::uint16_t hour,
                                                               const std::optional<sk_store::SksExactTime>& exact) {
  const std::optional<std::string>& note = settings.subtitle_note();
  StoreHourLabels out;
  // On this path the suffix keeps its default, and so does the subtitle unless there is a note.
  if (!exact) {
    out.forecast_hour = hour;
    if (note) {
      const std::string labels = skarvel::products::format_run_time_labels(
          settings.model, settings.cycle_date, settings.cycle_hour, hour, detail::hour_label(hour));
      out.subtitle = fmt::format("{} | {}", labels, *note);
    }
    return out;
  }
  const std::uint64_t lead = exact->lead_seconds;
  // This bound is tested before the hours are narrowed to 16 bits below.
  if (lead >= kMaxExactLeadSeconds) {
    return std::unexpected(
        BrindleError::plain(fmt::format("exact lead {} seconds exceeds the renderer's forecast-hour range", lead)));
  }
  const std::uint64_t h = lead / 3600;
  const std::uint64_t m = (lead % 3600) / 60;
  const std::uint64_t s = lead % 60;
  out.forecast_hour = static_cast<std::uint16_t>(h);
  const UtcDateTime v = utc_from_unix(exact->valid_unix);
  // A lead of 5430 seconds ends the suffix with "lead_001h30m30s". Seconds are always written
  // here, while the subtitle leaves them out when zero: 5400 reads "+001:30".
  out.file_suffix = fmt::format("valid_{:04}{:02}{:02}_{:02}{:02}{:02}z_lead_{:03}h{:02}m{:02}s", v.year, v.month,
                                v.day, v.hour, v.minute, v.second, h, m, s);
  const std::string& date = settings.cycle_date;
  // Only an eight-character date is cut to month/day; another length is shown whole, which also
  // keeps substr in range.
  const std::string init = date.size() == 8 ? fmt::format("{}/{}", date.substr(4, 2), date.substr(6, 2)) : date;
  const std::string lead_seconds = s != 0 ? fmt::format(":{:02}", s) : std::string();
  const std::string valid_seconds = v.second != 0 ? fmt::format(":{:02}", v.second) : std::string();
  const std::string model = base::utf8::to_upper(skarvel::model_id_text(settings.model));
  const std::string note_part = note ? fmt::format(" | {}", *note) : std::string();
  out.subtitle = fmt::format("Init {} {:02}Z | +{:03}:{:02}{} | Valid {:02}/{:02} {:02}:{:02}{}Z | {}{}", init,
                             settings.cycle_hour, h, m, lead_seconds, v.month, v.day, v.hour, v.minute, valid_seconds,
                             model, note_part);
  return out;
}

}  // namespace brindle_weather
