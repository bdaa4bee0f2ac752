// DUV GEOG index files and dataset folders.
#include <cmath>
#include <limits>
#include <system_error>
#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "landbase/geog.hpp"

namespace landbase {

namespace {

namespace fs = std::filesystem;

// An index file is a few hundred bytes; anything beyond this is no index.
constexpr std::uint64_t kIndexCap = 1 << 20;

// Typed lookups over the parsed lines. It holds a reference, so the lines must outlive it, and
// keys must be asked for in lower case because read_geog_index_lines stores them so.
struct IndexReader {
  const IndexLines& lines;
  std::string path;  // display form of the index file

  // Returns null for an absent key; otherwise the pointer is into the map and lives as long as the
  // lines do.
  [[nodiscard]] const std::string* get(const std::string& key) const {
    auto it = lines.find(key);
    return it == lines.end() ? nullptr : &it->second;
  }

  // Keeps three outcomes apart: an absent key is a success with an empty optional, text that is no
  // number is an error, and anything else is the value.
  Result<std::optional<double>> number(const std::string& key) const {
    const std::string* v = get(key);
    if (!v) return std::optional<double>{};
    auto d = base::num::parse_f64(base::utf8::trim(*v));
    if (!d) return invalid(fmt::format("DUV GEOG index {} has non-numeric {}={}", path, key, *v));
    return std::optional<double>(*d);
  }

  // Goes through a double, so "1200.0" is accepted, "3.7" becomes 3 and values beyond 64 bits are
  // clamped.
  Result<std::optional<std::int64_t>> integer(const std::string& key) const {
    TESSOR_ASSIGN_OR_RETURN(auto d, number(key));
    if (!d) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(saturating_i64(*d));
  }

  // Passes on the error for a malformed number and adds one for an absent key, so the two get
  // different messages.
  Result<double> required_number(const std::string& key) const {
    TESSOR_ASSIGN_OR_RETURN(auto d, number(key));
    if (!d) return invalid(fmt::format("DUV GEOG index {} lacks required key '{}'", path, key));
    return *d;
  }

  Result<std::int64_t> required_integer(const std::string& key) const {
    TESSOR_ASSIGN_OR_RETURN(auto d, integer(key));
    if (!d) return invalid(fmt::format("DUV GEOG index {} lacks required key '{}'", path, key));
    return *d;
  }
};

// Any word outside this list, the empty one included, counts as false. Case and outer spaces do
// not matter.
bool boolean_word(const std::string& v) {
  const std::string t = base::utf8::to_lower(base::utf8::trim(v));
  return t == "1" || t == "yes" || t == "true" || t == ".true.";
}

// Tile names X1-X2.Y1-Y2, each number 1 to 6 ASCII digits.
std::optional<std::int64_t> tile_number(std::string_view s) {
  // Six digits at most keep the value at or below 999999, so the sum below cannot overflow.
  if (s.empty() || s.size() > 6) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Needs exactly one dash with a number on each side: "00001-01200" gives 1 and 1200, while "1-2-3"
// and "-5" give none.
std::optional<std::pair<std::int64_t, std::int64_t>> tile_range(std::string_view s) {
  const auto dash = s.find('-');
  if (dash == std::string_view::npos || s.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
  auto a = tile_number(s.substr(0, dash));
  auto b = tile_number(s.substr(dash + 1));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

// Corner numbers of one tile: "00001-01200.01201-02400" holds columns 1 to 1200 and rows 1201 to
// 2400.
struct TileName {
  std::int64_t x1, x2, y1, y2;
};

// A name without exactly one dot between two ranges gives none, which is how the folder scan
// passes over "index" and other files.
std::optional<TileName> parse_tile_name(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || name.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  auto xr = tile_range(name.substr(0, dot));
  auto yr = tile_range(name.substr(dot + 1));
  if (!xr || !yr) return std::nullopt;
  return TileName{xr->first, xr->second, yr->first, yr->second};
}

// n = round(span / |d|) (ties to even) when it divides the span within the
// tolerance, else none.
std::optional<std::int64_t> inferred_count(double d, double span) {
  // A zero spacing would divide by zero, and a non-finite one has no count.
  if (!std::isfinite(d) || d == 0) return std::nullopt;
  // The sign is dropped, so an axis that runs downwards, with negative spacing, gets the same
  // count.
  const double a = std::fabs(d);
  const std::int64_t n = saturating_i64(std::nearbyint(span / a));
  if (n < 1) return std::nullopt;
  // Lets through spacings rounded in the index text: 0.00833333 over 360 gives 43200 cells, off by
  // about 0.00014 against a limit of 0.00072. A spacing of 0.7 gives 514 cells covering 359.8, so
  // no count is inferred.
  if (std::fabs(a * static_cast<double>(n) - span) > 2e-6 * span) return std::nullopt;
  return n;
}

}  // namespace

// Converting a double outside the 64-bit range is undefined in C++, so the ends are clamped and
// NaN becomes 0 before the cast. Values in range are cut towards zero: -2.7 gives -2.
std::int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal is 2^63, the first value that no longer fits, hence >= and not >.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

Result<IndexLines> read_geog_index_lines(const fs::path& index_path) {
  const std::string shown = base::fs::display_path(index_path);
  auto text = base::fs::read_bounded_text(index_path, kIndexCap);
  if (!text) return source_data(fmt::format("DUV GEOG index {} is unreadable: {}", shown, text.error().located()));
  if (!base::utf8::is_valid(*text)) {
    return source_data(fmt::format("DUV GEOG index {} is unreadable: {}", shown,
                                   base::utf8::first_error(*text).value_or("invalid UTF-8")));
  }
  IndexLines out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Without the npos case, npos + 1 would wrap to 0 and the loop would read the last line for
    // ever.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The cut at '#' comes before quotes are looked at, so even a quoted value ends there.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const std::string t = base::utf8::trim(line);
    if (t.empty()) continue;
    const auto eq = t.find('=');
    // Lines without '=' are skipped without an error. Only the first '=' splits, so "a=b=c" stores
    // "b=c" under "a".
    if (eq == std::string::npos) continue;
    std::string key = base::utf8::to_lower(base::utf8::trim(std::string_view(t).substr(0, eq)));
    std::string value = base::utf8::trim(std::string_view(t).substr(eq + 1));
    // The length test keeps a single quote character from counting as a pair. Spaces inside the
    // quotes survive, so several readers trim the value again.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // When a key is repeated the last line wins.
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

// Any missing required key or malformed value ends the parse with an error that names the index
// file. Absent optional keys take the fallback given here or leave the GeogIndex member as
// constructed.
Result<GeogIndex> parse_geog_index(const fs::path& index_path) {
  TESSOR_ASSIGN_OR_RETURN(auto lines, read_geog_index_lines(index_path));
  IndexReader r{lines, base::fs::display_path(index_path)};
  GeogIndex ix;
  if (const std::string* t = r.get("type")) {
    const std::string v = base::utf8::to_lower(*t);
    if (v == "continuous") {
      ix.type = GeogType::Continuous;
    } else if (v == "categorical") {
      ix.type = GeogType::Categorical;
    } else {
      return invalid(fmt::format("DUV GEOG index {} declares unsupported type {}", r.path, v));
    }
  }
  // tile_z is the short form for planes 1 to z and takes precedence: when it is present,
  // tile_z_start and tile_z_end are not read.
  if (r.get("tile_z")) {
    TESSOR_ASSIGN_OR_RETURN(auto z, r.required_integer("tile_z"));
    ix.tile_z_start = 1;
    ix.tile_z_end = z;
  } else {
    TESSOR_ASSIGN_OR_RETURN(auto zs, r.integer("tile_z_start"));
    TESSOR_ASSIGN_OR_RETURN(auto ze, r.integer("tile_z_end"));
    ix.tile_z_start = zs.value_or(1);
    ix.tile_z_end = ze.value_or(1);
  }
  TESSOR_ASSIGN_OR_RETURN(auto ws, r.required_integer("wordsize"));
  // Checked while still 64 bits wide, because the cast to 8 bits would turn 257 into 1.
  if (ws != 1 && ws != 2 && ws != 4) {
    return invalid(fmt::format("DUV GEOG index {} declares unsupported wordsize {}", r.path, ws));
  }
  ix.wordsize = static_cast<std::uint8_t>(ws);
  if (const std::string* p = r.get("projection")) ix.projection = base::utf8::to_lower(*p);
  TESSOR_ASSIGN_OR_RETURN(auto dx, r.required_number("dx"));
  TESSOR_ASSIGN_OR_RETURN(auto dy, r.required_number("dy"));
  TESSOR_ASSIGN_OR_RETURN(auto kx, r.number("known_x"));
  TESSOR_ASSIGN_OR_RETURN(auto ky, r.number("known_y"));
  TESSOR_ASSIGN_OR_RETURN(auto klat, r.required_number("known_lat"));
  TESSOR_ASSIGN_OR_RETURN(auto klon, r.required_number("known_lon"));
  ix.dx = dx;
  ix.dy = dy;
  // Pixel numbers start at 1, so by default the known latitude and longitude belong to the first
  // pixel.
  ix.known_x = kx.value_or(1.0);
  ix.known_y = ky.value_or(1.0);
  ix.known_lat = klat;
  ix.known_lon = klon;
  TESSOR_ASSIGN_OR_RETURN(auto tx, r.required_integer("tile_x"));
  TESSOR_ASSIGN_OR_RETURN(auto ty, r.required_integer("tile_y"));
  TESSOR_ASSIGN_OR_RETURN(auto bdr, r.integer("tile_bdr"));
  ix.tile_x = tx;
  ix.tile_y = ty;
  ix.tile_bdr = bdr.value_or(0);
  if (const std::string* s = r.get("signed")) ix.is_signed = boolean_word(*s);
  // Any word other than "big" means little endian; without the key the member keeps its initial
  // value.
  if (const std::string* e = r.get("endian")) {
    ix.endian = base::utf8::to_lower(base::utf8::trim(*e)) == "big" ? Endian::Big : Endian::Little;
  }
  TESSOR_ASSIGN_OR_RETURN(auto sf, r.number("scale_factor"));
  TESSOR_ASSIGN_OR_RETURN(auto mv, r.number("missing_value"));
  ix.scale_factor = sf.value_or(1.0);
  // Kept optional, unlike the scale factor, so that a dataset that declares no missing value can
  // be told from one that does.
  ix.missing_value = mv;
  TESSOR_ASSIGN_OR_RETURN(auto cmin, r.integer("category_min"));
  TESSOR_ASSIGN_OR_RETURN(auto cmax, r.integer("category_max"));
  ix.category_min = cmin;
  ix.category_max = cmax;
  if (const std::string* v = r.get("units")) ix.units = *v;
  if (const std::string* v = r.get("description")) ix.description = *v;
  if (const std::string* v = r.get("mminlu")) ix.mminlu = *v;
  TESSOR_ASSIGN_OR_RETURN(auto water, r.integer("iswater"));
  TESSOR_ASSIGN_OR_RETURN(auto lake, r.integer("islake"));
  TESSOR_ASSIGN_OR_RETURN(auto ice, r.integer("isice"));
  TESSOR_ASSIGN_OR_RETURN(auto urban, r.integer("isurban"));
  ix.iswater = water;
  ix.islake = lake;
  ix.isice = ice;
  ix.isurban = urban;
  if (const std::string* v = r.get("row_order")) {
    ix.row_order =
        base::utf8::to_lower(base::utf8::trim(*v)) == "top_bottom" ? RowOrder::TopBottom : RowOrder::BottomTop;
  }
  if (const std::string* v = r.get("interp_option")) ix.interp_option = base::utf8::trim(*v);
  return ix;
}

namespace {

// Tile geometry and plane counts that the reader can use; the refusal names
// the index.
Result<void> check_geometry(const GeogIndex& ix, const std::string& path) {
  const std::int64_t b = ix.tile_bdr;
  // The border lies on both sides of a tile: tile_y 1200 with tile_bdr 3 gives 1206 rows. The
  // checked steps leave an empty optional on overflow, which is refused below like any unusable
  // size.
  const auto rows =
      base::checked_mul(b, std::int64_t{2}).and_then([&](std::int64_t v) { return base::checked_add(v, ix.tile_y); });
  const auto cols =
      base::checked_mul(b, std::int64_t{2}).and_then([&](std::int64_t v) { return base::checked_add(v, ix.tile_x); });
  // Both ends count, so planes 1 to 12 are 12; an end before the start gives less than 1 and is
  // refused.
  const auto planes = base::checked_sub(ix.tile_z_end, ix.tile_z_start).and_then([](std::int64_t v) {
    return base::checked_add(v, std::int64_t{1});
  });
  if (ix.tile_x < 1 || ix.tile_y < 1 || b < 0 || !rows || !cols || *rows < 1 || *cols < 1) {
    return invalid(fmt::format("DUV GEOG index {} declares unusable tiles: tile_x={}, tile_y={}, tile_bdr={}", path,
                               ix.tile_x, ix.tile_y, ix.tile_bdr));
  }
  if (!planes || *planes < 1) {
    return invalid(fmt::format("DUV GEOG index {} declares no z planes: tile_z_start={}, tile_z_end={}", path,
                               ix.tile_z_start, ix.tile_z_end));
  }
  // Rows, columns and planes are known to be present and positive by now, so they can be read
  // directly and the cast to unsigned below keeps the value. 1206 by 1206 by 12 comes to 17453232
  // words.
  const auto words =
      base::checked_mul(*rows, *cols).and_then([&](std::int64_t v) { return base::checked_mul(v, *planes); });
  if (!words || static_cast<std::uint64_t>(*words) > kMaxSourceValues) {
    return invalid(fmt::format("DUV GEOG index {} declares tiles of {} planes of {}x{} words, more than {} values",
                               path, *planes, *rows, *cols, kMaxSourceValues));
  }
  return {};
}

}  // namespace

// Builds the dataset in order: index, geometry check, tile names in the folder, then the global
// size, which needs the tile bounds found by the scan. Tile files are only listed here, not
// opened.
Result<GeogDataset> open_geog_dataset(const fs::path& folder) {
  const fs::path index_path = folder / "index";
  const std::string shown_index = base::fs::display_path(index_path);
  const std::string shown_folder = base::fs::display_path(folder);
  TESSOR_ASSIGN_OR_RETURN(auto ix, parse_geog_index(index_path));
  // Read again as raw lines, because the sparse flag and the global sizes are taken from the text
  // and not from the parsed index.
  TESSOR_ASSIGN_OR_RETURN(auto lines, read_geog_index_lines(index_path));
  GeogDataset ds;
  ds.folder = folder;
  {
    auto it = lines.find("sparse");
    // The alias counts only when "sparse" itself is absent; a false "sparse" is not overridden by
    // it.
    if (it == lines.end()) it = lines.find("is_sparse");
    ds.declared_sparse = it != lines.end() && boolean_word(it->second);
  }
  // The pixel-to-cell mapping computes longitude and latitude as straight multiples of dx and dy,
  // which holds only for a regular latitude-longitude grid.
  if (ix.projection != "regular_ll") return invalid(fmt::format("projection '{}' not supported", ix.projection));
  TESSOR_TRY(check_geometry(ix, shown_index));

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return source_data(
        fmt::format("DUV GEOG dataset {} is unreadable: {}", shown_folder, base::fs::os_error_text(ec.value())));
  bool first = true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return io_failure(base::fs::os_error_text(ec.value()));
    const std::string name = it->path().filename().native();
    if (!base::utf8::is_valid(name)) continue;
    const auto t = parse_tile_name(name);
    if (!t) continue;
    // Tiles are keyed by their starting corner, the pair the coverage check looks up. If two names
    // share a corner, the one listed later replaces the other.
    ds.tile_inventory.insert_or_assign(std::pair{t->x1, t->y1}, folder / name);
    auto& b = ds.tile_inventory_bounds;
    // The first tile sets the starts directly, so that min compares tile numbers only with other
    // tile numbers.
    if (first) {
      b.x_start = t->x1;
      b.y_start = t->y1;
      first = false;
    } else {
      b.x_start = std::min(b.x_start, t->x1);
      b.y_start = std::min(b.y_start, t->y1);
    }
    b.x_end = std::max(b.x_end, t->x2);
    b.y_end = std::max(b.y_end, t->y2);
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops; without
  // this test a partial listing would pass for the whole folder.
  if (ec) return io_failure(base::fs::os_error_text(ec.value()));
  if (ds.tile_inventory.empty()) return source_data(fmt::format("no data tiles found in {}", shown_folder));

  // Looks up a global size under its main name, then under the alias. An absent one is fine, but a
  // declared one must be at least 1 after truncation, so 0.5 is refused. Errors quote the name
  // actually found in the index.
  auto declared = [&](const char* key,
                      const char* alias) -> Result<std::optional<std::pair<std::string, std::int64_t>>> {
    auto found = lines.find(key);
    const char* used = key;
    if (found == lines.end()) {
      found = lines.find(alias);
      used = alias;
    }
    if (found == lines.end()) return std::optional<std::pair<std::string, std::int64_t>>{};
    auto d = base::num::parse_f64(base::utf8::trim(found->second));
    if (!d) return invalid(fmt::format("DUV GEOG index {} has non-numeric {}={}", shown_index, used, found->second));
    const std::int64_t n = saturating_i64(*d);
    if (n <= 0) return invalid(fmt::format("DUV GEOG index {} declares non-positive {}={}", shown_index, used, n));
    return std::optional(std::pair{std::string(key), n});
  };
  TESSOR_ASSIGN_OR_RETURN(auto gnx, declared("global_nx", "nx_global"));
  TESSOR_ASSIGN_OR_RETURN(auto gny, declared("global_ny", "ny_global"));
  const auto n = inferred_count(ix.dx, 360.0);
  const auto m = inferred_count(ix.dy, 180.0);
  const auto& b = ds.tile_inventory_bounds;
  // A declared size may exceed the tiles on disk but never fall short of them, or some tiles would
  // lie outside the grid.
  if (gnx && gnx->second < b.x_end) {
    return invalid(
        fmt::format("DUV GEOG global_nx={} is smaller than tile extent {} in {}", gnx->second, b.x_end, shown_folder));
  }
  if (gny && gny->second < b.y_end) {
    return invalid(
        fmt::format("DUV GEOG global_ny={} is smaller than tile extent {} in {}", gny->second, b.y_end, shown_folder));
  }
  // Signs that the folder holds only part of the global grid: the tiles do not start at 1, or the
  // index says it is sparse.
  const bool staged = b.x_start > 1 || b.y_start > 1 || ds.declared_sparse;
  // The count inferred from the spacing is used if the tiles end exactly there, or beyond them
  // only for a staged folder. With dx 0.01 it is 36000: tiles 1 to 12000 give a width of 12000,
  // but 36000 if the index declares the dataset sparse.
  const bool use_n = n && *n >= b.x_end && (*n == b.x_end || staged);
  const bool use_m = m && *m >= b.y_end && (*m == b.y_end || staged);
  // A declared size comes first, then the inferred one, then the end of the tiles.
  ds.nx_global = gnx ? gnx->second : (use_n ? *n : b.x_end);
  ds.ny_global = gny ? gny->second : (use_m ? *m : b.y_end);
  // Records which of those rules set the extent, for the coverage receipt. One declared axis is
  // enough for "declared_global"; one axis known only in part is enough for the staged label.
  if (gnx || gny) {
    ds.extent_basis = "declared_global";
  } else if ((use_n && (b.x_start > 1 || *n > b.x_end)) || (use_m && (b.y_start > 1 || *m > b.y_end))) {
    ds.extent_basis = "regular_ll_staged_inventory";
  } else if (use_n || use_m) {
    ds.extent_basis = "regular_ll_complete";
  } else {
    ds.extent_basis = "tile_inventory";
  }
  // Columns wrap only when the chosen width is the full 360 degrees at this spacing, even if it
  // was declared. In the example above, 12000 columns do not wrap and 36000 do.
  ds.wraps_x = n && ds.nx_global == *n;
  // Moved last, since the steps above still read the spacing from ix.
  ds.index = std::move(ix);
  return ds;
}

}  // namespace landbase
