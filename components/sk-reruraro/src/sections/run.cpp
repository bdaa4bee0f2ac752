// The section run: time records of the inputs, the chosen frames, and per
// frame and line the sample points, their grid weights, heights, terrain and
// temperature, then every product drawn and recorded.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "morvent/compute_opts.hpp"
#include "morvent/error.hpp"
#include "morvent/variables.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "sk_reruraro/sections/products.hpp"
#include "sk_reruraro/shared/record_text.hpp"
#include "base/fs.hpp"
#include "base/program/ending_signals.hpp"
#include "base/result.hpp"

namespace sk_reruraro {

namespace xs = skarvel::section;

namespace {

// Bilinear terrain at every inside point; NaN elsewhere.
std::vector<double> terrain_profile_of(const std::vector<PointWeights>& weights, const std::vector<double>& ter) {
  // Starting from NaN means a point outside the grid, or one with an unusable corner, stays marked
  // as missing; the drawing code later replaces it with 0.
  std::vector<double> out(weights.size(), std::nan(""));
  for (std::size_t p = 0; p < weights.size(); ++p) {
    if (!weights[p].inside) continue;
    double sum = 0.0;
    bool ok = true;
    for (const auto& [cell, w] : weights[p].corners) {
      // A corner index beyond the terrain field gives up the whole point, since a partial sum
      // would be too low. With four weights of 0.25 on 100, 200, 300 and 400 m, the result is 250
      // m.
      if (cell >= ter.size()) {
        ok = false;
        break;
      }
      sum += w * ter[cell];
    }
    if (ok) out[p] = sum;
  }
  return out;
}

// Steps 3 to 6 of one item: grid placement, heights, terrain, temperature.
std::expected<void, std::string> fill_grid(SectionGrid& grid, FieldCache& cache, const morvent::WrfFile& file,
                                           std::uint64_t t) {
  // The order matters: interpolate_to_ladder receives the grid, so stride, weights and heights are
  // filled in before it is called.
  const morvent::ComputeOpts opts{};
  auto lat = morvent::getvar(file, "XLAT", t, opts);
  if (!lat) return std::unexpected(fmt::format("read XLAT: {}", lat.error().message()));
  auto lon = morvent::getvar(file, "XLONG", t, opts);
  if (!lon) return std::unexpected(fmt::format("read XLONG: {}", lon.error().message()));
  const std::uint64_t nx = file.nx, ny = file.ny;
  // Both coordinate fields must cover the grid exactly before they are handed to the locator
  // together with nx and ny.
  if (lat->data.size() != nx * ny || lon->data.size() != nx * ny) {
    return std::unexpected(
        fmt::format("XLAT/XLONG hold {}/{} values for a {}x{} grid", lat->data.size(), lon->data.size(), ny, nx));
  }
  grid.stride = nx * ny;
  grid.weights.clear();
  std::size_t inside = 0;
  SectionLocator locator(lat->data, lon->data, nx, ny);
  // One weight entry is added per sample, inside or not, so that weights and samples share their
  // index.
  for (const auto& s : grid.samples) {
    grid.weights.push_back(locator.locate(s.lat, s.lon));
    if (grid.weights.back().inside) ++inside;
  }
  // A line may leave the grid in part, but fewer than two inside points cannot form a section.
  if (inside < 2) {
    return std::unexpected(
        fmt::format("the section line lies outside the grid ({} of {} points inside)", inside, grid.samples.size()));
  }
  TESSOR_ASSIGN_OR_RETURN(auto height, read_section_field(file, "height", t));
  grid.height = std::move(height);
  auto ter = morvent::getvar(file, "ter", t, opts);
  if (!ter) return std::unexpected(fmt::format("read ter: {}", ter.error().message()));
  grid.terrain_m = terrain_profile_of(grid.weights, ter->data);
  TESSOR_ASSIGN_OR_RETURN(auto tk, read_section_field(file, "tk", t));
  grid.temperature_c = interpolate_to_ladder(grid, tk);
  // Converts kelvin to Celsius in place, so 288.15 becomes 15. Only the interpolated copy changes.
  for (float& v : grid.temperature_c) v = static_cast<float>(static_cast<double>(v) - 273.15);
  // The full field stays in kelvin and goes into the cache for the products. The move comes last
  // because the interpolation still reads tk.
  cache["tk"] = std::move(tk);
  return {};
}

}  // namespace

// Successes go to stdout and failures to stderr, one line each. fwrite takes the text by length,
// so a percent sign in a path or message is not read as a format. The flush makes each result
// visible while the run continues.
void print_section_outcome(const std::string& name, const std::expected<std::filesystem::path, std::string>& outcome) {
  const std::string line =
      outcome ? fmt::format("RENDERED {} {}", record_text(name), record_text(base::fs::display_path(*outcome)))
              : fmt::format("FAILED {} {}", record_text(name), record_text(outcome.error()));
  std::FILE* stream = outcome ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// Returns the numbers of rendered and failed products. Unreadable inputs, bad times, invalid paths
// and an unusable output directory end the run with an error, while a failed grid or product is
// only counted and the rest goes on.
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> render_section_products(
    const std::vector<SectionProduct>& products, const SectionRunContext& context) {
  // Time records, in input order, then by time.
  std::vector<TimeRecord> records;
  std::optional<std::int64_t> init;
  for (const auto& path : context.inputs) {
    auto file = morvent::WrfFile::open(path);
    if (!file) return std::unexpected(fmt::format("{}: {}", path.string(), file.error().message()));
    auto times = morvent::times(**file);
    if (!times) {
      return std::unexpected(fmt::format("{}: Times: {}", path.string(), times.error().message()));
    }
    for (std::size_t k = 0; k < times->size(); ++k) {
      auto t = parse_utc_timestamp((*times)[k]);
      if (!t) return std::unexpected(fmt::format("{}: unreadable timestamp {}", path.string(), (*times)[k]));
      records.push_back(TimeRecord{path, k, *t});
    }
    for (const char* attr : {"START_DATE", "SIMULATION_START_DATE"}) {
      // Leaves only the attribute loop; the times of the remaining files are still read. The first
      // attribute that parses, in input order, sets the start time for all frames.
      if (init) break;
      if (auto text = morvent::global_attr_str(**file, attr); text) init = parse_utc_timestamp(*text);
    }
  }
  if (records.empty()) return std::unexpected("no time records in the wrfout inputs");
  // Equal times keep their input order. The sort must come before the fallback below, which takes
  // the earliest valid time as the start.
  std::stable_sort(records.begin(), records.end(),
                   [](const TimeRecord& a, const TimeRecord& b) { return a.valid_time < b.valid_time; });
  if (!init) init = records.front().valid_time;
  std::vector<TimeRecord> chosen = records;
  if (context.frames) {
    // The frame number counts from 0 in the order of valid time across all inputs, so with 5
    // records the accepted values are 0 to 4.
    if (*context.frames >= records.size()) {
      return std::unexpected(
          fmt::format("--frames {} out of range; the inputs hold {} frame(s)", *context.frames, records.size()));
    }
    chosen = {records[*context.frames]};
  }
  // Two drawn records of one valid time would write one set of files, the
  // later over the earlier.
  for (std::size_t i = 1; i < chosen.size(); ++i) {
    const TimeRecord& a = chosen[i - 1];
    const TimeRecord& b = chosen[i];
    if (a.valid_time != b.valid_time) continue;
    return std::unexpected(duplicate_valid_time_text(format_valid_unix(a.valid_time), display_path(a.path),
                                                     a.time_index, display_path(b.path), b.time_index));
  }
  std::error_code ec;
  std::filesystem::create_directories(context.out_dir, ec);
  if (ec)
    return std::unexpected(fmt::format("create {}: {}", context.out_dir.string(), base::fs::os_error_text(ec.value())));

  const std::vector<double> ladder = height_ladder(context.top_km);
  std::uint64_t rendered = 0, failed = 0;
  for (const TimeRecord& rec : chosen) {
    auto file = morvent::WrfFile::open(rec.path);
    if (!file) return std::unexpected(fmt::format("{}: {}", rec.path.string(), file.error().message()));
    SectionFrame frame;
    frame.context = &context;
    frame.labels = frame_labels(*init, rec.valid_time);
    frame.items.push_back(SectionItem{context.line.label, context.line.start, context.line.end, ""});
    // Set anew for each frame, so the across line follows that frame's own maximum.
    frame.across_km = context.across_km;
    // The size is read again on every pass because drawing a product may append the across item,
    // which is then handled in the same frame.
    for (std::size_t index = 0; index < frame.items.size(); ++index) {
      // Copied, since that append can reallocate the vector while item.suffix is still needed for
      // later products.
      const SectionItem item = frame.items[index];
      auto start = xs::new_geo_point(item.start.lat, item.start.lon);
      if (!start) return std::unexpected(fmt::format("section path: {}", start.error().message()));
      auto end = xs::new_geo_point(item.end.lat, item.end.lon);
      if (!end) return std::unexpected(fmt::format("section path: {}", end.error().message()));
      auto path = xs::new_section_path({*start, *end});
      if (!path) return std::unexpected(fmt::format("section path: {}", path.error().message()));
      // Half a grid cell in kilometres. With dx 3000 the spacing is 1.5 km, and a 300 km line gets
      // 300 / 1.5 + 1 = 201 points. A dx that is not positive and finite leaves the count at 40.
      const double spacing = (*file)->dx / 1000.0 * 0.5;
      std::uint64_t count = 40;
      if (std::isfinite(spacing) && spacing > 0.0) {
        const double d = section_length_km(item.start, item.end);
        const double c = std::ceil(d / spacing) + 1.0;
        // The clamp comes before the cast because converting a non-finite or too large double to
        // an integer is undefined. A 30 km line at 1.5 km would have 21 points and is raised to
        // 40.
        count = static_cast<std::uint64_t>(std::clamp(std::isfinite(c) ? c : 4000.0, 40.0, 4000.0));
      }
      auto sampling = xs::sample_path_evenly(*path, count);
      if (!sampling) return std::unexpected(fmt::format("section sampling: {}", sampling.error().message()));
      SectionGrid grid;
      grid.samples = std::move(sampling->points);
      grid.ladder = ladder;
      // Grid and cache belong to one item at one time. The products of the item share them, and
      // nothing is carried over to another frame.
      FieldCache cache;
      if (auto ok = fill_grid(grid, cache, **file, rec.time_index); !ok) {
        // Without a grid no product can be drawn, so each one is reported and counted as failed.
        // If this happens on the main line, no across line is placed for the frame.
        for (const auto& p : products) {
          print_section_outcome(section_product_name(p) + item.suffix,
                                std::unexpected(fmt::format("{}: {}", rec.path.string(), ok.error())));
          ++failed;
        }
        continue;
      }
      // Builds the profile once ahead of the products, so distances or heights it refuses end the
      // run here instead of failing each product in turn.
      std::vector<double> dist, hts;
      for (std::size_t p = 0; p < grid.samples.size(); ++p) {
        dist.push_back(grid.samples[p].distance_km);
        hts.push_back(std::isfinite(grid.terrain_m[p]) ? grid.terrain_m[p] : 0.0);
      }
      if (auto t = xs::new_terrain_profile(std::move(dist), std::move(hts)); !t)
        return std::unexpected(fmt::format("terrain profile: {}", t.error().message()));
      for (const auto& p : products) {
        // A signal that asked the program to end: the sections drawn so far
        // are reported, no more are drawn.
        if (base::signal_end_requested().load()) return std::pair{rendered, failed};
        // The suffix is empty for the main line and "_across" for the added one. The same name
        // serves the outcome line and the file name.
        const std::string record = section_product_name(p) + item.suffix;
        auto out = render_section_product(p, grid, cache, **file, rec.time_index, frame, index, record);
        print_section_outcome(record, out);
        if (out)
          ++rendered;
        else
          ++failed;
      }
    }
  }
  return std::pair{rendered, failed};
}

}  // namespace sk_reruraro
