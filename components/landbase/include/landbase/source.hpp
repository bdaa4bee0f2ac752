// Raster files bound to their SHA-256 digest (and optionally size) by a
// request; checked before any pixel is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "json/record.hpp"
#include "landbase/raster.hpp"

namespace landbase {

struct BoundRasterSpec {
  std::string path;
  std::string sha256;
  std::optional<std::uint64_t> expected_bytes;
  std::optional<std::string> crs_override;
  std::optional<double> nodata_override;
  double scale_factor = 1.0;
};
const json::Record<BoundRasterSpec>& json_record(json::Tag<BoundRasterSpec>);

// One raster binding at the reader's cursor: an object (unknown keys
// skipped), or an array of up to six values in record order from the path
// and digest on. Every request that names a raster reads it through this.
std::expected<BoundRasterSpec, json::Error> parse_bound_raster_spec(json::Reader& r);

// The 64 lower-case hex digits of the file's SHA-256.
Result<std::string> file_sha256_hex(const std::string& path);

// Checks size and digest; nothing is kept.
Result<void> verify_bound_raster(const BoundRasterSpec& spec);

// Checks the file and reads it as a masked raster from the same open file,
// so the bytes hashed are the bytes parsed.
Result<Raster> load_bound_raster(const BoundRasterSpec& spec);

// Checks the file and reads it, from the same open file, with its values as
// stored; also gives the effective no-data value (the override, else the
// file's own). A crs_override serves as the fallback CRS.
Result<std::pair<Raster, std::optional<double>>> load_bound_raster_unmasked(const BoundRasterSpec& spec);

}  // namespace landbase

// A raster binding inside a request record, whether a member of its own, an
// optional one or a value of a named map, is read by parse_bound_raster_spec.
namespace json {
template <>
struct Codec<landbase::BoundRasterSpec> {
  static std::expected<void, Error> read(Reader& r, landbase::BoundRasterSpec& out) {
    TESSOR_ASSIGN_OR_RETURN(out, landbase::parse_bound_raster_spec(r));
    return {};
  }
  static void write(Writer& w, const landbase::BoundRasterSpec& v) {
    write_record(w, landbase::json_record(Tag<landbase::BoundRasterSpec>{}), v);
  }
};
}  // namespace json
