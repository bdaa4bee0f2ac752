// Composite and 1 km reflectivity from one 3-D dBZ volume: the file's own
// REFL_10CM when it carries one, else the generic hydrometeor dbz.
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "morvent/error.hpp"
#include "sk_reruraro/process/run.hpp"
#include "process/internal.hpp"

namespace sk_reruraro {

namespace {

// Both limits are inclusive, so -100 and 120 count as data while -999 or 120.5 is treated as
// missing.
constexpr double MIN_VALID_REFLECTIVITY_DBZ = -100.0;
constexpr double MAX_VALID_REFLECTIVITY_DBZ = 120.0;
// In metres above ground, the unit in which height_agl is requested.
constexpr double TARGET_HEIGHT_M = 1000.0;
// Marks a column without a result. The plane builders fill their output with it first and
// overwrite just the columns that yield a value.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::string expected_shape(std::size_t nz, std::size_t ny, std::size_t nx) {
  return "[" + std::to_string(nz) + "," + std::to_string(ny) + "," + std::to_string(nx) + "]";
}

// Multiplies in two checked steps, the horizontal plane and then the levels, so a returned count
// is exact. The callers compare it with real data lengths, where a wrapped product could match by
// accident.
std::expected<std::size_t, std::string> checked_volume_cells(std::size_t nz, std::size_t ny, std::size_t nx) {
  auto plane = checked_horizontal_cells(ny, nx);
  if (!plane) return std::unexpected(plane.error());
  std::size_t total = 0;
  if (__builtin_mul_overflow(*plane, nz, &total))
    return std::unexpected("3-D dimensions [" + std::to_string(nz) + ", " + std::to_string(ny) + ", " +
                           std::to_string(nx) + "] overflow the platform address space");
  return total;
}

// Checks that a computed variable is ordered level, south-north, west-east before its values are
// used as a flat array. For 50 levels on a grid of ny 200 and nx 300 the shape must be
// [50,200,300] with 3000000 values. The output is taken by value so the volume can be moved out
// without a copy.
std::expected<std::vector<double>, std::string> take_three_dimensional_output(std::string_view name,
                                                                              morvent::VarOutput out, std::size_t nz,
                                                                              std::size_t ny, std::size_t nx) {
  auto count = checked_volume_cells(nz, ny, nx);
  if (!count) return std::unexpected(count.error());
  const auto& s = out.shape;
  // The rank is settled first because the next test reads s[0] to s[2].
  if (s.size() != 3)
    return std::unexpected(std::string(name) + " expected shape " + expected_shape(nz, ny, nx) + ", got " +
                           shape_text(s));
  if (s[0] != nz || s[1] != ny || s[2] != nx || out.data.size() != *count)
    return std::unexpected(std::string(name) + " expected shape " + expected_shape(nz, ny, nx) + " with " +
                           std::to_string(*count) + " values, got " + shape_text(s) + " with " +
                           std::to_string(out.data.size()) + " values");
  return std::move(out.data);
}

// The shape is asked for without the time dimension, to match the values of the single time t, and
// both go to the validator together. A failure in either read comes back as text.
std::expected<std::vector<double>, std::string> read_native(const morvent::WrfFile& file, std::size_t t) {
  return isolate_panics("native REFL_10CM", [&]() -> std::expected<std::vector<double>, std::string> {
    auto shape = morvent::var_shape_no_time(file, "REFL_10CM");
    if (!shape) return std::unexpected(shape.error().message());
    auto values = morvent::read_var(file, "REFL_10CM", t);
    if (!values) return std::unexpected(values.error().message());
    return validate_native_reflectivity_volume(std::move(*values), *shape, static_cast<std::size_t>(file.nz),
                                               static_cast<std::size_t>(file.ny), static_cast<std::size_t>(file.nx));
  });
}

}  // namespace

// Checks the order of the dimensions as well as the count. Swapped axes would have the same number
// of values, yet k * cells + j would then address the wrong level and column.
std::expected<std::vector<double>, std::string> validate_native_reflectivity_volume(
    std::vector<double> values, const std::vector<std::uint64_t>& actual_shape, std::size_t nz, std::size_t ny,
    std::size_t nx) {
  auto count = checked_volume_cells(nz, ny, nx);
  if (!count) return std::unexpected(count.error());
  if (actual_shape.size() != 3 || actual_shape[0] != nz || actual_shape[1] != ny || actual_shape[2] != nx)
    return std::unexpected("native REFL_10CM shape/order mismatch: expected " + expected_shape(nz, ny, nx) + ", got " +
                           shape_text(actual_shape));
  // A correct declared shape does not prove the length of the data, and the later loops index by
  // that length.
  if (values.size() != *count)
    return std::unexpected("native REFL_10CM shape/length mismatch: expected " + expected_shape(nz, ny, nx) + " (" +
                           std::to_string(*count) + " values), got " + std::to_string(values.size()) + " values");
  return values;
}

// The choice rests on whether the native variable is present, not on whether it can be read. One
// callable runs, and a failed native read is returned as an error without trying the fallback. The
// source tag lets the caller tell which volume it received.
std::expected<ReflectivityVolume, std::string> select_reflectivity_volume(bool native_present,
                                                                          const DbzVolumeRead& read_native,
                                                                          const DbzVolumeRead& compute_fallback) {
  auto volume = native_present ? read_native() : compute_fallback();
  if (!volume) return std::unexpected(std::move(volume.error()));
  return ReflectivityVolume{std::move(*volume), native_present ? ReflectivityVolumeSource::NativeRefl10cm
                                                               : ReflectivityVolumeSource::GenericDbzFallback};
}

// Supplies the two readers for the selection. The lambdas capture by reference, which holds
// because they are called before this function returns.
std::expected<ReflectivityVolume, std::string> read_reflectivity_volume(const morvent::WrfFile& file,
                                                                        std::size_t time_index) {
  const auto nz = static_cast<std::size_t>(file.nz), ny = static_cast<std::size_t>(file.ny),
             nx = static_cast<std::size_t>(file.nx);
  return select_reflectivity_volume(
      morvent::has_var(file, "REFL_10CM"), [&] { return read_native(file, time_index); },
      [&]() -> std::expected<std::vector<double>, std::string> {
        auto out = compute_var(file, "dbz", time_index, "dBZ");
        if (!out) return std::unexpected(out.error());
        return take_three_dimensional_output("generic dbz", std::move(*out), nz, ny, nx);
      });
}

bool valid_reflectivity_dbz(double value) {
  return std::isfinite(value) && value >= MIN_VALID_REFLECTIVITY_DBZ && value <= MAX_VALID_REFLECTIVITY_DBZ;
}

// Takes the largest valid value of each column from a volume laid out level by level, where level
// k of column j sits at k * cells + j. A column of -999, 12, 35, 20 gives 35. A column with no
// valid value, or a volume with no levels, stays NaN.
std::expected<std::vector<double>, std::string> composite_reflectivity_from_dbz(const std::vector<double>& dbz,
                                                                                std::size_t nz, std::size_t cells) {
  std::size_t expected = 0;
  if (__builtin_mul_overflow(nz, cells, &expected))
    return std::unexpected(std::string("reflectivity volume length overflows the platform address space"));
  if (dbz.size() != expected)
    return std::unexpected("reflectivity volume requires " + std::to_string(expected) + " values for " +
                           std::to_string(nz) + " levels and " + std::to_string(cells) + " columns, got " +
                           std::to_string(dbz.size()));
  std::vector<double> out(cells, NaN);
  // Column by column (each column bottom up, as a level-by-level pass would
  // visit it), the columns in parallel.
  for_cell_blocks(0, cells, [&](std::size_t first, std::size_t last) {
    // Each column writes its own out[j] and the input is just read, so the blocks need no lock.
    for (std::size_t j = first; j < last; ++j)
      for (std::size_t k = 0; k < nz; ++k) {
        const double v = dbz[k * cells + j];
        // The test on out[j] lets the first valid value in: a comparison with NaN is false, so v >
        // out[j] alone would leave every column NaN.
        if (valid_reflectivity_dbz(v) && (!std::isfinite(out[j]) || v > out[j])) out[j] = v;
      }
  });
  return out;
}

// Interpolates the reflectivity factor, not the logarithmic dBZ. Halfway between 20 and 40 dBZ the
// factors are 100 and 10000, their mean is 5050, and the result is about 37.03 dBZ rather than 30.
double interpolate_dbz_in_linear_z(double lower_dbz, double upper_dbz, double fraction) {
  const double z0 = std::pow(10.0, lower_dbz / 10.0);
  const double z1 = std::pow(10.0, upper_dbz / 10.0);
  const double z = z0 + fraction * (z1 - z0);
  // The logarithm needs a positive, finite factor; anything else becomes NaN, the marker for no
  // value.
  return (std::isfinite(z) && z > 0.0) ? 10.0 * std::log10(z) : NaN;
}

// Works column by column in two passes: a level lying exactly at the target height is taken as it
// is, otherwise the first neighbouring pair that encloses the target is interpolated. A column
// that never encloses it, for example one whose lowest level is already above 1000 m, stays NaN.
// Both volumes must share one layout, since the same index reads height and dBZ.
std::expected<std::vector<double>, std::string> reflectivity_at_height_agl(const std::vector<double>& dbz,
                                                                           const std::vector<double>& height,
                                                                           std::size_t nz, std::size_t cells) {
  std::size_t expected = 0;
  if (__builtin_mul_overflow(nz, cells, &expected))
    return std::unexpected(std::string("reflectivity interpolation volume length overflow"));
  if (dbz.size() != expected || height.size() != expected)
    return std::unexpected("reflectivity interpolation requires " + std::to_string(expected) +
                           " values per volume, got reflectivity " + std::to_string(dbz.size()) + " and height " +
                           std::to_string(height.size()));
  std::vector<double> out(cells, NaN);
  for_cell_blocks(0, cells, [&](std::size_t first, std::size_t last) {
    for (std::size_t j = first; j < last; ++j) {
      bool hit = false;
      for (std::size_t k = 0; k < nz; ++k) {
        const double h = height[k * cells + j], d = dbz[k * cells + j];
        // The exact match needs its own pass because the strict comparisons further down do not
        // enclose a level that sits at the target itself.
        if (h == TARGET_HEIGHT_M && valid_reflectivity_dbz(d)) {
          out[j] = d;
          hit = true;
          break;
        }
      }
      if (hit) continue;
      // Written as k + 1 < nz because nz - 1 would wrap around for a volume without levels.
      for (std::size_t k = 0; k + 1 < nz; ++k) {
        const double h0 = height[k * cells + j], h1 = height[(k + 1) * cells + j];
        const double d0 = dbz[k * cells + j], d1 = dbz[(k + 1) * cells + j];
        // Both ends must be usable. An invalid level is not bridged by reaching for the next one
        // beyond it, so a gap at the target leaves the column NaN.
        if (!std::isfinite(h0) || !std::isfinite(h1) || !valid_reflectivity_dbz(d0) || !valid_reflectivity_dbz(d1))
          continue;
        // Accepts heights that rise or fall with k. From 900 to 1150 m the fraction is 100 / 250 =
        // 0.4; with the pair reversed it is -150 / -250 = 0.6, which is the same point. The strict
        // comparisons also rule out equal heights, so the divisor is never zero.
        if ((h0 < TARGET_HEIGHT_M && TARGET_HEIGHT_M < h1) || (h1 < TARGET_HEIGHT_M && TARGET_HEIGHT_M < h0)) {
          out[j] = interpolate_dbz_in_linear_z(d0, d1, (TARGET_HEIGHT_M - h0) / (h1 - h0));
          break;
        }
      }
    }
  });
  return out;
}

// Adds up to two products to the hour from a single read of the volume. A failure is recorded as a
// note for each product it affects, and the hour goes on without that product.
void push_reflectivity_products(WrfHourFields& h, const morvent::WrfFile& file, std::size_t t,
                                const WrfProcessOptions& options, const WrfProgressSink& progress) {
  const bool want_composite = should_process(options, "maxdbz", "composite_reflectivity", WrfProductGroup::Core);
  const bool want_1km = should_process(options, "reflectivity_1km", "reflectivity_1km", WrfProductGroup::Core);
  // Leaves before the read, as the 3-D volume is needed for nothing else here.
  if (!want_composite && !want_1km) return;
  const bool native_present = morvent::has_var(file, "REFL_10CM");
  if (progress)
    progress(native_present ? "Reading native WRF REFL_10CM reflectivity volume"
                            : "REFL_10CM absent; computing generic hydrometeor dbz fallback");
  const auto nz = static_cast<std::size_t>(file.nz), ny = static_cast<std::size_t>(file.ny),
             nx = static_cast<std::size_t>(file.nx);
  auto read = read_reflectivity_volume(file, t);
  if (!read) {
    const std::string detail =
        native_present
            ? "native REFL_10CM failed; generic dbz fallback was not used because the native variable is present: "
            : "generic dbz fallback failed after native REFL_10CM was absent: ";
    if (want_composite) h.notes.push_back("composite_reflectivity unavailable: " + detail + read.error());
    if (want_1km) h.notes.push_back("reflectivity_1km unavailable: " + detail + read.error());
    return;
  }
  // Points into read, which lives to the end of the function, so both products use the volume
  // without a copy.
  const std::vector<double>* volume = &read->first;
  if (read->second == ReflectivityVolumeSource::GenericDbzFallback)
    h.notes.push_back("REFL_10CM absent; reflectivity products use the generic hydrometeor dbz fallback");
  // The cell count comes from the hour's grid while nz comes from the file. The plane builders
  // compare nz * cells with the volume length, so a disagreement ends as a note instead of a read
  // out of bounds.
  const std::size_t cells = h.grid.shape.len();
  if (want_composite) {
    auto composite = composite_reflectivity_from_dbz(*volume, nz, cells);
    if (composite)
      push_canonical_values(h, "composite_reflectivity", composite_reflectivity_selector(), "dBZ",
                            clean_values(*composite));
    else
      h.notes.push_back("composite_reflectivity unavailable: " + composite.error());
  }
  if (want_1km) {
    auto out = compute_var(file, "height_agl", t, "m");
    // An error is passed along through heights and plane, so the one test at the end reports
    // whichever step failed first.
    auto heights = out ? take_three_dimensional_output("height_agl", std::move(*out), nz, ny, nx)
                       : std::expected<std::vector<double>, std::string>(std::unexpect, out.error());
    auto plane = heights ? reflectivity_at_height_agl(*volume, *heights, nz, cells)
                         : std::expected<std::vector<double>, std::string>(std::unexpect, heights.error());
    if (plane)
      push_canonical_values(h, "reflectivity_1km", reflectivity_1km_selector(), "dBZ", clean_values(*plane));
    else
      h.notes.push_back("reflectivity_1km unavailable: " + plane.error());
  }
}

}  // namespace sk_reruraro
