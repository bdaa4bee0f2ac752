/*
 * Encodes and reads the grid file, which holds a 64-byte header, a JSON record and two zstd
 * sections with the latitudes and longitudes as 32-bit floats. The encoder checks the dimensions
 * and arrays, compresses both arrays, lays the parts end to end and hashes the result.
 * GridFile::open goes the other way and checks each length before it allocates or slices by it.
 * Both sides take the SHA-256 of the complete file, header included, so the hash of an opened file
 * equals the one returned when those bytes were encoded.
 */
#include "sk_store/grid_file.hpp"

#include <array>
#include <cstring>
#include <new>

#include "base/result.hpp"
#include "base/hash/sha256.hpp"
#include "codec/codec.hpp"
#include "json/writer.hpp"
#include "json_io.hpp"
#include "le.hpp"
#include "skarvel/selector_json.hpp"

namespace sk_store {
namespace {

using jsonio::Result;
using skarvel::jsonrec::Field;
using std::to_string;

constexpr std::array<std::uint8_t, 8> kGridMagic{'S', 'K', 'S', 'G', 'R', 'I', 'D', '1'};

using le::byte_list;

// The index passed to the callback is the position in kFields, so the table and the branches must
// change together. Indexes 1 to 4 share the integer branch, where 4 is the fall-through; a further
// integer field needs its own case there.
Result<SksGridMeta> parse_grid_meta_record(json::Reader& r) {
  SksGridMeta m;
  static constexpr Field kFields[] = {{"schema"},      {"nx"},          {"ny"},
                                      {"lat_raw_len"}, {"lon_raw_len"}, {"projection", false}};
  TESSOR_TRY(skarvel::jsonrec::read_record(
      r, "struct SksGridMeta", kFields, [&](std::size_t i, json::Reader& rr) -> Result<void> {
        if (i == 0) {
          return jsonio::assign_to(m.schema, rr.read_string());
        }
        if (i == 5) {
          return jsonio::assign_to(m.projection, skarvel::parse_grid_projection(rr));
        }
        return jsonio::assign_to(i == 1   ? m.nx
                                 : i == 2 ? m.ny
                                 : i == 3 ? m.lat_raw_len
                                          : m.lon_raw_len,
                                 jsonio::read_u64(rr));
      }));
  return m;
}

// raw_len is the caller's 4 * cells, so the division by four leaves no remainder. The section must
// decompress to exactly that many bytes, which are written straight into the float vector in the
// machine's byte order. Label is "lat" or "lon" and goes into the messages.
std::expected<std::vector<float>, SkStoreError> decode_grid_section(std::span<const std::byte> section,
                                                                    std::uint64_t raw_len, const char* label) {
  std::vector<float> values;
  // The size comes from a file, so an allocation failure is returned as a Format error and does
  // not leave as an exception.
  try {
    values.resize(static_cast<std::size_t>(raw_len / 4));
  } catch (const std::bad_alloc& e) {
    return std::unexpected(SkStoreError::format("cannot allocate " + to_string(raw_len) + " bytes for grid " + label +
                                                " coordinate bytes: " + e.what()));
  }
  // The last argument limits the window a frame may ask for, and with it the decoder's memory.
  auto r = codec::zstd_decompress_exact(section, std::as_writable_bytes(std::span(values)), GRID_WINDOW_LOG_MAX);
  if (!r) {
    // Output that is too long is told from other size mismatches by the start of the codec's text.
    // If that wording changes, the error is still returned, but with the general message below.
    if (r.error().kind == codec::CodecErrorKind::SizeMismatch && r.error().text.starts_with("decompressed beyond")) {
      return std::unexpected(SkStoreError::format(
          std::string("grid ") + label + " array decompressed beyond the expected " + to_string(raw_len) + " bytes"));
    }
    return std::unexpected(SkStoreError::format(std::string("grid ") + label + " array decompress: " + r.error().text));
  }
  return values;
}

}  // namespace

// The key order and number forms are part of the hashed file: changing either gives the same grid
// another hash.
std::string encode_grid_meta(const SksGridMeta& m) {
  json::Writer w(json::Layout::Compact, json::FloatForm::JsonPlus);
  w.begin_object();
  w.key("schema");
  w.string(m.schema);
  w.key("nx");
  w.u64(m.nx);
  w.key("ny");
  w.u64(m.ny);
  w.key("lat_raw_len");
  w.u64(m.lat_raw_len);
  w.key("lon_raw_len");
  w.u64(m.lon_raw_len);
  w.key("projection");
  skarvel::write_grid_projection(w, m.projection);
  w.end_object();
  return w.take();
}

// Checks the JSON form of the record and nothing about its values; the schema, dimensions and raw
// lengths are checked by GridFile::open. The text is a view of bytes, not a copy.
std::expected<SksGridMeta, SkStoreError> parse_grid_meta(std::span<const std::byte> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto m = json::read_document(
      text, [](json::Reader& r) { return parse_grid_meta_record(r); }, jsonio::reader_options());
  if (!m) return std::unexpected(SkStoreError::meta("grid meta JSON: " + m.error().message()));
  return std::move(*m);
}

std::expected<EncodedGridFile, SkStoreError> encode_grid_file(
    std::span<const float> lat, std::span<const float> lon, std::uint64_t nx, std::uint64_t ny,
    const std::optional<skarvel::GridProjection>& projection) {
  if (nx == 0 || ny == 0) {
    return std::unexpected(
        SkStoreError::grid("degenerate grid " + to_string(nx) + "x" + to_string(ny) + " (nx and ny must be nonzero)"));
  }
  std::uint64_t cells = 0;
  // The product is tested for overflow before the limit. With nx and ny both 2^32 it would wrap to
  // 0, pass the limit and even match two empty arrays.
  if (__builtin_mul_overflow(nx, ny, &cells)) {
    return std::unexpected(
        SkStoreError::grid("grid " + to_string(nx) + "x" + to_string(ny) + " overflows the cell count"));
  }
  if (cells > MAX_GRID_CELLS) {
    return std::unexpected(SkStoreError::grid("grid " + to_string(nx) + "x" + to_string(ny) + " has " +
                                              to_string(cells) + " cells; limit is " + to_string(MAX_GRID_CELLS)));
  }
  if (lat.size() != cells || lon.size() != cells) {
    return std::unexpected(SkStoreError::grid("coordinate arrays must hold " + to_string(cells) + " values (" +
                                              to_string(ny) + " x " + to_string(nx) + "), got lat " +
                                              to_string(lat.size()) + " / lon " + to_string(lon.size())));
  }
  // A non-finite parameter has no JSON number form; readers would refuse it.
  if (projection && !skarvel::projection_parameters_finite(*projection)) {
    return std::unexpected(SkStoreError::grid(
        "projection '" + std::string(skarvel::projection_stored_name(*projection)) + "' has a non-finite parameter"));
  }
  auto zlat = codec::zstd_compress(std::as_bytes(lat), 1);
  if (!zlat) return std::unexpected(SkStoreError::io(0, "grid lat array compress: " + zlat.error().text));
  auto zlon = codec::zstd_compress(std::as_bytes(lon), 1);
  if (!zlon) return std::unexpected(SkStoreError::io(0, "grid lon array compress: " + zlon.error().text));
  // Both raw lengths are four bytes per cell: a 3 x 2 grid has 6 cells and records 24 for each
  // array. GridFile::open demands the same equality.
  SksGridMeta meta{std::string(GRID_SCHEMA), nx, ny, 4 * cells, 4 * cells, projection};
  const std::string text = encode_grid_meta(meta);
  // The header keeps this length in 32 bits, so a longer text would be cut by the cast below.
  if (text.size() >= (std::uint64_t{1} << 32)) {
    return std::unexpected(SkStoreError::format("grid meta JSON too large: " + to_string(text.size()) + " bytes"));
  }
  EncodedGridFile out;
  // The resize fills with zeros, and header bytes 32 to 63 keep that fill because nothing below
  // writes them.
  out.bytes.resize(GRID_HEADER_LEN + text.size() + zlat->size() + zlon->size());
  std::byte* p = out.bytes.data();
  std::memcpy(p, kGridMagic.data(), 8);
  // The header fields are the version at byte 8, the JSON length at 12, and the compressed
  // latitude and longitude lengths at 16 and 24. GridFile::open loads them from the same offsets.
  le::store<std::uint32_t>(p + 8, 1);
  le::store<std::uint32_t>(p + 12, static_cast<std::uint32_t>(text.size()));
  le::store<std::uint64_t>(p + 16, zlat->size());
  le::store<std::uint64_t>(p + 24, zlon->size());
  std::size_t at = GRID_HEADER_LEN;
  std::memcpy(p + at, text.data(), text.size());
  at += text.size();
  std::memcpy(p + at, zlat->data(), zlat->size());
  at += zlat->size();
  std::memcpy(p + at, zlon->data(), zlon->size());
  // Taken last, over the finished bytes. Since the compressed sections are included, a compressor
  // that gives other output for equal coordinates gives another hash.
  out.hash = base::sha256::hex(out.bytes);
  return out;
}

// Reads the file completely, then checks and decodes it from memory. The order of the checks
// matters: the size limits come before the buffer is allocated, the section limits before their
// sum, and the sum before any slice is taken. An error at any step returns without a partial
// GridFile.
std::expected<GridFile, SkStoreError> GridFile::open(const std::filesystem::path& path) {
  auto fd = base::fs::open_read(path);
  if (!fd) return std::unexpected(SkStoreError::io(fd.error()));
  auto len = base::fs::file_size(fd->get());
  if (!len) return std::unexpected(SkStoreError::io(len.error()));
  const std::uint64_t size = *len;
  // Without this test a short file would fail in the header read as an I/O error and not as a
  // malformed file.
  if (size < GRID_HEADER_LEN) {
    return std::unexpected(SkStoreError::format("grid header requires 64 bytes, got " + to_string(size)));
  }
  if (size > MAX_GRID_FILE_LEN) {
    return std::unexpected(SkStoreError::format("grid file is " + to_string(size) + " bytes; limit is " +
                                                to_string(MAX_GRID_FILE_LEN) + " bytes"));
  }
  std::array<std::byte, GRID_HEADER_LEN> head{};
  if (auto r = base::fs::read_exact_at(fd->get(), 0, head); !r) return std::unexpected(SkStoreError::io(r.error()));
  if (std::memcmp(head.data(), kGridMagic.data(), 8) != 0) {
    return std::unexpected(SkStoreError::format("bad grid magic: expected " +
                                                byte_list(std::as_bytes(std::span(kGridMagic))) + ", got " +
                                                byte_list(std::span(head).first(8))));
  }
  const auto version = le::load<std::uint32_t>(head.data() + 8);
  // The version is tested before the lengths, since their places in the header are those of
  // version 1.
  if (version != 1) return std::unexpected(SkStoreError::unsupported_version(version));
  const std::uint64_t M = le::load<std::uint32_t>(head.data() + 12);
  const std::uint64_t L = le::load<std::uint64_t>(head.data() + 16);
  const std::uint64_t N = le::load<std::uint64_t>(head.data() + 24);
  if (M > MAX_GRID_META_LEN) {
    return std::unexpected(SkStoreError::format("grid meta JSON is " + to_string(M) + " bytes; limit is " +
                                                to_string(MAX_GRID_META_LEN) + " bytes"));
  }
  if (L > MAX_GRID_SECTION_LEN) {
    return std::unexpected(SkStoreError::format("grid lat compressed section is " + to_string(L) + " bytes; limit is " +
                                                to_string(MAX_GRID_SECTION_LEN) + " bytes"));
  }
  if (N > MAX_GRID_SECTION_LEN) {
    return std::unexpected(SkStoreError::format("grid lon compressed section is " + to_string(N) + " bytes; limit is " +
                                                to_string(MAX_GRID_SECTION_LEN) + " bytes"));
  }
  const std::uint64_t described = GRID_HEADER_LEN + M + L + N;  // bounded above, no wrap
  // Equality guarantees that the slices below lie inside the buffer and that no byte is left over.
  // For example, M = 300, L = 1000 and N = 1200 describe a file of 64 + 300 + 1000 + 1200 = 2564
  // bytes.
  if (described != size) {
    return std::unexpected(SkStoreError::format("grid file length mismatch: header describes " + to_string(described) +
                                                " bytes, have " + to_string(size)));
  }
  std::vector<std::byte> buf;
  try {
    buf.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc& e) {
    return std::unexpected(
        SkStoreError::format("cannot allocate " + to_string(size) + " bytes for grid file: " + e.what()));
  }
  std::memcpy(buf.data(), head.data(), GRID_HEADER_LEN);
  if (auto r = base::fs::read_exact_at(fd->get(), GRID_HEADER_LEN, std::span(buf).subspan(GRID_HEADER_LEN)); !r) {
    return std::unexpected(SkStoreError::io(r.error()));
  }
  std::byte extra[1];
  // Asks for one byte past the measured size: getting one means the file was extended after
  // file_size. A file that shrank has already failed in read_exact_at.
  auto more = base::fs::read_at(fd->get(), size, extra);
  if (!more) return std::unexpected(SkStoreError::io(more.error()));
  if (*more > 0) return std::unexpected(SkStoreError::format("grid file grew while it was being read"));
  // Closes the file here, as parsing and decompression work from the buffer alone.
  fd = base::fs::Fd();

  TESSOR_ASSIGN_OR_RETURN(auto meta, parse_grid_meta(std::span(buf).subspan(GRID_HEADER_LEN, M)));
  if (meta.schema != GRID_SCHEMA) {
    return std::unexpected(
        SkStoreError::meta("unexpected schema '" + meta.schema + "' (expected '" + std::string(GRID_SCHEMA) + "')"));
  }
  if (meta.nx == 0 || meta.ny == 0) {
    return std::unexpected(SkStoreError::meta("degenerate grid " + to_string(meta.nx) + "x" + to_string(meta.ny) +
                                              " (nx and ny must be nonzero)"));
  }
  std::uint64_t cells = 0;
  // The overflow test stands first in the condition, so the limit is compared with a product that
  // did not wrap.
  if (__builtin_mul_overflow(meta.nx, meta.ny, &cells) || cells > MAX_GRID_CELLS) {
    return std::unexpected(SkStoreError::meta("grid " + to_string(meta.nx) + "x" + to_string(meta.ny) +
                                              " exceeds the supported ceiling of " + to_string(MAX_GRID_CELLS) +
                                              " cells"));
  }
  // With this equality the decoder's output size depends on the checked cell count and not on a
  // free number from the file.
  if (meta.lat_raw_len != 4 * cells || meta.lon_raw_len != 4 * cells) {
    return std::unexpected(SkStoreError::meta("coordinate raw lengths (lat " + to_string(meta.lat_raw_len) + ", lon " +
                                              to_string(meta.lon_raw_len) + ") do not match " + to_string(meta.nx) +
                                              "x" + to_string(meta.ny) + " grid (" + to_string(4 * cells) + ")"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto lat,
                          decode_grid_section(std::span(buf).subspan(GRID_HEADER_LEN + M, L), 4 * cells, "lat"));
  // The longitude section needs no length, because the size equality above leaves exactly N bytes
  // to the end of the buffer.
  TESSOR_ASSIGN_OR_RETURN(auto lon,
                          decode_grid_section(std::span(buf).subspan(GRID_HEADER_LEN + M + L), 4 * cells, "lon"));
  GridFile g;
  g.nx = meta.nx;
  g.ny = meta.ny;
  g.lat = std::move(lat);
  g.lon = std::move(lon);
  g.projection = meta.projection;
  // Covers the header bytes that are not otherwise examined, so files that differ only there have
  // different hashes.
  g.hash = base::sha256::hex(buf);
  return g;
}

}  // namespace sk_store
