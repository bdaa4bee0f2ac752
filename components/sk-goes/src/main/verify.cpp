/*
 * Checks a GOES pack file from end to end and returns a JSON receipt for it. The file's schema
 * string picks one of two families; that family's reader parses and hashes the same bytes again,
 * and the plane tables are then compared with the declared grid and the sources. The receipt is
 * written once these checks have passed, so a failure returns its message and no partial receipt.
 * The two table checks take plain values rather than a pack, so they can be called apart from the
 * verify run.
 */
#include "sk_goes/main/verify.hpp"

#include <limits>

#include "base/fs.hpp"
#include "json/writer.hpp"
#include "sk_goes/main/whole_file.hpp"
#include "sk_goes/pack/file.hpp"

namespace sk_goes {
namespace {

constexpr std::uint64_t kVerifyU64Max = std::numeric_limits<std::uint64_t>::max();

// Looks for a zero before multiplying, so {2^63, 4, 0} gives 0 instead of stopping at the overflow
// of the first two factors. An empty list gives 1, the count of a scalar.
std::uint64_t saturating_product(const std::vector<std::uint64_t>& dims) {
  std::uint64_t n = 1;
  bool zero = false;
  for (std::uint64_t d : dims) zero = zero || d == 0;
  if (zero) return 0;
  // A product past 2^64 - 1 is pinned to the maximum. Wrapping would be worse: 2^32 x 2^32 would
  // come out as 0 and look like an empty array.
  for (std::uint64_t d : dims)
    if (__builtin_mul_overflow(n, d, &n)) return kVerifyU64Max;
  return n;
}

// The receipt members both families share (1 to 19).
void write_receipt_head(json::Writer& w, std::string_view receipt_schema, const std::string& path, const PackCommon& m,
                        std::uint64_t file_bytes, std::uint64_t payload_bytes, bool per_pixel_dqf) {
  // The object opened here is left open on return. The caller adds its family's own members and
  // then calls end_object.
  w.begin_object();
  w.key("schema");
  w.string(receipt_schema);
  w.key("status");
  w.string("PASS");
  w.key("path");
  w.string(path);
  w.key("pack_schema");
  w.string(m.schema);
  w.key("pack_status");
  w.string(m.status);
  w.key("bytes");
  w.u64(file_bytes);
  w.key("payload_bytes");
  w.u64(payload_bytes);
  w.key("content_sha256");
  w.string(m.content_sha256);
  w.key("per_pixel_dqf");
  w.boolean(per_pixel_dqf);
  w.key("satellite");
  w.string(m.satellite);
  w.key("sector");
  w.string(m.sector);
  w.key("scan_start");
  w.string(m.scan_start);
  w.key("scan_end");
  w.string(m.scan_end);
  json::write_member(w, "window", m.window);
  w.key("nx");
  w.u64(m.nx);
  w.key("ny");
  w.u64(m.ny);
  json::write_member(w, "planes", m.plane_order);
  w.key("arrays");
  // The receipt gives the number of array entries, not the entries themselves.
  w.u64(m.arrays.size());
  json::write_member(w, "sources", m.sources);
}

// Works for both families because it touches just the fields they share. The flag is true for a v2
// schema, which makes a DQF plane compulsory for each source.
template <class Meta>
std::expected<void, std::string> check_tables(const Meta& m, bool per_pixel_dqf) {
  if (auto r =
          check_pack_planes(m.nx, m.ny, m.x_scan_rad.size(), m.y_scan_rad.size(), m.plane_order, m.planes, m.arrays);
      !r) {
    return r;
  }
  return check_pack_dqf_planes(m.sources, m.planes, per_pixel_dqf);
}

}  // namespace

// Follows each name in plane_order through planes to an array key, then through arrays to a shape.
// The first broken link is reported, so the order of plane_order decides which message the user
// sees.
std::expected<void, std::string> check_pack_planes(std::uint64_t nx, std::uint64_t ny, std::uint64_t x_count,
                                                   std::uint64_t y_count, const std::vector<std::string>& plane_order,
                                                   const std::map<std::string, std::string>& planes,
                                                   const std::map<std::string, ArrayEntry>& arrays) {
  const std::uint64_t grid = saturating_product({nx, ny});
  for (const std::string& name : plane_order) {
    const auto p = planes.find(name);
    if (p == planes.end()) {
      return std::unexpected("pack declares plane " + quote_text(name) + " in plane_order but no array key for it");
    }
    const auto a = arrays.find(p->second);
    if (a == arrays.end()) {
      return std::unexpected("pack plane " + quote_text(name) + " names array " + quote_text(p->second) +
                             ", which the pack does not hold");
    }
    // Counts are compared, not dimensions: shape [500, 1000] holds 500000 values and fits nx 1000,
    // ny 500.
    const std::uint64_t held = saturating_product(a->second.shape);
    if (held != grid) {
      return std::unexpected("pack plane " + quote_text(name) + " holds " + std::to_string(held) +
                             " values but the declared grid is " + std::to_string(nx) + "x" + std::to_string(ny) +
                             " (" + std::to_string(grid) + ")");
    }
  }
  // The x axis needs one scan angle per column and the y axis one per row, so a 1000x500 grid
  // carries 1000 and 500 values.
  if (x_count != nx || y_count != ny) {
    return std::unexpected("pack states a " + std::to_string(nx) + "x" + std::to_string(ny) + " grid but carries " +
                           std::to_string(x_count) + "/" + std::to_string(y_count) + " scan-angle values");
  }
  return {};
}

// An empty dqf_plane means the source names none, which is an error when per_pixel_dqf is set and
// is passed over otherwise. A name that is given must exist in planes under either schema.
std::expected<void, std::string> check_pack_dqf_planes(const std::vector<SourceEntry>& sources,
                                                       const std::map<std::string, std::string>& planes,
                                                       bool per_pixel_dqf) {
  for (const auto& s : sources) {
    if (s.dqf_plane.empty()) {
      if (per_pixel_dqf) {
        return std::unexpected("pack source " + s.product +
                               " names no DQF plane; this schema requires per-pixel flags for every source");
      }
      continue;
    }
    if (!planes.contains(s.dqf_plane)) {
      // Built just for the error text. The map iterates in key order, so the names come out sorted
      // and joined by commas.
      std::string held;
      for (const auto& [name, key] : planes) held += (held.empty() ? "" : ", ") + name;
      return std::unexpected("pack source " + s.product + " names DQF plane " + quote_text(s.dqf_plane) +
                             ", which the pack does not hold (it has: " + held + ")");
    }
  }
  return {};
}

std::expected<std::string, std::string> run_goes_verify(const GoesToolOptions& o) {
  // --pack wins when both options are given; --out is the fallback.
  const auto& given = o.pack ? o.pack : o.out;
  if (!given) return std::unexpected(std::string("verify needs the pack path in --pack (or --out)"));
  const std::string path = base::fs::display_path(*given);
  // The mapping has to stay alive to the end of the function, because parts->metadata is a view
  // into its bytes and the family readers are handed the same bytes.
  auto file = map_whole_file(*given);
  if (!file) return std::unexpected("cannot read " + path + ": " + base::fs::os_error_text(file.error()));
  auto parts = parse_goes_pack_header(file->bytes());
  if (!parts) return std::unexpected(std::move(parts.error()));
  // The schema is read on its own first, because the two families have different metadata records
  // and the right reader must be known before the full parse.
  auto schema = sniff_pack_schema(parts->metadata);
  if (!schema) return std::unexpected(std::move(schema.error()));
  const std::uint64_t file_bytes = file->size();
  const std::uint64_t payload_bytes = parts->payload.size();
  json::Writer w = goes_record_writer();
  if (*schema == kCloudTopSchemaV2 || *schema == kCloudTopSchemaV1) {
    // The reader starts again from the raw bytes and adds the digest and array bounds checks, so
    // check_tables works on a pack that has already passed those.
    auto pack = read_cloudtop_pack(file->bytes());
    if (!pack) return std::unexpected(std::move(pack.error()));
    // The reader has already required this schema to equal the one found by the first look, so the
    // flag and the branch cannot disagree.
    const bool v2 = pack->meta.schema == kCloudTopSchemaV2;
    if (auto r = check_tables(pack->meta, v2); !r) return std::unexpected(std::move(r.error()));
    write_receipt_head(w, "nimbra-obs.goes-cloudtop-verify.v1", path, pack->meta, file_bytes, payload_bytes, v2);
    json::write_member(w, "pairs_with_schema", pack->meta.pairs_with_schema);
    json::write_member(w, "regrid", pack->meta.regrid);
    json::write_member(w, "sibling", pack->meta.sibling);
  } else if (*schema == kCwpSchemaV2 || *schema == kCwpSchemaV1) {
    auto pack = read_goes_pack(file->bytes());
    if (!pack) return std::unexpected(std::move(pack.error()));
    const bool v2 = pack->meta.schema == kCwpSchemaV2;
    if (auto r = check_tables(pack->meta, v2); !r) return std::unexpected(std::move(r.error()));
    write_receipt_head(w, "nimbra-obs.goes-cwp-verify.v1", path, pack->meta, file_bytes, payload_bytes, v2);
    json::write_member(w, "cwp_counts", pack->meta.cwp_counts);
    json::write_member(w, "coefficients", pack->meta.coefficients);
  } else {
    return std::unexpected(path + " declares schema " + quote_text(*schema) + "; this build reads " +
                           std::string(kCwpSchemaV2) + ", " + std::string(kCwpSchemaV1) + " and " +
                           std::string(kCloudTopSchemaV2) + ", " + std::string(kCloudTopSchemaV1));
  }
  // Closes the object that write_receipt_head opened, for whichever family branch ran.
  w.end_object();
  return w.take(true);
}

}  // namespace sk_goes
