/*
 * Opens a shapefile's main file together with its index and walks the records in index order.
 * Loading maps both files and checks their headers, so the walk can subtract the header size
 * freely and take the record count from the index length. next_view checks a record's bounds,
 * counts and coordinates before it hands out a view, and the view's accessors then read without
 * checks of their own. A view points into the mapped main file, so that mapping has to outlive it.
 * next copies a view into an owned record and shares the same position, so mixing the two calls
 * still advances one walk.
 */
#include "skarvel_render/map/shapefile.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/result.hpp"

namespace skarvel::render {
namespace {

constexpr std::size_t kHeaderBytes = 100;
constexpr std::size_t kIndexEntryBytes = 8;
constexpr std::size_t kRecordHeaderBytes = 8;
// Stored big-endian, while the version at byte 28 is little-endian: header_check needs both
// readers.
constexpr std::int32_t kFileCode = 9994;

// Reads byte by byte, so p needs no alignment. The bytes 00 00 27 0A give 9994.
std::uint32_t be32(const std::byte* p) {
  return (std::to_integer<std::uint32_t>(p[0]) << 24) | (std::to_integer<std::uint32_t>(p[1]) << 16) |
         (std::to_integer<std::uint32_t>(p[2]) << 8) | std::to_integer<std::uint32_t>(p[3]);
}

// Assembled unsigned, as the shift into the top bit then cannot overflow a signed type. The copy
// keeps the bits: four FF bytes give -1.
std::int32_t le_i32(const std::byte* p) {
  const std::uint32_t u = std::to_integer<std::uint32_t>(p[0]) | (std::to_integer<std::uint32_t>(p[1]) << 8) |
                          (std::to_integer<std::uint32_t>(p[2]) << 16) | (std::to_integer<std::uint32_t>(p[3]) << 24);
  std::int32_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// Copies instead of casting the pointer because doubles in a record need not sit on an 8-byte
// boundary: a point list starts 44 bytes plus 4 per part into the content.
double le_f64(const std::byte* p) {
  double v;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | std::to_integer<std::uint64_t>(p[i]);
    std::memcpy(&v, &u, sizeof v);
  }
  return v;
}

// Asked before next_view casts the raw number to ShapeType, so a code outside this list ends as an
// error and not as an enum value no branch expects.
bool known_type(std::int32_t t) {
  switch (t) {
    case 0:
    case 1:
    case 3:
    case 5:
    case 8:
    case 11:
    case 13:
    case 15:
    case 18:
    case 21:
    case 23:
    case 25:
    case 28:
    case 31:
      return true;
    default:
      return false;
  }
}

// MultiPatch is absent because next_view returns it before asking.
bool is_multipart(ShapeType t) {
  switch (t) {
    case ShapeType::PolyLine:
    case ShapeType::Polygon:
    case ShapeType::PolyLineZ:
    case ShapeType::PolygonZ:
    case ShapeType::PolyLineM:
    case ShapeType::PolygonM:
      return true;
    default:
      return false;
  }
}

bool is_multipoint(ShapeType t) {
  return t == ShapeType::MultiPoint || t == ShapeType::MultiPointZ || t == ShapeType::MultiPointM;
}

bool is_point(ShapeType t) { return t == ShapeType::Point || t == ShapeType::PointZ || t == ShapeType::PointM; }

// Returns an empty string when the header passes, else the fault. The length test comes first
// since the later ones read up to byte 31.
std::string header_check(std::span<const std::byte> bytes, const char* what) {
  if (bytes.size() < kHeaderBytes) return fmt::format("{} is shorter than its 100-byte header", what);
  if (static_cast<std::int32_t>(be32(bytes.data())) != kFileCode)
    return fmt::format("{} has no shapefile file code", what);
  if (le_i32(bytes.data() + 28) != 1000) return fmt::format("{} has an unknown version", what);
  return {};
}

}  // namespace

// A file that cannot be opened gives Open, one with a bad header or index length gives Damaged.
// The reader takes over both mappings. Faults of the index header are reported under the main
// file's path, with "index file" in the text.
std::expected<ShapefileReader, ShapefileError> load_shapefile_layer(const std::filesystem::path& shp_path) {
  const std::string shown = base::fs::display_path(shp_path);
  auto shp = base::fs::MappedFile::open(shp_path);
  if (!shp)
    return std::unexpected(
        ShapefileError{ShapefileErrorKind::Open, fmt::format("cannot open shapefile {}: {}", shown, shp.error().text)});
  std::filesystem::path shx_path = shp_path;
  shx_path.replace_extension(".shx");
  auto shx = base::fs::MappedFile::open(shx_path);
  if (!shx) {
    return std::unexpected(ShapefileError{
        ShapefileErrorKind::Open,
        fmt::format("cannot open shapefile index {}: {}", base::fs::display_path(shx_path), shx.error().text)});
  }
  if (auto e = header_check(shp->bytes(), "main file"); !e.empty())
    return std::unexpected(ShapefileError{ShapefileErrorKind::Damaged, fmt::format("{}: {}", shown, e)});
  if (auto e = header_check(shx->bytes(), "index file"); !e.empty())
    return std::unexpected(ShapefileError{ShapefileErrorKind::Damaged, fmt::format("{}: {}", shown, e)});
  // The index holds one 8-byte entry per record after its header; a
  // trailing partial entry is damage.
  const std::size_t body = shx->size() - kHeaderBytes;
  // The subtraction above cannot wrap, as header_check has turned away an index under 100 bytes.
  // An index of 124 bytes holds (124 - 100) / 8 = 3 records; one of exactly 100 holds none, and
  // the walk ends at once.
  if (body % kIndexEntryBytes != 0)
    return std::unexpected(
        ShapefileError{ShapefileErrorKind::Damaged, fmt::format("{}: index file ends inside an entry", shown)});
  const std::size_t count = body / kIndexEntryBytes;
  return ShapefileReader(std::move(*shp), std::move(*shx), shp_path, count);
}

// The caller must keep k below the point count. Points are packed at 16 bytes each, x then y, so k
// = 2 reads bytes 32 to 47 of the list.
ShapePoint ShapeRecordView::point(std::size_t k) const noexcept {
  const std::byte* at = point_list_ + k * 16;
  return ShapePoint{le_f64(at), le_f64(at + 8)};
}

// Gives a half-open range of point indices. Points and multipoints carry no start table and form
// one range. Otherwise a part ends where the next begins and the last ends at the point count:
// starts 0 and 5 with 9 points give [0, 5) and [5, 9).
std::pair<std::size_t, std::size_t> ShapeRecordView::part_range(std::size_t part) const noexcept {
  if (part_starts_ == nullptr) return {0, points_};
  const auto start = [&](std::size_t k) { return static_cast<std::size_t>(le_i32(part_starts_ + k * 4)); };
  return {start(part), part + 1 < parts_ ? start(part + 1) : points_};
}

std::expected<std::optional<ShapeRecord>, ShapefileError> ShapefileReader::next() {
  TESSOR_ASSIGN_OR_RETURN(auto view, next_view());
  if (!view) return std::optional<ShapeRecord>{};
  ShapeRecord out;
  out.type = view->type();
  out.parts.reserve(view->part_count());
  for (std::size_t k = 0; k < view->part_count(); ++k) {
    const auto [first, last] = view->part_range(k);
    // Sized up front and then filled by index. last - first cannot wrap because next_view has
    // refused parts whose start lies after their end.
    std::vector<ShapePoint>& pts = out.parts.emplace_back(last - first);
    for (std::size_t i = first; i < last; ++i) pts[i - first] = view->point(i);
  }
  return std::optional<ShapeRecord>{std::move(out)};
}

// Gives the next record, an empty optional at the end, or an error. The position moves on before
// any check, and a failure moves it to the end, so the call after an error reports the end of the
// walk.
std::expected<std::optional<ShapeRecordView>, ShapefileError> ShapefileReader::next_view() {
  if (index_ >= count_) return std::optional<ShapeRecordView>{};
  const std::size_t n = index_++;
  auto fail = [&](std::string_view why) {
    index_ = count_;  // the walk ends with its first damaged record
    return std::unexpected(ShapefileError{ShapefileErrorKind::Damaged,
                                          fmt::format("{}: record {}: {}", base::fs::display_path(path_), n + 1, why)});
  };
  const std::byte* entry = shx_.bytes().data() + kHeaderBytes + n * kIndexEntryBytes;
  // Offsets and lengths count 16-bit words.
  const std::uint64_t offset = std::uint64_t{be32(entry)} * 2;
  // Widened before doubling: 0x80000000 words would wrap to 0 in 32 bits.
  const std::uint64_t length = std::uint64_t{be32(entry + 4)} * 2;
  const std::uint64_t size = shp_.size();
  // The order matters: size - offset is safe to compute only once offset is known not to exceed
  // size.
  if (offset < kHeaderBytes || offset > size || size - offset < kRecordHeaderBytes)
    return fail("index points outside the main file");
  const std::byte* rec = shp_.bytes().data() + offset;
  const std::uint64_t content = std::uint64_t{be32(rec + 4)} * 2;
  if (content != length) return fail("record length disagrees with the index");
  // Four bytes are the least that hold the shape type. The content length leaves out the 8-byte
  // record header.
  if (content < 4 || size - offset - kRecordHeaderBytes < content) return fail("record runs past the end of the file");
  // Records must ascend in the main file, though gaps between them are accepted. A record at 100
  // with 20 bytes of content sets next_offset_ to 128, so the next may start at 128 or later.
  if (offset < next_offset_) return fail("record overlaps the record before it");
  next_offset_ = offset + kRecordHeaderBytes + content;
  const std::byte* p = rec + kRecordHeaderBytes;
  const std::int32_t raw_type = le_i32(p);
  if (!known_type(raw_type)) return fail(fmt::format("unknown shape type {}", raw_type));
  ShapeRecordView out;
  out.type_ = static_cast<ShapeType>(raw_type);
  // Every point of [first, last) finite.
  const auto finite = [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      const ShapePoint q = out.point(k);
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
    }
    return true;
  };

  // These carry their type alone: no count or pointer is set here, so callers must look at the
  // type before reading geometry.
  if (out.type_ == ShapeType::Null || out.type_ == ShapeType::MultiPatch) return std::optional{out};
  if (is_point(out.type_)) {
    // 4 bytes of type and two 8-byte coordinates; whatever follows them is ignored.
    if (content < 20) return fail("point record is too short");
    out.parts_ = 1;
    out.points_ = 1;
    out.point_list_ = p + 4;
    if (!finite(0, 1)) return fail("non-finite coordinate");
    return std::optional{out};
  }
  if (is_multipoint(out.type_)) {
    if (content < 40) return fail("multipoint record is too short");
    // The 32 bytes between type and count are skipped. A count of 0 is accepted and gives one
    // empty part.
    const std::int32_t count = le_i32(p + 36);
    if (count < 0) return fail("negative point count");
    // 40 fixed bytes, then 16 bytes a point: checked in 64 bits.
    if (std::uint64_t{static_cast<std::uint32_t>(count)} * 16 > content - 40)
      return fail("point count exceeds the record");
    out.parts_ = 1;
    out.points_ = static_cast<std::size_t>(count);
    out.point_list_ = p + 40;
    if (!finite(0, out.points_)) return fail("non-finite coordinate");
    return std::optional{out};
  }
  if (!is_multipart(out.type_)) return fail("unexpected shape type");
  if (content < 44) return fail("record is too short for its part and point counts");
  const std::int32_t num_parts = le_i32(p + 36);
  const std::int32_t num_points = le_i32(p + 40);
  if (num_parts < 0 || num_points < 0) return fail("negative part or point count");
  const std::uint64_t parts_bytes = std::uint64_t{static_cast<std::uint32_t>(num_parts)} * 4;
  const std::uint64_t points_bytes = std::uint64_t{static_cast<std::uint32_t>(num_points)} * 16;
  // Neither product can overflow 64 bits. Two parts and 9 points need 8 + 144 = 152 bytes after
  // the fixed 44, so the content must be at least 196 bytes long.
  if (parts_bytes + points_bytes > content - 44) return fail("part and point counts exceed the record");
  out.parts_ = static_cast<std::size_t>(num_parts);
  out.points_ = static_cast<std::size_t>(num_points);
  out.part_starts_ = p + 44;
  out.point_list_ = out.part_starts_ + parts_bytes;
  // Part by part, as a reader copying them out meets them: the first fault
  // met is the one reported.
  for (std::int32_t i = 0; i < num_parts; ++i) {
    const std::int32_t first = le_i32(out.part_starts_ + static_cast<std::size_t>(i) * 4);
    const std::int32_t last =
        i + 1 < num_parts ? le_i32(out.part_starts_ + static_cast<std::size_t>(i + 1) * 4) : num_points;
    // Must precede the finite test, which would otherwise read outside the point list. Equal
    // starts pass and make an empty part.
    if (first < 0 || first > last || last > num_points) return fail("part index outside the point list");
    if (!finite(static_cast<std::size_t>(first), static_cast<std::size_t>(last))) return fail("non-finite coordinate");
  }
  return std::optional{out};
}

}  // namespace skarvel::render
