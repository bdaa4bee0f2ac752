/*
 * Builds the basic fields of a WRF file for one time and keeps them in a cache inside the file
 * object, so that diagnostics sharing an input do not read or compute it twice. A getter looks up
 * a key made of a prefix and the time index, and on a miss reads raw variables or calls the
 * getters below it, then stores the result. Held arrays are const and handed out as shared
 * pointers, so dropping an entry does not take it from a caller still using it. Getters do not
 * compare their time with the cache's; prepare_cache_for_time is what empties the cache when the
 * time changes. The release functions trim it to save memory, and the last part finds small water
 * bodies and fills 2 m fields over them from the surrounding cells.
 */
#include "morvent/cache.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/checked.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "morvent/grid.hpp"
#include "morvent/met/composite.hpp"
#include "morvent/variables.hpp"
#include "par/pool.hpp"
#include "hdf5_backend/result_buffer.hpp"

namespace morvent {
namespace {

// The prefix carries its own trailing underscore: "temp_c_" and 12 give "temp_c_12", a different
// key from "temp_12".
std::string key_of(const char* prefix, std::uint64_t t) { return prefix + std::to_string(t); }

// The getter pattern: a hit returns the held array; a miss computes outside
// any lock and inserts (replacing an entry that appeared meanwhile).
template <class Compute>
WrfResult<SharedField> cached(const WrfFile& f, const std::string& key, Compute&& compute) {
  // The lookup and the later insertion take cache_mutex separately. compute() may call other
  // getters, which lock the same mutex, so it must not run with the lock held.
  if (auto hit = cache_get(f, key)) return hit;
  // An error returns here, before the insertion, so failures are not remembered and the next call
  // tries again.
  TESSOR_ASSIGN_OR_RETURN(std::vector<double> values, compute());
  auto shared = std::make_shared<const std::vector<double>>(std::move(values));
  std::lock_guard g(f.cache_mutex);
  // Two threads that miss together both compute, and the later one replaces the entry. The earlier
  // caller's handle stays valid because it shares ownership of its own array.
  f.cache[key] = shared;
  return shared;
}

// Two independent reads at once on the shared pool: the workers that one
// read's few chunks leave idle decode the other's. Each result is the one its
// read gives alone; on a pool of one they run one after the other.
template <class A, class B>
std::pair<std::invoke_result_t<A>, std::invoke_result_t<B>> both(A&& a, B&& b) {
  // Optionals let each task build its result in place without a default-constructed value. Each
  // task writes its own one, so they need no lock.
  std::optional<std::invoke_result_t<A>> first;
  std::optional<std::invoke_result_t<B>> second;
  met::composite::default_pool().for_each_index(2, [&](std::size_t i) {
    if (i == 0)
      first.emplace(a());
    else
      second.emplace(b());
  });
  // Both results are present even if one read failed. Callers test the first before the second, so
  // which error is reported does not depend on which read finished first.
  return {std::move(*first), std::move(*second)};
}

WrfResult<SharedField> as_read(const WrfFile& f, const char* prefix, const char* var, std::uint64_t t) {
  return cached(f, key_of(prefix, t), [&] { return read_var(f, var, t); });
}

// Runs fn(begin, end) over consecutive spans of [0, n) on the shared pool;
// every element is computed on its own, so the width does not show.
template <class Fn>
void for_element_spans(std::size_t n, Fn&& fn) {
  constexpr std::size_t kSpan = 65536;
  // Rounds up, so the last span may be short: 100000 elements give 2 spans, [0, 65536) and [65536,
  // 100000). Zero elements give no span and fn is not called.
  const std::size_t spans = (n + kSpan - 1) / kSpan;
  met::composite::default_pool().for_each_index(spans,
                                                [&](std::size_t s) { fn(s * kSpan, std::min(n, (s + 1) * kSpan)); });
}

// Applies op element by element over the shorter of two inputs.
template <class Op>
std::vector<double> combine(const std::vector<double>& a, const std::vector<double>& b, Op op) {
  // The loop below writes every element, so the contents the buffer starts with do not matter.
  // Spans do not overlap, which lets the workers write to it without locking.
  std::vector<double> out = pool_sized_values(std::min(a.size(), b.size()));
  for_element_spans(out.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = op(a[i], b[i]);
  });
  return out;
}

// combine() into the first input's own storage: the result has the same
// values and length, without a third array.
template <class Op>
std::vector<double> combine_into(std::vector<double> a, const std::vector<double>& b, Op op) {
  // Cutting a first keeps the loop from reading past the end of b: 10 values combined with 8 give
  // 8. When b is the longer one, its tail is simply not read.
  if (b.size() < a.size()) a.resize(b.size());
  for_element_spans(a.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) a[i] = op(a[i], b[i]);
  });
  return a;
}

// map_values() in the input's own storage.
template <class Op>
std::vector<double> map_into(std::vector<double> a, Op op) {
  for_element_spans(a.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) a[i] = op(a[i]);
  });
  return a;
}

// Leaves its input untouched, as it must for arrays that come from the cache: those are shared
// with other callers, so map_into is not an option for them.
template <class Op>
std::vector<double> map_values(const std::vector<double>& a, Op op) {
  std::vector<double> out = pool_sized_values(a.size());
  for_element_spans(out.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = op(a[i]);
  });
  return out;
}

// Calls fn(neighbour) for the eight neighbours of cell c of an ny x nx grid,
// rows and columns clipped to the grid (no wrap-around).
template <class Fn>
void for_each_neighbour(std::size_t c, std::size_t ny, std::size_t nx, Fn&& fn) {
  // Needs c < ny * nx with both sizes non-zero: the division by nx and the subtractions from ny
  // and nx below have no meaning otherwise. In a grid of 2 rows and 3 columns, cell 0 has the
  // neighbours 1, 3 and 4.
  const std::size_t j = c / nx, i = c % nx;
  const std::size_t j0 = j == 0 ? 0 : j - 1, j1 = std::min(j + 1, ny - 1);
  const std::size_t i0 = i == 0 ? 0 : i - 1, i1 = std::min(i + 1, nx - 1);
  for (std::size_t jj = j0; jj <= j1; ++jj) {
    for (std::size_t ii = i0; ii <= i1; ++ii) {
      if (jj != j || ii != i) fn(jj * nx + ii);
    }
  }
}

WrfResult<std::size_t> plane_cells(const WrfFile& f) {
  // Dividing the limit tests for overflow without performing the multiplication that would wrap. A
  // zero nx is let through as a plane of 0 cells, so callers that need a non-empty plane test for
  // that themselves.
  if (f.nx != 0 && f.ny > std::numeric_limits<std::size_t>::max() / f.nx) {
    return wrf_error(WrfErrorKind::DimMismatch,
                     "grid of " + std::to_string(f.ny) + " x " + std::to_string(f.nx) + " cells overflows");
  }
  return static_cast<std::size_t>(f.nx * f.ny);
}

}  // namespace

void prepare_cache_for_time(const WrfFile& f, std::uint64_t t) {
  // Holding cache_time_mutex across the comparison, the clearing and the update makes the switch
  // one step for other callers of this function. cache_mutex is taken inside it, and that nesting
  // order must be kept.
  std::lock_guard gt(f.cache_time_mutex);
  if (f.cache_time != t) {
    {
      std::lock_guard gc(f.cache_mutex);
      f.cache.clear();
    }
    f.cache_time = t;
  }
}

void clear_cache(const WrfFile& f) {
  {
    // This lock is released before cache_time_mutex is taken. Holding both in this order would be
    // the reverse of prepare_cache_for_time and could deadlock with it.
    std::lock_guard gc(f.cache_mutex);
    f.cache.clear();
  }
  std::lock_guard gt(f.cache_time_mutex);
  // With no time recorded, the next prepare_cache_for_time takes the clearing path whatever its
  // time index is.
  f.cache_time.reset();
}

namespace {

// The held fields each registry variable's computation reads (the fields a
// held field was computed from are not read again while it is held).
struct HeldInputs {
  std::string_view name;
  // Unused places are null pointers and are skipped by the reader of the table.
  std::array<const char*, 4> prefixes;
};

// Names are matched against the registry's own name, after aliases are resolved. A diagnostic
// without a row here makes release_cache_except keep everything, so a row must list all the held
// fields its computation reads.
constexpr std::array<HeldInputs, 12> kHeldInputs = {{
    {"pressure", {"pressure_hpa_"}},
    {"pres", {"pressure_"}},
    {"temp", {"temp_"}},
    {"tc", {"temp_c_"}},
    {"td", {"pressure_hpa_", "qvapor_"}},
    {"rh", {"pressure_hpa_", "temp_c_", "qvapor_"}},
    {"height", {"height_msl_"}},
    {"height_agl", {"height_agl_"}},
    {"ua", {"u_destag_"}},
    {"va", {"v_destag_"}},
    {"uvmet", {"u_destag_", "v_destag_", "sinalpha_", "cosalpha_"}},
    {"avo", {"u_destag_", "v_destag_", "xlat_"}},
}};

// The fields one element-wise step from held ones, with the held fields
// they are computed from.
struct OneStep {
  const char* prefix;
  std::array<const char*, 2> bases;
};

// Prefixes must match those used by the getters below letter for letter, since entries are found
// by comparing key text.
constexpr std::array<OneStep, 3> kOneStep = {{
    {"pressure_hpa_", {"pressure_"}},
    {"temp_c_", {"temp_"}},
    {"height_agl_", {"height_msl_", "terrain_"}},
}};

// Held fields that later computations of a time reach through others:
// theta and the geopotential are the steps to temperature and height, and
// the destaggered vertical wind has the one row that hands it out.
constexpr std::array<const char*, 3> kStepping = {"theta_", "geopt_", "w_destag_"};

// Whether key is prefix followed by a time index.
bool is_entry_of(const std::string& key, std::string_view prefix) {
  // The length test demands at least one character after the prefix, because all_of is true for an
  // empty range. The digit test separates prefixes that begin alike: "pressure_hpa_3" is not an
  // entry of "pressure_".
  if (key.size() <= prefix.size() || !key.starts_with(prefix)) return false;
  return std::all_of(key.begin() + static_cast<std::ptrdiff_t>(prefix.size()), key.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Drops the held fields that the named variables do not need at time t, entries of other times
// included. An empty list of names therefore empties the cache.
void release_cache_except(const WrfFile& f, std::uint64_t t, std::span<const std::string_view> names) {
  std::vector<std::string> keep;
  for (const auto asked : names) {
    const VarDef* var = lookup_var(asked);
    // An alias is replaced by the row's own name, while an unknown name is kept as given and then
    // fails the search below.
    const std::string_view name = var ? var->name : asked;
    const auto* row =
        std::find_if(kHeldInputs.begin(), kHeldInputs.end(), [&](const HeldInputs& h) { return h.name == name; });
    // The needs of a name without a row are unknown, so the whole call gives up before anything
    // has been released.
    if (row == kHeldInputs.end()) return;
    for (const char* prefix : row->prefixes) {
      if (!prefix) continue;
      keep.push_back(key_of(prefix, t));
      // A one-step field that is not held is computed from its bases, which
      // the read then needs instead.
      const auto* step = std::find_if(kOneStep.begin(), kOneStep.end(),
                                      [&](const OneStep& s) { return std::string_view(s.prefix) == prefix; });
      // For "tc" at time 2, "temp_c_2" is kept; if it is not held, "temp_2" is kept as well.
      // cache_get locks cache_mutex, so these lookups have to be finished before the lock is taken
      // further down.
      if (step == kOneStep.end() || cache_get(f, keep.back())) continue;
      for (const char* base : step->bases) {
        if (base) keep.push_back(key_of(base, t));
      }
    }
  }
  // Declared before the lock guard on purpose: locals are destroyed in reverse order, so the mutex
  // is released first and freeing large arrays does not hold up other threads.
  std::vector<SharedField> released;  // freed after the lock is let go
  std::lock_guard g(f.cache_mutex);
  for (auto it = f.cache.begin(); it != f.cache.end();) {
    if (std::find(keep.begin(), keep.end(), it->first) != keep.end()) {
      ++it;
    } else {
      // The handle is moved out before the erase, so erasing the entry does not free the array
      // under the lock.
      released.push_back(std::move(it->second));
      it = f.cache.erase(it);
    }
  }
}

// Frees the fields that are cheap to rebuild from others or are mere steps towards them, whatever
// their time index. Base fields such as pressure_ and temp_ stay held.
void release_one_step_fields(const WrfFile& f) {
  std::vector<SharedField> released;  // freed after the lock is let go
  std::lock_guard g(f.cache_mutex);
  for (auto it = f.cache.begin(); it != f.cache.end();) {
    const bool one_step =
        std::any_of(kOneStep.begin(), kOneStep.end(),
                    [&](const OneStep& s) { return is_entry_of(it->first, s.prefix); }) ||
        std::any_of(kStepping.begin(), kStepping.end(), [&](const char* p) { return is_entry_of(it->first, p); });
    if (one_step) {
      released.push_back(std::move(it->second));
      it = f.cache.erase(it);
    } else {
      ++it;
    }
  }
}

SharedField cache_get(const WrfFile& f, const std::string& key) {
  std::lock_guard g(f.cache_mutex);
  auto it = f.cache.find(key);
  // Returns a copy of the shared pointer made under the lock, so the array outlives a later
  // eviction. Null means the key is not held.
  return it == f.cache.end() ? nullptr : it->second;
}

std::vector<double> pool_sized_values(std::size_t n) {
  std::vector<double> v;
  h5::size_buffer(v, n);
  return v;
}

void prefetch_fields(const WrfFile& f, std::uint64_t t, std::initializer_list<FieldGetter> getters) {
  const FieldGetter* const first = getters.begin();
  // Results and errors are both dropped: the gain is what the getters leave in the cache. A getter
  // that failed stored nothing, so the error appears again when the field is really asked for.
  met::composite::default_pool().for_each_index(getters.size(), [&](std::size_t i) { (void)first[i](f, t); });
}

SharedField cache_insert(const WrfFile& f, const std::string& key, std::vector<double> values) {
  auto shared = std::make_shared<const std::vector<double>>(std::move(values));
  std::lock_guard g(f.cache_mutex);
  // Unlike cached(), the entry already present wins and the new values are discarded. The caller
  // gets the array that is held, so callers inserting under one key share one array.
  auto [it, inserted] = f.cache.try_emplace(key, shared);
  return it->second;
}

namespace {

// The base fields are built in the storage of the first array read for them:
// a read and its derived form are never held together.
WrfResult<std::vector<double>> theta_values(const WrfFile& f, std::uint64_t t) {
  auto raw = read_var(f, "T", t);
  if (!raw) return raw;
  // WRF stores T as the departure of potential temperature from a base of 300 K, so a raw value of
  // -5 becomes 295 K.
  return map_into(std::move(*raw), [](double x) { return x + 300.0; });
}

WrfResult<std::vector<double>> geopt_values(const WrfFile& f, std::uint64_t t) {
  std::vector<double> sum;
  {
    // The inner scope ends the life of both reads once the sum is built, so PHB is already freed
    // while the sum is destaggered.
    auto [ph, phb] = both([&] { return read_var(f, "PH", t); }, [&] { return read_var(f, "PHB", t); });
    if (!ph) return std::unexpected(std::move(ph.error()));
    if (!phb) return std::unexpected(std::move(phb.error()));
    sum = combine_into(std::move(*ph), *phb, [](double a, double b) { return a + b; });
  }
  // Geopotential lies on the nz_stag level interfaces; averaging neighbours gives one level fewer,
  // which matches pressure and temperature.
  return destagger_vertical(std::move(sum), f.nz_stag, f.ny, f.nx);
}

}  // namespace

WrfResult<SharedField> wrf_get_theta(const WrfFile& f, std::uint64_t t) {
  return cached(f, key_of("theta_", t), [&] { return theta_values(f, t); });
}

WrfResult<SharedField> wrf_get_pressure(const WrfFile& f, std::uint64_t t) {
  return cached(f, key_of("pressure_", t), [&]() -> WrfResult<std::vector<double>> {
    auto [p, pb] = both([&] { return read_var(f, "P", t); }, [&] { return read_var(f, "PB", t); });
    if (!p) return std::unexpected(std::move(p.error()));
    if (!pb) return std::unexpected(std::move(pb.error()));
    // Full pressure is the perturbation P plus the base state PB, built in the storage of P.
    return combine_into(std::move(*p), *pb, [](double a, double b) { return a + b; });
  });
}

WrfResult<SharedField> wrf_get_pressure_hpa(const WrfFile& f, std::uint64_t t) {
  return cached(f, key_of("pressure_hpa_", t), [&]() -> WrfResult<std::vector<double>> {
    TESSOR_ASSIGN_OR_RETURN(auto p, wrf_get_pressure(f, t));
    return map_values(*p, [](double x) { return x / 100.0; });
  });
}

WrfResult<SharedField> wrf_get_temp(const WrfFile& f, std::uint64_t t) {
  return cached(f, key_of("temp_", t), [&]() -> WrfResult<std::vector<double>> {
    // wrf_get_pressure itself uses both(), so the shared pool is entered again from inside one of
    // its own tasks.
    auto [theta, p] = both([&] { return wrf_get_theta(f, t); }, [&] { return wrf_get_pressure(f, t); });
    if (!theta) return std::unexpected(std::move(theta.error()));
    if (!p) return std::unexpected(std::move(p.error()));
    // Poisson's equation with a reference pressure of 100000 Pa: 300 K at 50000 Pa gives 300 *
    // 0.5^0.2857, about 246.1 K. The exponent is written with other digits than thermo's kKappa,
    // and exchanging them would change the low digits of the result.
    return combine(**theta, **p, [](double th, double pr) { return th * std::pow(pr / 100000.0, 0.2857142857); });
  });
}

WrfResult<OneStepView> wrf_view_pressure_hpa(const WrfFile& f, std::uint64_t t) {
  // A held hPa array is used as it is. Otherwise the Pa field is handed out with the step to
  // apply, so no second volume is built or cached under the hPa key.
  if (auto held = cache_get(f, key_of("pressure_hpa_", t))) return OneStepView{std::move(held)};
  TESSOR_ASSIGN_OR_RETURN(auto p, wrf_get_pressure(f, t));
  return OneStepView{std::move(p), OneStepView::Step::HundredthOf};
}

WrfResult<OneStepView> wrf_view_temp_c(const WrfFile& f, std::uint64_t t) {
  // Same choice as for pressure: the held Celsius array if there is one, otherwise the Kelvin
  // field together with its step.
  if (auto held = cache_get(f, key_of("temp_c_", t))) return OneStepView{std::move(held)};
  TESSOR_ASSIGN_OR_RETURN(auto tk, wrf_get_temp(f, t));
  return OneStepView{std::move(tk), OneStepView::Step::MinusFreezing};
}

WrfResult<SharedField> wrf_get_temp_c(const WrfFile& f, std::uint64_t t) {
  return cached(f, key_of("temp_c_", t), [&]() -> WrfResult<std::vector<double>> {
    TESSOR_ASSIGN_OR_RETURN(auto tk, wrf_get_temp(f, t));
    // The source array belongs to the cache and stays in kelvin, so the result goes to a new one.
    return map_values(*tk, [](double x) { return x - 273.15; });
  });
}

WrfResult<SharedField> wrf_get_geopt(const WrfFile& f, std::uint64_t t) {
  return cached(f, key_of("geopt_", t), [&] { return geopt_values(f, t); });
}

WrfResult<SharedField> wrf_get_height_msl(const WrfFile& f, std::uint64_t t) {
  return cached(f, key_of("height_msl_", t), [&]() -> WrfResult<std::vector<double>> {
    TESSOR_ASSIGN_OR_RETURN(auto g, wrf_get_geopt(f, t));
    // Geopotential divided by standard gravity gives metres: 9806.65 m2/s2 is 1000 m.
    return map_values(*g, [](double x) { return x / 9.80665; });
  });
}

WrfResult<SharedField> wrf_get_terrain(const WrfFile& f, std::uint64_t t) { return as_read(f, "terrain_", "HGT", t); }

WrfResult<OneStepView> wrf_view_height_agl(const WrfFile& f, std::uint64_t t) {
  if (auto held = cache_get(f, key_of("height_agl_", t))) return OneStepView{std::move(held)};
  TESSOR_ASSIGN_OR_RETURN(auto z, wrf_get_height_msl(f, t));
  TESSOR_ASSIGN_OR_RETURN(auto ter, wrf_get_terrain(f, t));
  TESSOR_ASSIGN_OR_RETURN(auto cells, plane_cells(f));
  // The view carries cells as the size of one terrain plane, so the plane must be non-empty and
  // fully covered. Terrain values beyond the first plane do not cause a refusal.
  if (cells == 0 || ter->size() < cells) {
    return wrf_error(WrfErrorKind::DimMismatch,
                     "terrain holds " + std::to_string(ter->size()) + " values, expected " + std::to_string(cells));
  }
  return OneStepView{std::move(z), OneStepView::Step::MinusPlane, std::move(ter), cells};
}

WrfResult<SharedField> wrf_get_height_agl(const WrfFile& f, std::uint64_t t) {
  return cached(f, key_of("height_agl_", t), [&]() -> WrfResult<std::vector<double>> {
    // The view does not call this getter back, so there is no recursion. It normally comes from
    // height and terrain, but can wrap an array another thread has stored since the miss, which is
    // then copied.
    TESSOR_ASSIGN_OR_RETURN(const OneStepView z, wrf_view_height_agl(f, t));
    std::vector<double> out = pool_sized_values(z.size());
    for_element_spans(out.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) out[i] = z[i];
    });
    return out;
  });
}

WrfResult<SharedField> wrf_get_u_destag(const WrfFile& f, std::uint64_t t) {
  return cached(f, key_of("u_destag_", t), [&]() -> WrfResult<std::vector<double>> {
    auto u = read_var(f, "U", t);
    if (!u) return u;
    // The read is moved in and averaged in its own storage. With nx_stag = 3, a row 2, 4, 8
    // becomes 3, 6.
    return destagger_west_east(std::move(*u), f.nz, f.ny, f.nx_stag);
  });
}

WrfResult<SharedField> wrf_get_v_destag(const WrfFile& f, std::uint64_t t) {
  return cached(f, key_of("v_destag_", t), [&]() -> WrfResult<std::vector<double>> {
    auto v = read_var(f, "V", t);
    if (!v) return v;
    return destagger_south_north(std::move(*v), f.nz, f.ny_stag, f.nx);
  });
}

WrfResult<DestaggeredWinds> wrf_get_winds_destag(const WrfFile& f, std::uint64_t t) {
  // Each wind is cached under its own key, so one of them may already be held while the other is
  // read.
  auto [u, v] = both([&] { return wrf_get_u_destag(f, t); }, [&] { return wrf_get_v_destag(f, t); });
  if (!u) return std::unexpected(std::move(u.error()));
  if (!v) return std::unexpected(std::move(v.error()));
  return DestaggeredWinds{std::move(*u), std::move(*v)};
}

WrfResult<SharedField> wrf_get_w_destag(const WrfFile& f, std::uint64_t t) {
  return cached(f, key_of("w_destag_", t), [&]() -> WrfResult<std::vector<double>> {
    auto w = read_var(f, "W", t);
    if (!w) return w;
    return destagger_vertical(std::move(*w), f.nz_stag, f.ny, f.nx);
  });
}

WrfResult<SharedField> wrf_get_qvapor(const WrfFile& f, std::uint64_t t) { return as_read(f, "qvapor_", "QVAPOR", t); }
WrfResult<SharedField> wrf_get_q2(const WrfFile& f, std::uint64_t t) { return as_read(f, "q2_", "Q2", t); }
WrfResult<SharedField> wrf_get_t2(const WrfFile& f, std::uint64_t t) { return as_read(f, "t2_", "T2", t); }
WrfResult<SharedField> wrf_get_u10(const WrfFile& f, std::uint64_t t) { return as_read(f, "u10_", "U10", t); }
WrfResult<SharedField> wrf_get_v10(const WrfFile& f, std::uint64_t t) { return as_read(f, "v10_", "V10", t); }
WrfResult<SharedField> wrf_get_psfc(const WrfFile& f, std::uint64_t t) { return as_read(f, "psfc_", "PSFC", t); }
WrfResult<SharedField> wrf_get_xlat(const WrfFile& f, std::uint64_t t) { return as_read(f, "xlat_", "XLAT", t); }
WrfResult<SharedField> wrf_get_xlong(const WrfFile& f, std::uint64_t t) { return as_read(f, "xlong_", "XLONG", t); }
namespace {

// Mercator (MAP_PROJ 3) and unrotated latitude-longitude (MAP_PROJ 6 with
// its pole at 90 N) grids have their axes along the parallels and
// meridians: grid-relative winds are earth-relative, the rotation angle is
// zero everywhere.
bool grid_is_unrotated(const WrfFile& f) {
  const auto proj = global_attr_i32(f, "MAP_PROJ");
  // Without a readable projection code the grid is not assumed to be unrotated, so missing
  // rotation fields remain an error.
  if (!proj) return false;
  if (*proj == 3) return true;
  if (*proj != 6) return false;
  const auto pole = global_attr_f64(f, "POLE_LAT");
  // A pole latitude that cannot be read counts as 90 N; one that is present may differ from 90 by
  // less than 1e-6 degrees.
  return !pole || std::fabs(*pole - 90.0) < 1e-6;
}

// The plane the wind rows rotate with: the getter's, or on a grid without
// rotation that lacks it, the plane of sin 0 or cos 0 (nothing is cached).
WrfResult<SharedField> rotation_for_winds(const WrfFile& f, WrfResult<SharedField> read, double unrotated) {
  // Only an absent variable on an unrotated grid is replaced. Other read errors are passed on, as
  // is absence on any other grid.
  if (read || read.error().kind != WrfErrorKind::VarNotFound || !grid_is_unrotated(f)) return read;
  TESSOR_ASSIGN_OR_RETURN(auto cells, plane_cells(f));
  return std::make_shared<const std::vector<double>>(cells, unrotated);
}

}  // namespace

bool wrf_rotation_is_implied(const WrfFile& f) {
  // One missing field is enough, since the two functions for the winds below replace each field
  // separately.
  return grid_is_unrotated(f) && (!has_var(f, "SINALPHA") || !has_var(f, "COSALPHA"));
}
WrfResult<SharedField> wrf_get_cosalpha(const WrfFile& f, std::uint64_t t) {
  return as_read(f, "cosalpha_", "COSALPHA", t);
}
WrfResult<SharedField> wrf_get_sinalpha(const WrfFile& f, std::uint64_t t) {
  return as_read(f, "sinalpha_", "SINALPHA", t);
}
WrfResult<SharedField> wrf_cosalpha_for_winds(const WrfFile& f, std::uint64_t t) {
  return rotation_for_winds(f, wrf_get_cosalpha(f, t), 1.0);
}
WrfResult<SharedField> wrf_sinalpha_for_winds(const WrfFile& f, std::uint64_t t) {
  return rotation_for_winds(f, wrf_get_sinalpha(f, t), 0.0);
}

WrfResult<std::vector<std::uint8_t>> wrf_get_lake_mask(const WrfFile& f, std::uint64_t t, double threshold) {
  // The area threshold is counted in cells of DX x DY.
  TESSOR_TRY(check_grid_spacing(f));
  // The threshold is part of the key, so masks for different thresholds of one time are held side
  // by side.
  const std::string key = "lake_mask_" + std::to_string(t) + "_" + base::num::display_float(threshold);
  TESSOR_ASSIGN_OR_RETURN(
      auto field, cached(f, key, [&]() -> WrfResult<std::vector<double>> {
        auto lu = read_var(f, "LU_INDEX", t);
        if (!lu) return lu;
        TESSOR_ASSIGN_OR_RETURN(auto cells, plane_cells(f));
        const std::size_t n = cells;
        // Checked before the loop reads n values; a longer LU_INDEX is accepted and its excess
        // ignored.
        if (lu->size() < n) {
          return wrf_error(WrfErrorKind::DimMismatch,
                           "LU_INDEX holds " + std::to_string(lu->size()) + " values, expected " + std::to_string(n));
        }
        const std::size_t nx = static_cast<std::size_t>(f.nx), ny = static_cast<std::size_t>(f.ny);
        std::vector<std::uint8_t> water(n);
        for (std::size_t i = 0; i < n; ++i) {
          const double v = (*lu)[i];
          // Casting a NaN or an out-of-range double to an integer is undefined in C++, hence the
          // explicit cases. The cast truncates, so 16.9 counts as class 16.
          std::int32_t cls = 0;
          if (std::isnan(v)) {
            cls = 0;
          } else if (v >= 2147483647.0) {
            cls = std::numeric_limits<std::int32_t>::max();
          } else if (v <= -2147483648.0) {
            cls = std::numeric_limits<std::int32_t>::min();
          } else {
            cls = static_cast<std::int32_t>(v);
          }
          water[i] = (cls == 16 || cls == 17 || cls == 21) ? 1 : 0;
        }
        // Label water bodies (8-connectivity) and count their cells.
        std::vector<std::uint32_t> label(n, 0);
        // Entry 0 is a placeholder: label 0 means unlabelled, and the first water body gets label
        // 1.
        std::vector<std::uint64_t> body_size{0};
        std::vector<std::size_t> stack;
        for (std::size_t start = 0; start < n; ++start) {
          if (!water[start] || label[start]) continue;
          const auto id = static_cast<std::uint32_t>(body_size.size());
          body_size.push_back(0);
          label[start] = id;
          // An explicit stack instead of recursion keeps a large water body from exhausting the
          // call stack.
          stack.push_back(start);
          while (!stack.empty()) {
            const std::size_t c = stack.back();
            stack.pop_back();
            ++body_size[id];
            for_each_neighbour(c, ny, nx, [&](std::size_t nb) {
              if (water[nb] && !label[nb]) {
                // Labelling at the push rather than at the pop means a cell enters the stack once,
                // so body_size counts it once.
                label[nb] = id;
                stack.push_back(nb);
              }
            });
          }
        }
        // DX and DY are in metres and the threshold in square kilometres. With 3000 m spacing a
        // cell is 9 km2, so a threshold of 50 gives 5.56 and a limit of 5: bodies of 1 to 4 cells
        // are masked, one of 5 is not.
        const double cells_threshold = threshold / (f.dx * f.dy / 1000000.0);
        std::uint64_t limit;
        // A limit of 0 masks nothing, because no body has fewer than 0 cells.
        if (std::isnan(cells_threshold) || cells_threshold <= 0.0) {
          limit = 0;
        } else if (cells_threshold >= 18446744073709551615.0) {
          limit = std::numeric_limits<std::uint64_t>::max();
        } else {
          limit = static_cast<std::uint64_t>(cells_threshold);
        }
        std::vector<double> mask(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
          if (label[i] && body_size[label[i]] < limit) mask[i] = 1.0;
        }
        return mask;
      }));
  // The cache holds arrays of doubles, so the mask is stored as 0.0 and 1.0 and turned into bytes
  // for the caller on each call, hits included.
  std::vector<std::uint8_t> bytes(field->size());
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (*field)[i] > 0.5 ? 1 : 0;
  return bytes;
}

// Replaces cells whose mask is 1 by a weighted mean of the nearest cells whose mask is 0. Other
// mask values are neither filled nor used as sources, and the result has the length of values.
std::vector<double> fill_lake_cells(std::span<const double> values, std::span<const std::uint8_t> mask, std::size_t ny,
                                    std::size_t nx) {
  std::vector<double> out(values.begin(), values.end());
  // Cells beyond the shortest of the three sizes are copied unchanged.
  const std::size_t n = std::min({values.size(), mask.size(), ny * nx});
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) any = any || mask[i] == 1;
  // Besides saving work, this ends the call for an empty grid before anything divides by nx.
  if (!any) return out;
  constexpr std::int64_t kUnreached = -1;
  std::vector<std::int64_t> dist(n, kUnreached);
  std::vector<std::size_t> queue;
  queue.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (mask[i] != 1) {
      dist[i] = 0;
      queue.push_back(i);
    }
  }
  // Breadth-first search from all unmasked cells at once: the first visit to a masked cell gives
  // its distance in steps, diagonal steps counting as one. Each cell is queued at most once, so
  // the reserved capacity suffices while the loop appends to the queue it walks.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::size_t c = queue[head];
    for_each_neighbour(c, ny, nx, [&](std::size_t nb) {
      if (nb < n && dist[nb] == kUnreached) {
        dist[nb] = dist[c] + 1;
        queue.push_back(nb);
      }
    });
  }
  std::vector<std::pair<std::size_t, double>> updates;
  for (std::size_t c = 0; c < n; ++c) {
    // If everything is masked there is no starting cell, distances stay at -1 and the cells keep
    // their input values.
    if (mask[c] != 1 || dist[c] < 1) continue;
    const std::int64_t d = dist[c];
    const auto j = static_cast<std::int64_t>(c / nx), i = static_cast<std::int64_t>(c % nx);
    double wsum = 0.0, vsum = 0.0;
    for (std::int64_t dj = -d; dj <= d; ++dj) {
      for (std::int64_t di = -d; di <= d; ++di) {
        // Keeps just the square ring at distance d; closer cells are masked themselves, so they
        // have nothing to offer.
        if (std::max(std::llabs(dj), std::llabs(di)) != d) continue;
        const std::int64_t jj = j + dj, ii = i + di;
        if (jj < 0 || ii < 0 || jj >= static_cast<std::int64_t>(ny) || ii >= static_cast<std::int64_t>(nx)) continue;
        const std::size_t nb = static_cast<std::size_t>(jj) * nx + static_cast<std::size_t>(ii);
        if (nb >= n || mask[nb] != 0) continue;
        // Weights fall with straight-line distance. For d = 1 the four side neighbours weigh 1 and
        // the four corners about 0.707, so sides of 280 and corners of 290 give about 284.14.
        const double w = 1.0 / std::sqrt(static_cast<double>(dj * dj + di * di));
        wsum += w;
        vsum += w * values[nb];
      }
    }
    // A ring without a usable source leaves the cell at its input value and avoids dividing by
    // zero.
    if (wsum > 0.0) updates.emplace_back(c, vsum / wsum);
  }
  for (auto [c, v] : updates) out[c] = v;
  return out;
}

namespace {

WrfResult<std::vector<double>> read_raw_filled(const WrfFile& f, const char* var, std::uint64_t t, double threshold) {
  auto raw = read_var(f, var, t);
  if (!raw) return raw;
  // Written as a negation so that a NaN threshold also returns the unfilled values.
  if (!(threshold > 0.0)) return raw;
  TESSOR_ASSIGN_OR_RETURN(auto mask, wrf_get_lake_mask(f, t, threshold));
  // The filled field is not cached, so the entries under "q2_" and "t2_" remain the values as
  // read; the mask is cached by its own function.
  return fill_lake_cells(*raw, mask, static_cast<std::size_t>(f.ny), static_cast<std::size_t>(f.nx));
}

}  // namespace

WrfResult<std::vector<double>> read_raw_q2(const WrfFile& f, std::uint64_t t, double threshold) {
  return read_raw_filled(f, "Q2", t, threshold);
}
WrfResult<std::vector<double>> read_raw_t2(const WrfFile& f, std::uint64_t t, double threshold) {
  return read_raw_filled(f, "T2", t, threshold);
}

WrfResult<std::vector<double>> wrf_q2_for_opts(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  // Filling needs a threshold that is present and positive; that path reads the file anew instead
  // of using the cached field.
  if (opts.lake_fill_km2 && *opts.lake_fill_km2 > 0.0) return read_raw_q2(f, t, *opts.lake_fill_km2);
  TESSOR_ASSIGN_OR_RETURN(auto q2, wrf_get_q2(f, t));
  // Returns a copy the caller may change, since the cached array is shared and const.
  return *q2;
}

WrfResult<std::vector<double>> wrf_t2_for_opts(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  if (opts.lake_fill_km2 && *opts.lake_fill_km2 > 0.0) return read_raw_t2(f, t, *opts.lake_fill_km2);
  TESSOR_ASSIGN_OR_RETURN(auto t2, wrf_get_t2(f, t));
  return *t2;
}

}  // namespace morvent
