// Log-pressure interpolation of native WRF columns onto isobaric levels.
#include "sk_reruraro/process/wrf_volumes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "process/cell_blocks.hpp"
#include "morvent/cache.hpp"
#include "morvent/error.hpp"
#include "morvent/met/composite.hpp"
#include "par/pool.hpp"
#include "skarvel/grid.hpp"

namespace sk_reruraro {

namespace {

// Exact byte counts; with the cell ceiling no product overflows 128 bits.
__extension__ typedef unsigned __int128 u128;

// Marks a cell that has no interpolated value; planes start filled with it.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

std::string list_text(std::initializer_list<std::uint64_t> dims) {
  std::string s = "[";
  bool first = true;
  for (auto d : dims) {
    if (!first) s += ", ";
    first = false;
    s += std::to_string(d);
  }
  return s + "]";
}

std::string list_text(const std::vector<std::uint64_t>& dims) {
  std::string s = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) s += (i ? ", " : "") + std::to_string(dims[i]);
  return s + "]";
}

// The product of the factors, or none where it overflows 128 bits.
std::optional<u128> checked_byte_product(std::initializer_list<u128> factors) {
  u128 product = 1;
  for (const u128 f : factors)
    if (__builtin_mul_overflow(product, f, &product)) return std::nullopt;
  return product;
}

// The product of dimensions taken from a file, in the platform's word, or
// "{name} dimensions [..] overflow the platform address space".
std::expected<std::size_t, std::string> checked_dimension_product(std::string_view name,
                                                                  std::initializer_list<std::uint64_t> dims) {
  // Overflow is tested after each factor, so a zero that comes last does not rescue an earlier
  // overflow: 2^40, 2^40, 0 is refused.
  std::size_t product = 1;
  for (const std::uint64_t d : dims)
    if (__builtin_mul_overflow(product, d, &product))
      return std::unexpected(std::string(name) + " dimensions " + list_text(dims) +
                             " overflow the platform address space");
  return product;
}

using Plane = std::vector<float>;

// Reserves all planes one after another on the calling thread, so that a failed allocation comes
// back as text naming the plane, and only then fills them with NaN.
std::expected<std::vector<Plane>, std::string> try_init_planes(std::string_view name, std::size_t levels,
                                                               std::size_t cells) {
  std::vector<Plane> planes;
  try {
    // With room for every plane, the later emplace_back calls do not move the planes already made.
    planes.reserve(levels);
  } catch (const std::exception& e) {
    return std::unexpected("reserve " + std::to_string(levels) + " WRF pressure planes for '" + std::string(name) +
                           "': " + e.what());
  }
  for (std::size_t i = 0; i < levels; ++i) {
    try {
      planes.emplace_back().reserve(cells);
    } catch (const std::exception& e) {
      return std::unexpected("reserve " + std::to_string(cells) + "-cell WRF pressure plane " + std::to_string(i) +
                             "/" + std::to_string(levels) + " for '" + std::string(name) + "': " + e.what());
    }
  }
  // The planes are filled on the pool (each within the room reserved above,
  // so nothing is allocated there): their first touch, and the kernel's
  // clearing of their pages, is not left to the calling thread alone.
  morvent::met::composite::default_pool().for_each_index(levels, [&](std::size_t i) { planes[i].assign(cells, NaNf); });
  return planes;
}

// Takes the first cells values of the input, which are native level 0 because the arrays store one
// whole level after another. The input must hold at least that many values.
std::expected<Plane, std::string> try_surface_plane(std::string_view name, std::span<const double> input,
                                                    std::size_t cells, double scale) {
  Plane p;
  try {
    p.reserve(cells);
  } catch (const std::exception& e) {
    return std::unexpected("reserve " + std::to_string(cells) + "-cell WRF surface plane '" + std::string(name) +
                           "': " + e.what());
  }
  // The product is formed in double and narrowed once. A pressure of 1000 hPa with scale 100
  // becomes 100000 Pa.
  for (std::size_t c = 0; c < cells; ++c) p.push_back(static_cast<float>(input[c] * scale));
  return p;
}

// Pairs level i with plane i and moves the plane, so the float buffers are not copied. The shorter
// of the two lists sets the length.
std::vector<std::pair<std::uint16_t, Plane>> pack(std::span<const std::uint16_t> levels, std::vector<Plane> planes) {
  std::vector<std::pair<std::uint16_t, Plane>> out;
  const std::size_t n = std::min(levels.size(), planes.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(levels[i], std::move(planes[i]));
  return out;
}

}  // namespace

// Splits [first, last) into blocks of 512 cells and runs them on the pool. For 0 to 1200 there are
// three: 0-512, 512-1024 and 1024-1200. Blocks may run at the same time, so fn may write only what
// belongs to the cells of its own range.
void for_cell_blocks(std::size_t first, std::size_t last, const std::function<void(std::size_t, std::size_t)>& fn) {
  constexpr std::size_t BLOCK = 512;
  // Returning here also keeps the unsigned subtraction below from wrapping when last is less than
  // first.
  if (last <= first) return;
  const std::size_t blocks = (last - first + BLOCK - 1) / BLOCK;
  morvent::met::composite::default_pool().for_each_index(
      blocks, [&](std::size_t b) { fn(first + b * BLOCK, std::min(last, first + (b + 1) * BLOCK)); });
}

// Describes the volume for the store writer. The planes are passed as spans over this object's own
// vectors, so keep the volume alive and its planes unresized while the input is in use.
sk_store::PressureVolumeInput IsoVolume::as_input() const {
  json::Value::Object sel;
  sel.emplace("field", json::Value(name));
  sel.emplace("source", json::Value(std::string("wrf")));
  sel.emplace("vertical", json::Value(std::string("isobaric")));
  sk_store::PressureVolumeInput in{name, units, json::Value(std::move(sel)), {}};
  in.levels.reserve(levels.size());
  for (const auto& [hpa, plane] : levels) in.levels.emplace_back(hpa, std::span<const float>(plane));
  return in;
}

// The inputs refer to the planes of the volumes passed in, so the same lifetime rule holds for the
// whole vector.
std::vector<sk_store::PressureVolumeInput> pressure_volume_inputs(const std::vector<IsoVolume>& volumes) {
  std::vector<sk_store::PressureVolumeInput> out;
  out.reserve(volumes.size());
  for (const auto& v : volumes) out.push_back(v.as_input());
  return out;
}

std::array<std::uint16_t, STANDARD_LEVEL_COUNT> standard_levels() {
  std::array<std::uint16_t, STANDARD_LEVEL_COUNT> l{};
  // Levels climb in steps of 25 hPa from 100: index 0 is 100, index 1 is 125 and index 36 is 1000.
  // The ladder thus rises in pressure, while native columns are read from the ground up.
  for (std::size_t i = 0; i < STANDARD_LEVEL_COUNT; ++i) l[i] = static_cast<std::uint16_t>(100 + 25 * i);
  return l;
}

// Refuses shapes that cannot be interpolated or would need too much memory, before the large
// arrays exist. On success it returns the estimated byte count.
std::expected<std::uint64_t, std::string> preflight_iso_volume_shape(std::uint64_t nz, std::uint64_t cells) {
  // Interpolation needs a pair of neighbouring levels, so a single level can never bracket a
  // target.
  if (nz < 2)
    return std::unexpected("WRF native pressure volume requires at least two levels, got " + std::to_string(nz));
  if (cells == 0) return std::unexpected(std::string("WRF grid has zero cells"));
  static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t));
  if (auto elements = skarvel::checked_volume_elements(STANDARD_LEVEL_COUNT, cells); !elements)
    return std::unexpected("canonical " + std::to_string(STANDARD_LEVEL_COUNT) +
                           "-level WRF pressure volume is unsupported: " + elements.error().message());
  // Eight native 64-bit components, the isobaric volumes and the surface
  // planes in 32-bit floats; with cells bounded above nothing overflows.
  const auto native = checked_byte_product({8, nz, cells, 8});
  const auto isobaric = checked_byte_product({ISO_VOLUME_COUNT, static_cast<u128>(STANDARD_LEVEL_COUNT) * cells, 4});
  const auto surface = checked_byte_product({SURFACE_F32_PLANE_COUNT, cells, 4});
  // If any product overflowed, the total is set to the largest 128-bit value, so the ceiling test
  // below refuses it like any other excess.
  const u128 owned = native && isobaric && surface ? *native + *isobaric + *surface : ~u128{0};
  if (owned > MAX_WRF_VOLUME_OWNED_BYTES) {
    std::string text;
    // std::to_string has no 128-bit overload, so the digits are taken from the right and each is
    // put in front of the last.
    u128 v = owned;
    do {
      text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
      v /= 10;
    } while (v != 0);
    return std::unexpected("WRF volume path requires " + text + " known owned bytes for " + std::to_string(nz) +
                           " levels x " + std::to_string(cells) +
                           " cells, exceeding the 4294967296-byte (4 GiB) desktop ceiling");
  }
  // The total is no larger than the ceiling at this point, so narrowing it to 64 bits loses
  // nothing.
  return static_cast<std::uint64_t>(owned);
}

namespace {

// The first native level k from the ground whose pair (k, k + 1) brackets
// target.
std::optional<std::size_t> first_bracket_level(std::span<const double> column, double target) {
  // Testing k + 1 against the size, rather than k against the size minus one, keeps an empty
  // column from wrapping the unsigned bound.
  for (std::size_t k = 0; k + 1 < column.size(); ++k) {
    const double p0 = column[k], p1 = column[k + 1];
    // A pair with a missing value cannot bracket anything, and a pair of equal values would make
    // the log difference in the weight zero.
    if (!std::isfinite(p0) || !std::isfinite(p1) || p0 == p1) continue;
    const double hi = std::max(p0, p1), lo = std::min(p0, p1);
    // Both ends count as inside, whichever way the pair runs. In 1000, 900, 800 the target 900 is
    // found in the first pair, so k is 0 and not 1.
    if (lo <= target && target <= hi) return k;
  }
  return std::nullopt;
}

// Every value finite and each below the one before it.
bool strictly_falling(std::span<const double> column) {
  // Equal neighbours fail the test, as do NaN and infinity. An empty column passes, so the caller
  // checks the length itself.
  for (std::size_t k = 0; k < column.size(); ++k)
    if (!std::isfinite(column[k]) || (k > 0 && !(column[k] < column[k - 1]))) return false;
  return true;
}

}  // namespace

// Returns the lower index of the pair and the weight of its upper level, linear in the logarithm
// of pressure. Between 1000 and 900 hPa the target 950 gets about 0.487, where plain linear
// weighting would give 0.5. Pressures and target must be positive for the logarithms to be finite.
std::optional<std::pair<std::size_t, double>> bracket(std::span<const double> column, double target) {
  const auto k = first_bracket_level(column, target);
  if (!k) return std::nullopt;
  const double p0 = column[*k], p1 = column[*k + 1];
  return std::pair{*k, (std::log(target) - std::log(p0)) / (std::log(p1) - std::log(p0))};
}

// Gives for each target what bracket would, but computes each level's logarithm at most once per
// column and searches falling columns by bisection. log_targets must run parallel to targets.
// Entries of out beyond the last target keep their old values.
void column_brackets(std::span<const double> column, std::span<const double> targets,
                     std::span<const double> log_targets, std::span<std::optional<std::pair<std::size_t, double>>> out,
                     IsoColumnScratch& scratch) {
  const std::size_t n = column.size();
  scratch.logs.resize(n);
  // The scratch is reused from column to column, so the flags must be cleared each time; otherwise
  // logarithms of the previous column would be taken for this one's.
  scratch.have.assign(n, 0);
  auto log_at = [&](std::size_t k) {
    if (!scratch.have[k]) {
      scratch.logs[k] = std::log(column[k]);
      scratch.have[k] = 1;
    }
    return scratch.logs[k];
  };
  // In a strictly falling column the first bracketing pair is (j - 1, j) for
  // the first j >= 1 whose value is at or below the target, provided the
  // ground value is at or above it: every pair before fails its lower bound,
  // and that pair's upper bound is the value before j (or the ground's).
  const bool falling = n >= 2 && strictly_falling(column);
  for (std::size_t i = 0; i < targets.size() && i < out.size(); ++i) {
    const double target = targets[i];
    std::optional<std::size_t> k;
    if (!falling) {
      k = first_bracket_level(column, target);
    } else if (column[0] >= target && column[n - 1] <= target) {
      // The search starts at index 1, so subtracting one cannot go below the ground level. In
      // 1000, 900, 800, 700 the target 850 stops at index 2 and gives k = 1; the target 1000 stops
      // at index 1 and gives k = 0. The test on the last value guarantees that a stopping point
      // exists.
      const auto j = std::partition_point(column.begin() + 1, column.end(), [&](double p) { return p > target; });
      k = static_cast<std::size_t>(j - column.begin()) - 1;
    }
    if (!k) {
      // A target below the ground or above the model top ends here, and the callers then leave the
      // cell as NaN.
      out[i] = std::nullopt;
      continue;
    }
    const double l0 = log_at(*k), l1 = log_at(*k + 1);
    out[i] = std::pair{*k, (log_targets[i] - l0) / (l1 - l0)};
  }
}

namespace {

// Shape and length are checked separately, because swapped horizontal dimensions describe the same
// number of values. On success the result is that number.
std::expected<std::size_t, std::string> check_native_shape(const std::vector<std::uint64_t>& shape, std::size_t length,
                                                           std::string_view name, std::size_t nz, std::size_t ny,
                                                           std::size_t nx) {
  const std::vector<std::uint64_t> expected_shape{nz, ny, nx};
  if (shape != expected_shape)
    return std::unexpected("WRF " + std::string(name) + " has shape " + list_text(shape) +
                           ", expected exact native shape " + list_text(expected_shape));
  TESSOR_ASSIGN_OR_RETURN(const std::size_t expected, checked_dimension_product("WRF native 3-D field", {nz, ny, nx}));
  if (length != expected)
    return std::unexpected("WRF " + std::string(name) + " shape " + list_text(expected_shape) + " describes " +
                           std::to_string(expected) + " values, but the output contains " + std::to_string(length));
  return expected;
}

}  // namespace

std::expected<std::size_t, std::string> check_native_3d_output(const morvent::VarOutput& output, std::string_view name,
                                                               std::size_t nz, std::size_t ny, std::size_t nx) {
  return check_native_shape(output.shape, output.data.size(), name, nz, ny, nx);
}

std::expected<std::size_t, std::string> check_native_3d_output(const morvent::SharedVarOutput& output,
                                                               std::string_view name, std::size_t nz, std::size_t ny,
                                                               std::size_t nx) {
  // A null data pointer counts as zero values, so for a non-empty grid it is reported as a length
  // mismatch and not dereferenced.
  return check_native_shape(output.shape, output.data ? output.data->size() : 0, name, nz, ny, nx);
}

// Takes the output by value so that its buffer can be moved out. The vector it returns holds two
// blocks of expected_component_values each, u first and then v, which build_iso_volumes splits
// into two spans.
std::expected<std::vector<double>, std::string> validate_earth_relative_uvmet(morvent::VarOutput output, std::size_t nz,
                                                                              std::size_t ny, std::size_t nx,
                                                                              std::size_t expected_component_values) {
  const std::vector<std::uint64_t> expected_shape{2, nz, ny, nx};
  if (output.shape != expected_shape)
    return std::unexpected("WRF uvmet has shape " + list_text(output.shape) +
                           ", expected exact two-component native shape " + list_text(expected_shape));
  std::size_t total = 0;
  if (__builtin_mul_overflow(expected_component_values, std::size_t{2}, &total))
    return std::unexpected(std::string("WRF uvmet two-component length overflows the platform address space"));
  if (output.data.size() != total)
    return std::unexpected("WRF uvmet has " + std::to_string(output.data.size()) + " values, expected " +
                           std::to_string(total) + " for two earth-relative components");
  return std::move(output.data);
}

namespace {

// The levels as targets of column_brackets, and their logarithms.
std::pair<std::vector<double>, std::vector<double>> level_targets(std::span<const std::uint16_t> levels) {
  std::pair<std::vector<double>, std::vector<double>> out;
  for (const std::uint16_t level : levels) {
    out.first.push_back(static_cast<double>(level));
    out.second.push_back(std::log(out.first.back()));
  }
  return out;
}

}  // namespace

// Interpolates one native field to the given levels. Pressure must be in the unit of the levels,
// and both arrays store level after level. A cell whose column does not reach a level stays NaN in
// that plane.
std::expected<std::vector<std::pair<std::uint16_t, std::vector<float>>>, std::string> interpolate_field_at_levels(
    std::span<const double> pressure, std::span<const double> data, std::size_t nz, std::size_t cells,
    std::span<const std::uint16_t> levels) {
  TESSOR_ASSIGN_OR_RETURN(const std::size_t expected, checked_dimension_product("chart-level field", {nz, cells}));
  if (pressure.size() != expected || data.size() != expected)
    return std::unexpected("chart-level interpolation inputs must be [nz=" + std::to_string(nz) +
                           ", cells=" + std::to_string(cells) + "]; got pressure " + std::to_string(pressure.size()) +
                           " and field " + std::to_string(data.size()));
  TESSOR_ASSIGN_OR_RETURN(auto planes, try_init_planes("chart_levels", levels.size(), cells));
  const auto level_logs = level_targets(levels);
  const std::vector<double>&targets = level_logs.first, &log_targets = level_logs.second;
  for_cell_blocks(0, cells, [&](std::size_t begin, std::size_t end) {
    // These buffers belong to one block: tasks do not share them, and they are allocated once per
    // block instead of once per cell.
    std::vector<double> column(nz);
    std::vector<std::optional<std::pair<std::size_t, double>>> brackets(levels.size());
    IsoColumnScratch scratch;
    for (std::size_t c = begin; c < end; ++c) {
      // The values of one column lie cells apart, so they are gathered into a contiguous buffer.
      // With 1000 cells, level 2 of cell 3 is at index 2003.
      for (std::size_t k = 0; k < nz; ++k) column[k] = pressure[k * cells + c];
      column_brackets(column, targets, log_targets, brackets, scratch);
      for (std::size_t li = 0; li < levels.size(); ++li) {
        const auto& b = brackets[li];
        if (!b) continue;
        // Where lerp yields no value, the NaN put there by try_init_planes remains.
        if (auto v = lerp(data[b->first * cells + c], data[(b->first + 1) * cells + c], b->second))
          planes[li][c] = static_cast<float>(*v);
      }
    }
  });
  return pack(levels, std::move(planes));
}

namespace {

// The six sounding inputs, each nz x cells values, in the order their
// lengths are checked.
struct SoundingInputs {
  // These are views only, so the caller's arrays must outlive the struct. The later steps take
  // pressure in hPa, temperatures in kelvin, height in gpm and winds in m/s.
  std::span<const double> pressure, temp, dewpoint, height, u, v;
};

std::expected<void, std::string> validate_interpolation_inputs(const SoundingInputs& in, std::size_t nz,
                                                               std::size_t cells) {
  // This product is taken without an overflow check, so preflight_iso_volume_shape has to accept
  // the shape first.
  const std::size_t expected = nz * cells;
  const std::pair<const char*, std::span<const double>> inputs[] = {{"pressure", in.pressure}, {"temperature", in.temp},
                                                                    {"dewpoint", in.dewpoint}, {"height", in.height},
                                                                    {"u wind", in.u},          {"v wind", in.v}};
  for (const auto& [name, values] : inputs)
    if (values.size() != expected)
      return std::unexpected("WRF " + std::string(name) + " has " + std::to_string(values.size()) +
                             " values, expected " + std::to_string(expected) + " for " + std::to_string(nz) +
                             " levels x " + std::to_string(cells) + " cells");
  return {};
}

// The five surface planes, from native level 0 of the inputs.
std::expected<SurfaceFallback, std::string> try_surface_fallback(const SoundingInputs& in, std::size_t cells) {
  // The lowest model level stands in for the 2 m and 10 m values and for surface pressure; nothing
  // is extrapolated down to the ground.
  SurfaceFallback out;
  // Only pressure is scaled, from hPa to Pa. The row order must match the targets list below, as
  // the two are joined by index alone.
  const std::pair<const char*, std::pair<std::span<const double>, double>> surface[] = {
      {"approx_surface_pressure", {in.pressure, 100.0}},
      {"approx_temperature_2m", {in.temp, 1.0}},
      {"approx_dewpoint_2m", {in.dewpoint, 1.0}},
      {"approx_u_10m", {in.u, 1.0}},
      {"approx_v_10m", {in.v, 1.0}}};
  std::vector<float>* targets[] = {&out.surface_pressure_pa, &out.temperature_2m_k, &out.dewpoint_2m_k, &out.u_10m,
                                   &out.v_10m};
  for (std::size_t i = 0; i < 5; ++i) {
    TESSOR_ASSIGN_OR_RETURN(
        *targets[i], try_surface_plane(surface[i].first, surface[i].second.first, cells, surface[i].second.second));
  }
  return out;
}

// The order temperature, dewpoint, u, v, height is shared with the fields and units arrays in the
// function below and with the plane sets. Changing one alone would store data under a wrong name
// or unit.
constexpr const char* kIsoNames[] = {"temperature_iso", "dewpoint_iso", "u_iso", "v_iso", "height_iso"};

// The column loop over reserved planes and a reserved column; it cannot fail.
std::vector<IsoVolume> interpolate_iso_volumes_with_allocations(const SoundingInputs& in, std::size_t nz,
                                                                std::size_t cells,
                                                                std::array<std::vector<Plane>, 5> planes,
                                                                const std::vector<double>& column,
                                                                const IsoProgress& progress) {
  const auto ladder = standard_levels();
  const auto ladder_logs = level_targets(ladder);
  const std::vector<double>&ladder_targets = ladder_logs.first, &ladder_log_targets = ladder_logs.second;
  const std::span<const double> fields[] = {in.temp, in.dewpoint, in.u, in.v, in.height};
  // Progress every tenth of the cells, each tenth interpolated in parallel.
  const std::size_t step = std::max<std::size_t>(cells / 10, 1);
  for (std::size_t first = 0; first < cells; first += step) {
    // Called from the calling thread between parallel ranges, so the callback does not run inside
    // a worker task. The percentage is that of the cells already done.
    if (progress)
      progress("interpolating 5 sounding fields to 37 isobaric levels \xe2\x80\x94 " +
               std::to_string(first * 100 / cells) + "%");
    for_cell_blocks(first, std::min(cells, first + step), [&](std::size_t begin, std::size_t end) {
      // Copying gives each block its own buffer of nz values; the contents are overwritten for
      // every cell.
      std::vector<double> own(column);
      std::vector<std::optional<std::pair<std::size_t, double>>> brackets(STANDARD_LEVEL_COUNT);
      IsoColumnScratch scratch;
      for (std::size_t c = begin; c < end; ++c) {
        for (std::size_t k = 0; k < nz; ++k) own[k] = in.pressure[k * cells + c];
        // The brackets depend on pressure alone, so one search per column serves all five fields.
        column_brackets(own, ladder_targets, ladder_log_targets, brackets, scratch);
        for (std::size_t li = 0; li < STANDARD_LEVEL_COUNT; ++li) {
          const auto& b = brackets[li];
          if (!b) continue;
          for (std::size_t f = 0; f < 5; ++f)
            if (auto val = lerp(fields[f][b->first * cells + c], fields[f][(b->first + 1) * cells + c], b->second))
              planes[f][li][c] = static_cast<float>(*val);
        }
      }
    });
  }
  const char* units[] = {"K", "K", "m/s", "m/s", "gpm"};
  std::vector<IsoVolume> volumes;
  for (std::size_t f = 0; f < 5; ++f)
    volumes.push_back(IsoVolume{kIsoNames[f], units[f], pack(ladder, std::move(planes[f]))});
  return volumes;
}

}  // namespace

// Checks the shape, then the lengths, then allocates every output, and only after that starts the
// column loop. Failures up to that point come back as text with no partial result.
std::expected<IsoInterpolation, std::string> try_interpolate_iso_volumes(
    std::span<const double> pressure, std::span<const double> temp, std::span<const double> dewpoint,
    std::span<const double> height, std::span<const double> u, std::span<const double> v, std::size_t nz,
    std::size_t cells, const IsoProgress& progress) {
  TESSOR_TRY(preflight_iso_volume_shape(nz, cells));
  const SoundingInputs in{pressure, temp, dewpoint, height, u, v};
  TESSOR_TRY(validate_interpolation_inputs(in, nz, cells));
  std::array<std::vector<Plane>, 5> planes;
  for (std::size_t f = 0; f < 5; ++f) {
    TESSOR_ASSIGN_OR_RETURN(planes[f], try_init_planes(kIsoNames[f], STANDARD_LEVEL_COUNT, cells));
  }
  IsoInterpolation out;
  TESSOR_ASSIGN_OR_RETURN(out.surface, try_surface_fallback(in, cells));
  // The column a task works on; reserved here first so that a failing
  // reservation is reported rather than thrown from a worker.
  std::vector<double> column;
  try {
    column.resize(nz);
  } catch (const std::exception& e) {
    return std::unexpected("reserve " + std::to_string(nz) + "-level WRF pressure column: " + e.what());
  }
  // The planes are moved in and return as the volumes, so they exist only once.
  out.volumes = interpolate_iso_volumes_with_allocations(in, nz, cells, std::move(planes), column, progress);
  return out;
}

// Reads the native fields in an order that lets each be dropped from the cache early, reduces two
// of them to chart levels on the way, and then interpolates the five sounding fields. A failed
// sounding read ends the build, while a failed chart read only leaves that chart volume out.
std::expected<IsoVolumesResult, std::string> build_iso_volumes(const morvent::WrfFile& file, std::size_t timeidx,
                                                               std::size_t cells, const IsoProgress& progress) {
  const auto nz = static_cast<std::size_t>(file.nz), ny = static_cast<std::size_t>(file.ny),
             nx = static_cast<std::size_t>(file.nx);
  TESSOR_ASSIGN_OR_RETURN(const std::size_t file_cells, checked_dimension_product("WRF horizontal grid", {ny, nx}));
  // All later indexing uses the caller's cell count as the stride between levels, so it has to
  // equal ny x nx exactly.
  if (cells != file_cells)
    return std::unexpected("WRF caller supplied " + std::to_string(cells) + " horizontal cells, but file dimensions " +
                           list_text({ny, nx}) + " describe " + std::to_string(file_cells));
  TESSOR_TRY(preflight_iso_volume_shape(nz, cells));
  // From here on the reader's cache only serves the reads below. After each
  // step, what no later read reuses is let go, so the cache never holds a
  // field beside the native arrays that outlive it.
  auto keep_for = [&](std::span<const std::string_view> later) {
    try {
      morvent::release_cache_except(file, timeidx, later);
    } catch (...) {
    }
  };
  static constexpr std::string_view READS[] = {"pressure", "temp", "td", "height", "uvmet", "rh", "avo"};
  keep_for(READS);
  auto say = [&](std::string text) {
    if (progress) progress(std::move(text));
  };
  auto failed_read = [&](std::string_view name, std::string_view stage, const morvent::WrfError& e) {
    return "read WRF " + std::string(name) + " (" + std::string(stage) + "): " + e.message();
  };
  // Returns an output the caller owns, which lets dewpoint and the winds be moved out and changed
  // without touching a shared array.
  auto read = [&](std::string_view name, std::string_view stage) -> std::expected<morvent::VarOutput, std::string> {
    auto out = morvent::getvar(file, name, timeidx, morvent::ComputeOpts{});
    if (!out) return std::unexpected(failed_read(name, stage, out.error()));
    return std::move(*out);
  };
  // Pressure, temperature and height are the reader's cached arrays, shared
  // rather than copied: once the cache is cleared below they are the only
  // copies left. Dewpoint is computed afresh and converted in place.
  auto read_shared = [&](std::string_view name, std::string_view stage,
                         std::size_t& count) -> std::expected<morvent::SharedField, std::string> {
    // The result shares ownership of the array, so the data stays alive after the cache lets go of
    // it. It must be treated as read-only.
    auto out = morvent::getvar_shared(file, name, timeidx, morvent::ComputeOpts{});
    if (!out) return std::unexpected(failed_read(name, stage, out.error()));
    TESSOR_ASSIGN_OR_RETURN(count, check_native_3d_output(*out, name, nz, ny, nx));
    return std::move(out->data);
  };

  // A chart-level field is read and interpolated at once, its native array
  // released before the next read. Its outcome (the volume, a read or shape
  // failure that only skips it, or a failed interpolation that ends the
  // build) is reported when its turn in the order of reads comes.
  struct ChartOutcome {
    // chart_field fills exactly one of the three members, and the loop after the reads tells the
    // outcomes apart by that.
    std::optional<IsoVolume> volume;
    std::string skipped;
    std::string fatal;
  };
  struct Chart {
    const char* name;
    const char* stage;
    const char* volume;
    const char* units;
  };
  static constexpr Chart RH{"rh", "chart-level relative humidity", "rh_chart_levels", "%"};
  static constexpr Chart AVO{"avo", "chart-level absolute vorticity", "avo_chart_levels", "s-1"};
  auto chart_field = [&](const Chart& chart, const std::vector<double>& pressure_hpa) {
    ChartOutcome outcome;
    auto out = read(chart.name, chart.stage);
    // A read error and a shape error are folded into one value, so both take the same path and
    // merely skip the volume.
    std::expected<std::size_t, std::string> checked =
        out ? check_native_3d_output(*out, chart.name, nz, ny, nx)
            : std::expected<std::size_t, std::string>(std::unexpect, out.error());
    if (!checked) {
      outcome.skipped = checked.error();
      return outcome;
    }
    auto levels = interpolate_field_at_levels(pressure_hpa, out->data, nz, cells, CHART_RECIPE_LEVELS_HPA);
    // The output has passed its shape check here, so a failure now comes from the interpolation
    // itself, such as a plane that could not be reserved. That ends the build.
    if (!levels)
      outcome.fatal = levels.error();
    else
      outcome.volume = IsoVolume{chart.volume, chart.units, std::move(*levels)};
    return outcome;
  };

  say("reading WRF pressure (sounding field 1/5)");
  std::size_t count = 0;
  // This handle owns the array that the reference below points into, so it must stay in scope
  // until the interpolation is done. Its value count later splits the wind output in two.
  TESSOR_ASSIGN_OR_RETURN(const morvent::SharedField pressure_held,
                          read_shared("pressure", "sounding field 1/5", count));
  const std::vector<double>& pressure = *pressure_held;
  // The hPa pressure is held now: the Pa field it came from goes.
  static constexpr std::string_view AFTER_PRESSURE[] = {"temp", "td", "height", "uvmet", "rh", "avo"};
  keep_for(AFTER_PRESSURE);

  say("reading WRF temperature (sounding field 2/5)");
  // Only receives the counts of temperature and height, which are checked but not needed
  // afterwards.
  std::size_t n = 0;
  TESSOR_ASSIGN_OR_RETURN(const morvent::SharedField temperature, read_shared("temp", "sounding field 2/5", n));

  // Relative humidity shares dewpoint's moisture: it is read and reduced to
  // its chart levels first, so that the moisture can go with the dewpoint.
  say("reading WRF dewpoint (sounding field 3/5)");
  ChartOutcome rh = chart_field(RH, pressure);
  std::vector<double> dewpoint;
  {
    // The inner scope ends the life of the output wrapper once its buffer has been moved to
    // dewpoint.
    TESSOR_ASSIGN_OR_RETURN(auto out, read("td", "sounding field 3/5"));
    TESSOR_TRY(check_native_3d_output(out, "td", nz, ny, nx));
    dewpoint = std::move(out.data);
  }
  static constexpr std::string_view AFTER_DEWPOINT[] = {"height", "uvmet", "avo"};
  // The list leaves out temperature although it is still needed: the shared handle above keeps
  // that array alive without the cache.
  keep_for(AFTER_DEWPOINT);

  say("reading WRF height (sounding field 4/5)");
  TESSOR_ASSIGN_OR_RETURN(const morvent::SharedField height, read_shared("height", "sounding field 4/5", n));

  // Absolute vorticity shares the grid-relative winds with the earth-relative
  // ones: it is read and reduced to its chart levels first, so that those
  // winds can go as soon as the earth-relative pair exists.
  say("reading WRF winds (sounding field 5/5)");
  // The outcome is held back until the winds are read, so a failed vorticity field does not stop
  // the earth-relative winds from being read.
  ChartOutcome avo = chart_field(AVO, pressure);
  static constexpr std::string_view AFTER_HEIGHT[] = {"uvmet"};
  keep_for(AFTER_HEIGHT);
  TESSOR_ASSIGN_OR_RETURN(auto uv_out, read("uvmet", "sounding field 5/5"));
  // The last read of the hour is done: the interpolation and the later store
  // write run without the reader's memo cache.
  try {
    morvent::clear_cache(file);
  } catch (...) {
  }
  // The count from the pressure field fixes the length of each wind component, so both halves
  // match the other sounding arrays.
  TESSOR_ASSIGN_OR_RETURN(const auto uv, validate_earth_relative_uvmet(std::move(uv_out), nz, ny, nx, count));

  IsoVolumesResult result;
  // Humidity is reported before vorticity, as in the order of the reads. A fatal outcome of either
  // surfaces only here, after all reads have finished.
  for (auto [chart, outcome] : {std::pair{&RH, &rh}, std::pair{&AVO, &avo}}) {
    say("reading WRF " + std::string(chart->name) + " (" + chart->stage + ")");
    if (!outcome->fatal.empty()) return std::unexpected(outcome->fatal);
    if (outcome->volume)
      result.chart_levels.push_back(std::move(*outcome->volume));
    else
      say(std::string(chart->volume) + " skipped: " + outcome->skipped);
  }
  // To kelvin, block by block of columns over the pool.
  for_cell_blocks(0, cells, [&](std::size_t begin, std::size_t end) {
    // The level loop is outermost so that each block adds to a contiguous run of values. This must
    // happen before the interpolation, whose dewpoint volume and surface plane are both labelled
    // in kelvin. The chart fields are not affected, since they were reduced earlier from their own
    // reads.
    for (std::size_t k = 0; k < nz; ++k)
      for (std::size_t c = begin; c < end; ++c) dewpoint[k * cells + c] += 273.15;
  });
  const std::span<const double> all(uv);
  // The first count values of the wind buffer are u and the rest are v. Both spans point into uv,
  // which lives until the function returns, and the results hold their own planes.
  TESSOR_ASSIGN_OR_RETURN(auto interp,
                          try_interpolate_iso_volumes(pressure, *temperature, dewpoint, *height, all.first(count),
                                                      all.subspan(count), nz, cells, progress));
  result.sounding = std::move(interp.volumes);
  result.surface = std::move(interp.surface);
  return result;
}

}  // namespace sk_reruraro
