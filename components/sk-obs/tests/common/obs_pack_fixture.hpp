// Small observation packs made in the tests: a grid pack of 2 x 3 cells and
// its metadata in the compact layout, with hooks to edit the metadata text.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "json/record.hpp"
#include "pack/container.hpp"
#include "pack/payload.hpp"
#include "sk_obs/mrms/records.hpp"

namespace obs_test {

inline sk_obs::mrms::GridPackMeta grid_meta(const pack::PayloadBuilder& b) {
  sk_obs::mrms::GridPackMeta m;
  m.schema = "nimbra-obs.obs-grid.v1";
  m.status = "READY";
  m.quantity = "composite_reflectivity";
  m.units = "dBZ";
  m.valid_time = "2024-05-01T12:00:38";
  m.provenance = {"mrms",
                  "MergedReflectivityQCComposite_00.50",
                  "/data/x.grib2.gz",
                  std::string(64, 'a'),
                  "2024-05-01T12:05:00",
                  false,
                  ""};
  m.grid = {"regular_latlon", 3, 2, 7000, 3500, 10, 20};
  m.sentinels = {-900.0, -90.0, -35.0, -35.0, 1, 2, 3, 1, 5.0 / 6.0};
  m.value_min_dbz = -35.0;
  m.value_max_dbz = 55.5;
  m.arrays = b.arrays;
  m.payload_bytes = b.payload.size();
  m.content_sha256 = base::sha256::hex(b.payload);
  return m;
}

inline pack::PayloadBuilder grid_payload() {
  pack::PayloadBuilder b;
  const double values[] = {12.5, -35.0, 40.0, -35.0, 55.5, -35.0};
  const std::uint8_t valid[] = {1, 1, 1, 1, 1, 0};
  pack::push_f64_array(b, "values", values, {2, 3});
  pack::push_u8_array(b, "valid", valid, {2, 3});
  return b;
}

inline std::vector<std::byte> bytes_of(std::string_view s) {
  std::vector<std::byte> b(s.size());
  if (!s.empty()) std::memcpy(b.data(), s.data(), s.size());
  return b;
}

// A whole pack file image with the given metadata text.
inline std::vector<std::byte> image(std::string_view metadata, const pack::Bytes& payload) {
  return *pack::encode_pack(pack::kObsMagic, bytes_of(metadata), payload);
}

inline std::string grid_meta_text(const pack::PayloadBuilder& b) { return json::write_text(grid_meta(b)); }

}  // namespace obs_test
