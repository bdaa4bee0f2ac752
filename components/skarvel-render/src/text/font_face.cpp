// Face parsing on FreeType. A face is read once into plain tables (character
// map, advances, control boxes, outlines in font units, legacy kerning pairs)
// and FreeType's own objects are released, so measuring and drawing share the
// result between threads without locks.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <fstream>
#include <iterator>

#include "par/pool.hpp"
#include "skarvel_render/text/text.hpp"

namespace skarvel::render {

namespace {

// Font files larger than this are not faces we would draw with.
constexpr std::uintmax_t kMaxFontFileBytes = 64u << 20;

struct OutlineSink {
  FontFace* face;
};

int sink_move(const FT_Vector* to, void* user) {
  auto* f = static_cast<OutlineSink*>(user)->face;
  f->ops.push_back(PathOp::Move);
  f->points.emplace_back(static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}
int sink_line(const FT_Vector* to, void* user) {
  auto* f = static_cast<OutlineSink*>(user)->face;
  f->ops.push_back(PathOp::Line);
  f->points.emplace_back(static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}
int sink_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* f = static_cast<OutlineSink*>(user)->face;
  f->ops.push_back(PathOp::Quad);
  f->points.emplace_back(static_cast<float>(c->x), static_cast<float>(c->y));
  f->points.emplace_back(static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}
int sink_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* f = static_cast<OutlineSink*>(user)->face;
  f->ops.push_back(PathOp::Cubic);
  f->points.emplace_back(static_cast<float>(c1->x), static_cast<float>(c1->y));
  f->points.emplace_back(static_cast<float>(c2->x), static_cast<float>(c2->y));
  f->points.emplace_back(static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}

std::uint16_t be16(const std::vector<FT_Byte>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Horizontal pairs of format-0 subtables of the legacy 'kern' table
// (version 0 layout). Anything malformed ends the reading quietly.
void read_kern_table(FT_Face ft, FontFace& face) {
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(ft, TTAG_kern, 0, nullptr, &length) != 0 || length < 4 || length > (16u << 20)) return;
  std::vector<FT_Byte> b(length);
  if (FT_Load_Sfnt_Table(ft, TTAG_kern, 0, b.data(), &length) != 0) return;
  if (be16(b, 0) != 0) return;
  const std::size_t tables = be16(b, 2);
  std::size_t pos = 4;
  for (std::size_t t = 0; t < tables && pos + 6 <= b.size(); ++t) {
    const std::size_t len = be16(b, pos + 2);
    const std::uint16_t coverage = be16(b, pos + 4);
    const bool horizontal = (coverage & 1) != 0, minimum = (coverage & 2) != 0, cross = (coverage & 4) != 0;
    if ((coverage >> 8) == 0 && horizontal && !minimum && !cross && pos + 14 <= b.size()) {
      const std::size_t pairs = be16(b, pos + 6);
      for (std::size_t i = 0; i < pairs; ++i) {
        const std::size_t at = pos + 14 + i * 6;
        if (at + 6 > b.size()) break;
        const std::uint32_t key = (std::uint32_t{be16(b, at)} << 16) | be16(b, at + 2);
        face.kerning.emplace_back(key, static_cast<std::int16_t>(be16(b, at + 4)));
      }
    }
    if (len < 6) break;
    pos += len;
  }
  std::stable_sort(face.kerning.begin(), face.kerning.end(),
                   [](const auto& a, const auto& c) { return a.first < c.first; });
}

struct FreeTypeLibrary {
  FT_Library lib = nullptr;
  FreeTypeLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FreeTypeLibrary() {
    if (lib != nullptr) FT_Done_FreeType(lib);
  }
  FreeTypeLibrary(const FreeTypeLibrary&) = delete;
  FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
};

// A face over the given bytes with a FreeType library of its own, both let go
// with it; `face` is null when either could not be made. One library per
// parse: parsing happens a handful of times per process, and a private
// library needs no lock.
struct MemoryFace {
  FreeTypeLibrary library;
  FT_Face face = nullptr;
  explicit MemoryFace(std::span<const std::uint8_t> bytes) {
    if (library.lib == nullptr ||
        FT_New_Memory_Face(library.lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0)
      face = nullptr;
  }
  ~MemoryFace() {
    if (face != nullptr) FT_Done_Face(face);
  }
  MemoryFace(const MemoryFace&) = delete;
  MemoryFace& operator=(const MemoryFace&) = delete;
};

}  // namespace

std::uint32_t FontFace::glyph_index(char32_t cp) const {
  auto it = std::lower_bound(cmap.begin(), cmap.end(), cp, [](const auto& e, char32_t c) { return e.first < c; });
  return it != cmap.end() && it->first == cp ? it->second : 0;
}

double FontFace::kern(std::uint32_t left, std::uint32_t right) const {
  if (kerning.empty() || left > 0xFFFF || right > 0xFFFF) return 0.0;
  const std::uint32_t key = (left << 16) | right;
  auto it =
      std::lower_bound(kerning.begin(), kerning.end(), key, [](const auto& e, std::uint32_t k) { return e.first < k; });
  return it != kerning.end() && it->first == key ? it->second : 0.0;
}

namespace {

// The outlines of glyphs [first, last) of a face, in glyph order: each
// glyph's ops and points follow those of the glyph before it, counted from
// the start of this run's own tables.
struct GlyphRun {
  std::vector<PathOp> ops;
  std::vector<std::pair<float, float>> points;
  std::vector<bool> loaded;  // by glyph of the run; a glyph that fails to load keeps no outline
  bool opened = false;
};

// Reads the run's glyphs from a face of its own over the same bytes, so that
// runs can be read on threads of their own (a FreeType face is not to be
// shared between threads).
GlyphRun read_glyph_run(std::span<const std::uint8_t> bytes, std::vector<Glyph>& glyphs, std::size_t first,
                        std::size_t last) {
  GlyphRun run;
  const MemoryFace opened(bytes);
  const FT_Face ft = opened.face;
  if (ft == nullptr) return run;
  run.opened = true;
  run.loaded.assign(last - first, false);
  FontFace sink_face;
  FT_Outline_Funcs funcs{};
  funcs.move_to = sink_move;
  funcs.line_to = sink_line;
  funcs.conic_to = sink_conic;
  funcs.cubic_to = sink_cubic;
  OutlineSink sink{&sink_face};
  for (std::size_t g = first; g < last; ++g) {
    Glyph& out = glyphs[g];
    if (FT_Load_Glyph(ft, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
      continue;
    run.loaded[g - first] = true;
    const FT_GlyphSlot slot = ft->glyph;
    out.advance = static_cast<double>(slot->advance.x);
    out.op_begin = static_cast<std::uint32_t>(sink_face.ops.size());
    out.pt_begin = static_cast<std::uint32_t>(sink_face.points.size());
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_contours > 0 && slot->outline.n_points > 0) {
      FT_BBox box{};
      FT_Outline_Get_CBox(&slot->outline, &box);
      out.x_min = static_cast<double>(box.xMin);
      out.y_min = static_cast<double>(box.yMin);
      out.x_max = static_cast<double>(box.xMax);
      out.y_max = static_cast<double>(box.yMax);
      if (FT_Outline_Decompose(&slot->outline, &funcs, &sink) == 0) out.has_outline = true;
    }
    if (!out.has_outline) {
      sink_face.ops.resize(out.op_begin);
      sink_face.points.resize(out.pt_begin);
    }
    out.op_end = static_cast<std::uint32_t>(sink_face.ops.size());
  }
  run.ops = std::move(sink_face.ops);
  run.points = std::move(sink_face.points);
  return run;
}

// Glyphs a thread of their own reads at the least.
constexpr std::size_t kGlyphsPerThread = 1024;
constexpr std::size_t kGlyphThreads = 4;

}  // namespace

FacePtr load_font_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  const MemoryFace opened(bytes);
  const FT_Face ft = opened.face;
  if (ft == nullptr) return nullptr;
  if (!FT_IS_SCALABLE(ft) || ft->units_per_EM == 0 || ft->ascender - ft->descender <= 0 || ft->num_glyphs <= 0) {
    return nullptr;
  }
  auto face = std::make_shared<FontFace>();
  face->units_per_em = ft->units_per_EM;
  face->ascender = ft->ascender;
  face->descender = ft->descender;
  face->line_gap = std::max(0, ft->height - (ft->ascender - ft->descender));

  FT_UInt gi = 0;
  FT_ULong cp = FT_Get_First_Char(ft, &gi);
  while (gi != 0) {
    if (cp <= 0x10FFFF) face->cmap.emplace_back(static_cast<char32_t>(cp), gi);
    cp = FT_Get_Next_Char(ft, cp, &gi);
  }
  std::sort(face->cmap.begin(), face->cmap.end());

  // The outlines, read in runs of glyphs side by side and joined in glyph
  // order: the tables are the ones a single pass over the glyphs builds.
  const auto glyph_count = static_cast<std::size_t>(ft->num_glyphs);
  face->glyphs.resize(glyph_count);
  const std::size_t parts = par::threads_for(glyph_count, kGlyphsPerThread, kGlyphThreads);
  std::vector<GlyphRun> runs(parts);
  par::fan_out(parts, parts, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k)
      runs[k] = read_glyph_run(bytes, face->glyphs, k * glyph_count / parts, (k + 1) * glyph_count / parts);
  });
  for (std::size_t k = 0; k < parts; ++k) {
    GlyphRun& run = runs[k];
    const std::size_t first = k * glyph_count / parts, last = (k + 1) * glyph_count / parts;
    if (!run.opened) return nullptr;  // the bytes opened once, so this is memory running out
    // A face whose missing glyph fails is broken.
    if (first == 0 && !run.loaded[0]) return nullptr;
    const auto op_offset = static_cast<std::uint32_t>(face->ops.size());
    const auto pt_offset = static_cast<std::uint32_t>(face->points.size());
    for (std::size_t g = first; g < last; ++g) {
      if (!run.loaded[g - first]) continue;
      Glyph& out = face->glyphs[g];
      out.op_begin += op_offset;
      out.op_end += op_offset;
      out.pt_begin += pt_offset;
    }
    face->ops.insert(face->ops.end(), run.ops.begin(), run.ops.end());
    face->points.insert(face->points.end(), run.points.begin(), run.points.end());
    run = GlyphRun{};
  }
  read_kern_table(ft, *face);
  return face;
}

FacePtr load_font_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxFontFileBytes) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (in.gcount() != static_cast<std::streamsize>(size)) return nullptr;
  return load_font_bytes(bytes);
}

}  // namespace skarvel::render
