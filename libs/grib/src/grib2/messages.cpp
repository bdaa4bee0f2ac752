// GRIB2 envelopes and the strict section order within them.
#include <fmt/format.h>

#include <cstring>

#include "base/result.hpp"
#include "memory.hpp"
#include "octets.hpp"
#include "packel/grib2.hpp"
#include "failure.hpp"

namespace packel {

// The month is checked first because it indexes kDays. Leap years follow the Gregorian rule, so 29
// February passes for 2000 and 2024 but fails for 1900. templates.cpp uses the same check for
// interval end times.
bool is_valid_date(unsigned year, unsigned month, unsigned day) noexcept {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned limit = kDays[month - 1];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) limit = 29;
  return day <= limit;
}

namespace {

using detail::Octets;

// Subtracting after the at <= size test keeps the bound from wrapping, which at + 4 could do for a
// huge offset. A marker cut short by the end of the buffer counts as absent.
bool has_marker(Bytes b, std::size_t at, const char* marker) {
  return at <= b.size() && b.size() - at >= 4 && std::memcmp(b.data() + at, marker, 4) == 0;
}

// Names the last section read of the field being built. A field moves Idle, Product,
// Representation, Bitmap as Sections 4, 5 and 6 arrive, and Section 7 returns it to Idle.
enum class Stage { Idle, Product, Representation, Bitmap };

struct Identification {
  std::uint16_t center = 0, subcenter = 0;
  std::uint8_t master = 0, local = 0, significance = 0, status = 0, type = 0;
  DateTime time;
};

// Where a Section 6's packed bits sit in the file.
struct BitmapPlace {
  std::size_t offset = 0, size = 0;
};

// Working state for one envelope; parse_envelope starts each with a fresh one, so no grid or
// bitmap carries over to the next. Within an envelope, id and grid outlive a field, while product,
// representation, bitmap and bitmap_place are cleared once complete_field has stored them.
struct EnvelopeState {
  const std::uint8_t* base = nullptr;  // the file's first byte
  bool keep_payload = true;            // copy bitmaps and data into the fields
  Stage stage = Stage::Idle;
  bool identified = false;
  Identification id;
  bool grid_in_force = false;
  Grib2Grid grid;
  Grib2Product product;
  Grib2DataRepresentation representation;
  std::optional<std::vector<std::uint8_t>> bitmap;
  // The bitmap that a later indicator 254 may reuse, kept with the grid it was read under and its
  // place in the file. It still has its padding bits, since complete_field trims st.bitmap and not
  // this copy.
  std::optional<std::vector<std::uint8_t>> remembered_bitmap;
  Grib2Grid remembered_grid;
  std::optional<BitmapPlace> bitmap_place;
  std::optional<BitmapPlace> remembered_place;
  std::vector<Grib2FieldLocation> fields;
};

// Gives one output byte of 0 or 1 per bit, most significant bit first: 0xA0 becomes
// 1,0,1,0,0,0,0,0. The result is always a multiple of 8 long, so callers must cut the padding down
// to the grid's point count.
std::vector<std::uint8_t> expand_bits(Bytes packed) {
  std::vector<std::uint8_t> bits;
  detail::reserve_large(bits, packed.size() * 8);
  bits.resize(packed.size() * 8);
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const std::uint8_t byte = packed[i];
    for (unsigned k = 0; k < 8; ++k) bits[i * 8 + k] = static_cast<std::uint8_t>((byte >> (7 - k)) & 1u);
  }
  return bits;
}

Result<Identification> read_identification(Bytes section) {
  if (section.size() < 21) return std::unexpected(parse_fail("Section 1 too short"));
  // Octets counts from 1, so octet k is section[k - 1]. The highest octet read here is 21, which
  // the size check above covers.
  Octets o{section};
  Identification id;
  id.center = o.u16(6);
  id.subcenter = o.u16(8);
  id.master = o.u8(10);
  id.local = o.u8(11);
  id.significance = o.u8(12);
  id.status = o.u8(20);
  id.type = o.u8(21);
  DateTime t{o.u16(13), o.u8(15), o.u8(16), o.u8(17), o.u8(18), o.u8(19)};
  if (!is_valid_date(t.year, t.month, t.day)) {
    return std::unexpected(parse_fail(fmt::format("Invalid date: {}-{}-{}", t.year, t.month, t.day)));
  }
  if (t.hour > 23 || t.minute > 59 || t.second > 59) {
    return std::unexpected(parse_fail(fmt::format("Invalid time: {}:{}:{}", t.hour, t.minute, t.second)));
  }
  id.time = t;
  return id;
}

// Sets st.bitmap for the field that the next Section 7 completes. Indicator 0 brings a new bitmap,
// 254 repeats the remembered one, 255 means none, and other values are refused. The bitmap's
// length is not judged here but in complete_field.
std::expected<void, GribError> read_bitmap_section(Bytes section, EnvelopeState& st) {
  if (section.size() <= 5) return std::unexpected(parse_fail("Section 6 too short"));
  const std::uint8_t indicator = section[5];
  if (indicator == 0) {
    std::vector<std::uint8_t> bits = expand_bits(section.subspan(6));
    // A copy is needed because complete_field trims st.bitmap and may move it into the message,
    // while indicator 254 needs the full bits again.
    st.remembered_bitmap = bits;
    st.remembered_grid = st.grid;
    st.bitmap = std::move(bits);
    // The packed bits start after six octets: four of length, the section number and the
    // indicator. The offset counts from the start of the whole buffer, not of the envelope.
    st.bitmap_place = BitmapPlace{static_cast<std::size_t>(section.data() + 6 - st.base), section.size() - 6};
    st.remembered_place = st.bitmap_place;
    return {};
  }
  if (indicator == 254) {
    if (!st.remembered_bitmap) {
      return std::unexpected(parse_fail("Section 6 requests bitmap 254 without a previous bitmap"));
    }
    // A new Section 3 may have replaced the grid since the bitmap was read. Its bits stand for
    // cells of the old grid, so they are reused only if the two grids compare equal.
    if (!(st.grid == st.remembered_grid)) {
      return std::unexpected(parse_fail("Section 6 bitmap 254 crosses an incompatible Section 3 grid"));
    }
    st.bitmap = st.remembered_bitmap;
    st.bitmap_place = st.remembered_place;
    return {};
  }
  if (indicator == 255) {
    st.bitmap.reset();
    st.remembered_bitmap.reset();
    st.bitmap_place.reset();
    st.remembered_place.reset();
    return {};
  }
  return std::unexpected(parse_fail(fmt::format("unsupported Section 6 bitmap indicator {}", indicator)));
}

// Turns the state gathered from Sections 1 and 3 to 6 plus this Section 7 into one entry of
// st.fields. The counts are checked in both payload modes, so an index rejects the same mismatched
// bitmaps as a full parse.
std::expected<void, GribError> complete_field(Bytes section, std::uint8_t discipline, EnvelopeState& st) {
  const std::uint64_t points = st.grid.number_of_points;
  const std::uint64_t values = st.representation.number_of_values;
  if (points == 0) return std::unexpected(parse_fail("Section 3 declares zero data points"));
  if (st.bitmap) {
    auto& bm = *st.bitmap;
    const std::uint64_t b = bm.size();
    // The bitmap must fill whole bytes with nothing to spare, and its padding must be zero. For 10
    // points, (10 + 7) / 8 * 8 gives 16 bits, and bits 10 to 15 must be 0.
    const std::uint64_t rounded = (points + 7) / 8 * 8;
    bool ok = b == rounded;
    for (std::uint64_t i = points; ok && i < b; ++i) ok = bm[i] == 0;
    if (!ok) {
      return std::unexpected(parse_fail(
          fmt::format("Section 6 bitmap has invalid length/padding ({} bits); Section 3 declares {}", b, points)));
    }
    bm.resize(points);
    std::uint64_t present = 0;
    // The elements are 0 or 1, so their sum is the number of cells that have a value. The padding
    // is already gone by this point.
    for (auto v : bm) present += v;
    if (present != values) {
      return std::unexpected(parse_fail(
          fmt::format("Section 6 bitmap has {} present cells; Section 5 declares {} values", present, values)));
    }
  } else if (values != points) {
    return std::unexpected(parse_fail(
        fmt::format("Section 5 declares {} values without a bitmap; Section 3 declares {}", values, points)));
  }
  Grib2Message m;
  m.discipline = discipline;
  m.center = st.id.center;
  m.subcenter = st.id.subcenter;
  m.master_table_version = st.id.master;
  m.local_table_version = st.id.local;
  m.significance_of_reference_time = st.id.significance;
  m.reference_time = st.id.time;
  m.production_status = st.id.status;
  m.type_of_processed_data = st.id.type;
  // The grid is copied, not moved, because another Section 4 may follow and build its field on the
  // same grid.
  m.grid = st.grid;
  m.product = std::move(st.product);
  m.data_representation = st.representation;
  Grib2FieldLocation loc;
  // The packed data starts after the five-octet section header. The offset is recorded in both
  // modes, counted from the start of the buffer.
  loc.data_offset = static_cast<std::size_t>(section.data() + 5 - st.base);
  loc.data_size = section.size() - 5;
  if (st.keep_payload) {
    m.bitmap = std::move(st.bitmap);
    if (section.size() > 5) {
      detail::reserve_large(m.data, section.size() - 5);
      m.data.assign(section.begin() + 5, section.end());
    }
  } else if (st.bitmap) {
    loc.has_bitmap = true;
    loc.bitmap_offset = st.bitmap_place->offset;
    loc.bitmap_size = st.bitmap_place->size;
  }
  loc.header = std::move(m);
  st.fields.push_back(std::move(loc));
  st.product = {};
  st.representation = {};
  // Moving from an optional leaves it engaged with a moved-from vector, so it has to be reset
  // explicitly to read as no bitmap.
  st.bitmap.reset();
  st.bitmap_place.reset();
  return {};
}

// Walks the sections of one envelope spanning [off, end). It relies on parse_all having checked
// that the range lies in the buffer, is at least 20 bytes long and ends in 7777. Fields reach out
// only after the whole envelope has passed.
std::expected<void, GribError> parse_envelope(Bytes bytes, std::size_t off, std::size_t end, bool keep_payload,
                                              std::vector<Grib2FieldLocation>& out) {
  const std::uint8_t discipline = bytes[off + 6];
  EnvelopeState st;
  st.base = bytes.data();
  st.keep_payload = keep_payload;
  // Section 0 is 16 bytes long: the GRIB marker, two reserved bytes, discipline, edition and the
  // 8-byte total length.
  std::size_t pos = off + 16;
  while (true) {
    if (pos >= end || (end - pos >= 4 && has_marker(bytes, pos, "7777"))) break;
    if (end - pos < 5) return std::unexpected(parse_fail("Truncated section header"));
    const std::uint32_t n = static_cast<std::uint32_t>(Octets{bytes.subspan(pos, 5)}.u32(1));
    const std::uint8_t number = bytes[pos + 4];
    // The length includes the five header octets, so a smaller value is invalid, and a length of 0
    // would keep the loop at the same position forever. Comparing with end - pos avoids an
    // overflow in pos + n.
    if (n < 5 || n > end - pos) {
      return std::unexpected(parse_fail(fmt::format("Invalid section {} length: {} at offset {}", number, n, pos)));
    }
    if (number < 1 || number > 7) {
      return std::unexpected(parse_fail(fmt::format("unsupported or misplaced Section {}", number)));
    }
    const Bytes section = bytes.subspan(pos, n);
    switch (number) {
      case 1: {
        if (st.stage != Stage::Idle || st.identified || st.grid_in_force || !st.fields.empty()) {
          return std::unexpected(parse_fail("Section 1 is duplicated or out of order"));
        }
        TESSOR_ASSIGN_OR_RETURN(auto id, read_identification(section));
        st.id = id;
        st.identified = true;
        break;
      }
      case 2:
        // Section 2 is checked for its position and then skipped; its content is not kept. It may
        // come before the first grid or between complete fields.
        if (st.stage != Stage::Idle || !st.identified) return std::unexpected(parse_fail("Section 2 is out of order"));
        break;
      case 3: {
        // A grid may be replaced between fields but not inside one, as Sections 4 to 7 of a field
        // must share a single grid.
        if (st.stage != Stage::Idle || !st.identified) {
          return std::unexpected(parse_fail("Section 3 is missing Section 1 or interrupts a field"));
        }
        TESSOR_ASSIGN_OR_RETURN(st.grid, read_grid_section(section));
        st.grid_in_force = true;
        break;
      }
      case 4: {
        // A stage of Idle also holds right after a finished field, so Sections 4 to 7 can repeat
        // without a new Section 3 and the grid in force applies again.
        if (st.stage != Stage::Idle || !st.identified || !st.grid_in_force) {
          return std::unexpected(parse_fail("Section 4 is missing a grid or interrupts a field"));
        }
        TESSOR_ASSIGN_OR_RETURN(auto p, read_product_section(section));
        st.product = std::move(p);
        st.stage = Stage::Product;
        break;
      }
      case 5: {
        if (st.stage != Stage::Product)
          return std::unexpected(parse_fail("Section 5 must immediately follow Section 4"));
        TESSOR_ASSIGN_OR_RETURN(auto d, read_data_representation_section(section));
        st.representation = d;
        st.stage = Stage::Representation;
        break;
      }
      case 6:
        if (st.stage != Stage::Representation) {
          return std::unexpected(parse_fail("Section 6 must immediately follow Section 5"));
        }
        TESSOR_TRY(read_bitmap_section(section, st));
        st.stage = Stage::Bitmap;
        break;
      case 7:
        if (st.stage != Stage::Bitmap)
          return std::unexpected(parse_fail("Section 7 must immediately follow Section 6"));
        TESSOR_TRY(complete_field(section, discipline, st));
        st.stage = Stage::Idle;
        break;
      default:
        break;
    }
    pos += n;
  }
  // Catches a 7777 met at a section boundary too early and a last section that runs over the
  // trailer. With end at 100 the loop must stop at 96; a section ending at 100 leaves pos at 100
  // and fails.
  if (pos != end - 4) return std::unexpected(parse_fail("Section 8 marker is not at the parsed envelope boundary"));
  if (!st.identified || st.stage != Stage::Idle || st.fields.empty()) {
    return std::unexpected(parse_fail("GRIB2 envelope is missing required Sections 1/3/4/5/6/7"));
  }
  for (auto& f : st.fields) out.push_back(std::move(f));
  return {};
}

// Reads envelopes back to back, with no gap or trailing bytes allowed between or after them. One
// bad envelope fails the whole call, and the fields found before it are dropped. An empty buffer
// gives an empty list.
Result<std::vector<Grib2FieldLocation>> parse_all(Bytes bytes, bool keep_payload) {
  std::vector<Grib2FieldLocation> out;
  const std::size_t len = bytes.size();
  std::size_t off = 0;
  while (off < len) {
    // 20 bytes are the 16 of Section 0 plus the 4 of the end marker, so the fixed header reads
    // below stay inside the buffer.
    if (len - off < 20) return std::unexpected(parse_fail(fmt::format("truncated GRIB2 envelope at byte {}", off)));
    if (!has_marker(bytes, off, "GRIB")) {
      return std::unexpected(parse_fail(fmt::format("non-GRIB bytes at envelope boundary {}", off)));
    }
    // A failed read becomes 0 and is then refused by the minimum length test. That minimum also
    // makes off advance on each pass.
    const std::uint64_t total = read_u64(bytes, off + 8).value_or(0);
    if (total < 20) {
      return std::unexpected(parse_fail(fmt::format("GRIB2 envelope length {} is below the 20-byte minimum", total)));
    }
    std::uint64_t end = 0;
    if (__builtin_add_overflow(std::uint64_t{off}, total, &end)) {
      return std::unexpected(parse_fail("GRIB2 envelope length overflows file offset"));
    }
    // This has to come before the end marker test and the narrowing casts, since it proves that
    // end fits within the buffer.
    if (end > len) {
      return std::unexpected(parse_fail(fmt::format("GRIB2 envelope ending at {} exceeds file length {}", end, len)));
    }
    if (!has_marker(bytes, static_cast<std::size_t>(end) - 4, "7777")) {
      return std::unexpected(parse_fail(fmt::format("GRIB2 envelope at {} lacks 7777 at its declared end", off)));
    }
    const std::uint8_t edition = bytes[off + 7];
    if (edition != 2) return std::unexpected(parse_fail(fmt::format("Unsupported GRIB edition: {}", edition)));
    TESSOR_TRY(parse_envelope(bytes, off, static_cast<std::size_t>(end), keep_payload, out));
    off = static_cast<std::size_t>(end);
  }
  return out;
}

}  // namespace

Result<std::vector<Grib2Message>> parse_grib2_messages(Bytes bytes) {
  TESSOR_ASSIGN_OR_RETURN(auto located, parse_all(bytes, true));
  std::vector<Grib2Message> out;
  out.reserve(located.size());
  for (auto& l : located) out.push_back(std::move(l.header));
  return out;
}

// Returns headers with offsets into bytes and copies no bitmap or data, for loading fields later
// through load_grib2_message.
Result<std::vector<Grib2FieldLocation>> index_grib2_messages(Bytes bytes) { return parse_all(bytes, false); }

// With keep_data off this takes the index route and then unpacks the bitmaps again from their
// recorded places, leaving m.data empty.
Result<std::vector<Grib2Message>> parse_grib2_messages(Bytes bytes, const Grib2ParseOptions& options) {
  if (options.keep_data) return parse_grib2_messages(bytes);
  TESSOR_ASSIGN_OR_RETURN(auto located, parse_all(bytes, false));
  std::vector<Grib2Message> out;
  out.reserve(located.size());
  for (auto& l : located) {
    // The bitmap is kept (listings report it); only the packed data is left out.
    Grib2Message m = std::move(l.header);
    if (l.has_bitmap) {
      m.bitmap = expand_bits(bytes.subspan(l.bitmap_offset, l.bitmap_size));
      // Drops the padding bits, as complete_field does, so the bitmap has one entry per grid point
      // in both modes.
      m.bitmap->resize(static_cast<std::size_t>(m.grid.number_of_points));
    }
    out.push_back(std::move(m));
  }
  return out;
}

// The buffer must hold the same content, from the same first byte, as the one that was indexed:
// subspan does not check the recorded offsets. The header is copied, so one location can be loaded
// repeatedly.
Grib2Message load_grib2_message(Bytes bytes, const Grib2FieldLocation& at) {
  Grib2Message m = at.header;
  if (at.has_bitmap) {
    m.bitmap = expand_bits(bytes.subspan(at.bitmap_offset, at.bitmap_size));
    m.bitmap->resize(static_cast<std::size_t>(m.grid.number_of_points));
  }
  if (at.data_size > 0) {
    detail::reserve_large(m.data, at.data_size);
    const Bytes d = bytes.subspan(at.data_offset, at.data_size);
    m.data.assign(d.begin(), d.end());
  }
  return m;
}

Result<std::vector<Grib2Message>> read_grib2_file(const std::filesystem::path& path) {
  auto mapped = base::fs::MappedFile::open(path);
  if (!mapped) return std::unexpected(GribError::from_io(mapped.error()));
  auto b = mapped->bytes();
  // Bitmaps and data are copied into the messages' own vectors, so the result does not depend on
  // the mapping, which ends with this function.
  return parse_grib2_messages(Bytes(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

}  // namespace packel
