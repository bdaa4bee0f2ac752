/*
 * Writes and reads the pack files of both GOES families. Writing refuses non-finite floats, turns
 * the metadata into text and puts header, metadata and payload out in one atomic write. Reading
 * goes from the outside in: header, schema, full metadata, payload digest, then the bounds and
 * size of each array, and it stops at the first failure. The two families share one read path and
 * one write path and differ in the metadata type, the accepted schemas and the extra floats
 * checked.
 */
#include "sk_goes/pack/file.hpp"

#include <cmath>
#include <limits>

#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/hash/sha256.hpp"
#include "pack/container.hpp"

namespace sk_goes {
namespace {

constexpr std::uint64_t kPackU64Max = std::numeric_limits<std::uint64_t>::max();

// Builds the message that names the offending field and its value, since the text alone would show
// just a null there.
std::string not_finite(const std::string& field, double v) {
  return "cannot write the GOES pack: metadata field " + field + " is " + base::num::display_float(v) +
         "; the metadata would hold null there and the pack could never be read back";
}

// The first float of the record that is not finite, named.
std::optional<std::string> first_non_finite(const PackCommon& m) {
  // Checks the projection first, then x, then y, and reports the first hit with its index, such as
  // x_scan_rad[3]. A new float in the shared metadata needs a check here too.
  const auto& p = m.projection;
  const std::pair<const char*, double> projection[] = {
      {"projection.perspective_point_height_m", p.perspective_point_height_m},
      {"projection.semi_major_axis_m", p.semi_major_axis_m},
      {"projection.semi_minor_axis_m", p.semi_minor_axis_m},
      {"projection.longitude_of_projection_origin_deg", p.longitude_of_projection_origin_deg}};
  for (const auto& [name, v] : projection)
    if (!std::isfinite(v)) return not_finite(name, v);
  for (std::size_t i = 0; i < m.x_scan_rad.size(); ++i)
    if (!std::isfinite(m.x_scan_rad[i])) return not_finite("x_scan_rad[" + std::to_string(i) + "]", m.x_scan_rad[i]);
  for (std::size_t i = 0; i < m.y_scan_rad.size(); ++i)
    if (!std::isfinite(m.y_scan_rad[i])) return not_finite("y_scan_rad[" + std::to_string(i) + "]", m.y_scan_rad[i]);
  return std::nullopt;
}

// Expects metadata whose floats have already been checked; both public writers do that first.
// Returns the full file size in bytes, header included.
std::expected<std::uint64_t, std::string> write_pack(const std::filesystem::path& path, const std::string& metadata,
                                                     std::span<const std::byte> payload) {
  // The header, the metadata and the payload where it lies: the file is
  // never assembled in memory.
  auto head = pack::encode_pack_header(pack::kGoesMagic, metadata.size(), payload.size());
  if (!head) return std::unexpected(head.error().text);
  // These spans own nothing. They point into head, metadata and the caller's payload, which must
  // all live until the write has returned.
  const std::span<const std::byte> parts[] = {*head, std::as_bytes(std::span(metadata.data(), metadata.size())),
                                              payload};
  if (auto w = base::fs::atomic_write_parts(path, parts, base::fs::Parents::Create); !w) {
    return std::unexpected("i/o error: " + w.error().located());
  }
  return pack::kHeaderBytes + metadata.size() + payload.size();
}

std::string joined(std::string_view a, std::string_view b) { return std::string(a) + " and " + std::string(b); }

// Gives text such as [500, 1000] for error messages, and [] for an empty shape.
std::string shape_list(const std::vector<std::uint64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// The checks of a pack read after its header, for one family.
template <class Meta, class Parse>
std::expected<GoesPack<Meta>, std::string> read_family(std::span<const std::byte> file, std::string_view v2,
                                                       std::string_view v1, Parse parse) {
  auto parts = parse_goes_pack_header(file);
  if (!parts) return std::unexpected(std::move(parts.error()));
  // Looking at the schema before the full parse means a pack of the other family is refused by its
  // schema name and not by some missing member.
  auto sniffed = sniff_pack_schema(parts->metadata);
  if (!sniffed) return std::unexpected(std::move(sniffed.error()));
  if (*sniffed != v2 && *sniffed != v1) {
    return std::unexpected("GOES pack declares schema " + base::debug_quote(*sniffed) + "; this build reads " +
                           joined(v2, v1));
  }
  auto meta = json::read_document(parts->metadata, parse, json::ReaderOptions{});
  if (!meta) return std::unexpected(meta.error().message());
  // The family was chosen on the first read and later code goes by meta->schema, so both reads
  // must give the same string.
  if (meta->schema != *sniffed) {
    return std::unexpected("GOES pack metadata disagrees with itself: schema " + base::debug_quote(meta->schema) +
                           " on the second read, " + base::debug_quote(*sniffed) + " on the first");
  }
  // The digest covers the payload alone; header and metadata are outside it. The strings are
  // compared exactly, so the stored digest must have the same hex form that goes_sha256_hex
  // produces.
  const std::string digest = goes_sha256_hex(parts->payload);
  if (digest != meta->content_sha256) {
    return std::unexpected("GOES pack payload digest mismatch: metadata says " + meta->content_sha256 +
                           ", bytes hash to " + digest);
  }
  const std::uint64_t p = parts->payload.size();
  for (const auto& [key, entry] : meta->arrays) {
    // Guards the addition against wrapping. Offset 2^64 - 4 with 8 bytes would wrap to an end of 4
    // and seem to fit; here the end is pinned to 2^64 - 1 and fails the test below.
    const std::uint64_t end = entry.offset > kPackU64Max - entry.bytes ? kPackU64Max : entry.offset + entry.bytes;
    if (end > p) {
      return std::unexpected("pack array " + key + " spans bytes " + std::to_string(entry.offset) + ".." +
                             std::to_string(end) + " of a " + std::to_string(p) + "-byte payload");
    }
    // The element count saturates at 2^64 - 1 (a zero dimension makes it 0).
    bool has_zero = false;
    // Zero is looked for first so that a large dimension ahead of it cannot saturate a count that
    // is really 0.
    for (std::uint64_t d : entry.shape) has_zero = has_zero || d == 0;
    std::uint64_t count = has_zero ? 0 : 1;
    bool saturated = false;
    for (std::uint64_t d : entry.shape) {
      if (has_zero || saturated) break;
      if (__builtin_mul_overflow(count, d, &count)) {
        count = kPackU64Max;
        saturated = true;
      }
    }
    // Each element takes 4 bytes, so shape [2, 3] needs exactly 24. The division test must come
    // before the multiplication: 2^62 elements times 4 would wrap to 0 and match an entry of 0
    // bytes. An empty shape counts as one element.
    if (saturated || count > kPackU64Max / 4 || count * 4 != entry.bytes) {
      return std::unexpected("pack array " + key + " declares shape " + shape_list(entry.shape) + " (" +
                             std::to_string(count) + " elements) but " + std::to_string(entry.bytes) + " bytes");
    }
  }
  return GoesPack<Meta>{std::move(*meta), parts->payload};
}

}  // namespace

// Both the reader's check and the content_sha256 put into new metadata should go through this one
// function, so that the two texts compare equal.
std::string goes_sha256_hex(std::span<const std::byte> bytes) { return base::sha256::hex(bytes); }

// Writes content_sha256 and payload_bytes as the caller set them and computes neither. The caller
// must fill in the digest of this same payload, or read_family will refuse the file.
std::expected<std::uint64_t, std::string> write_cwp_pack(const std::filesystem::path& path, const PackMeta& meta,
                                                         std::span<const std::byte> payload) {
  // The float checks run before the file is touched, so a refused pack leaves an existing file at
  // that path as it was.
  if (auto bad = first_non_finite(meta)) return std::unexpected(std::move(*bad));
  const auto& c = meta.coefficients;
  if (!std::isfinite(c.liquid_density_g_cm3))
    return std::unexpected(not_finite("coefficients.liquid_density_g_cm3", c.liquid_density_g_cm3));
  if (!std::isfinite(c.ice_density_g_cm3))
    return std::unexpected(not_finite("coefficients.ice_density_g_cm3", c.ice_density_g_cm3));
  return write_pack(path, metadata_text(meta), payload);
}

// The same rule for content_sha256 holds here as in write_cwp_pack.
std::expected<std::uint64_t, std::string> write_cloudtop_pack(const std::filesystem::path& path,
                                                              const CloudTopMeta& meta,
                                                              std::span<const std::byte> payload) {
  if (auto bad = first_non_finite(meta)) return std::unexpected(std::move(*bad));
  return write_pack(path, metadata_text(meta), payload);
}

// Splits the bytes without parsing the metadata or hashing the payload, so success says nothing
// yet about either.
std::expected<PackParts, std::string> parse_goes_pack_header(std::span<const std::byte> file) {
  auto view = pack::parse_pack(file, pack::kGoesMagic);
  if (!view) return std::unexpected(pack::header_error_text(view.error(), pack::kGoesWords));
  // The cast views the metadata bytes as characters without a copy, so the result must not outlive
  // the file bytes.
  return PackParts{std::string_view(reinterpret_cast<const char*>(view->metadata.data()), view->metadata.size()),
                   view->payload};
}

// Parses the metadata against a record with a single field, so it works for both families. The
// result is an owned string and does not depend on the metadata view.
std::expected<std::string, std::string> sniff_pack_schema(std::string_view metadata) {
  auto s = json::from_text<SchemaOnly>(metadata);
  if (!s) return std::unexpected("GOES pack metadata declares no schema: " + s.error().message());
  return std::move(s->schema);
}

// Accepts the two CWP schemas; a cloud-top pack is refused with a message naming both.
std::expected<GoesPack<PackMeta>, std::string> read_goes_pack(std::span<const std::byte> file) {
  return read_family<PackMeta>(file, kCwpSchemaV2, kCwpSchemaV1, [](json::Reader& r) { return parse_pack_meta(r); });
}

std::expected<GoesPack<CloudTopMeta>, std::string> read_cloudtop_pack(std::span<const std::byte> file) {
  return read_family<CloudTopMeta>(file, kCloudTopSchemaV2, kCloudTopSchemaV1,
                                   [](json::Reader& r) { return parse_cloudtop_meta(r); });
}

}  // namespace sk_goes
