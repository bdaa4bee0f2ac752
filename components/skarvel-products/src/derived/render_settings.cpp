// Settings and labels shared by the derived panels and the render from
// stored hours: worker count, level ladders, file tags, dataset labels,
// panel titles, file names and the projected crop pad.
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/env.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "par/pool.hpp"
#include "skarvel/products/derived_render.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel/products/projection_choice.hpp"

namespace skarvel::products {
namespace {

// Folds only A to Z, so bytes outside ASCII must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Wraps into (-180, 180]: 190 gives fmod(370, 360) = 10 and so -170. A remainder of zero is lifted
// to 360, which makes -180 come out as 180.
double wrap_lon(double x) {
  double r = std::fmod(x + 180.0, 360.0);
  if (r <= 0.0) r += 360.0;
  return r - 180.0;
}

// The longitude span of a box, as the crop and smoothing rules measure it.
double box_lon_span(const GeoBounds& b) {
  const double raw = std::abs(b.east - b.west);
  // Measured before wrapping, because -180 and 180 both wrap to 180 and a whole-globe box would
  // get a span of zero.
  if (raw >= 359.0) return std::min(raw, 360.0);
  const double w = wrap_lon(b.west);
  double e = wrap_lon(b.east);
  // A box across the antimeridian: west 170 and east -170 become 170 and 190, a span of 20.
  if (e < w) e += 360.0;
  return e - w;
}

}  // namespace

std::size_t derived_render_thread_count_for(std::size_t jobs, std::size_t processors) {
  // One job or none needs no pool, whatever the environment says.
  if (jobs < 2) return 1;
  const auto setting = base::env::first_count({"SKARVEL_DERIVED_RENDER_THREADS", "SKARVEL_RENDER_THREADS"}, {});
  if (processors == 0) return 1;
  // Half the processors, at least one, unless a setting replaces it; never more workers than jobs.
  // 16 processors and 5 jobs give 8, then 5.
  std::size_t count = std::max<std::size_t>(processors / 2, 1);
  if (setting) count = static_cast<std::size_t>(*setting);
  return std::min(count, jobs);
}

std::size_t derived_render_thread_count(std::size_t jobs) {
  return derived_render_thread_count_for(jobs, par::logical_processor_count());
}

std::vector<double> level_ladder(double start, double stop, double step) {
  std::vector<double> out;
  // The ladder stops short of `stop`, and the small margin absorbs rounding in the running sum:
  // ten steps of 0.1 from 0 reach 0.9999999999999999, which is below 1.0 but above the limit, so
  // it is left out.
  const double limit = stop - 1e-9 * step;
  // Written as a negated comparison so that a NaN step also gives an empty ladder.
  if (!(step > 0.0) || !std::isfinite(start) || !std::isfinite(limit)) return out;
  // The cap ends the loop when the step is too small to change `v`.
  for (double v = start; v < limit && out.size() < 1'000'000; v += step) out.push_back(v);
  return out;
}

// " My Tag (v2) " becomes "_my_tag_v2_", is stripped to "my_tag_v2" and returned as "_my_tag_v2".
// The leading underscore separates it from the slug, since the file name puts nothing between
// them.
std::string file_tag_slug(const std::optional<std::string>& text) {
  if (!text) return "";
  std::string t;
  for (char32_t c : base::utf8::decode(*text)) {
    if (base::utf8::is_unicode_space(c)) {
      t += '_';
    } else if (c >= 'A' && c <= 'Z') {
      t += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      t += static_cast<char>(c);
    }
  }
  const auto strip = [](char ch) { return ch == '_' || ch == '-' || ch == '.'; };
  std::size_t s = 0, e = t.size();
  while (s < e && strip(t[s])) ++s;
  while (e > s && strip(t[e - 1])) --e;
  if (s == e) return "";
  return "_" + t.substr(s, e - s);
}

std::optional<std::string> source_dataset_id(std::string_view text) {
  const std::size_t cut = text.find_first_of("_-");
  // With no separator `cut` is npos and the head is the whole text. "d612005_x" gives "d612005"; a
  // lone "d" is refused.
  const std::string_view head = text.substr(0, cut);
  if (head.size() < 2 || head[0] != 'd') return std::nullopt;
  for (char c : head.substr(1))
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(head);
}

std::string derived_panel_title(std::string_view title, const DerivedStoreRenderRequest& r) {
  if (r.title_label.automatic) {
    if (r.model != ModelId::WrfGdex) return title_with_suffix(title);
    // One local source name among the two is enough to leave the dataset label out.
    const bool local = (r.source_name_a && ascii_iequal(*r.source_name_a, "local_wrf_netcdf")) ||
                       (r.source_name_b && ascii_iequal(*r.source_name_b, "local_wrf_netcdf"));
    if (local) return title_with_suffix(title);
    std::optional<std::string> label;
    if (r.source_name_a) label = source_dataset_id(*r.source_name_a);
    // The second source is asked only when the first yields no id.
    if (!label && r.source_name_b) label = source_dataset_id(*r.source_name_b);
    return apply_title_suffix(fmt::format("{} ({})", title, label.value_or("d612005")));
  }
  if (r.title_label.label) {
    // A label that is blank after trimming counts as no label, so no empty brackets appear.
    const std::string trimmed = base::utf8::trim(*r.title_label.label);
    if (!trimmed.empty()) return apply_title_suffix(fmt::format("{} ({})", title, trimmed));
  }
  return apply_title_suffix(std::string(title));
}

std::string derived_file_name(const DerivedStoreRenderRequest& r, std::uint8_t cycle_hour, std::string_view slug) {
  std::string model(model_id_text(r.model));
  for (char& ch : model)
    if (ch == '-') ch = '_';
  // The cycle hour is not padded while the forecast hour has three digits: hour 6 and forecast 12
  // give "6z_f012".
  return fmt::format("skarvel_{}_{}_{}z_f{:03}_{}_{}{}.png", model, r.cycle_date, cycle_hour, r.forecast_hour,
                     r.domain_slug, slug, file_tag_slug(r.file_tag));
}

std::size_t store_render_crop_pad(const GeoBounds& b) {
  if (auto n = base::env::first_count({"SKARVEL_STORE_RENDER_PROJECTED_CROP_PAD_CELLS"}, {}))
    return static_cast<std::size_t>(std::min<std::uint64_t>(*n, 1u << 30));
  const double w = wrap_lon(b.west), e = wrap_lon(b.east);
  // West -125, east -110, south 31 and north 49 meet each condition and get 192 cells; the same
  // box with its west edge at -100 gets 2.
  const bool western = w <= e && w >= -130.0 && w <= -115.0 && e >= -123.0 && e <= -104.0 && b.south >= 25.0 &&
                       b.north <= 55.0 && std::abs(b.north - b.south) >= 4.0 && box_lon_span(b) <= 28.0;
  return western ? 192 : 2;
}

}  // namespace skarvel::products
