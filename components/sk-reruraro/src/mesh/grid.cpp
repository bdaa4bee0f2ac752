#include "sk_reruraro/mesh/grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/checked.hpp"
#include "base/error.hpp"
#include "base/num.hpp"
#include "sk_reruraro/shared/small_services.hpp"

namespace sk_reruraro {
namespace {

constexpr double kRadToDeg = 57.29577951308232;

double wrap_lon(double lon) {
  double r = std::fmod(lon, 360.0);
  if (r > 180.0) r -= 360.0;
  if (r < -180.0) r += 360.0;
  return r;
}

std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

velloq::Result<std::vector<double>> read_bounded_variable(const velloq::File& file, std::string_view name) {
  if (auto var = file.variable(name)) {
    std::uint64_t count = 1;
    for (const auto& d : var->dimensions()) {
      const auto next = base::checked_mul<std::uint64_t>(count, d.len());
      if (!next) return std::unexpected(velloq::Error::dimension_too_large(d.name(), d.len()));
      count = *next;
    }
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(file.path(), ec);
    const std::uint64_t cap =
        ec ? 0 : (file.is_nc4() ? base::checked_mul<std::uint64_t>(size, 1024).value_or(UINT64_MAX) : size);
    if (!ec && count > cap) return std::unexpected(velloq::Error::dimension_limit(std::string(name), count, cap));
  }
  return file.read_array_f64_values(name);
}

std::expected<MeshGrid, std::string> read_mpas_mesh(const std::filesystem::path& path) {
  const std::string shown = path.string();
  auto opened = velloq::open(path);
  if (!opened)
    return std::unexpected(
        fmt::format("{} is not a netCDF file this reader can open: {}", shown, opened.error().message()));
  const velloq::File& f = *opened;
  const auto cells_dim = f.dimension("nCells");
  if (!cells_dim)
    return std::unexpected(
        fmt::format("{} has no nCells dimension, so it is not the grid file for a mesh forecast", shown));
  const auto edges_dim = f.dimension("maxEdges");
  if (!edges_dim) return std::unexpected(fmt::format("{} has no maxEdges dimension", shown));
  const std::uint64_t n = cells_dim->len(), max_edges = edges_dim->len();
  std::vector<double> v[6];
  const char* names[6] = {"latCell", "lonCell", "latVertex", "lonVertex", "nEdgesOnCell", "verticesOnCell"};
  for (int i = 0; i < 6; ++i) {
    auto r = read_bounded_variable(f, names[i]);
    if (!r) return std::unexpected(base::in_context(r.error(), names[i]).message());
    v[i] = std::move(*r);
  }
  const auto& lat_cell = v[0];
  const auto& lon_cell = v[1];
  const auto& lat_vertex = v[2];
  const auto& lon_vertex = v[3];
  const auto& edges_on_cell = v[4];
  const auto& vertices_on_cell = v[5];
  if (lat_cell.size() != n || lon_cell.size() != n)
    return std::unexpected(
        fmt::format("{}: latCell/lonCell carry {}/{} values for {} cells", shown, lat_cell.size(), lon_cell.size(), n));
  const auto want = base::checked_mul<std::uint64_t>(n, max_edges);
  if (!want || *want != vertices_on_cell.size())
    return std::unexpected(
        fmt::format("{}: verticesOnCell carries {} values, not {} x {}", shown, vertices_on_cell.size(), n, max_edges));
  MeshGrid g;
  g.cell_count = n;
  if (auto mask = read_bounded_variable(f, "bdyMaskCell"); mask && mask->size() == n) {
    std::vector<std::int32_t> m;
    m.reserve(n);
    for (double x : *mask) m.push_back(to_i32(x));
    g.boundary_mask = std::move(m);
  }
  double radius = 1.0;
  if (auto a = f.attribute("sphere_radius")) {
    if (auto r = a->as_f64(); r && std::isfinite(*r) && *r > 0.0) radius = *r;
  }
  if (auto area = read_bounded_variable(f, "areaCell"); area && area->size() == n) {
    const double factor = radius > 1.5 ? 1.0 : 40592558970441.0;
    double lo = INFINITY, hi = -INFINITY;
    for (double a : *area) {
      const double s = 2.0 * a * factor / 1.7320508075688772;
      if (!(s > 0.0)) continue;
      const double d = std::sqrt(s);
      if (!std::isfinite(d)) continue;
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    if (lo <= hi) {
      g.smallest_spacing_km = lo / 1000.0;
      g.largest_spacing_km = hi / 1000.0;
    }
  }
  g.cell_lat_deg = cell_latitudes_deg(lat_cell);
  g.cell_lon_deg = cell_longitudes_deg(lon_cell);
  if (auto dc = read_bounded_variable(f, "nominalMinDc");
      dc && !dc->empty() && std::isfinite((*dc)[0]) && (*dc)[0] > 0.0) {
    g.has_nominal_spacing = true;
    g.nominal_spacing_km = (*dc)[0] / radius * 6371229.0 / 1000.0;
  }
  g.rings.reserve(n);
  g.ring_cells.reserve(n);
  std::vector<std::pair<Ring, std::uint64_t>> copies;
  for (std::uint64_t k = 0; k < n; ++k) {
    std::uint64_t corners = 0;
    if (k < edges_on_cell.size()) {
      const double e = edges_on_cell[k];
      if (e > 0.0) corners = e >= static_cast<double>(max_edges) ? max_edges : static_cast<std::uint64_t>(e);
    }
    corners = std::min(corners, max_edges);
    const double centre = static_cast<double>(g.cell_lon_deg[k]);
    Ring ring;
    ring.reserve(corners);
    bool above = false, below = false;
    for (std::uint64_t i = 0; i < corners; ++i) {
      const double id = vertices_on_cell[k * max_edges + i];
      if (std::isnan(id) || id < 1.0 || id >= 1.8e19) continue;
      const auto j = static_cast<std::uint64_t>(id) - 1;
      if (j >= lat_vertex.size() || j >= lon_vertex.size()) continue;
      const double la = lat_vertex[j] * kRadToDeg;
      double lo = wrap_lon(lon_vertex[j] * kRadToDeg);
      if (!std::isfinite(lo) || !std::isfinite(centre)) continue;
      while (lo - centre > 180.0) lo -= 360.0;
      while (centre - lo > 180.0) lo += 360.0;
      above = above || lo > 180.0;
      below = below || lo < -180.0;
      ring.emplace_back(la, lo);
    }
    if (above)
      copies.emplace_back(shift_ring_west(ring), k);
    else if (below)
      copies.emplace_back(shift_ring_east(ring), k);
    g.rings.push_back(std::move(ring));
    g.ring_cells.push_back(k);
  }
  for (auto& [ring, k] : copies) {
    g.rings.push_back(std::move(ring));
    g.ring_cells.push_back(k);
  }
  return g;
}

std::string format_compact_number(double value) {
  std::string s = base::num::fixed(value, 2);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

std::string format_spacing(double km) {
  if (km < 1.0) return base::num::fixed(km * 1000.0, 0) + " m";
  if (km >= 100.0) return base::num::fixed(km, 0) + " km";
  return format_compact_number(km) + " km";
}

std::string describe_mesh(const MeshGrid& mesh) {
  const double fine = mesh.has_nominal_spacing ? mesh.nominal_spacing_km : mesh.smallest_spacing_km;
  const double coarse = mesh.largest_spacing_km;
  const std::string a = format_spacing(fine), b = format_spacing(coarse);
  std::string spacing;
  if (fine * 1.2 >= coarse) {
    spacing = a;
  } else {
    const std::size_t sa = a.find(' '), sb = b.find(' ');
    if (sa != std::string::npos && sb != std::string::npos && a.substr(sa + 1) == b.substr(sb + 1))
      spacing = a.substr(0, sa) + "-" + b;
    else
      spacing = a + "-" + b;
  }
  bool limited = false;
  if (mesh.boundary_mask)
    for (std::int32_t m : *mesh.boundary_mask) limited = limited || m != 0;
  return fmt::format("{} {} hex mesh", spacing, limited ? "limited-area" : "global");
}

}  // namespace sk_reruraro
