// Message 31 (generic digital radar data): the fixed header, the block
// pointer table, the VOL, ELV and RAD constant blocks and the moment blocks.
// Offsets in messages are positions in the message stream: o is the record's
// 12-byte prefix, h = o + 28 the Message 31 header, b a block's first byte.
#include "level2/message31.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "beamly/sites.hpp"
#include "level2/stream.hpp"

namespace beamly::level2 {
namespace {

// Turns one Message 31 record into a ParsedRadial, or into a Level2Error at the first thing that
// does not add up. parse_message31 first proves that the header and pointer table lie inside the
// stream, then derives e, the end of the radial, from two declared lengths. It follows each
// non-zero pointer to a block and picks a block parser by type and name. Those parsers take the
// block start b and the end e, and compare the two before they read past the type and name.
// Decoded gates are written into the caller's GateStore, the radial's other fields into the
// result.
constexpr std::uint64_t kPrefix = 12;        // channel terminal manager bytes before the message header
constexpr std::uint64_t kHeaderOffset = 28;  // prefix + 16-byte message header
constexpr std::uint64_t kFixedHeader = 32;   // Message 31 header before the pointer table
constexpr std::uint64_t kMomentHeader = 28;  // moment block header before the gate words
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The three-character block name at b + 1, decoded (invalid UTF-8 becomes
// U+FFFD) and trimmed of white space at both ends.
std::string block_name(std::span<const std::byte> s, std::uint64_t b) {
  // The pointer check in parse_message31 requires b + 4 <= e, which covers the type byte and these
  // three characters.
  const std::string_view raw(reinterpret_cast<const char*>(s.data() + b + 1), 3);
  // Plain ASCII needs no decoding, so it is trimmed in place; "SW " gives "SW" and three blanks
  // give an empty name. A byte of 0x80 or above sends the name through the lossy decoder instead.
  if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::size_t first = 0, last = raw.size();
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (first < last && space(raw[first])) ++first;
    while (last > first && space(raw[last - 1])) --last;
    return std::string(raw.substr(first, last - first));
  }
  return base::utf8::trim(base::utf8::lossy(raw));
}

// A block type byte as a character in single quotes: 'D', 'X', '\u{0}'.
std::string type_char_text(std::uint8_t byte) {
  std::string out = "'";
  // The byte is taken as a code point of the same number, so 0xE9 is U+00E9 and not a broken UTF-8
  // sequence. That keeps the message text valid UTF-8 whatever byte the block starts with.
  const char32_t cp = byte;
  if (cp == '\'' || cp == '\\') {
    out += '\\';
    out += static_cast<char>(cp);
  } else if (cp == 0) {
    out += "\\0";
  } else if (cp == '\t') {
    out += "\\t";
  } else if (cp == '\n') {
    out += "\\n";
  } else if (cp == '\r') {
    out += "\\r";
  } else if (base::debug_escapes(cp)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
  } else {
    base::utf8::append(out, cp);
  }
  out += '\'';
  return out;
}

// Ending shared by the latitude, longitude, site height and feedhorn messages. It starts with a
// full stop because it is appended straight to their last word.
std::string vol_tail(std::uint16_t lrtup, std::uint8_t major, std::uint8_t minor) {
  return fmt::format(
      ". Either the block is not the {}-byte version {}.{} layout it claims, or its contents are not the volume's",
      lrtup, major, minor);
}

// The radar identifier of the Message 31 header at h, decoded (invalid UTF-8
// becomes U+FFFD) and trimmed of white space.
std::string radar_identifier(std::span<const std::byte> s, std::uint64_t h) {
  // The identifier is the first four bytes of the header, which parse_message31 has already shown
  // to be inside the stream.
  return base::utf8::trim(base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(s.data() + h), 4)));
}

// `radar_id` is the identifier the radial's header names: a feedhorn too high
// for a WSR-88D tower under an identifier the site table does not hold is
// most likely another kind of radar, not a misread block.
std::expected<VolSite, Level2Error> parse_vol_block(std::span<const std::byte> s, std::uint64_t b, std::uint64_t e,
                                                    std::string_view radar_id) {
  // The pointer check vouches for four bytes only; the length at b + 4 and the version at b + 6
  // and b + 7 need these eight.
  if (b + 8 > e) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the VOL block at offset {} has no room for its own length and version fields inside "
        "the radial",
        b)));
  }
  const std::uint16_t lrtup = u16_at(s, b + 4);
  const std::uint8_t major = u8_at(s, b + 6), minor = u8_at(s, b + 7);
  // Zero stands for a version with no known layout. Versions 1.0 and 2.0 take 44 bytes and 3.0
  // takes 52; a minor number other than 0 leaves the zero in place and is refused.
  std::uint16_t expected_length = 0;
  if (minor == 0 && (major == 1 || major == 2)) expected_length = 44;
  if (minor == 0 && major == 3) expected_length = 52;
  if (expected_length == 0) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the VOL block at offset {} declares generic format version {}.{}; this decoder has "
        "only read [\"1.0\", \"2.0\", \"3.0\"], and the volume header fields of an unread version are at offsets "
        "nothing here has checked",
        b, major, minor)));
  }
  if (lrtup != expected_length) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the VOL block at offset {} declares generic format version {}.{} in {} bytes; every "
        "real volume of that version is {} bytes. The version and the length are two statements about where the same "
        "fields sit, and they disagree",
        b, major, minor, lrtup, expected_length)));
  }
  // Both accepted lengths exceed 20, so passing this check also covers the last field read below,
  // which ends at b + 20.
  if (b + lrtup > e) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the VOL block at offset {} declares {} bytes but only {} remain inside the radial", b,
        lrtup, e - b)));
  }
  VolSite site;
  site.latitude_deg = f32_at(s, b + 8);
  site.longitude_deg = f32_at(s, b + 12);
  site.site_height_m = i16_at(s, b + 16);
  site.feedhorn_height_m = u16_at(s, b + 18);
  const std::string tail = vol_tail(lrtup, major, minor);
  // The finite test is needed beside the range test: a NaN compares false with everything, so
  // fabs(NaN) > 90 alone would let it through.
  if (!std::isfinite(site.latitude_deg) || std::fabs(site.latitude_deg) > 90.0F) {
    return std::unexpected(
        refused(fmt::format("corrupt Level-II volume: the VOL block at offset {} puts the radar at latitude {}, which "
                            "is not a latitude{}",
                            b, base::num::display_float(site.latitude_deg), tail)));
  }
  if (!std::isfinite(site.longitude_deg) || std::fabs(site.longitude_deg) > 180.0F) {
    return std::unexpected(
        refused(fmt::format("corrupt Level-II volume: the VOL block at offset {} puts the radar at longitude {}, which "
                            "is not a longitude{}",
                            b, base::num::display_float(site.longitude_deg), tail)));
  }
  // The ground height is signed, so sites below sea level are accepted down to -450 m; both limits
  // themselves pass.
  if (site.site_height_m < -450 || site.site_height_m > 4500) {
    return std::unexpected(
        refused(fmt::format("corrupt Level-II volume: the VOL block at offset {} puts the site ground at {} m MSL, "
                            "which is not a radar site on this planet{}",
                            b, site.site_height_m, tail)));
  }
  // Order matters for the two feedhorn checks. With 250 m and an identifier missing from the site
  // table the volume is called unsupported; with a listed identifier the same height falls through
  // to the next check and is called corrupt. At 200 m or less neither applies and the table is not
  // searched.
  if (site.feedhorn_height_m > 200 && !lookup_site(radar_id)) {
    return std::unexpected(refused(fmt::format(
        "unsupported Level-II volume: the VOL block at offset {} puts the feedhorn {} m above the site, far above the "
        "roughly 3-50 m of a WSR-88D tower, and the radials name the radar {}, which is not one of the WSR-88D sites "
        "this tool knows. The volume is most likely sound but comes from another kind of radar (Terminal Doppler "
        "Weather Radar volumes, whose ids begin with T, state such heights); this decoder reads WSR-88D volumes only",
        b, site.feedhorn_height_m, base::debug_quote(radar_id))));
  }
  if (site.feedhorn_height_m > 200) {
    return std::unexpected(refused(
        fmt::format("corrupt Level-II volume: the VOL block at offset {} puts the feedhorn {} m above the site; "
                    "real WSR-88D towers run roughly 3-50 m{}",
                    b, site.feedhorn_height_m, tail)));
  }
  return site;
}

// Checks the block's length and position and stores nothing: the attenuation and calibration
// values are not read. The caller needs only to know that a well-formed ELV block was present.
std::expected<void, Level2Error> parse_elv_block(std::span<const std::byte> s, std::uint64_t b, std::uint64_t e) {
  if (b + 6 > e) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the ELV block at offset {} has no room for its own length field inside the radial",
        b)));
  }
  const std::uint16_t lrtup = u16_at(s, b + 4);
  if (lrtup != 12) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the ELV block at offset {} declares LRTUP {}; the block is {} bytes -- type, name, "
        "length, atmospheric attenuation and calibration constant -- and no other arrangement of those fields fits",
        b, lrtup, 12)));
  }
  if (b + 12 > e) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the ELV block at offset {} declares {} bytes but only {} remain inside the radial", b,
        12, e - b)));
  }
  return {};
}

// Returns the Nyquist velocity, with two distinct kinds of absence: an error when the block cannot
// be read, and an empty optional when the block is sound but states zero.
std::expected<std::optional<float>, Level2Error> parse_rad_block(std::span<const std::byte> s, std::uint64_t b,
                                                                 std::uint64_t e) {
  if (b + 6 > e) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the RAD block at offset {} has no room for its own length field inside the radial",
        b)));
  }
  const std::uint16_t lrtup = u16_at(s, b + 4);
  // The length is checked before the velocity is read because it decides whether bytes 16 and 17
  // hold that field. The shorter layout of 20 bytes already covers them.
  if (lrtup != 20 && lrtup != 28) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the RAD block at offset {} declares LRTUP {}; only the 20-byte and 28-byte layouts "
        "have been verified to carry the Nyquist velocity at bytes 16..18, and reading an unverified layout there "
        "produces a number, not a measurement",
        b, lrtup)));
  }
  if (b + lrtup > e) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the RAD block at offset {} declares {} bytes but only {} remain inside the radial", b,
        lrtup, e - b)));
  }
  const std::uint16_t n = u16_at(s, b + 16);
  // Zero becomes "no value" rather than 0 m/s, so that close_sweep counts the radial as missing a
  // velocity instead of taking 0 as the smallest.
  if (n == 0) return std::optional<float>{};
  // The field counts hundredths of a metre per second: 2650 gives 26.5.
  return std::optional<float>{static_cast<float>(n) / 100.0F};
}

// Checks run from the header outwards: header room, word size, gate bytes, then scale and offset.
// Store memory is taken only after all of them pass, so a refused block uses none.
std::expected<MomentData, Level2Error> parse_moment_block(std::span<const std::byte> s, std::uint64_t b,
                                                          std::uint64_t e, std::string_view name, GateStore& store) {
  if (b + kMomentHeader > e) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the moment block at offset {} has no room for its {}-byte header inside the radial "
        "({} bytes remain)",
        b, kMomentHeader, e > b ? e - b : 0)));
  }
  const std::uint8_t word = u8_at(s, b + 19);
  if (word != 8 && word != 16) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the moment block at offset {} declares a {}-bit data word; Level-II moments are 8 or "
        "16 bits",
        b, word)));
  }
  const std::uint16_t gates = u16_at(s, b + 8);
  // The word size is known to be 8 or 16 here, so the division is exact: 1832 gates of 16 bits
  // take 3664 bytes. The 64-bit product cannot overflow, as the gate count is at most 65535.
  const std::uint64_t gate_bytes = std::uint64_t{gates} * word / 8;
  if (b + kMomentHeader + gate_bytes > e) {
    // The room is worked out for the message alone. The comparison keeps the unsigned subtraction
    // from wrapping round.
    const std::uint64_t room = e > b + kMomentHeader ? e - b - kMomentHeader : 0;
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the moment block at offset {} declares {} gates of {} bits ({} bytes) but only {} "
        "remain inside the radial; those gates would be read out of a neighbouring radial",
        b, gates, word, gate_bytes, room)));
  }
  const float scale = f32_at(s, b + 20);
  const float offset = f32_at(s, b + 24);
  // A zero or non-finite scale, or a non-finite offset, would turn every
  // measured gate into an infinity or a NaN that the flags call a value.
  if (scale == 0.0F || !std::isfinite(scale) || !std::isfinite(offset)) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the moment block at offset {} declares scale {} and offset {}; a zero or non-finite "
        "scale or a non-finite offset turns every measured gate into a non-number",
        b, base::num::display_float(scale), base::num::display_float(offset))));
  }
  MomentData m;
  m.kind = parse_moment_kind(name);
  m.gate_count = gates;
  m.first_gate_range_m = u16_at(s, b + 10);
  m.gate_size_m = u16_at(s, b + 12);
  // A block of an unknown moment is checked like any other, then dropped:
  // its words are never decoded.
  if (m.kind == MomentKind::UNK || gates == 0) return m;
  // The slot's spans point into a chunk the store owns and arrive without being cleared, so both
  // loops below write a value and a flag for every gate.
  const GateStore::Slot slot = store.allocate(gates);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(s.data() + b + kMomentHeader);
  float* values = slot.values.data();
  GateFlag* flags = slot.flags.data();
  if (word == 8) {
    // Every raw word maps through one table, computed as each gate would be.
    float table[256];
    // Raw words 0 and 1 are codes, not measurements. Both get NaN as the value, and the flag alone
    // tells below threshold from range folded.
    table[0] = kNaN;
    table[1] = kNaN;
    // With scale 2 and offset 66, word 2 gives -32, word 66 gives 0 and word 255 gives 94.5. The
    // scale was checked to be finite and not zero, so the division is defined.
    for (int r = 2; r < 256; ++r) table[r] = (static_cast<float>(r) - offset) / scale;
    for (std::size_t g = 0; g < gates; ++g) {
      const std::uint8_t r = raw[g];
      values[g] = table[r];
      flags[g] = r == 0 ? GateFlag::BelowThreshold : r == 1 ? GateFlag::RangeFolded : GateFlag::Value;
    }
  } else {
    for (std::size_t g = 0; g < gates; ++g) {
      // Wide words are big-endian like the rest of the stream: bytes 0x01 0x2C make 300. They are
      // decoded one by one, without the table used for 8-bit words.
      const std::uint16_t r = static_cast<std::uint16_t>((raw[2 * g] << 8) | raw[2 * g + 1]);
      if (r < 2) {
        values[g] = kNaN;
        flags[g] = r == 0 ? GateFlag::BelowThreshold : GateFlag::RangeFolded;
      } else {
        values[g] = (static_cast<float>(r) - offset) / scale;
        flags[g] = GateFlag::Value;
      }
    }
  }
  m.values = slot.values;
  m.flags = slot.flags;
  return m;
}

}  // namespace

std::expected<ParsedRadial, Level2Error> parse_message31(std::span<const std::byte> s, std::uint64_t o,
                                                         GateStore& gates) {
  const std::uint64_t t = s.size();
  const std::uint64_t h = o + kHeaderOffset;
  // Must come before any header field is read, since the stream readers do no checking. Bounds are
  // written as sums against t because t - h would wrap when the record starts near the end of the
  // stream.
  if (h + kFixedHeader > t) return std::unexpected(refused("failed to fill whole buffer"));
  const std::uint8_t compression = u8_at(s, h + 16);
  if (compression != 0) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the Message-31 radial at offset {} declares compression indicator {}; this decoder "
        "reads uncompressed radials (0) only, and decoding a compressed radial as though it were plain would place "
        "every gate at the wrong range",
        o, compression)));
  }
  // The pointer count comes from the file, so the table's size is worked out and checked before a
  // pointer is read. Ten pointers make table_end 32 + 40 = 72.
  const std::uint64_t n = u16_at(s, h + 30);
  const std::uint64_t table_end = kFixedHeader + 4 * n;
  if (h + table_end > t) return std::unexpected(refused("failed to fill whole buffer"));

  // The message header states its size in two-byte units, counted from o + 12.
  const std::uint64_t size_bytes = 2 * std::uint64_t{u16_at(s, o + 12)};
  // The smallest size that passes is 18 bytes, which ends at o + 30, two bytes past h. That keeps
  // e - h in the messages below from wrapping.
  if (size_bytes <= 16) {
    return std::unexpected(refused(
        fmt::format("corrupt Level-II volume: the message at offset {} declares {} bytes, too few to hold even its own "
                    "{}-byte header",
                    o, size_bytes, 16)));
  }
  if (o + kPrefix + size_bytes > t) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the message at offset {} declares {} bytes, which runs {} bytes past the end of the "
        "{}-byte volume",
        o, size_bytes, o + kPrefix + size_bytes - t, t)));
  }
  const std::uint64_t radial_length = u16_at(s, h + 18);
  // The radial length counts from h, not from the record's prefix, so it is compared with the
  // header and table alone.
  if (radial_length < table_end) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the Message-31 radial at offset {} declares a radial length of {} bytes, too few for "
        "its own {}-byte header and {} block pointers",
        o, radial_length, table_end, n)));
  }
  if (h + radial_length > t) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the Message-31 radial at offset {} declares {} bytes, which runs {} bytes past the "
        "end of the {}-byte volume",
        o, radial_length, h + radial_length - t, t)));
  }
  // Both the message size and the radial length bound the radial.
  const std::uint64_t e = std::min(o + kPrefix + size_bytes, h + radial_length);
  // The radial length already covers the table, so this catches a message size that cuts it short.
  // With ten pointers and a message of 80 bytes, e is o + 92 while the table ends at o + 100.
  if (e < h + table_end) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the Message-31 radial at offset {} has no room for its own {}-byte header inside the "
        "{} bytes that remain",
        o, table_end, e - h)));
  }

  ParsedRadial out;
  Level2Radial& radial = out.walked.radial;
  radial.azimuth_deg = f32_at(s, h + 12);
  // Code 1 means half-degree spacing; every other code is taken as one degree.
  radial.azimuth_spacing_deg = u8_at(s, h + 20) == 1 ? 0.5F : 1.0F;
  radial.radial_status = u8_at(s, h + 21);
  out.walked.elevation_number = u8_at(s, h + 22);
  out.walked.cut_sector = u8_at(s, h + 23);
  radial.elevation_deg = f32_at(s, h + 24);

  // The cap keeps a large pointer count in the file from reserving much memory up front. It is no
  // limit: a radial with more moments still gets them all.
  radial.moments.reserve(std::min<std::uint64_t>(n, 16));
  // Blocks may come in any order, so presence is noted here and judged after the loop. have_rad is
  // kept apart from the velocity because a sound RAD block can leave that empty.
  bool have_vol = false, have_elv = false, have_rad = false;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t p = u32_at(s, h + kFixedHeader + 4 * i);
    // A zero pointer is an unused table entry and is skipped, not refused.
    if (p == 0) continue;
    // Pointers count from h. One below table_end would land in the header or the table itself, and
    // the four bytes are the type and name read next. With ten pointers, 72 is the lowest one
    // accepted.
    if (p < table_end || h + p + 4 > e) {
      return std::unexpected(refused(fmt::format(
          "corrupt Level-II volume: the Message-31 radial at offset {} points a data block at {} bytes, outside its "
          "own "
          "{}-byte radial (header is {} bytes). Following it would read a neighbouring radial's bytes as this one's",
          o, p, e - h, table_end)));
    }
    const std::uint64_t b = h + p;
    const std::uint8_t type = u8_at(s, b);
    const std::string name = block_name(s, b);
    if (type == 'D') {
      // A refusal here or in a later block ends the record, but slots already taken for earlier
      // moments stay used in the store.
      TESSOR_ASSIGN_OR_RETURN(MomentData m, parse_moment_block(s, b, e, name, gates));
      if (m.kind != MomentKind::UNK) radial.moments.push_back(std::move(m));
    } else if (type == 'R' && name == "VOL") {
      // A second VOL block replaces the site of the first, and a second RAD block the velocity;
      // repeated moment blocks are all kept.
      TESSOR_ASSIGN_OR_RETURN(out.site, parse_vol_block(s, b, e, radar_identifier(s, h)));
      have_vol = true;
    } else if (type == 'R' && name == "ELV") {
      TESSOR_TRY(parse_elv_block(s, b, e));
      have_elv = true;
    } else if (type == 'R' && name == "RAD") {
      TESSOR_ASSIGN_OR_RETURN(radial.nyquist_velocity_ms, parse_rad_block(s, b, e));
      have_rad = true;
    } else {
      return std::unexpected(refused(fmt::format(
          "corrupt Level-II volume: the Message-31 radial at offset {} carries a data block of type {} named {}, which "
          "is neither a moment ('D') nor one of the three mandatory constant blocks VOL/ELV/RAD",
          o, type_char_text(type), base::debug_quote(name))));
    }
  }
  if (!have_vol || !have_elv || !have_rad) {
    std::string missing;
    // Builds a quoted list in fixed order, such as "VOL", "RAD" when only ELV was found.
    auto add = [&missing](bool have, std::string_view what) {
      if (have) return;
      if (!missing.empty()) missing += ", ";
      missing += '"';
      missing += what;
      missing += '"';
    };
    add(have_vol, "VOL");
    add(have_elv, "ELV");
    add(have_rad, "RAD");
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: the Message-31 radial at offset {} is missing the mandatory constant block(s) [{}]; "
        "without RAD there is no Nyquist velocity, and a velocity with no Nyquist has no alias test",
        o, missing)));
  }
  return out;
}

}  // namespace beamly::level2
