// Section data from WRF output: frame texts, the height ladder, sample point
// placement in the curvilinear grid, field reads and the interpolation of
// fields and terms to the ladder.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/result.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "morvent/compute_opts.hpp"
#include "morvent/error.hpp"
#include "morvent/variables.hpp"
#include "sk_reruraro/sections/products.hpp"

namespace sk_reruraro {

namespace {

// Prepares the numbers behind a vertical section. Sample points are placed in the grid as four
// weighted corner cells, either by the full scan in locate_section_point or by SectionLocator,
// which skips tiles; both finish in solve_from_nearest. interpolate_to_ladder then uses those
// weights and the height field to bring a field to the ladder, with NaN for cells without data.
// evaluate_section_term adds up such fields, reading them through a cache, and applies the cold
// mask before the log scale. Results are stored rung by rung, with all sample points of one rung
// side by side.
constexpr float kSectionNaN = std::numeric_limits<float>::quiet_NaN();

// Brings a longitude or a difference of longitudes to the range around zero: 190 becomes -170,
// -190 becomes 170, and 180 becomes -180. fmod keeps the sign of its input, so a negative
// remainder needs the extra 360.
double wrap_lon_180(double d) {
  d = std::fmod(d + 180.0, 360.0);
  if (d < 0.0) d += 360.0;
  return d - 180.0;
}

struct Civil6 {
  std::int64_t y = 1970;
  unsigned mo = 1, d = 1, h = 0, mi = 0, s = 0;
};

Civil6 civil_of(std::int64_t t) {
  // Plain division rounds toward zero, which would put times before 1970 on the wrong day. This
  // form rounds down: -1 gives day -1 with 86399 seconds left, that is 23:59:59, so rem stays
  // within 0 to 86399.
  const std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  const std::int64_t rem = t - days * 86400;
  Civil6 c;
  base::time::civil_from_days(days, c.y, c.mo, c.d);
  c.h = static_cast<unsigned>(rem / 3600);
  c.mi = static_cast<unsigned>(rem % 3600 / 60);
  c.s = static_cast<unsigned>(rem % 60);
  return c;
}

std::string upper_ascii_name(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string trimmed_upper_name(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return upper_ascii_name(s);
}

// Units and scale of one term name.
std::pair<std::string, double> term_units(std::string_view name, const std::string& field_units) {
  const std::string u = upper_ascii_name(name);
  // The test on the name comes before field_units, so a Q name is scaled by 1000 whatever units
  // the file states: 0.012 becomes 12 g kg-1. Names starting with QN are excluded here and stay
  // unscaled.
  if (!u.empty() && u[0] == 'Q' && u.rfind("QN", 0) != 0) return {"g kg-1", 1000.0};
  if (u.rfind("QN", 0) == 0) return {"kg-1", 1.0};
  if (!field_units.empty()) return {field_units, 1.0};
  if (u == "U" || u == "V" || u == "W" || u == "UA" || u == "VA" || u == "WA") return {"m s-1", 1.0};
  if (u == "T" || u == "TK" || u == "TEMP" || u == "THETA") return {"K", 1.0};
  return {"", 1.0};
}

// Value of one column at height h: NaN outside the column or when not finite.
double column_value(const RawField& height, const RawField& field, std::uint64_t stride, std::uint64_t cell,
                    std::uint64_t levels, double h) {
  // Values are stored level after level, with stride cells in each, so adding stride moves one
  // level up in the same column.
  const auto z = [&](std::uint64_t k) { return height.values[k * stride + cell]; };
  const auto v = [&](std::uint64_t k) { return field.values[k * stride + cell]; };
  if (levels == 0) return std::nan("");
  // The negated comparisons also catch NaN in h or in the end heights. The search below needs
  // heights that rise with the level; the levels == 0 test above keeps levels - 1 from wrapping
  // around.
  if (!(h >= z(0)) || !(h <= z(levels - 1))) return std::nan("");
  // The first level whose height is not below h.
  std::uint64_t lo = 0, hi = levels - 1;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (z(mid) < h)
      lo = mid + 1;
    else
      hi = mid;
  }
  // Here h equals the lowest height, and there is no level beneath to interpolate from.
  if (lo == 0) return v(0);
  const double z0 = z(lo - 1), z1 = z(lo);
  // With heights 0, 100, 300 and h = 150 the search stops at level 2, so z0 = 100, z1 = 300 and
  // frac = 0.25. Two levels at practically the same height take the lower value instead of
  // dividing by almost zero.
  const double frac = std::abs(z1 - z0) < 1e-9 ? 0.0 : (h - z0) / (z1 - z0);
  const double r = v(lo - 1) + frac * (v(lo) - v(lo - 1));
  return std::isfinite(r) ? r : std::nan("");
}

}  // namespace

FrameLabels frame_labels(std::int64_t init_time, std::int64_t valid_time) {
  // A valid time before the initialization counts as lead zero, so the labels never show a
  // negative lead.
  const std::int64_t lead = std::max<std::int64_t>(0, valid_time - init_time);
  const Civil6 i = civil_of(init_time), v = civil_of(valid_time);
  FrameLabels l;
  l.init_date = fmt::format("{:04}{:02}{:02}", i.y, i.mo, i.d);
  // The hour is not padded here, unlike in init_label: 6 gives "6" in one and "06" in the other.
  l.init_hour = fmt::format("{}", i.h);
  l.init_label = fmt::format("{:02}/{:02} {:02}Z", i.mo, i.d, i.h);
  const std::int64_t lh = lead / 3600, lm = lead % 3600 / 60, ls = lead % 60;
  // A lead of 5400 seconds gives "+001:30", and valid_stem then ends in "lead_001h30m00s". Hours
  // beyond 999 simply take more digits.
  l.lead_label = fmt::format("+{:03}:{:02}", lh, lm);
  l.valid_label = fmt::format("{:02}/{:02} {:02}:{:02}Z", v.mo, v.d, v.h, v.mi);
  l.valid_stem = fmt::format("valid_{:04}{:02}{:02}_{:02}{:02}{:02}z_lead_{:03}h{:02}m{:02}s", v.y, v.mo, v.d, v.h,
                             v.mi, v.s, lh, lm, ls);
  l.lead_hours = lh;
  return l;
}

std::vector<double> height_ladder(double top_km) {
  std::vector<double> out;
  // A top that is NaN, infinite or negative still yields one rung at the ground, so the ladder is
  // not empty.
  if (!std::isfinite(top_km) || top_km < 0.0) return {0.0};
  // The small margin keeps the last rung when top_km * 1000 rounds to just under a multiple of
  // 100. A top of 0.25 km gives 0, 100 and 200.
  const double top = top_km * 1000.0 + 1e-6;
  // Heights are computed from k rather than summed, so no rounding error builds up. The bound on k
  // limits the ladder for a very large top.
  for (std::uint64_t k = 0; k <= 1'000'000; ++k) {
    const double h = static_cast<double>(k) * 100.0;
    if (h > top) break;
    out.push_back(h);
  }
  return out;
}

namespace {

// The sub-cell position and weights of a point near grid cell (bi, bj).
PointWeights solve_from_nearest(const std::vector<double>& xlat, const std::vector<double>& xlong, std::uint64_t nx,
                                std::uint64_t ny, double lat, double lon, std::uint64_t bi, std::uint64_t bj) {
  PointWeights w;
  const auto at = [&](std::uint64_t i, std::uint64_t j) { return j * nx + i; };
  // Gradients along i and j, centred inside, one-sided at the edges.
  const std::uint64_t i0 = bi > 0 ? bi - 1 : bi, i1 = bi + 1 < nx ? bi + 1 : bi;
  const std::uint64_t j0 = bj > 0 ? bj - 1 : bj, j1 = bj + 1 < ny ? bj + 1 : bj;
  // A grid one cell wide in either direction has no gradient there, so the point cannot be placed.
  // This and the other early returns leave before w.inside is set.
  if (i1 == i0 || j1 == j0) return w;
  const double di_n = static_cast<double>(i1 - i0), dj_n = static_cast<double>(j1 - j0);
  const double dlon_di = wrap_lon_180(xlong[at(i1, bj)] - xlong[at(i0, bj)]) / di_n;
  const double dlat_di = (xlat[at(i1, bj)] - xlat[at(i0, bj)]) / di_n;
  const double dlon_dj = wrap_lon_180(xlong[at(bi, j1)] - xlong[at(bi, j0)]) / dj_n;
  const double dlat_dj = (xlat[at(bi, j1)] - xlat[at(bi, j0)]) / dj_n;
  // The four gradients form a 2x2 system that turns a step in cells into a step in degrees. A
  // determinant near zero means both grid directions run almost parallel, and the system has no
  // usable solution.
  const double det = dlon_di * dlat_dj - dlon_dj * dlat_di;
  if (!std::isfinite(det) || std::abs(det) < 1e-12) return w;
  const double rl = wrap_lon_180(lon - xlong[at(bi, bj)]);
  const double rp = lat - xlat[at(bi, bj)];
  // Solves the system by Cramer's rule for the offset from the nearest cell, in cells.
  const double di = (rl * dlat_dj - dlon_dj * rp) / det;
  const double dj = (dlon_di * rp - dlat_di * rl) / det;
  // The nearest cell should lie about half a cell away; an offset above 1.5 shows that the local
  // gradients do not describe this point.
  if (!std::isfinite(di) || !std::isfinite(dj) || std::abs(di) > 1.5 || std::abs(dj) > 1.5) return w;
  // At the border a point may lie up to half a cell beyond the outermost centre. With bi = 0, di =
  // -0.3 is accepted and clamped to column 0 below, while di = -0.6 counts as outside.
  if ((bi == 0 && di < -0.5) || (bi == nx - 1 && di > 0.5) || (bj == 0 && dj < -0.5) || (bj == ny - 1 && dj > 0.5))
    return w;
  const double fi = std::clamp(static_cast<double>(bi) + di, 0.0, static_cast<double>(nx - 1));
  const double fj = std::clamp(static_cast<double>(bj) + dj, 0.0, static_cast<double>(ny - 1));
  const auto i = static_cast<std::uint64_t>(std::floor(fi));
  const auto j = static_cast<std::uint64_t>(std::floor(fj));
  // On the last column or row the second corner falls back onto the first. The fraction is 0
  // there, so that corner has no weight and no index leaves the grid.
  const std::uint64_t ip = std::min(i + 1, nx - 1), jp = std::min(j + 1, ny - 1);
  const double tx = fi - static_cast<double>(i), ty = fj - static_cast<double>(j);
  w.inside = true;
  w.fi = fi;
  w.fj = fj;
  // The weights add up to 1. For fi = 4.25 and fj = 2 they are 0.75 on column 4 and 0.25 on column
  // 5 of row 2, and 0 on row 3.
  w.corners = {
      {{at(i, j), (1 - tx) * (1 - ty)}, {at(ip, j), tx * (1 - ty)}, {at(i, jp), (1 - tx) * ty}, {at(ip, jp), tx * ty}}};
  return w;
}

// A squared distance in degrees, with longitude shrunk by the cosine of the latitude. It serves to
// rank cells, not to measure them, and the tile bounds in SectionLocator::locate use the same
// scale.
double nearest_metric(const std::vector<double>& xlat, const std::vector<double>& xlong, std::uint64_t c, double lat,
                      double lon, double coslat) {
  const double dl = wrap_lon_180(xlong[c] - lon) * coslat;
  const double dp = xlat[c] - lat;
  return dl * dl + dp * dp;
}

}  // namespace

PointWeights locate_section_point(const std::vector<double>& xlat, const std::vector<double>& xlong, std::uint64_t nx,
                                  std::uint64_t ny, double lat, double lon) {
  PointWeights w;
  if (nx == 0 || ny == 0 || xlat.size() < nx * ny || xlong.size() < nx * ny) return w;
  const double coslat = std::cos(lat * M_PI / 180.0);
  double best = std::numeric_limits<double>::infinity();
  std::uint64_t bi = 0, bj = 0;
  bool found = false;
  for (std::uint64_t j = 0; j < ny; ++j) {
    for (std::uint64_t i = 0; i < nx; ++i) {
      const double d = nearest_metric(xlat, xlong, j * nx + i, lat, lon, coslat);
      // The strict comparison keeps the first of several equally near cells in row order, and a
      // NaN distance never wins. If all cells give NaN, found stays false.
      if (d < best) {
        best = d;
        bi = i;
        bj = j;
        found = true;
      }
    }
  }
  if (!found) return w;
  return solve_from_nearest(xlat, xlong, nx, ny, lat, lon, bi, bj);
}

// The locator keeps pointers to both coordinate vectors, so they must outlive it and keep their
// content; the tile bounds are computed once, here.
SectionLocator::SectionLocator(const std::vector<double>& xlat, const std::vector<double>& xlong, std::uint64_t nx,
                               std::uint64_t ny)
    : xlat_(&xlat), xlong_(&xlong), nx_(nx), ny_(ny) {
  // With an empty or undersized grid tiles_ stays empty, which locate takes as the sign to return
  // a default result.
  if (nx == 0 || ny == 0 || xlat.size() < nx * ny || xlong.size() < nx * ny) return;
  // Rounded up, so the cells left over at the east and north ends get a narrower tile of their
  // own.
  tiles_x_ = (nx + kTile - 1) / kTile;
  tiles_y_ = (ny + kTile - 1) / kTile;
  tiles_.assign(tiles_x_ * tiles_y_, Tile{});
  for (std::uint64_t ty = 0; ty < tiles_y_; ++ty) {
    for (std::uint64_t tx = 0; tx < tiles_x_; ++tx) {
      Tile& t = tiles_[ty * tiles_x_ + tx];
      t.lat_low = t.lon_low = std::numeric_limits<double>::infinity();
      t.lat_high = t.lon_high = -std::numeric_limits<double>::infinity();
      for (std::uint64_t j = ty * kTile; j < std::min(ny, (ty + 1) * kTile); ++j) {
        for (std::uint64_t i = tx * kTile; i < std::min(nx, (tx + 1) * kTile); ++i) {
          const double la = xlat[j * nx + i], lo = xlong[j * nx + i];
          if (!std::isfinite(la) || !std::isfinite(lo)) {
            // The cell is missing from the bounds, so they no longer describe the whole tile;
            // locate then scans the tile each time.
            t.prunable = false;
            continue;
          }
          t.lat_low = std::min(t.lat_low, la);
          t.lat_high = std::max(t.lat_high, la);
          t.lon_low = std::min(t.lon_low, lo);
          t.lon_high = std::max(t.lon_high, lo);
        }
      }
      // A tile spanning a wide longitude range (the dateline inside it)
      // keeps only its latitude bound.
      t.lon_bounded = t.lon_high - t.lon_low < 90.0;
    }
  }
}

// Each call changes hint_ and skip_, so one locator must not serve several threads at once.
// Neighbouring points asked for in sequence let the hint rule out more tiles.
PointWeights SectionLocator::locate(double lat, double lon) {
  const std::vector<double>& xlat = *xlat_;
  const std::vector<double>& xlong = *xlong_;
  if (tiles_.empty()) return {};
  const double coslat = std::cos(lat * M_PI / 180.0);
  // The previous point's nearest cell bounds the search: a tile whose
  // latitude and longitude gaps alone exceed that bound cannot hold the
  // nearest cell (nor one as near), and skipping it keeps the full scan's
  // answer, the first minimum in row order.
  double bound = std::numeric_limits<double>::infinity();
  if (hint_) {
    // The distance is taken from the new point to the old cell. The nearest cell can be no farther
    // than that, which makes it a valid upper bound.
    const double d = nearest_metric(xlat, xlong, *hint_, lat, lon, coslat);
    if (!std::isnan(d)) bound = d;
  }
  skip_.assign(tiles_.size(), false);
  if (std::isfinite(bound)) {
    for (std::size_t k = 0; k < tiles_.size(); ++k) {
      const Tile& t = tiles_[k];
      if (!t.prunable) continue;
      const double gp = lat < t.lat_low ? t.lat_low - lat : lat > t.lat_high ? lat - t.lat_high : 0.0;
      // The slight excess over bound absorbs rounding, so a tile holding an equally near cell is
      // not skipped. As an example, a bound of 0.04 rules out a tile 0.3 degrees away in latitude,
      // since 0.09 is larger.
      if (gp * gp > bound * (1.0 + 1e-12) + 1e-300) {
        skip_[k] = true;
        continue;
      }
      double gl = 0.0;
      if (t.lon_bounded) {
        const double from_low = wrap_lon_180(lon - t.lon_low);
        // Measured eastward from the tile's western edge, the point is inside the range if it
        // comes before the eastern edge; then the longitude gap stays 0. Otherwise the nearer edge
        // counts, scaled like the metric.
        if (!(from_low >= 0.0 && from_low <= t.lon_high - t.lon_low)) {
          gl = std::min(std::abs(wrap_lon_180(lon - t.lon_low)), std::abs(wrap_lon_180(lon - t.lon_high))) *
               std::abs(coslat);
        }
      }
      skip_[k] = gp * gp + gl * gl > bound * (1.0 + 1e-12) + 1e-300;
    }
  }
  double best = std::numeric_limits<double>::infinity();
  std::uint64_t bi = 0, bj = 0;
  bool found = false;
  std::vector<std::uint64_t> open_tiles;
  for (std::uint64_t ty = 0; ty < tiles_y_; ++ty) {
    open_tiles.clear();
    for (std::uint64_t tx = 0; tx < tiles_x_; ++tx)
      if (!skip_[ty * tiles_x_ + tx]) open_tiles.push_back(tx);
    if (open_tiles.empty()) continue;
    // Rows in order, and within a row the open tiles from west to east.
    for (std::uint64_t j = ty * kTile; j < std::min(ny_, (ty + 1) * kTile); ++j) {
      // Going tile by tile through all rows would visit cells in another order and could settle a
      // tie differently from locate_section_point.
      for (std::uint64_t tx : open_tiles) {
        const std::uint64_t end = std::min(nx_, (tx + 1) * kTile);
        for (std::uint64_t i = tx * kTile; i < end; ++i) {
          const double d = nearest_metric(xlat, xlong, j * nx_ + i, lat, lon, coslat);
          if (d < best) {
            best = d;
            bi = i;
            bj = j;
            found = true;
          }
        }
      }
    }
  }
  if (!found) return {};
  hint_ = bj * nx_ + bi;
  return solve_from_nearest(xlat, xlong, nx_, ny_, lat, lon, bi, bj);
}

std::expected<RawField, std::string> read_section_field(const morvent::WrfFile& file, std::string_view name,
                                                        std::uint64_t time_index) {
  auto v = morvent::getvar(file, name, time_index, morvent::ComputeOpts{});
  if (!v) return std::unexpected(fmt::format("read {}: {}", name, v.error().message()));
  const std::uint64_t plane = file.nx * file.ny;
  const std::uint64_t count = v->data.size();
  std::uint64_t levels = 0;
  // The level count is inferred from the size: nz planes for a field on mass levels, nz_stag
  // planes for a staggered one. The test on plane prevents an empty grid from matching with a
  // count of 0.
  if (plane != 0 && count == file.nz * plane)
    levels = file.nz;
  else if (plane != 0 && count == file.nz_stag * plane)
    levels = file.nz_stag;
  if (levels == 0 || plane == 0) {
    return std::unexpected(
        fmt::format("{} holds {} values, not a {}x{}x{} 3-D field", name, count, file.nz, file.ny, file.nx));
  }
  return RawField{std::move(v->data), std::move(v->units), levels};
}

std::vector<float> interpolate_to_ladder(const SectionGrid& grid, const RawField& field) {
  const std::size_t n = grid.samples.size();
  const std::size_t nl = grid.ladder.size();
  std::vector<float> out(n * nl, kSectionNaN);
  // The smaller level count keeps column_value within both arrays when one of them is staggered.
  const std::uint64_t levels = std::min(grid.height.levels, field.levels);
  if (grid.stride == 0 || field.values.size() < field.levels * grid.stride ||
      grid.height.values.size() < grid.height.levels * grid.stride)
    return out;
  for (std::size_t p = 0; p < n && p < grid.weights.size(); ++p) {
    const PointWeights& w = grid.weights[p];
    if (!w.inside) continue;
    for (std::size_t r = 0; r < nl; ++r) {
      double sum = 0.0, wsum = 0.0;
      for (const auto& [cell, weight] : w.corners) {
        // Corners without weight are passed over before their column is read.
        if (!(weight > 0.0) || cell >= grid.stride) continue;
        const double v = column_value(grid.height, field, grid.stride, cell, levels, grid.ladder[r]);
        if (!std::isfinite(v)) continue;
        sum += weight * v;
        wsum += weight;
      }
      // Dividing by the weight actually used lets the remaining corners stand in for one without
      // data. If a corner of weight 0.25 is NaN, the others give 0.75 * v / 0.75 and the value is
      // not pulled toward zero.
      if (wsum > 0.0) out[r * n + p] = static_cast<float>(sum / wsum);
    }
  }
  return out;
}

std::expected<SectionValues, std::string> evaluate_section_term(const SectionTerm& term, const SectionGrid& grid,
                                                                FieldCache& cache, const morvent::WrfFile& file,
                                                                std::uint64_t time_index) {
  SectionValues out;
  const std::size_t cells = grid.samples.size() * grid.ladder.size();
  std::vector<double> sum(cells, 0.0);
  std::vector<bool> defined(cells, false);
  for (std::size_t k = 0; k < term.names.size(); ++k) {
    const std::string& name = term.names[k];
    // Fields are found by name alone, so a cache must belong to one file and one time index;
    // otherwise a field from another time would be reused.
    auto it = cache.find(name);
    if (it == cache.end()) {
      TESSOR_ASSIGN_OR_RETURN(auto f, read_section_field(file, name, time_index));
      it = cache.emplace(name, std::move(f)).first;
    }
    const auto [units, scale] = term_units(name, it->second.units);
    // The first name sets the units of the whole term, while the scale is applied to each field
    // separately.
    if (k == 0) out.units = units;
    const std::vector<float> v = interpolate_to_ladder(grid, it->second);
    for (std::size_t c = 0; c < cells; ++c) {
      // A NaN adds nothing instead of spoiling the sum. A cell stays NaN in the result if none of
      // the fields has a value there.
      if (!std::isfinite(v[c])) continue;
      sum[c] += static_cast<double>(v[c]) * scale;
      defined[c] = true;
    }
  }
  out.values.assign(cells, kSectionNaN);
  for (std::size_t c = 0; c < cells; ++c)
    if (defined[c]) out.values[c] = static_cast<float>(sum[c]);
  for (std::size_t k = 0; k < term.names.size(); ++k) out.label += (k ? "+" : "") + term.names[k];
  if (term.cold) {
    for (std::size_t c = 0; c < cells; ++c) {
      const float t = c < grid.temperature_c.size() ? grid.temperature_c[c] : kSectionNaN;
      // Written as a negation so that a NaN or absent temperature hides the cell too; exactly 0 is
      // hidden as well.
      if (!(t < 0.0f)) out.values[c] = kSectionNaN;
    }
    out.label += " (T<0C)";
  }
  if (term.log) {
    // The maximum is taken after the cold mask, so hidden warm cells do not influence the log
    // range.
    std::optional<double> m;
    for (float v : out.values)
      if (std::isfinite(v) && v > 0.0f)
        m = std::max(m.value_or(-std::numeric_limits<double>::infinity()), std::log10(static_cast<double>(v)));
    if (m && std::isfinite(*m - 6.0)) {
      // The scale covers six decades below the maximum. With a maximum of 1 the floor is -6: 0.01
      // becomes -2, while 1e-8, zero and negative values all become -6.
      const double floor = *m - 6.0;
      for (float& v : out.values) {
        if (!std::isfinite(v)) continue;
        v = v > 0.0f ? static_cast<float>(std::max(std::log10(static_cast<double>(v)), floor))
                     : static_cast<float>(floor);
      }
      out.log = true;
      out.log_floor = static_cast<float>(floor);
    } else {
      // Without a positive value there is no maximum to hang the scale on, so the whole term is
      // left without data.
      std::fill(out.values.begin(), out.values.end(), kSectionNaN);
    }
    out.label = "log10 " + out.label;
  }
  return out;
}

// Sorts a field name into a numbered class: 1 liquid, 2 frozen, 3 motion, 4 temperature, 5
// moisture, 6 other Q names, 7 the rest, and 0 for unlisted QN names and for TR names containing a
// digit. Case and surrounding blanks do not matter.
int section_field_kind(std::string_view name) {
  const std::string u = trimmed_upper_name(name);
  if (u.empty()) return 7;
  static constexpr std::string_view liquid[] = {"QC", "QR", "QCLOUD", "QRAIN", "QNCLOUD", "QNRAIN", "QNDROP"};
  static constexpr std::string_view frozen[] = {"QI",    "QS",    "QG",     "QH",     "QICE",     "QSNOW",
                                                "QHAIL", "QNICE", "QGRAUP", "QNSNOW", "QGRAUPEL", "QNGRAUPEL"};
  static constexpr std::string_view motion[] = {"W", "WA", "WW"};
  static constexpr std::string_view temp[] = {"T", "TK", "TC", "TH", "TD", "TWB", "TEMP", "THETA", "THETAE"};
  static constexpr std::string_view moist[] = {"Q", "QV", "RH", "QVAPOR"};
  const auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), u) != std::end(list); };
  const bool listed = in(liquid) || in(frozen);
  // This must come before the general Q test, which would put these names in class 6. QNRAIN is
  // listed and goes on to class 1; an unlisted name such as QNX ends here.
  if (u.rfind("QN", 0) == 0 && !listed) return 0;
  if (u.rfind("TR", 0) == 0 && u.find_first_of("0123456789") != std::string::npos) return 0;
  if (in(liquid)) return 1;
  if (in(frozen)) return 2;
  if (in(motion)) return 3;
  if (in(temp)) return 4;
  if (in(moist)) return 5;
  if (u[0] == 'Q') return 6;
  return 7;
}

int section_term_kind(const std::vector<std::string>& names) {
  if (names.empty()) return 7;
  std::vector<int> kinds;
  for (const auto& n : names) kinds.push_back(section_field_kind(n));
  // A term whose fields share one class keeps it. QC+QR gives 1, QC+QI mixes 1 and 2 and becomes 6
  // below, and QC+T gives 7.
  if (std::all_of(kinds.begin(), kinds.end(), [&](int k) { return k == kinds[0]; })) return kinds[0];
  if (std::all_of(kinds.begin(), kinds.end(), [](int k) { return k == 1 || k == 2 || k == 6; })) return 6;
  return 7;
}

}  // namespace sk_reruraro
