// One archived MRMS object into its classified, optionally cropped
// composite reflectivity grid.
#include <cmath>
#include <limits>

#include "base/text/debug_quote.hpp"
#include "base/memory/huge_pages.hpp"
#include "base/num.hpp"
#include "codec/codec.hpp"
#include "sk_obs/archived_object.hpp"
#include "sk_obs/mrms/decode.hpp"
#include "skarvel/grib2_extract.hpp"

namespace sk_obs::mrms {
namespace {

ObsError refused(std::string text) { return obs_error(ObsErrorKind::Input, std::move(text)); }

// The inclusive span of positions whose coordinate lies in [lo, hi]; none
// when no position does (NaN never does).
struct Span {
  // found is the only mark of an empty span, since first and last both at 0 also describe a span
  // of one position.
  std::size_t first = 0, last = 0;
  bool found = false;
};

// Scans all n positions without stopping early, so the coordinate may rise or fall: latitudes 50,
// 40, 30, 20 against [25, 45] give first 1 and last 2. Whatever lies between the first and last
// hit belongs to the span, which therefore relies on a coordinate that runs in one direction.
template <class Coordinate>
Span inside(std::size_t n, double lo, double hi, Coordinate&& at) {
  Span s;
  for (std::size_t k = 0; k < n; ++k) {
    const double v = at(k);
    // Written as a negated test because NaN fails both comparisons and so is skipped.
    if (!(v >= lo && v <= hi)) continue;
    if (!s.found) s.first = k;
    s.last = k;
    s.found = true;
  }
  return s;
}

}  // namespace

// Unpacks the object, extracts the field, checks its units and shape, finds the crop and then
// sorts each kept cell into no coverage, no echo or echo. The parts argument decides only which
// arrays are filled. The classification and the refusals run either way, so for the same object
// and options the decode and grid commands accept the same input and agree on the shape.
std::expected<DecodedMrmsGrid, ObsError> decode_mrms_object(std::span<const std::byte> bytes,
                                                            const std::optional<BBox>& box, double no_echo_dbz,
                                                            DecodedParts parts) {
  auto expanded = codec::gunzip_if_wrapped(bytes, "MRMS archive object", codec::kFieldPrefixNote);
  if (!expanded) return std::unexpected(refused(expanded.error().message()));
  // An empty inner optional means the input was not wrapped, and the caller's bytes are used
  // directly. Otherwise this view borrows from expanded and must not be read once that is reset
  // below.
  const std::span<const std::byte> grib = *expanded ? std::span<const std::byte>(**expanded) : bytes;
  const skarvel::FieldSelector selector{
      skarvel::CanonicalField::CompositeReflectivity, skarvel::VerticalSelector::altitude_m(500), {}};
  auto field = skarvel::extract_grib2_field(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(grib.data()), grib.size()), selector);
  if (!field) return std::unexpected(refused("MRMS decode failed: " + field.error().message()));
  // The expansion is not needed any more.
  expanded = std::optional<codec::Bytes>{};
  // The ceilings and bounds used further down are in dBZ, so values in another unit would be
  // sorted into the wrong classes.
  if (field->units != "dBZ") {
    return std::unexpected(refused("MRMS decode returned units " + base::debug_quote(field->units) +
                                   ", the seam pins " + base::debug_quote("dBZ")));
  }
  const std::uint64_t nx = field->grid.shape.nx, ny = field->grid.shape.ny;
  // Tested by division because the product itself would wrap, and a wrapped cell count could
  // happen to equal the array sizes. The test for zero keeps the division defined.
  if (ny != 0 && nx > std::numeric_limits<std::uint64_t>::max() / ny)
    return std::unexpected(refused("MRMS grid shape overflows"));
  const std::uint64_t cells = nx * ny;
  const auto& lat = field->grid.lat_deg;
  const auto& lon = field->grid.lon_deg;
  const auto& src = field->values;
  // The cell loops index the three arrays without further checks, so their lengths must equal the
  // cell count before going on.
  if (src.size() != cells || lat.size() != cells || lon.size() != cells) {
    return std::unexpected(refused("MRMS decode returned " + std::to_string(src.size()) + " values and " +
                                   std::to_string(lat.size()) + "/" + std::to_string(lon.size()) +
                                   " coordinates for a " + std::to_string(nx) + "x" + std::to_string(ny) + " grid"));
  }

  // Without a box the spans cover the whole grid. The zero cases are separate because nx - 1 on an
  // unsigned zero would wrap to a huge index.
  Span cols{0, nx == 0 ? 0 : nx - 1, nx != 0}, rows{0, ny == 0 ? 0 : ny - 1, ny != 0};
  if (box) {
    // Columns are chosen from the longitudes of the first row and rows from the latitudes of the
    // first column, which suits a regular grid. Longitudes are folded just as they are when
    // stored, so the box is compared with the values the pack will hold.
    cols = inside(static_cast<std::size_t>(nx), box->west, box->east,
                  [&](std::size_t i) { return fold_longitude(static_cast<double>(lon[i])); });
    rows = inside(static_cast<std::size_t>(ny), box->south, box->north,
                  [&](std::size_t j) { return static_cast<double>(lat[j * nx]); });
    if (!cols.found || !rows.found) {
      using base::num::display_float;
      return std::unexpected(refused("--bbox " + display_float(box->west) + "," + display_float(box->south) + "," +
                                     display_float(box->east) + "," + display_float(box->north) +
                                     " selects no cell of the " + std::to_string(nx) + "x" + std::to_string(ny) +
                                     " MRMS grid"));
    }
  }

  DecodedMrmsGrid out;
  // Both ends are inclusive, hence the added one: columns 10 to 19 keep 10.
  const std::size_t kept_nx = cols.found ? cols.last - cols.first + 1 : 0;
  const std::size_t kept_ny = rows.found ? rows.last - rows.first + 1 : 0;
  const std::size_t kept = kept_nx * kept_ny;
  // The last two numbers place the crop in the full grid: kept cell (0, 0) is the source cell at
  // that column and row.
  out.grid = GridSpec{"regular_latlon", kept_nx, kept_ny, nx, ny, box ? cols.first : 0, box ? rows.first : 0};
  if (parts.coordinates) {
    out.latitudes = base::large_vector<double>(kept);
    out.longitudes = base::large_vector<double>(kept);
  }
  if (parts.values) {
    out.values = base::large_vector<double>(kept);
    out.valid = base::large_vector<std::uint8_t>(kept);
  }
  std::uint64_t no_coverage = 0, no_echo = 0, echo = 0;
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  std::size_t k = 0;
  // An empty span still reads first 0 and last 0, so without the test on kept the loop would touch
  // row 0 of a grid that has no cells.
  for (std::size_t j = rows.first; kept != 0 && j <= rows.last; ++j) {
    const std::size_t row = j * static_cast<std::size_t>(nx);
    if (parts.coordinates) {
      // Uses its own output index o, because k must still point at the start of this row when the
      // value loop begins.
      for (std::size_t i = cols.first, o = k; i <= cols.last; ++i, ++o) {
        out.latitudes[o] = static_cast<double>(lat[row + i]);
        out.longitudes[o] = fold_longitude(static_cast<double>(lon[row + i]));
      }
    }
    for (std::size_t i = cols.first; i <= cols.last; ++i, ++k) {
      const float v = src[row + i];
      double written;
      std::uint8_t valid = 1;
      // This test has to come first. NaN compares false with everything, so in the later branches
      // it would fall through and be counted as an echo.
      if (!std::isfinite(v) || v <= kNoCoverageCeilingDbz) {
        written = kMaskedFillDbz;
        valid = 0;
        ++no_coverage;
      } else if (v <= kNoEchoCeilingDbz) {
        // No echo is an observation, so the cell stays valid and takes the caller's substitute
        // value instead of the archive's marker.
        written = no_echo_dbz;
        ++no_echo;
      } else {
        written = static_cast<double>(v);
        ++echo;
      }
      // Masked cells are left out of the range, so the fill value never shows in it. The no-echo
      // substitute does count, and value_min_dbz may therefore be that number and not a measured
      // one.
      if (valid) {
        lo = written < lo ? written : lo;
        hi = written > hi ? written : hi;
      }
      if (parts.values) {
        out.values[k] = written;
        out.valid[k] = valid;
      }
    }
  }
  // Also catches a selection with no cells at all, so past this point kept is not zero and lo and
  // hi are finite.
  if (no_echo + echo == 0) {
    return std::unexpected(
        refused("every cell of the selected MRMS region is unobserved; a field with no observation in it cannot be "
                "scored, and scoring it as all-missing would silently contribute nothing while looking like a frame"));
  }
  if (lo < kSeamLowerDbz || hi > kSeamUpperDbz) {
    return std::unexpected(refused("decoded reflectivity spans [" + base::num::fixed(lo, 3) + ", " +
                                   base::num::fixed(hi, 3) + "] dBZ, outside the seam bound [" +
                                   base::num::display_float(kSeamLowerDbz) + ", " +
                                   base::num::display_float(kSeamUpperDbz) + "]"));
  }
  // no_coverage is passed twice because the fill is written in that branch alone, so masked cells
  // and uncovered cells are the same count. The last number is the observed share: 300 no-echo and
  // 100 echo cells out of 1000 kept give 0.4.
  out.sentinels = SentinelReport{kNoCoverageCeilingDbz,
                                 kNoEchoCeilingDbz,
                                 no_echo_dbz,
                                 kMaskedFillDbz,
                                 no_coverage,
                                 no_echo,
                                 echo,
                                 no_coverage,
                                 static_cast<double>(no_echo + echo) / static_cast<double>(kept)};
  out.value_min_dbz = lo;
  out.value_max_dbz = hi;
  return out;
}

}  // namespace sk_obs::mrms
