// GRIB edition 1 messages: indicator, PDS, GDS, BMS and BDS header.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/result.hpp"
#include "packel/grib1.hpp"
#include "failure.hpp"
#include "grib1/points.hpp"

namespace packel {
namespace {

// Big-endian, as are all multi-octet fields here. Neither this nor u16 checks bounds, so a caller
// must first prove that b reaches at + 2.
std::uint32_t u24(Bytes b, std::size_t at) {
  return (std::uint32_t{b[at]} << 16) | (std::uint32_t{b[at + 1]} << 8) | b[at + 2];
}
std::uint16_t u16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }
// Signed 24-bit sign and magnitude.
std::int32_t s24(Bytes b, std::size_t at) {
  const std::uint32_t v = u24(b, at);
  const auto mag = static_cast<std::int32_t>(v & 0x7FFFFFu);
  // Sign and magnitude, not two's complement: 0x80EA60 gives -60000, which angle turns into -60.0.
  return (v & 0x800000u) ? -mag : mag;
}
// Octet k of a section (numbered from 1).
std::uint8_t oct(Bytes s, std::size_t k) { return s[k - 1]; }
// k counts octets from 1 while s24 takes an offset from 0, hence k - 1. The stored unit is a
// thousandth of a degree.
double angle(Bytes s, std::size_t k) { return s24(s, k - 1) / 1000.0; }
double increment(Bytes s, std::size_t k) {
  const std::uint16_t v = u16(s, k - 1);
  // All ones marks an increment as not given. NaN keeps that apart from a real zero; 2500 gives
  // 2.5.
  return v == 0xFFFF ? std::numeric_limits<double>::quiet_NaN() : v / 1000.0;
}

// The 3-byte length that starts a GDS, BMS or BDS at `start`, checked against
// the section's smallest size and the end of the message.
Result<std::uint32_t> section_length(Bytes b, std::size_t end, std::size_t start, std::uint32_t min_len,
                                     std::string_view name, std::string_view abbrev) {
  // The start > end test must come first, because the unsigned end - start would wrap. Callers
  // pass a min_len of at least 6, so this also covers the three bytes that u24 reads next.
  if (start > end || end - start < min_len) {
    return std::unexpected(parse_fail(fmt::format("Data too short for GRIB1 {} header", name)));
  }
  const std::uint32_t len = u24(b, start);
  if (len < min_len) {
    return std::unexpected(parse_fail(fmt::format("{} section is {} bytes; need at least {}", abbrev, len, min_len)));
  }
  // The limit is the end of the current message, not of the buffer, so a bad length cannot reach
  // into a message that follows.
  if (len > end - start) {
    return std::unexpected(
        parse_fail(fmt::format("{} section length {} exceeds the current GRIB1 message", abbrev, len)));
  }
  return len;
}

// The PL list of a quasi-regular grid: Nj entries (points per row) when Ni
// is all ones, Ni entries (points per column) when Nj is, two octets each,
// from octet pv_pl of the section, or after the nv vertical coordinates
// (4 octets each) that octet pv_pl then locates. A location of 0 or 255, or a
// list past the section's end, leaves it absent.
void read_point_list(Grib1Gds& g, Bytes s, std::uint16_t ni, std::uint16_t nj) {
  const bool rows = ni == 0xFFFF;
  const bool columns = nj == 0xFFFF;
  if (!rows && !columns) return;
  // Set before the list is looked for, so a grid whose list is absent stays marked as reduced.
  // grib1_known_point_count relies on that pair of states to refuse the message.
  g.is_reduced = true;
  if (rows && columns) return;
  g.reduced_columns = columns;
  if (g.pv_pl == 0 || g.pv_pl == 255) return;
  // Counted in octets from 1. With pv_pl 33, nv 0 and 2 rows, the list starts at offset 32 and
  // needs a section of at least 36 bytes. The sum is 64-bit, so it cannot wrap.
  const std::uint64_t first = std::uint64_t{g.pv_pl} + 4 * std::uint64_t{g.nv};
  const std::uint64_t entries = rows ? nj : ni;
  if (first - 1 + 2 * entries > s.size()) return;
  std::vector<std::uint32_t> list(entries);
  for (std::size_t r = 0; r < list.size(); ++r) list[r] = u16(s, static_cast<std::size_t>(first - 1 + 2 * r));
  g.points_per_row = std::move(list);
}

}  // namespace

// Decodes an IBM single: a sign bit, a 7-bit base-16 exponent biased by 64, and a 24-bit fraction
// with no hidden bit.
double ibm_float(std::uint32_t word) noexcept {
  if (word == 0) return 0.0;
  const bool negative = word & 0x80000000u;
  const int exponent = static_cast<int>((word >> 24) & 0x7F);
  const double mantissa = static_cast<double>(word & 0xFFFFFFu);
  // The fraction is read as an integer, so 24 comes off the binary exponent along with 4 * 64 =
  // 256, giving 280. For 0x42640000 the exponent is 66 and the mantissa 6553600, so the result is
  // 6553600 * 2^-16 = 100.
  const double v = std::ldexp(mantissa, 4 * exponent - 280);
  return negative ? -v : v;
}

Result<Grib1LatLon> read_grib1_latlon_template(Bytes s) {
  // Covers every fixed read below, the last of which is octet 28.
  if (s.size() < 32) {
    return std::unexpected(parse_fail("Data too short for lat/lon GDS template (need at least 32 section bytes)"));
  }
  Grib1LatLon t;
  t.Ni = u16(s, 6);
  t.Nj = u16(s, 8);
  t.La1 = angle(s, 11);
  t.Lo1 = angle(s, 14);
  t.La2 = angle(s, 18);
  t.Lo2 = angle(s, 21);
  t.Di = increment(s, 24);
  t.Dj = increment(s, 26);
  t.scan_mode = oct(s, 28);
  return t;
}

// Same layout as the lat/lon template except that octets 26-27 hold N instead of a second
// increment.
Result<Grib1Gaussian> read_grib1_gaussian_template(Bytes s) {
  if (s.size() < 32) {
    return std::unexpected(parse_fail("Data too short for Gaussian GDS template (need at least 32 section bytes)"));
  }
  Grib1Gaussian t;
  t.Ni = u16(s, 6);
  t.Nj = u16(s, 8);
  t.La1 = angle(s, 11);
  t.Lo1 = angle(s, 14);
  t.La2 = angle(s, 18);
  t.Lo2 = angle(s, 21);
  t.Di = increment(s, 24);
  t.N = u16(s, 25);
  t.scan_mode = oct(s, 28);
  if (t.N == 0)
    return std::unexpected(parse_fail("Gaussian GDS has N=0; at least one parallel per hemisphere is required"));
  return t;
}

Result<Grib1Lambert> read_grib1_lambert_template(Bytes s) {
  // The last field, LonSP, takes octets 38-40, so a shorter section could not be read in full.
  if (s.size() < 40) return std::unexpected(parse_fail("Data too short for Lambert conformal GDS (need 40 bytes)"));
  Grib1Lambert t;
  t.Nx = u16(s, 6);
  t.Ny = u16(s, 8);
  t.La1 = angle(s, 11);
  t.Lo1 = angle(s, 14);
  t.resolution_flags = oct(s, 17);
  t.LoV = angle(s, 18);
  // Taken as signed integers, without the division by 1000 that the angles get.
  t.Dx = s24(s, 20);
  t.Dy = s24(s, 23);
  t.projection_centre = oct(s, 27);
  t.scan_mode = oct(s, 28);
  t.Latin1 = angle(s, 29);
  t.Latin2 = angle(s, 32);
  t.LatSP = angle(s, 35);
  t.LonSP = angle(s, 38);
  return t;
}

Result<Grib1Polar> read_grib1_polar_template(Bytes s) {
  if (s.size() < 28) return std::unexpected(parse_fail("Data too short for polar stereographic GDS (need 28 bytes)"));
  Grib1Polar t;
  t.Nx = u16(s, 6);
  t.Ny = u16(s, 8);
  t.La1 = angle(s, 11);
  t.Lo1 = angle(s, 14);
  t.resolution_flags = oct(s, 17);
  t.LoV = angle(s, 18);
  t.Dx = s24(s, 20);
  t.Dy = s24(s, 23);
  t.projection_centre = oct(s, 27);
  t.scan_mode = oct(s, 28);
  return t;
}

Result<Grib1Gds> parse_grib1_gds(Bytes b, std::size_t end, std::size_t start) {
  TESSOR_ASSIGN_OR_RETURN(auto checked, section_length(b, end, start, 6, "Grid Description Section", "GDS"));
  const std::uint32_t len = checked;
  Grib1Gds g;
  // A view of exactly this section: the templates and the PL list check their reads against its
  // size, not the whole buffer's.
  const Bytes s = b.subspan(start, len);
  g.raw.assign(s.begin(), s.end());
  g.length = len;
  g.nv = s[3];
  g.pv_pl = s[4];
  g.data_representation_type = s[5];
  // Keeps a template that was read, with the PL list of a quasi-regular
  // grid; a template too short for its fields fails the GDS.
  auto keep = [&g, s](auto t) -> Result<Grib1Gds> {
    if (!t) return std::unexpected(t.error());
    read_point_list(g, s, t->Ni, t->Nj);
    g.grid_template = *t;
    return std::move(g);
  };
  // Projected grids skip read_point_list, so all ones in Nx or Ny is taken as a plain count of
  // 65535.
  auto keep_projected = [&g](auto t) -> Result<Grib1Gds> {
    if (!t) return std::unexpected(t.error());
    g.grid_template = *t;
    return std::move(g);
  };
  switch (g.data_representation_type) {
    case 0:
      return keep(read_grib1_latlon_template(s));
    case 4:
      return keep(read_grib1_gaussian_template(s));
    case 3:
      return keep_projected(read_grib1_lambert_template(s));
    case 5:
      return keep_projected(read_grib1_polar_template(s));
    default:
      // An unread grid type is not a parse failure. Its octets stay in raw, and the refusal comes
      // only when a point count is asked for.
      g.grid_template = Grib1OtherGrid{g.data_representation_type};
      break;
  }
  return g;
}

Result<Grib1Bms> parse_grib1_bms(Bytes b, std::size_t end, std::size_t start) {
  TESSOR_ASSIGN_OR_RETURN(auto checked, section_length(b, end, start, 6, "Bit Map Section", "BMS"));
  const std::uint32_t len = checked;
  Grib1Bms m;
  m.length = len;
  m.unused_bits = b[start + 3];
  m.table_reference = u16(b, start + 4);
  // Bits follow only when the reference is 0; otherwise bitmap stays empty. The copy keeps any
  // unused trailing bits, whose number is in unused_bits.
  if (m.table_reference == 0 && len > 6) m.bitmap.assign(b.begin() + start + 6, b.begin() + start + len);
  return m;
}

Result<Grib1Bds> parse_grib1_bds_header(Bytes b, std::size_t end, std::size_t start) {
  TESSOR_ASSIGN_OR_RETURN(auto checked, section_length(b, end, start, 11, "Binary Data Section", "BDS"));
  const std::uint32_t len = checked;
  Grib1Bds d;
  // Keeps the 11 header bytes too, because check_bds reads the header again from raw and
  // unpack_grib1_bds starts its values at offset 11. Flags and width are not judged here.
  d.raw.assign(b.begin() + start, b.begin() + start + len);
  d.length = len;
  d.flags = b[start + 3];
  const std::uint16_t e = u16(b, start + 4);
  d.binary_scale = sign_magnitude16(e);
  d.reference_value = ibm_float((std::uint32_t{b[start + 6]} << 24) | u24(b, start + 7));
  d.bits_per_value = b[start + 10];
  return d;
}

namespace {

// Parses the message whose indicator starts at i, which must not exceed b.size(). Any failing
// section fails the whole message.
Result<Grib1Message> parse_one(Bytes b, std::size_t i) {
  const std::size_t length = b.size();
  if (length - i < 8) return std::unexpected(parse_fail("Data too short for GRIB1 indicator section"));
  Grib1Message m;
  m.offset = i;
  m.total_length = u24(b, i + 4);
  const std::uint8_t edition = b[i + 7];
  // Checked before total_length is used, because edition 2 stores its length elsewhere in the
  // indicator.
  if (edition != 1)
    return std::unexpected(parse_fail(fmt::format("Expected GRIB edition 1, found edition {}", edition)));
  if (m.total_length > length - i) {
    return std::unexpected(
        parse_fail(fmt::format("GRIB1 message claims {} bytes but only {} available", m.total_length, length - i)));
  }
  const std::size_t end = i + m.total_length;
  // 8 indicator bytes plus the 3 of the PDS length, which is read next.
  if (m.total_length < 11)
    return std::unexpected(parse_fail("Data too short for GRIB1 Product Definition Section header"));
  std::size_t pos = i + 8;
  const std::uint32_t pds_len = u24(b, pos);
  if (pds_len < 28) {
    return std::unexpected(
        parse_fail(fmt::format("GRIB1 Product Definition Section is {} bytes; need at least 28", pds_len)));
  }
  if (pds_len > end - pos) {
    return std::unexpected(parse_fail(fmt::format("PDS section length {} exceeds the current GRIB1 message", pds_len)));
  }
  const Bytes s = b.subspan(pos, pds_len);
  Grib1Pds& p = m.pds;
  p.raw.assign(s.begin(), s.end());
  p.length = pds_len;
  p.table_version = s[3];
  p.centre = s[4];
  p.process = s[5];
  p.grid_id = s[6];
  p.has_gds = s[7] & 0x80;
  p.has_bms = s[7] & 0x40;
  p.parameter = s[8];
  p.level_type = s[9];
  p.level_octet_11 = s[10];
  p.level_octet_12 = s[11];
  // The same two octets as one number: 3 and 82 give 3 * 256 + 82 = 850.
  p.level_value = u16(s, 10);
  p.year_of_century = s[12];
  p.month = s[13];
  p.day = s[14];
  p.hour = s[15];
  p.minute = s[16];
  p.time_unit = s[17];
  p.p1 = s[18];
  p.p2 = s[19];
  p.time_range = s[20];
  p.number_in_average = u16(s, 21);
  p.number_missing = s[23];
  p.century = s[24];
  p.subcentre = s[25];
  p.decimal_scale = sign_magnitude16(u16(s, 26));
  pos += pds_len;
  // Optional sections come in the fixed order GDS, BMS, BDS, and pos moves on by each declared
  // length, so a wrong flag or length misplaces everything after it.
  if (p.has_gds) {
    TESSOR_ASSIGN_OR_RETURN(auto g, parse_grib1_gds(b, end, pos));
    pos += g.length;
    m.gds = std::move(g);
  }
  if (p.has_bms) {
    TESSOR_ASSIGN_OR_RETURN(auto bm, parse_grib1_bms(b, end, pos));
    pos += bm.length;
    m.bms = std::move(bm);
  }
  TESSOR_ASSIGN_OR_RETURN(auto d, parse_grib1_bds_header(b, end, pos));
  pos += d.length;
  m.bds = std::move(d);
  // The sections must fill the message exactly; padding before the end marker is rejected. end - 4
  // cannot wrap, as the PDS alone takes 28 bytes.
  if (pos != end - 4) {
    return std::unexpected(parse_fail(fmt::format(
        "GRIB1 section lengths end at byte {}, but the message end marker must start at byte {}", pos, end - 4)));
  }
  if (std::memcmp(b.data() + pos, "7777", 4) != 0) {
    return std::unexpected(parse_fail(fmt::format("Missing GRIB1 end marker '7777' at offset {}", pos)));
  }
  m.edition = 1;
  return m;
}

}  // namespace

// Scans for indicators and collects each message that parses. Bytes between messages are skipped,
// and a failed message only prints a warning, so the caller gets an error only when nothing
// parsed.
Result<std::vector<Grib1Message>> parse_grib1_message(Bytes bytes, std::size_t length) {
  if (length > bytes.size()) length = bytes.size();
  const Bytes b = bytes.first(length);
  std::vector<Grib1Message> out;
  std::size_t d = 0;
  // length >= 4 keeps the unsigned length - 3 below from wrapping.
  while (length >= 4 && d + 8 <= length) {
    std::size_t i = d;
    bool found = false;
    for (; i < length - 3; ++i) {
      if (b[i] == 'G' && b[i + 1] == 'R' && b[i + 2] == 'I' && b[i + 3] == 'B') {
        found = true;
        break;
      }
    }
    if (!found) break;
    auto m = parse_one(b, i);
    if (m) {
      // Jumps over the whole message, so the letters GRIB inside its packed data are not taken for
      // a new start.
      d = i + m->total_length;
      out.push_back(std::move(*m));
    } else {
      std::fprintf(stderr, "Warning: failed to parse GRIB1 message at offset %zu: %s\n", i,
                   m.error().message().c_str());
      // Steps past the four letters only, since the claimed length cannot be relied on; a valid
      // message inside the failed span can still be found.
      d = i + 4;
    }
  }
  if (out.empty()) return std::unexpected(parse_fail("No valid GRIB1 messages found in input"));
  return out;
}

std::uint64_t grib1_gds_point_count(const Grib1Gds& gds) noexcept {
  if (gds.is_reduced) {
    std::uint64_t total = 0;
    // Without a list the total is 0, which here means unknown rather than empty.
    // grib1_known_point_count rejects that case before calling.
    if (gds.points_per_row) {
      for (std::uint32_t n : *gds.points_per_row) total += n;
    }
    return total;
  }
  return std::visit(
      [](const auto& t) -> std::uint64_t {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Grib1LatLon> || std::is_same_v<T, Grib1Gaussian>) {
          return std::uint64_t{t.Ni} * t.Nj;
        } else if constexpr (std::is_same_v<T, Grib1Lambert> || std::is_same_v<T, Grib1Polar>) {
          return std::uint64_t{t.Nx} * t.Ny;
        } else {
          return 0;
        }
      },
      gds.grid_template);
}

std::uint64_t grib1_point_count(const Grib1Message& m) noexcept {
  if (m.gds) return grib1_gds_point_count(*m.gds);
  if (m.bds.bits_per_value == 0) return 0;
  // 88 is the 11-byte header in bits, and the parser's minimum length keeps the subtraction from
  // wrapping. The division rounds down: 31 bytes at 12 bits leave 160 bits, so 13 points.
  return (std::uint64_t{m.bds.length} * 8 - 88) / m.bds.bits_per_value;
}

}  // namespace packel
