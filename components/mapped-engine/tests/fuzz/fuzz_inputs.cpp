// Fuzz target: the mapped engine's inputs. The same bytes are taken as a
// GRIB1 source (envelopes, grid, records), a GRIB2 envelope walk, a bzip2
// acquisition object, a mapping document (with its field, target and unit
// lookups), a composition document over a fixed mapping, an input manifest
// (under its own digest), a window reply line and a NetCDF source (every
// variable read with its CF packing).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash/sha256.hpp"
#include "mapped_engine/compose/compose.hpp"
#include "mapped_engine/engine/engine.hpp"
#include "mapped_engine/grib/grib.hpp"
#include "mapped_engine/grib/grib1.hpp"
#include "mapped_engine/inputs/manifest.hpp"
#include "mapped_engine/mapping/mapping.hpp"
#include "mapped_engine/netcdf/source.hpp"
#include "mapped_engine/window/window.hpp"
#include "test_support/fuzz_input.hpp"

namespace {

void mapping(std::string_view text) {
  auto doc = mapped_engine::mapping_document_from_bytes("mapping.json", text);
  if (!doc) return;
  (void)mapped_engine::mapping_required_string(*doc, "format");
  (void)mapped_engine::mapping_target_object(*doc);
  (void)mapped_engine::mapping_target_section(*doc);
  (void)mapped_engine::mapping_required_field_names(*doc);
  if (auto fields = mapped_engine::mapping_field_objects(*doc)) {
    for (const auto& f : *fields) {
      (void)mapped_engine::field_units_target(f);
      (void)mapped_engine::field_units_scale(f);
      (void)mapped_engine::field_units_offset(f);
      (void)mapped_engine::mapping_derivations_object(*doc, f.name);
    }
  }
}

constexpr std::string_view kMapping =
    R"({"schema":"sk-duv.mapping.v1","format":"netcdf","name":"donor-src","grid":{"family":"regular_latitude_longitude"},)"
    R"("fields":{"soil_temperature":{"source_axes":["time","y","x"],"target_axes":["y","x"],)"
    R"("units":{"source":"K","target":"K"},"location":"cell_center","missing":{"kind":"reject"},)"
    R"("selectors":[{"name":"st"}]}},"target":{"required_fields":[]}})";

void documents(std::string_view text, const std::string& path) {
  static const auto mapping = mapped_engine::mapping_document_from_bytes("mapping.json", kMapping);
  if (mapping) (void)mapped_engine::composition_document_from_bytes("composition.json", text, *mapping);
  if (!path.empty()) {
    const std::vector<std::string> inputs{path};
    const std::string digest = base::sha256::hex(text);
    const mapped_engine::InputDigests digests{{path, digest}};
    (void)mapped_engine::check_mapped_input_manifest(path, digest, std::string(64, 'a'), inputs, digests);
  }
  if (auto reply = mapped_engine::parse_window_reply_line(text)) {
    (void)mapped_engine::window_integer_pair(*reply, "rows");
    const std::vector<std::string> names{"air_temperature", "u"};
    const json::Value* geometry = reply->find("geometry");
    (void)mapped_engine::check_window_reply(*reply, geometry != nullptr ? *geometry : *reply, {3, 4}, names);
  }
}

void netcdf(const std::string& path) {
  auto variables = mapped_engine::open_netcdf_input(path);
  if (!variables) return;
  std::size_t n = 0;
  for (const auto& v : *variables) {
    if (++n > 16) break;
    (void)mapped_engine::cf_packing_of(v);
    (void)mapped_engine::variable_text_attribute(v, "units");
    (void)mapped_engine::read_variable_values(v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The GRIB1 scan warns on stderr about every refused message.
  static const bool quiet = std::freopen("/dev/null", "w", stderr) != nullptr;
  // One engine thread: no hand-over to workers per input, and the same
  // coverage for the same input.
  static const bool one_thread = ::setenv("NIMBRA_MAPPED_ENGINE_THREADS", "1", 1) == 0;
  (void)quiet;
  (void)one_thread;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  (void)mapped_engine::count_grib1_envelopes(bytes, "in.grib1");
  (void)mapped_engine::decode_grib1_source(bytes, "in.grib1");
  (void)mapped_engine::split_grib2_envelopes(bytes, "in.grib2");
  (void)mapped_engine::read_acquisition_object("in.grib2.bz2", mapped_engine::ByteBuffer(bytes.begin(), bytes.end()),
                                               std::size_t{1} << 24);
  mapping(std::string_view(reinterpret_cast<const char*>(data), size));
  // One folder for every input: each input's files are written anew, and the
  // readers write nothing there.
  const auto& scratch = test_support::FuzzScratch::reused();
  if (!scratch.ok()) return 0;
  const auto path = scratch.write("in.nc", data, size);
  documents(std::string_view(reinterpret_cast<const char*>(data), size), path.string());
  if (!path.empty()) netcdf(path.string());
  return 0;
}
