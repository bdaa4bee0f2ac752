// The regional target grid and the four-donor stencils over an implicit
// three-dimensional k-d tree of mesh cells on the unit sphere.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/checked.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "huge_pages.hpp"
#include "gdt101/regrid.hpp"

namespace gdt101 {
namespace {

// Finds, for each point of a regional latitude/longitude target, the four nearest source cells and
// their inverse-square-distance weights, and checks finished plans. Cell centres become unit
// vectors, which build_donor_tree rearranges in place so that array order alone is the tree and
// search_four_donors needs no child pointers. Both must split at n / 2 and take the axes in turn
// from depth 0, since nothing in the array records its shape. Stencils are appended row by row
// with i running fastest, and build_remap_stencils passes its own result through
// check_plan_inventory before returning it.
constexpr double kDegToRad = 0.017453292519943295;
// Metres, so a radius in metres divided by this is an angle in radians.
constexpr double kEarthRadius = 6371229.0;

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Splits valid UTF-8 text at runs of white space.
std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence length: 110 means two bytes, 1110 three, and
    // anything else from 0x80 up is taken as four.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    // A sequence cut off by the end of the text is shortened, so the loop below cannot read past
    // it.
    if (i + len > text.size()) len = text.size() - i;
    char32_t cp = len == 1 ? b : (len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07));
    // Each continuation byte adds six bits: C2 A0 gives 2, then (2 << 6) | 0x20 = 0xA0, the
    // no-break space.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (is_unicode_space(cp)) {
      // Only the first space of a run finds a token open, so runs and leading spaces yield no
      // empty tokens.
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Longitudes a full turn apart map to the same point up to rounding, so the search needs no
// special case at the date line.
std::array<double, 3> unit_vector(double lat, double lon) {
  const double phi = lat * kDegToRad;
  const double lambda = lon * kDegToRad;
  return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
}

bool geographic(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lon) <= 360 && std::fabs(lat) <= 90;
}

// The index is the cell's number in the caller's arrays and travels with the coordinates, because
// building the tree reorders the points.
struct SourcePoint {
  double c[3];
  std::uint32_t index;
};
static_assert(sizeof(SourcePoint) == 32);

// IEEE 754 total order as an unsigned key (-0 before +0).
std::uint64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  // Inverting a negative value makes larger magnitudes sort lower, while setting the top bit lifts
  // positive values above them all.
  return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Puts the median of the range at n / 2 with smaller keys before it and larger ones after, then
// does the same to each side on the next axis. The left side recurses and the right side loops, so
// stack depth grows with log2 of n. For n = 6 the median sits at 3, with three points left and two
// right.
void build_donor_tree(SourcePoint* p, std::size_t n, unsigned depth) {
  while (n > 1) {
    const unsigned axis = depth % 3;
    const std::size_t m = n / 2;
    std::nth_element(p, p + m, p + n, [axis](const SourcePoint& a, const SourcePoint& b) {
      const auto ka = total_order_key(a.c[axis]), kb = total_order_key(b.c[axis]);
      // Equal coordinates are common on regular meshes; the index breaks the tie, so the cell that
      // lands on the median is fully determined.
      return ka != kb ? ka < kb : a.index < b.index;
    });
    build_donor_tree(p, m, depth + 1);
    p += m + 1;
    n -= m + 1;
    ++depth;
  }
}

// The four nearest cells so far, kept in ascending order of distance and then index, so d[3] is
// always the bound a new candidate must meet.
struct Best {
  std::array<double, 4> d;
  std::array<std::uint64_t, 4> index;  // 2^32 and above: none
  Best() {
    d.fill(std::numeric_limits<double>::infinity());
    index.fill(std::numeric_limits<std::uint64_t>::max());
  }
  void insert(double dist, std::uint32_t idx) {
    // An equal distance goes on, since a smaller index may still win; the negated test also turns
    // away NaN.
    if (!(dist <= d[3])) return;
    // A cell offered twice (a warm start, then the walk) is kept once.
    if (index[0] == idx || index[1] == idx || index[2] == idx || index[3] == idx) return;
    for (std::size_t s = 0; s < 4; ++s) {
      // With distances {1, 2, 2, 5} and indices {7, 3, 9, 4}, offering distance 2, index 5 takes
      // slot 2: index 9 moves to slot 3 and the cell at distance 5 drops out.
      if (d[s] > dist || (d[s] == dist && index[s] > idx)) {
        for (std::size_t k = 3; k > s; --k) {
          d[k] = d[k - 1];
          index[k] = index[k - 1];
        }
        d[s] = dist;
        index[s] = idx;
        return;
      }
    }
  }
};

// The range and depth must match those build_donor_tree used, or the split axis is wrong. The near
// side recurses first to tighten the bound, then the loop continues into the far side if it can
// still matter.
void search_four_donors(const SourcePoint* p, std::size_t n, unsigned depth, const std::array<double, 3>& q,
                        Best& best) {
  while (n > 0) {
    if (n <= 6) {
      // A small range: every point is a candidate; pruning would save nothing.
      for (std::size_t k = 0; k < n; ++k) {
        const double dx = q[0] - p[k].c[0], dy = q[1] - p[k].c[1], dz = q[2] - p[k].c[2];
        best.insert((dx * dx + dy * dy) + dz * dz, p[k].index);
      }
      return;
    }
    const std::size_t m = n / 2;
    const SourcePoint& pt = p[m];
    const double dx = q[0] - pt.c[0], dy = q[1] - pt.c[1], dz = q[2] - pt.c[2];
    const double dist = (dx * dx + dy * dy) + dz * dz;
    best.insert(dist, pt.index);
    const unsigned axis = depth % 3;
    const double diff = q[axis] - pt.c[axis];
    const SourcePoint* near = diff > 0 ? p + m + 1 : p;
    const std::size_t near_n = diff > 0 ? n - m - 1 : m;
    const SourcePoint* far = diff > 0 ? p : p + m + 1;
    const std::size_t far_n = diff > 0 ? m : n - m - 1;
    search_four_donors(near, near_n, depth + 1, q, best);
    // No point across the splitting plane is closer than diff squared. The test is strict because
    // a far point at exactly that distance may win on index, and d[3] is infinite until four cells
    // are held, so nothing is pruned before then.
    if (best.d[3] < diff * diff) return;
    p = far;
    n = far_n;
    ++depth;
  }
}

}  // namespace

Result<void> validate_target_grid(const TargetGrid& t) {
  if (!std::isfinite(t.west) || !std::isfinite(t.south) || !std::isfinite(t.dx) || !std::isfinite(t.dy)) {
    return std::unexpected(std::string("nonfinite target geometry"));
  }
  if (!(t.dx > 0 && t.dx <= 1 && t.dy > 0 && t.dy <= 1 && t.nx >= 2 && t.ny >= 2)) {
    return std::unexpected(std::string("target must be at least 2x2 at a positive spacing no coarser than one degree"));
  }
  // The product is checked for overflow before it is compared: two counts of 2^32 would otherwise
  // wrap to 0 and pass the limit.
  const auto n = base::checked_mul<std::uint64_t>(t.nx, t.ny);
  // The counts are known to be at least 2 here, so the unsigned nx - 1 and ny - 1 cannot wrap. At
  // dx = 0.25, nx = 720 spans 179.75 degrees and passes, while 721 spans 180 and is refused.
  if (!n || *n > 2'000'000 || t.west < -180 || t.west >= 180 || t.south < -88 ||
      !(t.dx * static_cast<double>(t.nx - 1) < 180) || t.south + t.dy * static_cast<double>(t.ny - 1) > 88) {
    return std::unexpected(std::string("target exceeds the regional, non-polar or memory envelope"));
  }
  return {};
}

Result<TargetGrid> parse_target_grid(std::string_view text) {
  const auto tokens = split_white(text);
  if (tokens.size() != 6) return std::unexpected(std::string("target must be west south dx dy nx ny"));
  TargetGrid t;
  const char* names[] = {"bad west", "bad south", "bad dx", "bad dy"};
  double* fields[] = {&t.west, &t.south, &t.dx, &t.dy};
  for (int k = 0; k < 4; ++k) {
    auto v = base::num::parse_f64(tokens[static_cast<std::size_t>(k)]);
    if (!v) return std::unexpected(std::string(names[k]));
    *fields[k] = *v;
  }
  auto nx = base::num::parse_u64(tokens[4]);
  if (!nx) return std::unexpected(std::string("bad nx"));
  auto ny = base::num::parse_u64(tokens[5]);
  if (!ny) return std::unexpected(std::string("bad ny"));
  t.nx = *nx;
  t.ny = *ny;
  TESSOR_TRY(validate_target_grid(t));
  return t;
}

std::pair<double, double> target_point(const TargetGrid& t, std::uint64_t i, std::uint64_t j) {
  const double lat = static_cast<double>(j) * t.dy + t.south;
  // Shifting by 180 before the remainder wraps longitudes past the date line: west 170, dx 1, i 15
  // gives 365, then 5, then -175.
  double l = std::fmod(static_cast<double>(i) * t.dx + t.west + 180.0, 360.0);
  if (l < 0) l += 360.0;
  return {lat, l - 180.0};
}

Result<RemapPlan> build_remap_stencils(const std::vector<double>& lat, const std::vector<double>& lon,
                                       const std::vector<double>& land, const std::vector<std::uint8_t>& identity,
                                       std::uint16_t centre, const TargetGrid& target, double radius_m) {
  TESSOR_TRY(validate_target_grid(target));
  const std::size_t cells = lat.size();
  // The cell limit also guarantees that every cell number fits the 32-bit indices used below.
  if (lon.size() != cells || land.size() != cells || cells < 4 || cells > 20'000'000 || !std::isfinite(radius_m) ||
      !(radius_m > 0) || radius_m > 1'000'000) {
    return std::unexpected(std::string("invalid source array lengths or search radius"));
  }
  for (double f : land) {
    if (!std::isfinite(f) || f < 0 || f > 1) {
      return std::unexpected(std::string("native land fractions are missing or outside [0,1]"));
    }
  }
  std::vector<SourcePoint> points;
  reserve_large(points, cells);
  for (std::size_t c = 0; c < cells; ++c) {
    if (!geographic(lat[c], lon[c])) {
      return std::unexpected(std::string("source coordinates must be finite geographical degrees"));
    }
    const auto u = unit_vector(lat[c], lon[c]);
    points.push_back({{u[0], u[1], u[2]}, static_cast<std::uint32_t>(c)});
  }
  build_donor_tree(points.data(), points.size(), 0);
  // The search measures straight lines through the unit sphere, so the ground radius becomes a
  // chord, 2 sin(angle / 2), and is squared to compare without roots. A radius of 5000 m gives
  // about 6.16e-7.
  const double chord = 2 * std::sin(radius_m / kEarthRadius * 0.5);
  const double threshold = chord * chord;
  // Position of each cell in the arranged array, for warm starts.
  std::vector<std::uint32_t> slot(cells);
  // Inverts the tree's permutation, so it must follow build_donor_tree; points[slot[c]].index is
  // c.
  for (std::size_t k = 0; k < cells; ++k) slot[points[k].index] = static_cast<std::uint32_t>(k);
  RemapPlan plan;
  reserve_large(plan.stencils, static_cast<std::size_t>(target.nx * target.ny));
  Best previous;
  for (std::uint64_t j = 0; j < target.ny; ++j) {
    for (std::uint64_t i = 0; i < target.nx; ++i) {
      const auto [tlat, tlon] = target_point(target, i, j);
      if (!geographic(tlat, tlon)) {
        return std::unexpected(std::string("source coordinates must be finite geographical degrees"));
      }
      // Neighbouring targets share donors: offering the previous target's
      // donors first tightens the bound the walk prunes with. The result is
      // the same four cells, by (squared distance, index).
      const auto q = unit_vector(tlat, tlon);
      Best best;
      // A new row starts cold: the previous target lies at the other end of the row, and before
      // the first target there are no donors to offer.
      if (i > 0) {
        for (int k = 0; k < 4; ++k) {
          const SourcePoint& sp = points[slot[previous.index[k]]];
          const double dx = q[0] - sp.c[0], dy = q[1] - sp.c[1], dz = q[2] - sp.c[2];
          best.insert((dx * dx + dy * dy) + dz * dz, sp.index);
        }
      }
      search_four_donors(points.data(), points.size(), 0, q, best);
      previous = best;
      // Donors are sorted by distance, so testing the fourth covers all of them.
      if (best.index[3] > 0xFFFFFFFFull || best.d[3] > threshold) {
        return std::unexpected(fmt::format("four native donors do not reach target i={}, j={} within {} m", i, j,
                                           base::num::display_float(radius_m)));
      }
      RemapStencil s;
      // A squared distance of 1e-24 is about 6 micrometres on the ground. Such a hit takes the
      // whole weight, which avoids dividing by zero, and the other three donors stay listed with
      // weight 0.
      if (best.d[0] <= 1e-24) {
        s.weights = {1, 0, 0, 0};
      } else {
        // Squared distances in the ratio 1, 1, 2, 2 give weights 1/3, 1/3, 1/6, 1/6.
        // Floating-point addition is not associative, so regrouping this sum can change the last
        // bits of the weights.
        const double sum = ((1 / best.d[1] + 1 / best.d[0]) + 1 / best.d[2]) + 1 / best.d[3];
        for (int k = 0; k < 4; ++k) s.weights[k] = (1 / best.d[k]) / sum;
      }
      for (int k = 0; k < 4; ++k) {
        s.donors[k] = static_cast<std::uint32_t>(best.index[k]);
        // Bit k stands for donor k: land at donors 0 and 2 sets 1 + 4 = 5.
        if (land[s.donors[k]] >= 0.5) s.land_mask |= static_cast<std::uint8_t>(1u << k);
      }
      plan.stencils.push_back(s);
    }
  }
  plan.grid_identity = identity;
  plan.source_cell_count = cells;
  plan.target = target;
  plan.originating_centre = centre;
  TESSOR_TRY(check_plan_inventory(plan));
  return plan;
}

Result<void> check_plan_inventory(const RemapPlan& plan) {
  TESSOR_TRY(validate_target_grid(plan.target));
  const auto& id = plan.grid_identity;
  // Reads n bytes as a big-endian number without a bounds check: 00 65 gives 101.
  auto be = [&id](std::size_t at, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | id[at + i];
    return v;
  };
  const std::uint64_t cells = plan.source_cell_count;
  // The identity is read as a GRIB2 Section 3: its length, section number, point count and grid
  // template number. The size test must stay ahead of these reads, because short-circuiting is
  // what keeps them in bounds.
  if (cells < 4 || cells > 20'000'000 || plan.stencils.size() != plan.target.nx * plan.target.ny || id.size() < 30 ||
      id.size() > 256 || id[4] != 3 || be(12, 2) != 101 || be(6, 4) != cells || be(0, 4) != id.size()) {
    return std::unexpected(std::string("invalid plan source grid, count or stencil inventory"));
  }
  for (const auto& s : plan.stencils) {
    bool ok = s.land_mask <= 15;
    for (int k = 0; k < 4 && ok; ++k) {
      const double w = s.weights[k];
      ok = s.donors[k] < cells && std::isfinite(w) && w >= 0 && w <= 1;
    }
    const double sum = ((s.weights[0] + s.weights[1]) + s.weights[2]) + s.weights[3];
    // The tolerance allows for rounding in the division and in this sum.
    if (!ok || !(std::fabs(sum - 1) <= 1e-12)) {
      return std::unexpected(std::string("invalid donor index, class or normalized weight"));
    }
    for (int a = 0; a < 4; ++a) {
      for (int b = a + 1; b < 4; ++b) {
        if (s.donors[a] == s.donors[b]) return std::unexpected(std::string("duplicate donor in plan"));
      }
    }
  }
  return {};
}

}  // namespace gdt101
