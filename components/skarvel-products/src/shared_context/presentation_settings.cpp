/*
 * Supplies the settings and text that dress a rendered product. Some come from environment
 * variables and fall back to a default when the value is absent or unusable, while two values are
 * held for the whole process and guarded by separate locks. The disclosure set through one of
 * these reaches the run-time subtitle, which reads the current value each time it is formatted.
 * Also here are thin SHA-256 wrappers and one fixed colour scale.
 */
#include "skarvel/products/presentation_settings.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "base/num.hpp"
#include "base/hash/sha256.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "env_read.hpp"
#include "skarvel_render/color/color.hpp"

namespace skarvel::products {
namespace {

// The two process-wide values, each behind its own reader-writer lock.
struct SharedState {
  std::shared_mutex override_lock;
  StreamlineOverride override_state = StreamlineOverride::Unset;
  std::shared_mutex disclosure_lock;
  std::optional<std::string> disclosure;
};

// The function-local static is built on first use, and the language makes that construction
// thread-safe.
SharedState& shared_state() {
  static SharedState state;
  return state;
}

std::optional<std::string> title_suffix() {
  auto v = detail::env_value("SKARVEL_TITLE_SUFFIX");
  if (!v) return std::nullopt;
  std::string t = base::utf8::trim(*v);
  // Blank counts as unset, so a title never ends in empty parentheses.
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

float chrome_scale_from_env() {
  auto v = detail::env_value("SKARVEL_CHROME_SCALE");
  if (!v) return 0.9f;
  auto d = base::num::parse_f64(*v);
  // NaN has to be rejected here because std::clamp would pass it through. Other numbers are pulled
  // into range: 0.5 becomes 0.75 and 3 becomes 2.
  if (!d || std::isnan(*d)) return 0.9f;
  const auto f = static_cast<float>(*d);
  return std::clamp(f, 0.75f, 2.0f);
}

std::uint32_t supersample_factor_from_env() {
  auto v = detail::env_value("SKARVEL_SUPERSAMPLE_FACTOR");
  if (!v) return 1;
  auto n = base::num::parse_u32(*v);
  // Unparseable text and zero both mean a factor of 1, so the result is at least 1.
  if (!n || *n == 0) return 1;
  return *n;
}

bool supersample_sharpen_from_env() {
  auto w = detail::env_word("SKARVEL_SUPERSAMPLE_SHARPEN");
  return w && (*w == "1" || *w == "true" || *w == "yes" || *w == "on");
}

std::string title_with_suffix(std::string_view title) { return apply_title_suffix(std::string(title)); }

std::string apply_title_suffix(std::string title) {
  if (auto s = title_suffix()) return title + " (" + *s + ")";
  return title;
}

void set_wind_streamline_override(StreamlineOverride state) {
  SharedState& s = shared_state();
  std::unique_lock lock(s.override_lock);
  s.override_state = state;
}

StreamlineOverride wind_streamline_override() {
  SharedState& s = shared_state();
  std::shared_lock lock(s.override_lock);
  return s.override_state;
}

void set_initial_condition_disclosure(std::optional<std::string> text) {
  // The text is trimmed before the lock is taken, so writers hold it only for the move. Missing or
  // blank text clears the stored value.
  std::optional<std::string> value;
  if (text) {
    std::string t = base::utf8::trim(*text);
    if (!t.empty()) value = std::move(t);
  }
  SharedState& s = shared_state();
  std::unique_lock lock(s.disclosure_lock);
  s.disclosure = std::move(value);
}

std::optional<std::string> current_initial_condition_disclosure() {
  SharedState& s = shared_state();
  std::shared_lock lock(s.disclosure_lock);
  // The copy is made while the lock is still held, so the caller can use it without locking.
  return s.disclosure;
}

std::string format_run_time_labels(ModelId model, std::string_view run_date, std::uint8_t cycle_hour,
                                   std::uint16_t forecast_hour, std::string_view step_label) {
  const auto date = base::time::parse_date(run_date, "%Y%m%d");
  // If the date cannot be parsed or formatted, the raw run date text is shown instead.
  std::string d(run_date);
  if (date) {
    if (auto t = base::time::format(*date, "%m/%d")) d = *t;
  }
  std::string c;
  if (auto disc = current_initial_condition_disclosure()) c = " (" + *disc + ")";
  std::string valid = "unknown";
  // A cycle hour of 24 or more, or an unparseable date, leaves the valid time as "unknown"; the
  // rest of the label is still built.
  if (cycle_hour < 24 && date) {
    base::time::Instant t = *date;
    // Cycle 18 with forecast hour 30 adds 48 hours, or 172800 seconds, so the valid time falls two
    // days after the run date.
    t.unix_s += (static_cast<std::int64_t>(cycle_hour) + forecast_hour) * 3600;
    if (auto s = base::time::format(t, "%m/%d %HZ")) valid = *s;
  }
  std::string m(model_id_text(model));
  for (char& ch : m)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return fmt::format("Init {} {:02}Z{} | {} | Valid {} | {}", d, cycle_hour, c, step_label, valid, m);
}

std::string run_subtitle_for_forecast_hour(ModelId model, std::string_view run_date, std::uint8_t cycle_hour,
                                           std::uint16_t forecast_hour) {
  // Three is a minimum width: 6 gives F006 and 1000 gives F1000.
  return format_run_time_labels(model, run_date, cycle_hour, forecast_hour, fmt::format("F{:03}", forecast_hour));
}

std::string label_with_note(std::string label, const std::optional<std::string>& note) {
  if (!note) return label;
  const std::string t = base::utf8::trim(*note);
  if (t.empty()) return label;
  return label + " (" + t + ")";
}

std::string sha256_hex_of_bytes(std::span<const std::byte> bytes) { return base::sha256::hex(bytes); }

std::expected<base::sha256::FileDigest, base::fs::SysError> file_sha256_hex(const std::filesystem::path& path) {
  return base::sha256::file_digest(path);
}

ColorScale range_color_scale() {
  std::vector<double> levels;
  // The 82 levels run from 0 to 40.5 in steps of 0.5 and bound 81 intervals, which is why 81
  // colours are requested below. Changing one count means changing the other.
  for (int i = 0; i <= 81; ++i) levels.push_back(std::round(i * 0.5 * 1000.0) / 1000.0);
  std::vector<Rgba> colors = render::colormap_from_hex_list(
      {"#0f5575", "#6d8c77", "#f8eea2", "#aa714d", "#5f0000", "#852c40", "#b28f85", "#e7e0da", "#959391"}, 81);
  return ColorScale{std::nullopt, std::move(levels), std::move(colors), ColorExtend::Max};
}

}  // namespace skarvel::products
