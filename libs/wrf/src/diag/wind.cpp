// Wind rows: cached winds, speed, direction and earth-relative components.
#include "base/result.hpp"
#include "common.hpp"
#include "morvent/diag/wind.hpp"
#include "rows.hpp"

namespace morvent::diag {

// Turns each (u, v) pair by the angle whose sine and cosine are given: with sine 1 and cosine 0,
// (3, 4) becomes (-4, 3). The sine and cosine hold one plane of ncols values and are reused for
// all planes. The outputs must not overlap the inputs, since ue[i] is written before u[i] is read
// again for ve[i].
void rotate_to_earth_into(std::span<const double> u, std::span<const double> v, std::span<const double> sina,
                          std::span<const double> cosa, std::size_t ncols, std::span<double> ue, std::span<double> ve) {
  // The shortest of the four arrays sets how many points are rotated. A zero ncols counts as no
  // points, which also keeps the division below from dividing by zero.
  const std::size_t n = ncols == 0 ? 0 : std::min({u.size(), v.size(), ue.size(), ve.size()});
  // Whatever lies past the rotated points is set to zero, so the outputs are fully written even
  // when the inputs differ in length.
  std::fill(ue.begin() + static_cast<std::ptrdiff_t>(n), ue.end(), 0.0);
  std::fill(ve.begin() + static_cast<std::ptrdiff_t>(n), ve.end(), 0.0);
  if (n == 0) return;
  // Plane by plane in parallel; each value depends on its own point only.
  const std::size_t planes = (n + ncols - 1) / ncols;
  met::composite::default_pool().for_each_index(planes, [&](std::size_t plane) {
    const std::size_t first = plane * ncols, last = std::min(n, first + ncols);
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t c = i - first;
      // A rotation field shorter than one plane leaves the rest unrotated.
      const double s = c < sina.size() ? sina[c] : 0.0;
      const double k = c < cosa.size() ? cosa[c] : 1.0;
      ue[i] = k * u[i] - s * v[i];
      ve[i] = k * v[i] + s * u[i];
    }
  });
}

// Allocating form of rotate_to_earth_into. Each result is as long as its own input, so if u is
// longer than v, the surplus of ue is zero.
std::pair<std::vector<double>, std::vector<double>> rotate_to_earth(std::span<const double> u,
                                                                    std::span<const double> v,
                                                                    std::span<const double> sina,
                                                                    std::span<const double> cosa, std::size_t ncols) {
  std::vector<double> ue(u.size()), ve(v.size());
  rotate_to_earth_into(u, v, sina, cosa, ncols, ue, ve);
  return {std::move(ue), std::move(ve)};
}

namespace {

// Length of the wind vector at each point, over the shorter of the two inputs.
std::vector<double> speed(const std::vector<double>& u, const std::vector<double>& v) {
  std::vector<double> out = pool_sized_values(std::min(u.size(), v.size()));
  for_each_value(out.size(), [&](std::size_t i) { out[i] = std::sqrt(u[i] * u[i] + v[i] * v[i]); });
  return out;
}

// The direction the wind blows from, in degrees clockwise from north, which is why the components
// must already be earth-relative. A wind with ue = 5 and ve = 0 comes from the west and gives 270;
// ue = 0 and ve = 5 gives 180. Two positive zeros give 270, as atan2 returns 0 for them.
std::vector<double> direction(const std::vector<double>& ue, const std::vector<double>& ve) {
  std::vector<double> out = pool_sized_values(std::min(ue.size(), ve.size()));
  for_each_value(out.size(), [&](std::size_t i) {
    double d = 270.0 - 57.29577951308232 * std::atan2(ve[i], ue[i]);
    // One correction is enough to land in the range from 0 up to, but not including, 360. For (-1,
    // -1) atan2 gives -135 degrees, so d starts at 405 and becomes 45.
    if (d < 0.0) {
      d += 360.0;
    } else if (d >= 360.0) {
      d -= 360.0;
    }
    out[i] = d;
  });
  return out;
}

std::size_t ncols_of(const WrfFile& f) { return static_cast<std::size_t>(f.nx * f.ny); }

}  // namespace

WrfResult<std::vector<double>> ua(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_u_destag(f, t));
  const std::vector<double>& v = *v_field;
  // Returning through a reference to a const vector copies it, so the caller gets an array of its
  // own and the shared field stays unchanged.
  return v;
}
WrfResult<std::vector<double>> va(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_v_destag(f, t));
  const std::vector<double>& v = *v_field;
  return v;
}
WrfResult<std::vector<double>> wa(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_w_destag(f, t));
  const std::vector<double>& v = *v_field;
  return v;
}
WrfResult<std::vector<double>> lat(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_xlat(f, t));
  const std::vector<double>& v = *v_field;
  return v;
}
WrfResult<std::vector<double>> lon(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_xlong(f, t));
  const std::vector<double>& v = *v_field;
  return v;
}

// Uses the grid-relative components directly: a rotation does not change the length of a vector,
// so the sine and cosine fields are not needed.
WrfResult<std::vector<double>> wspd(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const DestaggeredWinds winds, wrf_get_winds_destag(f, t));
  const std::vector<double>& u = *winds.u;
  const std::vector<double>& v = *winds.v;
  return speed(u, v);
}

namespace {

using Getter = WrfResult<SharedField> (*)(const WrfFile&, std::uint64_t);

// The earth-relative components of a pair of grid-relative wind fields.
WrfResult<std::pair<std::vector<double>, std::vector<double>>> earth_relative(const WrfFile& f, std::uint64_t t,
                                                                              Getter get_u, Getter get_v) {
  // The four fetches run in this order and the first that fails supplies the error. The field
  // handles stay in scope until the rotation has read through the references.
  TESSOR_ASSIGN_OR_RETURN(const SharedField u_field, get_u(f, t));
  const std::vector<double>& u = *u_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, get_v(f, t));
  const std::vector<double>& v = *v_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField s_field, wrf_sinalpha_for_winds(f, t));
  const std::vector<double>& s = *s_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField c_field, wrf_cosalpha_for_winds(f, t));
  const std::vector<double>& c = *c_field;
  return rotate_to_earth(u, v, s, c, ncols_of(f));
}

WrfResult<std::vector<double>> direction_of(const WrfFile& f, std::uint64_t t, Getter get_u, Getter get_v) {
  // Rotation has to come before the angle is taken, otherwise the result would be measured from
  // the grid's axes and not from north.
  TESSOR_ASSIGN_OR_RETURN(auto uv, earth_relative(f, t, get_u, get_v));
  return direction(uv.first, uv.second);
}

// Both earth-relative components in one array, all u values first: they are
// written straight into their halves, so no component is held twice.
WrfResult<std::vector<double>> components_of(const WrfFile& f, std::uint64_t t, Getter get_u, Getter get_v) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField u_field, get_u(f, t));
  const std::vector<double>& u = *u_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, get_v(f, t));
  const std::vector<double>& v = *v_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField s_field, wrf_sinalpha_for_winds(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField c_field, wrf_cosalpha_for_winds(f, t));
  std::vector<double> out = pool_sized_values(u.size() + v.size());
  const std::span<double> all(out);
  // The split lies at u.size(), so the two spans share out without overlapping: with 6 values in
  // each component, ue fills elements 0 to 5 and ve 6 to 11.
  rotate_to_earth_into(u, v, *s_field, *c_field, ncols_of(f), all.first(u.size()), all.subspan(u.size()));
  return out;
}

}  // namespace

WrfResult<std::vector<double>> wdir(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  return direction_of(f, t, wrf_get_u_destag, wrf_get_v_destag);
}

WrfResult<std::vector<double>> uvmet(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  // The value is dropped here and just a failure ends the call; components_of then fetches both
  // components through the getters.
  TESSOR_TRY(wrf_get_winds_destag(f, t));
  return components_of(f, t, wrf_get_u_destag, wrf_get_v_destag);
}

WrfResult<std::vector<double>> wspd10(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField u_field, wrf_get_u10(f, t));
  const std::vector<double>& u = *u_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_v10(f, t));
  const std::vector<double>& v = *v_field;
  return speed(u, v);
}

WrfResult<std::vector<double>> wdir10(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  return direction_of(f, t, wrf_get_u10, wrf_get_v10);
}

WrfResult<std::vector<double>> uvmet10(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  return components_of(f, t, wrf_get_u10, wrf_get_v10);
}

}  // namespace morvent::diag
