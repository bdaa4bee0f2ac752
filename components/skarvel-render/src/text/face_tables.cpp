// The table form of a parsed face: written field by field, little-endian, and
// read back with every length and range checked before it is used.
#include "skarvel_render/text/face_tables.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace skarvel::render {

namespace {

constexpr std::uint8_t kTableMagic[4] = {'S', 'K', 'F', 'T'};
// The reader accepts this exact number only, so a change to the layout needs a new one to keep
// older tables from being misread.
constexpr std::uint32_t kTableVersion = 1;
// Bytes of one entry of each table.
constexpr std::size_t kCmapEntry = 8;
// Five doubles, one flag byte and three 32-bit offsets make 53 bytes. The entry sizes must match
// what face_table_bytes writes, because the reader uses them to check for room.
constexpr std::size_t kGlyphEntry = 5 * 8 + 1 + 3 * 4;
constexpr std::size_t kPointEntry = 8;
constexpr std::size_t kPairEntry = 6;

class TableWriter {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  // Moves the buffer out, so this is the writer's last call.
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Reads forward through the bytes; every read past the end fails the reader
// and yields zero, so a caller checks once at the end of a stretch.
class TableReader {
 public:
  // Borrows the bytes, which must outlive the reader and any pointer that skip returns.
  explicit TableReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return bytes_.size() - at_; }
  // Room for n entries of the given size, without overflow.
  bool holds(std::uint64_t n, std::size_t entry) const { return ok_ && n <= left() / entry; }
  std::uint64_t uint(int bytes) {
    if (!ok_ || left() < static_cast<std::size_t>(bytes)) {
      // Never set back to true, so later reads also yield zero and a single ok() check covers them
      // all.
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{bytes_[at_ + static_cast<std::size_t>(i)]} << (8 * i);
    at_ += static_cast<std::size_t>(bytes);
    return v;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(uint(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(uint(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(uint(8)); }
  // The next n bytes, which the caller has checked are there.
  const std::uint8_t* skip(std::size_t n) {
    const std::uint8_t* at = bytes_.data() + at_;
    // Moving past the end would make left() wrap to a huge number, which is why holds has to come
    // first.
    at_ += n;
    return at;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The points an outline command takes.
std::uint32_t outline_points_of(PathOp op) {
  switch (op) {
    case PathOp::Quad:
      return 2;
    case PathOp::Cubic:
      return 3;
    default:
      return 1;
  }
}

}  // namespace

// Writes the counts ahead of the tables so that the reader can check indices against tables it has
// not reached yet. Nothing is sorted here: face_from_table rejects a character map or kerning
// table that is out of order.
std::vector<std::uint8_t> face_table_bytes(const FontFace& face) {
  TableWriter w;
  for (std::uint8_t b : kTableMagic) w.u8(b);
  w.u32(kTableVersion);
  for (double v : {face.units_per_em, face.ascender, face.descender, face.line_gap}) w.f64(v);
  for (std::size_t n : {face.cmap.size(), face.glyphs.size(), face.ops.size(), face.points.size(), face.kerning.size()})
    w.u32(static_cast<std::uint32_t>(n));
  for (const auto& [cp, gi] : face.cmap) {
    w.u32(static_cast<std::uint32_t>(cp));
    w.u32(gi);
  }
  for (const Glyph& g : face.glyphs) {
    for (double v : {g.advance, g.x_min, g.y_min, g.x_max, g.y_max}) w.f64(v);
    w.u8(g.has_outline ? 1 : 0);
    w.u32(g.op_begin);
    w.u32(g.op_end);
    w.u32(g.pt_begin);
  }
  for (PathOp op : face.ops) w.u8(static_cast<std::uint8_t>(op));
  for (const auto& [x, y] : face.points) {
    w.f32(x);
    w.f32(y);
  }
  for (const auto& [key, value] : face.kerning) {
    w.u32(key);
    // Keeps the bit pattern of a negative value: -50 is stored as 65486 and read back as -50.
    w.u16(static_cast<std::uint16_t>(value));
  }
  return w.take();
}

// Returns null at the first mismatch, and the partly filled face is released with its pointer.
FacePtr face_from_table(std::span<const std::uint8_t> bytes) {
  TableReader r(bytes);
  for (std::uint8_t b : kTableMagic)
    if (r.u8() != b) return nullptr;
  if (r.u32() != kTableVersion) return nullptr;
  auto face = std::make_shared<FontFace>();
  face->units_per_em = r.f64();
  face->ascender = r.f64();
  face->descender = r.f64();
  face->line_gap = r.f64();
  const std::uint32_t n_cmap = r.u32(), n_glyphs = r.u32(), n_ops = r.u32(), n_points = r.u32(), n_pairs = r.u32();
  // Written as a negated comparison so that NaN fails as well. At least one glyph is required
  // because glyph_index answers 0 for unmapped characters.
  if (!r.ok() || !(face->units_per_em > 0.0) || n_glyphs == 0) return nullptr;

  // Checked before the resize, so a count the remaining bytes cannot hold never causes an
  // allocation: 100 bytes left allow at most 12 entries of 8.
  if (!r.holds(n_cmap, kCmapEntry)) return nullptr;
  face->cmap.resize(n_cmap);
  for (auto& [cp, gi] : face->cmap) {
    cp = static_cast<char32_t>(r.u32());
    gi = r.u32();
    if (gi >= n_glyphs) return nullptr;
  }
  // glyph_index searches this table by halving, which finds nothing reliable in unsorted data.
  if (!std::is_sorted(face->cmap.begin(), face->cmap.end())) return nullptr;

  if (!r.holds(n_glyphs, kGlyphEntry)) return nullptr;
  face->glyphs.resize(n_glyphs);
  for (Glyph& g : face->glyphs) {
    g.advance = r.f64();
    g.x_min = r.f64();
    g.y_min = r.f64();
    g.x_max = r.f64();
    g.y_max = r.f64();
    g.has_outline = r.u8() != 0;
    g.op_begin = r.u32();
    g.op_end = r.u32();
    g.pt_begin = r.u32();
    // The bound on pt_begin also keeps the subtraction in the point check below from wrapping.
    if (g.op_begin > g.op_end || g.op_end > n_ops || g.pt_begin > n_points) return nullptr;
  }

  if (!r.holds(n_ops, 1)) return nullptr;
  face->ops.resize(n_ops);
  const std::uint8_t* op_bytes = r.skip(n_ops);
  for (PathOp& op : face->ops) {
    const std::uint8_t v = *op_bytes++;
    // Tested before the cast, taking Cubic as the highest PathOp value.
    if (v > static_cast<std::uint8_t>(PathOp::Cubic)) return nullptr;
    op = static_cast<PathOp>(v);
  }
  // Every glyph's commands find their points inside the point table.
  for (const Glyph& g : face->glyphs) {
    // 64 bits wide, since up to three points per command could overflow 32. A glyph with Move,
    // Quad and Line needs 1 + 2 + 1 = 4 points, so starting at point 10 of 12 it is rejected.
    std::uint64_t need = 0;
    for (std::uint32_t i = g.op_begin; i < g.op_end; ++i) need += outline_points_of(face->ops[i]);
    if (need > n_points - g.pt_begin) return nullptr;
  }

  if (!r.holds(n_points, kPointEntry)) return nullptr;
  face->points.resize(n_points);
  if constexpr (std::endian::native == std::endian::little) {
    // The bulk of the tables: read as plain loads, the length being checked.
    const std::uint8_t* at = r.skip(std::size_t{n_points} * kPointEntry);
    for (auto& [x, y] : face->points) {
      // Copied with memcpy because the bytes need not be aligned for a float.
      std::memcpy(&x, at, 4);
      std::memcpy(&y, at + 4, 4);
      at += kPointEntry;
    }
  } else {
    for (auto& [x, y] : face->points) {
      x = r.f32();
      y = r.f32();
    }
  }

  if (!r.holds(n_pairs, kPairEntry)) return nullptr;
  face->kerning.resize(n_pairs);
  for (auto& [key, value] : face->kerning) {
    key = r.u32();
    value = static_cast<std::int16_t>(r.u16());
  }
  // Compares keys only, as the search in kern does, so repeated keys are accepted and the first
  // one is found.
  if (!std::is_sorted(face->kerning.begin(), face->kerning.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; }))
    return nullptr;
  // Bytes left over after the last table also make the input invalid.
  if (!r.ok() || r.left() != 0) return nullptr;
  return face;
}

}  // namespace skarvel::render
