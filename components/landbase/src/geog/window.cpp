// Source windows: blocks of source pixels assembled from tiles, with x
// wrapping on global datasets and the dataset's fill word elsewhere.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "landbase/geog.hpp"

namespace landbase {

namespace {

// C++ division rounds toward zero, so a quotient with a remainder and operands of unlike sign is
// one too high and is lowered. For -1 and 100 the quotient 0 becomes -1. b must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Maps x onto 1..n. The remainder of a negative number is negative in C++, hence the added n: with
// n = 360, x = 361 gives 1, and x = 0 goes from -1 to 359 and returns 360.
std::int64_t wrap_x(std::int64_t x, std::int64_t n) {
  std::int64_t m = (x - 1) % n;
  if (m < 0) m += n;
  return m + 1;
}

// The missing value is cut to the width of a stored word and read back with the dataset's
// signedness, so the fill is a word that the format can hold; -9999 stays -9999 in signed two-byte
// words. Without a missing value the fill is 0.
std::int64_t fill_word(const GeogIndex& ix) {
  if (!ix.missing_value) return 0;
  const auto v = static_cast<std::uint64_t>(saturating_i64(*ix.missing_value));
  switch (ix.wordsize) {
    case 1:
      return ix.is_signed ? static_cast<std::int8_t>(v) : static_cast<std::int64_t>(v & 0xFFu);
    case 2:
      return ix.is_signed ? static_cast<std::int16_t>(v) : static_cast<std::int64_t>(v & 0xFFFFu);
    default:
      return ix.is_signed ? static_cast<std::int32_t>(v) : static_cast<std::int64_t>(v & 0xFFFFFFFFu);
  }
}

// Window sizes, refused when they cannot be counted or exceed the budget.
Result<std::pair<std::size_t, std::size_t>> window_size(std::int64_t xa, std::int64_t xb, std::int64_t ya,
                                                        std::int64_t yb, std::size_t nz) {
  if (xb < xa || yb < ya) return invalid("empty window");
  // Bounds are inclusive, so a width is the difference plus one. The differences are checked for
  // overflow and against the limit before the 1 is added, so extreme coordinates give an error
  // instead of a small wrapped size.
  const auto w = base::checked_sub(xb, xa);
  const auto h = base::checked_sub(yb, ya);
  if (!w || !h || *w >= static_cast<std::int64_t>(kMaxSourceValues) ||
      *h >= static_cast<std::int64_t>(kMaxSourceValues)) {
    return invalid("source window is too large to hold");
  }
  const auto nx = static_cast<std::uint64_t>(*w) + 1;
  const auto ny = static_cast<std::uint64_t>(*h) + 1;
  // No planes count as one here, so the area of the window stays limited even when nz is 0.
  const auto total = base::checked_mul(nx, ny).and_then(
      [&](std::uint64_t v) { return base::checked_mul(v, static_cast<std::uint64_t>(std::max<std::size_t>(nz, 1))); });
  if (!total || *total > kMaxSourceValues) {
    return invalid(fmt::format("source window of {} planes of {}x{} pixels is too large to hold", nz, ny, nx));
  }
  // Rows come first, although the parameters take x before y; callers unpack the pair as [ny, nx].
  return std::pair{static_cast<std::size_t>(ny), static_cast<std::size_t>(nx)};
}

}  // namespace

// Gives the 1-based first pixel of the tile covering v. With tiles of 100, v = 100 gives 1 and v =
// 101 gives 101; v = 0 gives -99, because floor_div rounds down and does not fold it into the
// first tile.
std::int64_t tile_origin(std::int64_t v, std::int64_t tile) { return tile * floor_div(v - 1, tile) + 1; }

// Flags are row-major from (xa, ya), in the same layout as tile_presence_mask, so the two can be
// compared index by index. y never wraps. The size is not checked here; the callers below run
// tile_presence_mask first, which refuses windows that are too large.
std::vector<bool> extent_mask(const GeogDataset& ds, std::int64_t xa, std::int64_t xb, std::int64_t ya,
                              std::int64_t yb) {
  std::vector<bool> out;
  out.reserve(static_cast<std::size_t>((xb - xa + 1) * (yb - ya + 1)));
  for (std::int64_t y = ya; y <= yb; ++y) {
    for (std::int64_t x = xa; x <= xb; ++x) {
      out.push_back(y >= 1 && y <= ds.ny_global && (ds.wraps_x || (x >= 1 && x <= ds.nx_global)));
    }
  }
  return out;
}

// Answers from the inventory alone and opens no file. A pixel outside the extent is false, just
// like one whose tile is absent, so callers need extent_mask to tell the two apart.
Result<std::vector<bool>> tile_presence_mask(const GeogDataset& ds, std::int64_t xa, std::int64_t xb, std::int64_t ya,
                                             std::int64_t yb) {
  TESSOR_ASSIGN_OR_RETURN(auto size, window_size(xa, xb, ya, yb, 1));
  const auto [ny, nx] = size;
  std::map<std::pair<std::int64_t, std::int64_t>, bool> known;
  // Per column: its tile origin, or none outside the extent.
  std::vector<std::optional<std::int64_t>> col_origin(nx);
  for (std::size_t c = 0; c < nx; ++c) {
    std::int64_t x = xa + static_cast<std::int64_t>(c);
    if (ds.wraps_x) {
      x = wrap_x(x, ds.nx_global);
    } else if (x < 1 || x > ds.nx_global) {
      continue;
    }
    col_origin[c] = tile_origin(x, ds.index.tile_x);
  }
  std::vector<bool> out(ny * nx, false);
  std::vector<bool> row_flags(nx, false);
  std::optional<std::int64_t> row_tile;
  for (std::size_t r = 0; r < ny; ++r) {
    const std::int64_t y = ya + static_cast<std::int64_t>(r);
    if (y < 1 || y > ds.ny_global) continue;
    const std::int64_t ty = tile_origin(y, ds.index.tile_y);
    // Flags depend on y only through the tile row, so they are built once and copied for each
    // further row of it: with tile_y 100, rows 101 to 200 share one build. row_tile starts empty,
    // which makes the first row inside the extent build them.
    if (row_tile != ty) {
      row_tile = ty;
      std::optional<std::int64_t> last_x;
      bool last = false;
      for (std::size_t c = 0; c < nx; ++c) {
        if (!col_origin[c]) {
          row_flags[c] = false;
          continue;
        }
        // Neighbouring columns usually share a tile, so a lookup is made only where the origin
        // changes. The map known helps when a wrapping window meets the same tile again further
        // along the row.
        if (last_x != col_origin[c]) {
          const std::pair key{*col_origin[c], ty};
          auto it = known.find(key);
          if (it == known.end()) it = known.emplace(key, ds.tile_inventory.contains(key)).first;
          last = it->second;
          last_x = col_origin[c];
        }
        row_flags[c] = last;
      }
    }
    std::copy(row_flags.begin(), row_flags.end(), out.begin() + static_cast<std::ptrdiff_t>(r * nx));
  }
  return out;
}

Result<std::vector<std::pair<std::int64_t, std::int64_t>>> missing_tile_origins(const GeogDataset& ds, std::int64_t xa,
                                                                                std::int64_t xb, std::int64_t ya,
                                                                                std::int64_t yb) {
  TESSOR_ASSIGN_OR_RETURN(auto present, tile_presence_mask(ds, xa, xb, ya, yb));
  const auto inside = extent_mask(ds, xa, xb, ya, yb);
  const auto nx = static_cast<std::size_t>(xb - xa + 1);
  // The set reduces the many pixels of one absent tile to a single entry and sorts by y, then x.
  // The pairs are turned back to (x, y) for the result.
  std::set<std::pair<std::int64_t, std::int64_t>> by_y;  // (y origin, x origin)
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (!inside[i] || present[i]) continue;
    std::int64_t x = xa + static_cast<std::int64_t>(i % nx);
    const std::int64_t y = ya + static_cast<std::int64_t>(i / nx);
    // x is wrapped before its origin is taken, so the result names the tile by the origin the
    // inventory would use.
    if (ds.wraps_x) x = wrap_x(x, ds.nx_global);
    by_y.emplace(tile_origin(y, ds.index.tile_y), tile_origin(x, ds.index.tile_x));
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& [y, x] : by_y) out.emplace_back(x, y);
  return out;
}

// Lists the tiles that the window touches inside the extent, present or not, ordered by y and then
// x. Columns and rows are collected apart and then crossed, as the touched tiles form a full
// rectangle of origins.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> expected_tile_origins(const GeogDataset& ds, std::int64_t xa,
                                                                                 std::int64_t xb, std::int64_t ya,
                                                                                 std::int64_t yb) {
  if (xb < xa || yb < ya) return invalid("empty window");
  std::set<std::int64_t> cols;
  std::set<std::int64_t> rows;
  const std::int64_t tx = ds.index.tile_x;
  // A wrapping window at least as wide as the grid touches each tile column, so stepping over the
  // origins replaces a walk over its pixels.
  if (ds.wraps_x && xb - xa + 1 >= ds.nx_global) {
    for (std::int64_t x = 1; x <= ds.nx_global; x += tx) cols.insert(tile_origin(x, tx));
  } else {
    for (std::int64_t x = xa; x <= xb; ++x) {
      std::int64_t v = x;
      if (ds.wraps_x) {
        v = wrap_x(x, ds.nx_global);
      } else if (x < 1 || x > ds.nx_global) {
        continue;
      }
      cols.insert(tile_origin(v, tx));
    }
  }
  for (std::int64_t y = std::max<std::int64_t>(ya, 1); y <= std::min(yb, ds.ny_global); ++y) {
    rows.insert(tile_origin(y, ds.index.tile_y));
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::int64_t y : rows) {
    for (std::int64_t x : cols) out.emplace_back(x, y);
  }
  return out;
}

// Bounds are inclusive source pixels, while z_start counts from 0. Size and coverage are checked
// before any tile is opened. The words start out as fill and tiles are copied over them, so pixels
// of absent tiles keep the fill. With fill_words false the tiles still go through read_geog_tile
// and its checks, but words stays empty.
Result<SourceWindow> load_geog_window(const GeogDataset& ds, std::int64_t xa, std::int64_t xb, std::int64_t ya,
                                      std::int64_t yb, std::size_t z_start, std::size_t nz, bool fill_words) {
  if (xb < xa || yb < ya) return invalid("empty window");
  TESSOR_ASSIGN_OR_RETURN(auto size, window_size(xa, xb, ya, yb, nz));
  const auto [ny, nx] = size;
  const std::int64_t width = xb - xa + 1;
  if (width > ds.nx_global && !ds.wraps_x) return invalid("window wider than the global grid");
  TESSOR_ASSIGN_OR_RETURN(auto present, tile_presence_mask(ds, xa, xb, ya, yb));
  const auto inside = extent_mask(ds, xa, xb, ya, yb);
  const GeogIndex& ix = ds.index;
  // Unless the dataset is declared sparse, a single pixel inside the extent without a tile fails
  // the load. The first one in row-major order is reported, with x wrapped so that it agrees with
  // the tile origin in the message.
  if (!ds.declared_sparse) {
    for (std::size_t i = 0; i < inside.size(); ++i) {
      if (!inside[i] || present[i]) continue;
      std::int64_t x = xa + static_cast<std::int64_t>(i % nx);
      const std::int64_t y = ya + static_cast<std::int64_t>(i / nx);
      if (ds.wraps_x) x = wrap_x(x, ds.nx_global);
      return source_data(fmt::format(
          "DUV GEOG dataset {} has unexplained fill at source index (x={}, y={}); expected tile origin ({}, {}) is "
          "absent. Declare this dataset sparse only when missing coverage is intentional.",
          base::fs::display_path(ds.folder), x, y, tile_origin(x, ix.tile_x), tile_origin(y, ix.tile_y)));
    }
  }
  if (z_start + nz > ds.planes()) fatal("source window planes lie beyond the dataset's planes");
  SourceWindow w;
  w.index = ix;
  if (fill_words) w.words.assign(nz * ny * nx, fill_word(ix));
  w.present = std::move(present);
  w.x_start = xa;
  w.y_start = ya;
  w.z_start = z_start;
  w.nz = nz;
  w.ny = ny;
  w.nx = nx;

  // A stretch of window columns whose source columns follow on without a wrap, so that a copy
  // within it can be one contiguous run.
  struct Segment {
    std::int64_t window_x, source_x, count;
  };
  std::vector<Segment> segments;
  if (ds.wraps_x) {
    // With nx_global 360, the window 350..370 splits into {350, 350, 11} and {361, 1, 10}. A
    // window wider than the grid gets further segments that read the same source columns again.
    for (std::int64_t wx = xa; wx <= xb;) {
      const std::int64_t s = wrap_x(wx, ds.nx_global);
      const std::int64_t count = std::min(ds.nx_global - s, xb - wx) + 1;
      segments.push_back({wx, s, count});
      wx += count;
    }
  } else {
    segments.push_back({xa, xa, width});
  }
  const std::int64_t y_lo = std::max<std::int64_t>(ya, 1);
  const std::int64_t y_hi = std::min(yb, ds.ny_global);
  // When the window misses the grid in y, y_lo exceeds y_hi and no tile is read.
  for (std::int64_t e = tile_origin(y_lo, ix.tile_y); y_lo <= y_hi && e <= y_hi; e += ix.tile_y) {
    for (const Segment& seg : segments) {
      const std::int64_t last = seg.source_x + seg.count - 1;
      for (std::int64_t m = tile_origin(seg.source_x, ix.tile_x); m <= last; m += ix.tile_x) {
        TESSOR_ASSIGN_OR_RETURN(auto tile, read_geog_tile(ds, m, e, false));
        if (!tile || !fill_words) continue;
        const GeogTile& t = *tile;
        const std::int64_t r0 = std::max({e, ya, std::int64_t{1}});
        const std::int64_t r1 = std::min({e + ix.tile_y - 1, yb, ds.ny_global});
        // The run is the overlap of tile and segment. For source columns 1..10 and tile_x 6, the
        // tile at 1 supplies 1..6 and the tile at 7 supplies 7..10.
        const std::int64_t c0 = std::max(m, seg.source_x);
        const std::int64_t c1 = std::min(m + ix.tile_x - 1, last);
        if (c1 < c0) continue;
        const auto run = static_cast<std::size_t>(c1 - c0 + 1);
        for (std::size_t p = 0; p < nz; ++p) {
          const std::size_t tp = z_start + p;
          if (tp >= t.nz) fatal("source plane lies beyond the tile's planes");
          for (std::int64_t y = r0; y <= r1; ++y) {
            // The window column is the segment's window_x plus the offset within the segment, less
            // xa. In the window 350..370 above, source column 7 lands at 361 + 6 - 350 = 17.
            std::int64_t* dst = w.words.data() + (p * ny + static_cast<std::size_t>(y - ya)) * nx +
                                static_cast<std::size_t>(seg.window_x + (c0 - seg.source_x) - xa);
            TESSOR_TRY(t.copy_run(tp, static_cast<std::size_t>(y - e), static_cast<std::size_t>(c0 - m), run, dst));
          }
        }
      }
    }
  }
  return w;
}

// Copies no words: the window holds the tile itself, halo included, and window_plane reads its
// rows on demand. x and y must be the tile's origin, and the window starts tile_bdr before it, so
// origin 101 with a border of 3 starts at 98. An absent tile gives an empty optional, not an
// error.
Result<std::optional<SourceWindow>> load_tile_window(const GeogDataset& ds, std::int64_t x, std::int64_t y) {
  TESSOR_ASSIGN_OR_RETURN(auto tile, read_geog_tile(ds, x, y, true));
  if (!tile) return std::optional<SourceWindow>{};
  const GeogTile& t = *tile;
  SourceWindow w;
  w.index = ds.index;
  w.x_start = x - ds.index.tile_bdr;
  w.y_start = y - ds.index.tile_bdr;
  w.z_start = 0;
  w.nz = t.nz;
  w.ny = t.ny;
  w.nx = t.nx;
  w.tile = std::move(tile);
  return std::optional<SourceWindow>(std::move(w));
}

namespace {

// A stored word in physical units: NaN for the dataset's missing value,
// otherwise the word times the scale factor.
double physical_value(const GeogIndex& index, std::int64_t word) {
  const auto v = static_cast<double>(word);
  return (index.missing_value && v == *index.missing_value) ? std::numeric_limits<double>::quiet_NaN()
                                                            : v * index.scale_factor;
}

}  // namespace

// z counts the planes of the dataset, not of the window: with z_start 3 and nz 2, only 3 and 4 are
// accepted.
Result<std::vector<double>> window_plane(const SourceWindow& w, std::size_t z) {
  if (z < w.z_start) fatal("source plane precedes this window");
  if (z - w.z_start >= w.nz) fatal("source plane is not stored in this window");
  const std::size_t n = w.ny * w.nx;
  std::vector<double> out(n);
  // A window that holds a tile is decoded through a buffer of one row. The file may be read at
  // this point, so an error can still arise long after the window was made.
  if (w.tile) {
    std::vector<std::int64_t> row(w.nx);
    for (std::size_t r = 0; r < w.ny; ++r) {
      TESSOR_TRY(w.tile->copy_run(z - w.z_start, r, 0, w.nx, row.data()));
      for (std::size_t c = 0; c < w.nx; ++c) out[r * w.nx + c] = physical_value(w.index, row[c]);
    }
    return out;
  }
  // This branch reads words, so the window must have been loaded with fill_words set.
  const std::int64_t* src = w.words.data() + (z - w.z_start) * n;
  for (std::size_t i = 0; i < n; ++i) out[i] = physical_value(w.index, src[i]);
  return out;
}

}  // namespace landbase
