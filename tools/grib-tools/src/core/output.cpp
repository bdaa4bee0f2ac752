// The regional GRIB2 message of one remapped field: Sections 1, 2 and 4 of
// the source, a template 3.0 grid, IEEE 32-bit values and a bitmap.
#include <cmath>
#include <cstring>

#include "base/result.hpp"
#include "gdt101/regrid.hpp"

namespace gdt101 {
namespace {

// Builds one GRIB2 message by appending big-endian fields, section after section, to a single byte
// vector. Sections 1, 2 and 4 are copied from the checked source message, and the grid, packing,
// bitmap and data sections are written anew. NaN stands for a missing point, and the count of the
// other points, taken before any output, fixes the lengths and forms of Sections 5 to 7. The total
// length is filled in last.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Degrees to whole millionths: 0.25 gives 250000. The negated test sends NaN to 0 as well, and
// large values stop at all ones, because converting a double beyond the integer's range is
// undefined.
std::uint32_t micro(double magnitude) {
  const double r = std::round(magnitude * 1e6);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(r);
}

// GRIB2 holds negatives as sign and magnitude, not two's complement: -10.5 becomes 10500000 with
// the top bit set.
std::uint32_t latitude(double lat) {
  std::uint32_t v = micro(std::fabs(lat));
  if (lat < 0) v |= 0x80000000u;
  return v;
}

// fmod keeps the sign of its argument, so -10 stays -10 and needs the added turn to become 350.
std::uint32_t longitude(double lon) {
  double r = std::fmod(lon, 360.0);
  if (r < 0) r += 360.0;
  return micro(r);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_regional_grib2(Bytes source, const TargetGrid& t,
                                                        const std::vector<double>& values) {
  TESSOR_ASSIGN_OR_RETURN(auto sections, check_grib2_envelope(source));
  TESSOR_TRY(validate_target_grid(t));
  const std::uint64_t n = t.nx * t.ny;
  if (values.size() != n) return std::unexpected(std::string("output field/target count mismatch"));
  std::uint64_t present = 0;
  for (double v : values) {
    if (std::isnan(v)) continue;
    // The second test catches values that are finite only as doubles, such as 1e39.
    if (!std::isfinite(v) || !std::isfinite(static_cast<float>(v))) {
      return std::unexpected(std::string("field overflows finite IEEE f32 encoding"));
    }
    ++present;
  }
  std::vector<std::uint8_t> out = {'G', 'R', 'I', 'B', 0, 0, sections.discipline, 2};
  // Placeholder for the total length, bytes 8 to 15, overwritten at the end.
  put(out, 0, 8);
  for (int k : {1, 2}) {
    if (const auto& s = sections.section[static_cast<std::size_t>(k)]) out.insert(out.end(), s->begin(), s->end());
  }
  // Section 3: template 3.0.
  put(out, 72, 4);
  out.push_back(3);
  out.push_back(0);
  put(out, n, 4);
  out.push_back(0);
  out.push_back(0);
  put(out, 0, 2);
  out.push_back(6);
  for (int i = 16; i <= 30; ++i) out.push_back(255);
  put(out, t.nx, 4);
  put(out, t.ny, 4);
  put(out, 0, 4);
  // A zero basic angle with missing subdivisions selects units of a millionth of a degree, which
  // micro produces.
  put(out, 0xFFFFFFFFu, 4);
  put(out, latitude(t.south), 4);
  put(out, longitude(t.west), 4);
  out.push_back(0x30);
  put(out, latitude(t.south + static_cast<double>(t.ny - 1) * t.dy), 4);
  put(out, longitude(t.west + static_cast<double>(t.nx - 1) * t.dx), 4);
  put(out, micro(t.dx), 4);
  put(out, micro(t.dy), 4);
  // Rows run from south to north, so the values must start at the south-west corner.
  out.push_back(0x40);
  const auto& s4 = *sections.section[4];
  out.insert(out.end(), s4.begin(), s4.end());
  // Section 5.
  if (present > 0) {
    put(out, 12, 4);
    out.push_back(5);
    put(out, present, 4);
    put(out, 4, 2);
    out.push_back(1);
  } else {
    // With no point present, the section describes zero values packed in zero bits, and Section 7
    // is then only its 5-byte header.
    put(out, 21, 4);
    out.push_back(5);
    put(out, 0, 4);
    put(out, 0, 2);
    for (int i = 12; i <= 21; ++i) out.push_back(0);
  }
  // Section 6.
  if (present == n) {
    put(out, 6, 4);
    out.push_back(6);
    out.push_back(255);
  } else {
    const std::uint64_t octets = (n + 7) / 8;
    put(out, 6 + octets, 4);
    out.push_back(6);
    out.push_back(0);
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(octets), 0);
    for (std::uint64_t k = 0; k < n; ++k) {
      // The first point takes the highest bit: point 10 sets 0x20 in the second bitmap byte.
      if (!std::isnan(values[k])) out[start + k / 8] |= static_cast<std::uint8_t>(0x80u >> (k % 8));
    }
  }
  // Section 7.
  put(out, 5 + 4 * present, 4);
  out.push_back(7);
  for (double v : values) {
    if (std::isnan(v)) continue;
    std::uint32_t bits;
    const float f = static_cast<float>(v);
    std::memcpy(&bits, &f, 4);
    put(out, bits, 4);
  }
  for (char c : {'7', '7', '7', '7'}) out.push_back(static_cast<std::uint8_t>(c));
  // The length counts the end marker too, so it can be written only now.
  for (int i = 0; i < 8; ++i)
    out[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(out.size() >> (8 * (7 - i)));
  return out;
}

}  // namespace gdt101
