// The per-time derived-field cache of a WRF file and the cached getters of
// the intermediate fields most diagnostics share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morvent/compute_opts.hpp"
#include "morvent/file.hpp"

namespace morvent {

// Makes the cache belong to time t (empties it when it held another time).
void prepare_cache_for_time(const WrfFile& f, std::uint64_t t);
// Drops every entry and forgets the time.
void clear_cache(const WrfFile& f);
// Before a last group of reads of time t: drops every held field that
// computing none of the named registry variables reads, so that only what
// those reads reuse stays alive. A name whose inputs the reader does not list
// here keeps everything. A read of a field one step from another (pressure
// in hPa, temperature in degC, height above ground) keeps that field when it
// is held and its base field(s) otherwise.
void release_cache_except(const WrfFile& f, std::uint64_t t, std::span<const std::string_view> names);
// Drops the held fields that are one cheap element-wise step from another
// held field (pressure in hPa, temperature in degC, height above ground), and
// those the following computations reach only through other held fields
// (theta, the geopotential) or that one row hands out (the destaggered
// vertical wind). Between two computations they would only add whole volumes
// to what the cache holds; the next computation that asks for one recomputes
// it in a single pass.
void release_one_step_fields(const WrfFile& f);
SharedField cache_get(const WrfFile& f, const std::string& key);
// Inserts unless present; returns what the cache holds afterwards.
SharedField cache_insert(const WrfFile& f, const std::string& key, std::vector<double> values);

// Element-wise access to a field one step from a held one: the held array
// itself when the cache has it, else the base array with the step applied to
// each element as it is read. Both give the same values (the step is the
// same operation), and the second needs no native-sized array of its own.
struct OneStepView {
  enum class Step : std::uint8_t { None, HundredthOf, MinusFreezing, MinusPlane };
  SharedField data;
  Step step = Step::None;
  // For MinusPlane: the plane subtracted from every level (cells values).
  SharedField plane{};
  std::size_t cells = 1;
  double operator[](std::size_t i) const {
    const double x = (*data)[i];
    switch (step) {
      case Step::HundredthOf:
        return x / 100.0;
      case Step::MinusFreezing:
        return x - 273.15;
      case Step::MinusPlane:
        return x - (*plane)[i % cells];
      case Step::None:
        break;
    }
    return x;
  }
  // (*this)[k * ncols + cell] for k < levels, into out[0 .. levels); a plane
  // of ncols values is read once, at cell.
  void gather_column(std::size_t cell, std::size_t ncols, std::size_t levels, double* out) const {
    const std::vector<double>& x = *data;
    switch (step) {
      case Step::HundredthOf:
        for (std::size_t k = 0; k < levels; ++k) out[k] = x[k * ncols + cell] / 100.0;
        return;
      case Step::MinusFreezing:
        for (std::size_t k = 0; k < levels; ++k) out[k] = x[k * ncols + cell] - 273.15;
        return;
      case Step::MinusPlane:
        if (ncols == cells && cell < cells) {
          const double ground = (*plane)[cell];
          for (std::size_t k = 0; k < levels; ++k) out[k] = x[k * ncols + cell] - ground;
          return;
        }
        for (std::size_t k = 0; k < levels; ++k) out[k] = (*this)[k * ncols + cell];
        return;
      case Step::None:
        break;
    }
    for (std::size_t k = 0; k < levels; ++k) out[k] = x[k * ncols + cell];
  }
  std::size_t size() const { return data->size(); }
};
// Pressure in hPa, temperature in degC and height above ground as views (see
// OneStepView); the height view fails as wrf_get_height_agl does.
WrfResult<OneStepView> wrf_view_pressure_hpa(const WrfFile& f, std::uint64_t t);
WrfResult<OneStepView> wrf_view_temp_c(const WrfFile& f, std::uint64_t t);
WrfResult<OneStepView> wrf_view_height_agl(const WrfFile& f, std::uint64_t t);

// n zeros, as std::vector<double>(n) holds them, in storage whose pages the
// shared pool touched first: a field of a whole volume otherwise costs the
// calling thread thousands of page faults one after the other, each page
// cleared by the kernel while the other CPUs wait.
std::vector<double> pool_sized_values(std::size_t n);

// Runs the given getters of time t at once on the shared pool, so that the
// reads of fields a caller needs together share the pool's workers (a file's
// volume has few chunks). Each getter caches its own array as it does when
// called alone; a failure is not kept, so the caller's own calls, made in
// its order afterwards, find the held arrays or report the failure. The
// getters must not read the same fields.
using FieldGetter = WrfResult<SharedField> (*)(const WrfFile&, std::uint64_t);
void prefetch_fields(const WrfFile& f, std::uint64_t t, std::initializer_list<FieldGetter> getters);

WrfResult<SharedField> wrf_get_theta(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_pressure(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_pressure_hpa(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_temp(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_temp_c(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_geopt(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_height_msl(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_terrain(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_height_agl(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_u_destag(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_v_destag(const WrfFile& f, std::uint64_t t);
// Both destaggered wind components (the arrays the two getters above hold),
// read at once where neither is held; a failure of u is reported before one
// of v.
struct DestaggeredWinds {
  SharedField u, v;
};
WrfResult<DestaggeredWinds> wrf_get_winds_destag(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_w_destag(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_qvapor(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_q2(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_t2(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_u10(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_v10(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_psfc(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_xlat(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_xlong(const WrfFile& f, std::uint64_t t);
// The grid rotation terms, COSALPHA and SINALPHA as read.
WrfResult<SharedField> wrf_get_cosalpha(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_get_sinalpha(const WrfFile& f, std::uint64_t t);
// The rotation terms the wind rows turn grid winds to earth-relative ones
// with: the getters' planes; a Mercator or unrotated latitude-longitude file
// without them gets cos 0 and sin 0 planes (its grid runs along the
// meridians), which are not cached.
WrfResult<SharedField> wrf_cosalpha_for_winds(const WrfFile& f, std::uint64_t t);
WrfResult<SharedField> wrf_sinalpha_for_winds(const WrfFile& f, std::uint64_t t);
// True when the file lacks SINALPHA or COSALPHA and the wind rows take the
// zero rotation of its projection instead (for notes to the user).
bool wrf_rotation_is_implied(const WrfFile& f);

// Lake handling of the 2 m fields.
WrfResult<std::vector<std::uint8_t>> wrf_get_lake_mask(const WrfFile& f, std::uint64_t t, double threshold_km2);
std::vector<double> fill_lake_cells(std::span<const double> values, std::span<const std::uint8_t> mask, std::size_t ny,
                                    std::size_t nx);
WrfResult<std::vector<double>> read_raw_q2(const WrfFile& f, std::uint64_t t, double threshold_km2);
WrfResult<std::vector<double>> read_raw_t2(const WrfFile& f, std::uint64_t t, double threshold_km2);
WrfResult<std::vector<double>> wrf_q2_for_opts(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts);
WrfResult<std::vector<double>> wrf_t2_for_opts(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts);

}  // namespace morvent
