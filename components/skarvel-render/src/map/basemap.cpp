/*
 * Loads map lines and fills from shapefiles found on disk and turns them into coloured layers.
 * basemap_line_layers and basemap_fill_layers are the cached entry points: each runs a builder
 * once per detail and plain setting and keeps the result for the rest of the run. The builders
 * find data folders through find_asset_dir, which walks the ordered list from asset_candidates,
 * then read files through load_line_shapes or load_polygon_shapes. A missing folder or unreadable
 * file leads to a fallback or to fewer layers rather than an error, and basemap_missing_notice
 * supplies a text for the case where no folder is found.
 */
#include "skarvel_render/map/basemap.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "base/fs.hpp"
#include "base/install_dirs.hpp"
#include "base/result.hpp"
#include "par/pool.hpp"

namespace skarvel::render {
namespace {

namespace fs = std::filesystem;

// Paths compare component by component; a trailing separator does not make
// two paths differ.
fs::path comparable(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // "a/b/" has an empty last component, and its parent path is "a/b". The has_relative_path test
  // leaves a bare root as it is. Nothing is read from disk, so a link and its target count as
  // different paths.
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

// Keeps the first of equal paths at its place, because find_asset_dir takes the earliest hit.
// comparable serves just the comparison; the path is stored as given.
void push_unique_path(std::vector<fs::path>& list, fs::path p) {
  const fs::path key = comparable(p);
  for (const auto& q : list) {
    if (comparable(q) == key) return;
  }
  list.push_back(std::move(p));
}

// Raw bytes of a variable: the path need not be valid text.
std::optional<fs::path> raw_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return fs::path(v);
}

// Where cartopy keeps its Natural Earth shapefiles, when HOME is set.
std::optional<fs::path> cartopy_candidate() {
  auto home = raw_env("HOME");
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / "cartopy" / "shapefiles" / "natural_earth";
}

// The order is the priority: environment variables, then the installed data folder, then folders
// around the program, then those around the working directory. SKARVEL_BASEMAP_DIR is taken as the
// basemap folder itself, while SKARVEL_ASSETS_DIR is its parent.
std::vector<fs::path> asset_candidates() {
  std::vector<fs::path> out;
  if (auto d = raw_env("SKARVEL_BASEMAP_DIR")) push_unique_path(out, *d);
  if (auto d = raw_env("SKARVEL_ASSETS_DIR")) push_unique_path(out, *d / "basemap");
  // An installed program: PREFIX/bin/NAME reads PREFIX/share/tessor/basemap.
  if (auto d = base::install::data_dir()) push_unique_path(out, *d / "basemap");
  std::error_code ec;
  if (const auto exe = base::install::executable_path()) {
    fs::path f = exe->parent_path();
    for (int i = 0; i < 8; ++i) {
      push_unique_path(out, f / "assets" / "basemap");
      push_unique_path(out, f / "Resources" / "assets" / "basemap");
      // The parent path of a root is the root itself, so has_parent_path alone would not end the
      // climb there.
      if (!f.has_parent_path() || f.parent_path() == f) break;
      f = f.parent_path();
    }
  }
  const fs::path cwd = fs::current_path(ec);
  // A working directory that cannot be determined, for instance one that was deleted, skips this
  // group instead of throwing.
  if (!ec) {
    fs::path f = cwd;
    for (int i = 0; i < 6; ++i) {
      push_unique_path(out, f / "assets" / "basemap");
      push_unique_path(out, f / "basemap");
      if (!f.has_parent_path() || f.parent_path() == f) break;
      f = f.parent_path();
    }
  }
  return out;
}

// An entry exists when its metadata can be read (links followed).
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

constexpr Rgba kOcean{224, 234, 242, 255};
constexpr Rgba kLand{238, 237, 230, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kPlainLake{240, 244, 248, 255};

// In plain style ocean and land are both white and lakes alone keep a tint; otherwise lakes take
// the ocean colour.
Rgba fill_color(BasemapFillKind kind, bool plain) {
  switch (kind) {
    case BasemapFillKind::ocean:
      return plain ? kWhite : kOcean;
    case BasemapFillKind::land:
      return plain ? kWhite : kLand;
    case BasemapFillKind::lake:
      return plain ? kPlainLake : kOcean;
  }
  return kOcean;
}

Rgba coast_color(bool plain) { return plain ? Rgba{24, 30, 40, 255} : Rgba{32, 40, 50, 255}; }

// A loader's error ends in an empty list, silently.
std::vector<LonLatLine> lines_or_empty(const fs::path& p) {
  auto r = load_line_shapes(p);
  return r ? std::move(*r) : std::vector<LonLatLine>{};
}

std::vector<LonLatPolygon> polygons_or_empty(const fs::path& p) {
  auto r = load_polygon_shapes(p);
  return r ? std::move(*r) : std::vector<LonLatPolygon>{};
}

std::string ne(std::string_view res, std::string_view suffix) { return "ne_" + std::string(res) + std::string(suffix); }

struct DataFolder {
  fs::path dir;
  std::string_view res;
};

std::optional<DataFolder> folder(std::string_view name, std::string_view res) {
  if (auto d = find_asset_dir(name)) return DataFolder{*d, res};
  return std::nullopt;
}

// Falls back to the other resolution, so the result is empty only when neither folder is found.
// The files inside are not looked at, so a folder found here may still yield no lines.
std::optional<DataFolder> prefer(bool coarse_first) {
  const auto a = coarse_first ? folder("natural_earth_110m", "110m") : folder("natural_earth_10m", "10m");
  if (a) return a;
  return coarse_first ? folder("natural_earth_10m", "10m") : folder("natural_earth_110m", "110m");
}

const std::vector<LonLatLine>& load_county_lines() {
  // Read on first use and kept, an empty result included, so files added later in the run are not
  // noticed. Threads that arrive during the first read wait for it, as the language requires for
  // function statics.
  static const std::vector<LonLatLine> lines = [] {
    auto d = find_asset_dir("us_counties_5m");
    return d ? lines_or_empty(*d / "cb_2023_us_county_5m.shp") : std::vector<LonLatLine>{};
  }();
  return lines;
}

const std::vector<LonLatLine>& load_cartopy_lines() {
  // Coast, country borders and states are merged into one list, which build_line_layers_full puts
  // out as a single coast layer with one colour.
  static const std::vector<LonLatLine> lines = [] {
    std::vector<LonLatLine> out;
    auto d = cartopy_natural_earth_dir();
    if (!d) return out;
    for (const fs::path& p :
         {*d / "physical" / "ne_10m_coastline.shp", *d / "cultural" / "ne_10m_admin_0_boundary_lines_land.shp",
          *d / "cultural" / "ne_50m_admin_1_states_provinces_lines.shp"}) {
      auto more = lines_or_empty(p);
      out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return out;
  }();
  return lines;
}

void push_line(std::vector<BasemapLineLayer>& out, std::vector<LonLatLine> lines, Rgba color, std::uint32_t width,
               BasemapLineKind kind) {
  // Empty lists add no layer, so build_line_layers_full can tell from an empty out that no file
  // gave lines.
  if (lines.empty()) return;
  out.push_back(BasemapLineLayer{std::move(lines), color, width, kind});
}

struct LineFiles {
  std::vector<LonLatLine> coast, lakes, countries, states, counties;
};

// The folder's line files, read side by side, each into its own list.
LineFiles read_line_files(const DataFolder& d, bool with_states, bool with_counties) {
  LineFiles f;
  // Each index fills a different member of f, so the tasks need no lock. f and d are captured by
  // reference, which relies on fan_out finishing its work before it returns.
  par::fan_out(5, 5, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      switch (k) {
        case 0:
          f.coast = lines_or_empty(d.dir / ne(d.res, "_coastline.shp"));
          break;
        case 1:
          f.lakes = lines_or_empty(d.dir / ne(d.res, "_lakes.shp"));
          break;
        case 2:
          f.countries = lines_or_empty(d.dir / ne(d.res, "_admin_0_boundary_lines_land.shp"));
          break;
        case 3:
          if (with_states) f.states = lines_or_empty(d.dir / ne(d.res, "_admin_1_states_provinces_lines.shp"));
          break;
        default:
          // Copies the cached list, since the caller moves lines out of f and the cache must stay
          // whole.
          if (with_counties) f.counties = load_county_lines();
          break;
      }
    }
  });
  return f;
}

std::vector<BasemapLineLayer> strip_kinds(std::vector<BasemapLineLayer> layers, bool set_width_one) {
  std::vector<BasemapLineLayer> out;
  for (auto& l : layers) {
    if (l.kind == BasemapLineKind::state || l.kind == BasemapLineKind::county) continue;
    if (set_width_one) l.width = 1;
    out.push_back(std::move(l));
  }
  return out;
}

struct FillFiles {
  std::vector<LonLatPolygon> ocean, land, lakes;
};

std::vector<BasemapFillLayer> ocean_land_lake(FillFiles f, bool plain) {
  std::vector<BasemapFillLayer> out;
  if (!f.ocean.empty())
    out.push_back({std::move(f.ocean), fill_color(BasemapFillKind::ocean, plain), BasemapFillKind::ocean});
  if (!f.land.empty())
    out.push_back({std::move(f.land), fill_color(BasemapFillKind::land, plain), BasemapFillKind::land});
  if (!f.lakes.empty())
    out.push_back({std::move(f.lakes), fill_color(BasemapFillKind::lake, plain), BasemapFillKind::lake});
  return out;
}

// Countries of the 110m set stand in for land. nullopt covers both a missing folder and a file
// that gave no polygons, so the caller can go on to its next source.
std::optional<std::vector<BasemapFillLayer>> countries_as_land(bool plain) {
  auto d = find_asset_dir("natural_earth_110m");
  if (!d) return std::nullopt;
  auto polys = polygons_or_empty(*d / "ne_110m_admin_0_countries.shp");
  if (polys.empty()) return std::nullopt;
  return std::vector<BasemapFillLayer>{
      {std::move(polys), fill_color(BasemapFillKind::land, plain), BasemapFillKind::land}};
}

}  // namespace

std::optional<fs::path> find_asset_dir(std::string_view name) {
  // The list is built anew on each call, with the environment read again. Names are searched one
  // at a time, so natural_earth_10m and natural_earth_110m may come from different roots.
  for (const auto& k : asset_candidates()) {
    fs::path p = k / fs::path(std::string(name));
    if (entry_exists(p)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> cartopy_natural_earth_dir() {
  auto p = cartopy_candidate();
  if (p && entry_exists(*p)) return p;
  return std::nullopt;
}

std::optional<std::string> basemap_missing_notice() {
  // One folder of the three is enough for silence, whether or not its files load.
  if (find_asset_dir("natural_earth_10m") || find_asset_dir("natural_earth_110m") || cartopy_natural_earth_dir()) {
    return std::nullopt;
  }
  std::string looked;
  for (const fs::path& d : asset_candidates()) {
    if (!looked.empty()) looked += ", ";
    looked += base::fs::display_path(d);
  }
  std::string text =
      "basemap linework not found, so maps are drawn without coastlines and borders: looked for "
      "natural_earth_10m and natural_earth_110m in " +
      looked;
  if (auto cartopy = cartopy_candidate()) text += " and for cartopy's " + base::fs::display_path(*cartopy);
  return text + "; set SKARVEL_BASEMAP_DIR to the folder that holds them";
}

namespace {

// Points of one record past which its lines are copied out on several
// threads, and the most threads for one record.
constexpr std::size_t kPointsPerCopyThread = 65536;
constexpr std::size_t kCopyThreads = 4;

// The parts [first, last) of a record as lines (or rings), those of at
// least `fewest` points.
void append_record_lines(const ShapeRecordView& r, std::size_t first, std::size_t last, std::size_t fewest,
                         std::vector<LonLatLine>& out) {
  for (std::size_t k = first; k < last; ++k) {
    const auto [begin, end] = r.part_range(k);
    if (end - begin < fewest) continue;
    LonLatLine& line = out.emplace_back();
    line.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const ShapePoint q = r.point(i);
      line.emplace_back(q.x, q.y);
    }
  }
}

}  // namespace

std::expected<std::vector<LonLatLine>, ShapefileError> load_line_shapes(const fs::path& shp) {
  TESSOR_ASSIGN_OR_RETURN(auto reader, load_shapefile_layer(shp));
  std::vector<LonLatLine> out;
  while (true) {
    TESSOR_ASSIGN_OR_RETURN(auto rec, reader.next_view());
    if (!rec) break;
    const ShapeRecordView& r = *rec;
    // Polygon rings count as lines too, which lets the lakes file serve both as outlines here and
    // as fills through load_polygon_shapes. Other record types are skipped.
    if (r.type() != ShapeType::PolyLine && r.type() != ShapeType::Polygon) continue;
    const std::size_t threads = par::threads_for(r.point_count(), kPointsPerCopyThread, kCopyThreads);
    if (threads == 1) {
      append_record_lines(r, 0, r.part_count(), 2, out);
      continue;
    }
    // A large record (a whole coastline in one) is copied out in runs of
    // its parts side by side, and the runs joined in order.
    std::vector<std::size_t> weights(r.part_count());
    for (std::size_t k = 0; k < weights.size(); ++k) {
      const auto [first, last] = r.part_range(k);
      // Weighing parts by their points evens out the work when one part is much longer than the
      // rest.
      weights[k] = last - first;
    }
    const std::vector<std::size_t> runs = par::weighted_runs(weights, threads);
    // One list per run, so the threads never write to the same vector. Joining them in run order
    // gives the same sequence as the single-threaded path.
    std::vector<std::vector<LonLatLine>> pieces(threads);
    par::fan_out(threads, threads, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) append_record_lines(r, runs[k], runs[k + 1], 2, pieces[k]);
    });
    for (auto& piece : pieces)
      out.insert(out.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
  }
  return out;
}

std::expected<std::vector<LonLatPolygon>, ShapefileError> load_polygon_shapes(const fs::path& shp) {
  TESSOR_ASSIGN_OR_RETURN(auto reader, load_shapefile_layer(shp));
  std::vector<LonLatPolygon> out;
  while (true) {
    TESSOR_ASSIGN_OR_RETURN(auto rec, reader.next_view());
    if (!rec) break;
    const ShapeRecordView& r = *rec;
    if (r.type() != ShapeType::Polygon) continue;
    LonLatPolygon poly;
    // Keeps the rings of a record together as one polygon, without marking which are holes. Rings
    // under three points are dropped, and a record left with no ring adds nothing.
    append_record_lines(r, 0, r.part_count(), 3, poly);
    if (!poly.empty()) out.push_back(std::move(poly));
  }
  return out;
}

std::vector<BasemapLineLayer> build_line_layers_full(bool plain) {
  std::vector<BasemapLineLayer> out;
  const auto d = prefer(false);
  if (!d) {
    out.push_back({load_cartopy_lines(), coast_color(plain), 1, BasemapLineKind::coast});
    return out;
  }
  LineFiles f = read_line_files(*d, true, true);
  push_line(out, std::move(f.counties), plain ? Rgba{164, 172, 184, 220} : Rgba{108, 116, 128, 170}, 1,
            BasemapLineKind::county);
  push_line(out, std::move(f.lakes), plain ? Rgba{124, 138, 152, 255} : Rgba{118, 136, 154, 220}, 1,
            BasemapLineKind::lake);
  push_line(out, std::move(f.states), Rgba{20, 24, 30, 255}, plain ? 2 : 1, BasemapLineKind::state);
  push_line(out, std::move(f.countries), plain ? Rgba{44, 50, 62, 255} : Rgba{74, 82, 96, 255}, plain ? 2 : 1,
            BasemapLineKind::international);
  push_line(out, std::move(f.coast), coast_color(plain), plain ? 2 : 1, BasemapLineKind::coast);
  // The folder exists but gave no lines, so cartopy's lines are the last resort. The 2u and 1u are
  // needed because braces do not allow narrowing from int to the unsigned width.
  if (out.empty()) out.push_back({load_cartopy_lines(), coast_color(plain), plain ? 2u : 1u, BasemapLineKind::coast});
  return out;
}

std::vector<BasemapLineLayer> build_line_layers_standard(bool plain) {
  const auto d = prefer(false);
  // Without a Natural Earth folder the chain runs down to build_line_layers_full, which answers
  // with cartopy's lines; the coarse builder arrives there through this one.
  if (!d) return strip_kinds(build_line_layers_full(plain), true);
  LineFiles f = read_line_files(*d, true, false);
  std::vector<BasemapLineLayer> out;
  push_line(out, std::move(f.lakes), plain ? Rgba{124, 138, 152, 70} : Rgba{118, 136, 154, 70}, 1,
            BasemapLineKind::lake);
  push_line(out, std::move(f.states), Rgba{20, 24, 30, 210}, 1, BasemapLineKind::state);
  push_line(out, std::move(f.countries), plain ? Rgba{44, 50, 62, 155} : Rgba{74, 82, 96, 155}, 1,
            BasemapLineKind::international);
  push_line(out, std::move(f.coast), plain ? Rgba{24, 30, 40, 180} : Rgba{32, 40, 50, 180}, 1, BasemapLineKind::coast);
  return out;
}

std::vector<BasemapLineLayer> build_line_layers_coarse(bool plain) {
  const auto d = prefer(true);
  if (!d) return strip_kinds(build_line_layers_standard(plain), false);
  // Coarse asks for no states or counties, which leaves those lists empty. Its lines are the
  // faintest of the three: coast alpha is 115 here, 180 in standard and 255 in full.
  LineFiles f = read_line_files(*d, false, false);
  std::vector<BasemapLineLayer> out;
  push_line(out, std::move(f.lakes), plain ? Rgba{124, 138, 152, 42} : Rgba{118, 136, 154, 42}, 1,
            BasemapLineKind::lake);
  push_line(out, std::move(f.countries), plain ? Rgba{44, 50, 62, 90} : Rgba{74, 82, 96, 90}, 1,
            BasemapLineKind::international);
  push_line(out, std::move(f.coast), plain ? Rgba{24, 30, 40, 115} : Rgba{32, 40, 50, 115}, 1, BasemapLineKind::coast);
  return out;
}

std::vector<BasemapFillLayer> build_fill_layers_full(bool plain) {
  std::vector<DataFolder> candidates;
  if (auto d = folder("natural_earth_10m", "10m")) candidates.push_back(*d);
  if (auto d = folder("natural_earth_110m", "110m")) candidates.push_back(*d);
  if (auto d = cartopy_natural_earth_dir()) candidates.push_back({*d / "physical", "110m"});
  for (const auto& d : candidates) {
    FillFiles f{polygons_or_empty(d.dir / ne(d.res, "_ocean.shp")), polygons_or_empty(d.dir / ne(d.res, "_land.shp")),
                polygons_or_empty(d.dir / ne(d.res, "_lakes.shp"))};
    // The first source with ocean or land wins, and later ones are not read. A source with lakes
    // alone is passed over.
    if (!f.ocean.empty() || !f.land.empty()) return ocean_land_lake(std::move(f), plain);
  }
  return {};
}

std::vector<BasemapFillLayer> build_fill_layers_standard(bool plain) {
  if (auto d = find_asset_dir("natural_earth_10m")) {
    FillFiles f{polygons_or_empty(*d / "ne_10m_ocean.shp"), polygons_or_empty(*d / "ne_10m_land.shp"),
                polygons_or_empty(*d / "ne_10m_lakes.shp")};
    if (!f.ocean.empty() || !f.land.empty()) return ocean_land_lake(std::move(f), plain);
  }
  if (auto land = countries_as_land(plain)) return std::move(*land);
  std::vector<BasemapFillLayer> out;
  for (auto& l : build_fill_layers_full(plain)) {
    if (l.kind != BasemapFillKind::lake) out.push_back(std::move(l));
  }
  // Keeps the result from being empty: an ocean layer with no polygons still hands over its
  // colour.
  if (out.empty()) out.push_back({{}, fill_color(BasemapFillKind::ocean, plain), BasemapFillKind::ocean});
  return out;
}

std::vector<BasemapFillLayer> build_fill_layers_coarse(bool plain) {
  if (auto land = countries_as_land(plain)) return std::move(*land);
  return build_fill_layers_standard(plain);
}

const std::vector<BasemapLineLayer>& basemap_line_layers(bool plain, BasemapDetail detail) {
  // Twelve set-once cells in all (six here, six for the fills); a builder
  // runs once per cell while other askers of that cell wait.
  static std::once_flag once[3][2];
  static std::vector<BasemapLineLayer> cells[3][2];
  // The remainder keeps the index inside the three rows. The enumerators must fall on different
  // rows, or two details would share one cell.
  const auto d = static_cast<std::size_t>(detail) % 3;
  const std::size_t v = plain ? 1 : 0;
  // A builder that throws leaves its flag unset, so the next caller tries again. After success the
  // cell is not written again, so the returned reference stays valid for the run, and a result
  // built while data was missing is kept too.
  std::call_once(once[d][v], [&] {
    switch (detail) {
      case BasemapDetail::full:
        cells[d][v] = build_line_layers_full(plain);
        break;
      case BasemapDetail::standard:
        cells[d][v] = build_line_layers_standard(plain);
        break;
      case BasemapDetail::coarse:
        cells[d][v] = build_line_layers_coarse(plain);
        break;
    }
  });
  return cells[d][v];
}

const std::vector<BasemapFillLayer>& basemap_fill_layers(bool plain, BasemapDetail detail) {
  static std::once_flag once[3][2];
  static std::vector<BasemapFillLayer> cells[3][2];
  const auto d = static_cast<std::size_t>(detail) % 3;
  const std::size_t v = plain ? 1 : 0;
  // Has flags and cells of its own, so building fills does not hold up callers that want lines.
  // Data folders that appear after a cell was built are not picked up.
  std::call_once(once[d][v], [&] {
    switch (detail) {
      case BasemapDetail::full:
        cells[d][v] = build_fill_layers_full(plain);
        break;
      case BasemapDetail::standard:
        cells[d][v] = build_fill_layers_standard(plain);
        break;
      case BasemapDetail::coarse:
        cells[d][v] = build_fill_layers_coarse(plain);
        break;
    }
  });
  return cells[d][v];
}

}  // namespace skarvel::render
