// render-georef.json: how the pixels of every rendered panel of one run map
// to its projection and to geography; and the WRF inputs' nest and grid
// spacing that label a run.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "base/fs.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "brindle_weather/batch_render.hpp"
#include "json/writer.hpp"
#include "morvent/file.hpp"

namespace brindle_weather {

namespace georef_detail {

// Written for a record that has neither a georeference nor a reason of its own, so that each entry
// under "without_georeference" carries some text.
constexpr std::string_view kNoRecordReason =
    "the render lane threaded neither a georeference nor an absence reason through its rendered-product record";

// The path below the output directory with forward slashes; a path outside
// it is kept whole.
std::string panel_key(const std::filesystem::path& out_dir, const std::filesystem::path& path) {
  // Compares whole path components, not characters: "/out/run1" is no prefix of
  // "/out/run10/a.png". With "/out" as the output directory, "/out/f006/a.png" gives the key
  // "f006/a.png".
  auto o = out_dir.begin();
  auto p = path.begin();
  while (o != out_dir.end() && p != path.end() && *o == *p) {
    ++o;
    ++p;
  }
  // A trailing empty component of "dir/" matches nothing.
  if (o != out_dir.end() && o->empty()) ++o;
  std::filesystem::path rel;
  // Reaching the end of out_dir means that all its components matched, and p then stands at the
  // first component below it. A mismatch leaves o short of the end, even if some leading
  // components agreed.
  if (o == out_dir.end()) {
    for (; p != path.end(); ++p) rel /= *p;
  } else {
    rel = path;
  }
  std::string key = base::utf8::lossy(rel.native());
  for (char& c : key)
    if (c == '\\') c = '/';
  return key;
}

// The meaning of each entry in params depends on kind, so an index must not be carried over from
// one case to another: params[0] is a central meridian for kind 1 but a standard parallel for
// kinds 2 and 3.
void write_projection(json::Writer& w, const skarvel::render::ResolvedProjection& p) {
  w.begin_object();
  const auto num = [&](std::string_view k, double v) {
    w.key(k);
    w.f64(v);
  };
  switch (p.kind) {
    case 1:
      w.key("kind");
      w.string("robinson");
      num("central_meridian_deg", p.params[0]);
      break;
    // Both conic projections keep their four parameters in the same order; only the name of the
    // kind and the key of the last latitude differ.
    case 2:
    case 3:
      w.key("kind");
      w.string(p.kind == 2 ? "albers_equal_area" : "lambert_conformal");
      num("standard_parallel_1_deg", p.params[0]);
      num("standard_parallel_2_deg", p.params[1]);
      num("central_meridian_deg", p.params[2]);
      num(p.kind == 2 ? "latitude_of_origin_deg" : "reference_latitude_deg", p.params[3]);
      break;
    case 4:
      w.key("kind");
      w.string("polar_stereographic");
      num("true_latitude_deg", p.params[0]);
      num("central_meridian_deg", p.params[1]);
      w.key("south_pole_on_projection_plane");
      w.boolean(p.flag != 0);
      break;
    case 5:
      w.key("kind");
      w.string("mercator");
      num("latitude_of_true_scale_deg", p.params[0]);
      num("central_meridian_deg", p.params[1]);
      break;
    // Any kind outside 1 to 5 ends here and is written as geographic, so a new kind needs a case
    // of its own to keep its parameters.
    default:
      w.key("kind");
      w.string("geographic");
      num("central_meridian_deg", p.params[0]);
      break;
  }
  w.end_object();
}

void write_panel(json::Writer& w, const skarvel::render::PanelGeoreference& g) {
  w.begin_object();
  w.key("schema");
  w.string(g.schema);
  w.key("image_width_px");
  w.u64(g.image_width_px);
  w.key("image_height_px");
  w.u64(g.image_height_px);
  w.key("plot_rect_px");
  w.begin_object();
  w.key("x");
  w.u64(g.plot_rect_px.x);
  w.key("y");
  w.u64(g.plot_rect_px.y);
  w.key("width");
  w.u64(g.plot_rect_px.width);
  w.key("height");
  w.u64(g.plot_rect_px.height);
  w.end_object();
  w.key("projection");
  write_projection(w, g.projection);
  w.key("extent");
  w.begin_object();
  // These names follow the order of g.extent, both x limits before both y limits; changing one
  // without the other would mislabel the values.
  const char* names[4] = {"x_min", "x_max", "y_min", "y_max"};
  for (int i = 0; i < 4; ++i) {
    w.key(names[i]);
    w.f64(g.extent[static_cast<std::size_t>(i)]);
  }
  w.end_object();
  // An array without names, so its order is part of the format: west, east, south, north.
  w.key("geographic_bounds");
  w.begin_array();
  w.f64(g.geographic_bounds.west);
  w.f64(g.geographic_bounds.east);
  w.f64(g.geographic_bounds.south);
  w.f64(g.geographic_bounds.north);
  w.end_array();
  w.end_object();
}

}  // namespace georef_detail

// Splits the records into panels with a georeference and paths without one. Panels are sorted by
// key, and a later record with the same key replaces the earlier one; the other list keeps record
// order and repeats. Three records, two of them georeferenced under one path, therefore give
// panels=1 and without=1. Either count pointer may be null.
std::string render_georeference_json(const std::filesystem::path& out_dir, const std::vector<RenderedProduct>& records,
                                     std::string_view generated_utc, std::uint64_t* panels_count,
                                     std::uint64_t* without_count) {
  // Holds pointers into records, not copies, which is enough because the text is finished before
  // this function returns.
  std::map<std::string, const skarvel::render::PanelGeoreference*> panels;
  std::vector<std::pair<std::string, std::string>> without;
  for (const auto& r : records) {
    std::string key = georef_detail::panel_key(out_dir, r.path);
    if (r.georeference) {
      panels[std::move(key)] = &*r.georeference;
    } else {
      without.emplace_back(std::move(key), r.absence_reason.value_or(std::string(georef_detail::kNoRecordReason)));
    }
  }
  json::Writer w(json::Layout::Pretty, json::FloatForm::JsonPlus);
  w.begin_object();
  w.key("schema");
  w.string("skarvel.render-georef/v1");
  w.key("generated_utc");
  w.string(generated_utc);
  w.key("panels");
  w.begin_object();
  for (const auto& [key, g] : panels) {
    w.key(key);
    georef_detail::write_panel(w, *g);
  }
  w.end_object();
  w.key("without_georeference");
  w.begin_array();
  for (const auto& [key, reason] : without) {
    w.begin_object();
    w.key("path");
    w.string(key);
    w.key("reason");
    w.string(reason);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  if (panels_count) *panels_count = panels.size();
  if (without_count) *without_count = without.size();
  return w.take(false);
}

std::expected<void, std::string> write_render_georeference(const std::filesystem::path& out_dir,
                                                           const std::vector<RenderedProduct>& records) {
  // The fraction of a second is set to zero before formatting; if the time cannot be formatted,
  // the epoch is written instead and the file is still produced.
  const std::string generated = base::time::format_z(base::time::Instant{base::time::now().unix_s, 0})
                                    .value_or(std::string("1970-01-01T00:00:00Z"));
  std::uint64_t panels = 0;
  std::uint64_t without = 0;
  const std::string text = render_georeference_json(out_dir, records, generated, &panels, &without);
  const std::filesystem::path target = out_dir / "render-georef.json";
  if (auto ok = base::fs::atomic_write_text(target, text, base::fs::Parents::Create); !ok) {
    return std::unexpected(fmt::format("write {}: {}", base::fs::display_path(target), ok.error().located()));
  }
  // Printed only once the file has been written, and flushed at once so that whatever reads
  // standard output need not wait for the buffer to fill. A run may print "GEOREF
  // out/render-georef.json panels=12 without=1".
  const std::string line =
      fmt::format("GEOREF {} panels={} without={}\n", base::fs::display_path(target), panels, without);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return {};
}

// ---------------------------------------------------------------- domain identity

namespace {

// The nest label that a wrfout file name carries ("wrfout_d02_..." gives d02).
std::optional<std::string> nest_from_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (!base::utf8::is_valid(name) || name.size() < 8 || name.rfind("wrfout_d", 0) != 0) return std::nullopt;
  // The prefix takes indices 0 to 7, so two more characters must exist before name[8] and name[9]
  // are read. Whatever follows those two digits is not checked.
  if (name.size() < 10) return std::nullopt;
  const char a = name[8];
  const char b = name[9];
  if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
  return std::string{'d', a, b};
}

// Prefers what the file says about itself and falls back to its name for the nest label. The
// spacing has no such fallback and stays empty when the file cannot be opened.
DomainSpacing file_identity(const std::filesystem::path& path) {
  DomainSpacing id;
  auto file = morvent::WrfFile::open(path);
  if (!file || !*file) {
    id.domain = nest_from_name(path);
    return id;
  }
  const auto grid = morvent::global_attr_i32(**file, "GRID_ID");
  // The range keeps the label at two digits: GRID_ID 2 gives "d02", the same form that
  // nest_from_name returns, so labels from both origins can be compared.
  if (grid && *grid >= 1 && *grid <= 99) {
    id.domain = fmt::format("d{:02}", *grid);
  } else {
    id.domain = nest_from_name(path);
  }
  const auto dx = morvent::global_attr_f64(**file, "DX");
  // A spacing that is infinite, not a number, zero or negative counts as absent.
  if (dx && std::isfinite(*dx) && *dx > 0.0) id.spacing_m = *dx;
  return id;
}

}  // namespace

// All or nothing: the label and spacing are returned only if every file agrees on both, and one
// disagreement empties both. Files d02 at 3000 m and d02 without a spacing give an empty result,
// although their labels match.
DomainSpacing common_domain_spacing(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return {};
  const DomainSpacing first = file_identity(paths.front());
  for (std::size_t i = 1; i < paths.size(); ++i) {
    const DomainSpacing other = file_identity(paths[i]);
    if (other.domain != first.domain) return {};
    // Two absent spacings agree, one absent and one present do not, and two present ones must be
    // exactly equal, with no tolerance.
    const bool same_spacing = (!other.spacing_m && !first.spacing_m) ||
                              (other.spacing_m && first.spacing_m && *other.spacing_m == *first.spacing_m);
    if (!same_spacing) return {};
  }
  return first;
}

}  // namespace brindle_weather
