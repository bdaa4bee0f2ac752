// Inputs of the compose tests: the primary mapping with its soil pair and
// terrain left to a composition, a NetCDF donor mapping, composition texts,
// and a runner of the compose command.
#pragma once

#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/hash/sha256.hpp"
#include "../support/frame_fixtures.hpp"
#include "json/writer.hpp"
#include "mapped_engine/mapping/mapping.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {

// The fixture mapping with the named fields replaced by the given texts.
inline std::string mapping_with_fields(const std::string& base,
                                       const std::vector<std::pair<std::string, std::string>>& fields) {
  auto root = parse_json_document(base);
  EXPECT_TRUE(root.has_value());
  auto field_object = *json_object_get(*root, "fields");
  for (const auto& [name, text] : fields)
    field_object = ordered_json_with_key(field_object, name, *parse_json_document(text));
  const auto out = ordered_json_with_key(*root, "fields", field_object);
  return json::to_text(ordered_json_to_value(out), json::Layout::Compact, json::FloatForm::JsonPlus, false);
}

inline std::string composed_primary_mapping() {
  const std::string bound = R"({"provider":"composition_bound"})";
  return mapping_with_fields(
      kWrfMapping, {{"soil_temperature", bound}, {"volumetric_soil_moisture", bound}, {"terrain_height", bound}});
}

inline const std::string kDonorMapping =
    R"({"schema":"sk-duv.mapping.v1","format":"netcdf","name":"donor-src",)"
    R"("grid":{"family":"regular_latitude_longitude"},)"
    R"("coordinates":{"horizontal":{"latitude":{"name":"lat"},"longitude":{"name":"lon"}},)"
    R"("vertical":{"kind":"isobaric","units":"hPa","selector":{"name":"level"}},)"
    R"("time":{"selector":{"name":"time"},"units":"hours since 2024-05-01 00:00:00"}},)"
    R"("fields":{)"
    R"("soil_temperature":{"source_axes":["time","y","x"],"target_axes":["y","x"],"units":{"source":"K","target":"K"},)"
    R"("location":"cell_center","missing":{"kind":"reject"},"selectors":[{"name":"st"}]},)"
    R"("volumetric_soil_moisture":{"source_axes":["time","y","x"],"target_axes":["y","x"],)"
    R"("units":{"source":"m3 m-3","target":"m3 m-3"},"location":"cell_center","missing":{"kind":"reject"},)"
    R"("selectors":[{"name":"sm"}]},)"
    R"("terrain_height":{"source_axes":["time","y","x"],"target_axes":["y","x"],"units":{"source":"m","target":"m"},)"
    R"("location":"cell_center","missing":{"kind":"reject"},"selectors":[{"name":"orog"}]}},)"
    R"("target":{"required_fields":[]}})";

// The donor mapping with the soil pair read as 4 layers along a soil axis.
inline std::string layered_donor_mapping() {
  std::string text = kDonorMapping;
  for (const std::string name : {"soil_temperature", "volumetric_soil_moisture"}) {
    const std::string from = "\"" + name + R"(":{"source_axes":["time","y","x"],"target_axes":["y","x"])";
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    text.replace(at, from.size(),
                 "\"" + name + R"(":{"source_axes":["time","soil","y","x"],"target_axes":["soil","y","x"])");
  }
  return text;
}

inline std::string composition_text(
    const std::string& time_alignment, const std::string& donor_mapping = kDonorMapping,
    const std::string& fields = R"(["volumetric_soil_moisture","soil_temperature","terrain_height"])") {
  return R"({"schema":"nimbra-mapped-composition-v2","name":"gfs with land","mapping_binding":"input_manifest_sha256",)"
         R"("soil_layers":null,"supplements":{},"field_sources":{"land":{"source_id":"donor-src",)"
         R"("mapping_role":"land_mapping","mapping_sha256":")" +
         base::sha256::hex(donor_mapping) + R"(","data_role":"land_data","provenance_role":"land_prov","fields":)" +
         fields + R"(,"grid_alignment":"exact_coordinate_subset","time_alignment":")" + time_alignment + R"("}}})";
}

inline std::string fixture_script() { return data_path("make_compose_fixtures.py").string(); }

// Fixture sets made by the generator in this test program, by arguments.
// The generator is deterministic, and starting it (ecCodes, netCDF4) costs
// about a second, so each set is made once per test program, into a cache
// folder whose files are then copied into every folder that asks for it.
struct ComposeInputCache {
  TempDir root;
  std::map<std::string, std::filesystem::path> made;
};

inline ComposeInputCache& compose_input_cache() {
  static ComposeInputCache cache;
  return cache;
}

// Makes the sets not made yet with one run of the generator.
inline void prepare_compose_inputs(const std::vector<std::string>& sets) {
  auto& cache = compose_input_cache();
  std::string list;
  std::map<std::string, std::filesystem::path> fresh;
  for (const auto& args : sets) {
    if (cache.made.contains(args) || fresh.contains(args)) continue;
    const auto folder = cache.root.path() / ("set-" + std::to_string(cache.made.size() + fresh.size()));
    std::filesystem::create_directories(folder);
    list += folder.string() + " " + args + "\n";
    fresh.emplace(args, folder);
  }
  if (fresh.empty()) return;
  const auto list_path = cache.root.write("sets-" + std::to_string(cache.made.size()) + ".txt", list);
  const std::string cmd = "/usr/bin/python3 " + fixture_script() + " --sets " + list_path.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << list;
  cache.made.merge(fresh);
}

// Copies the files of one set (made now if need be) into the folder.
inline void make_compose_inputs(const TempDir& dir, const std::string& args) {
  prepare_compose_inputs({args});
  const auto& made = compose_input_cache().made;
  const auto it = made.find(args);
  ASSERT_NE(it, made.end()) << args;
  for (const auto& e : std::filesystem::directory_iterator(it->second))
    std::filesystem::copy_file(e.path(), dir.path() / e.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
}

// Runs the engine inside the folder; the exit status and stdout + stderr.
inline std::pair<int, std::string> run_engine_in(const TempDir& dir, const std::string& args) {
  const auto out = (dir.path() / "engine.txt").string();
  const std::string cmd =
      "cd " + dir.path().string() + " && " + std::string(MAPPED_ENGINE_EXE) + " " + args + " > " + out + " 2>&1";
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, test_support::read_text(out)};
}

inline const std::string kComposeArgs =
    "compose --mapping primary.json --input-list list.txt --output out --composition comp.json "
    "--supplement land_data=d.nc --provenance land_prov=prov.json --contributing-mapping land_mapping=donor.json";

// The primary (first longitude given), the donor (hours and flags), both
// mappings, the composition and a provenance document.
inline std::vector<std::string> compose_input_sets(const std::string& first_lon, const std::string& donor_args) {
  return {"primary " + first_lon, "donor d.nc " + donor_args};
}

inline void stage_compose(const TempDir& dir, const std::string& first_lon, const std::string& donor_args,
                          const std::string& time_alignment) {
  for (const auto& args : compose_input_sets(first_lon, donor_args)) make_compose_inputs(dir, args);
  const bool layers = donor_args.find("layers") != std::string::npos;
  const std::string donor = layers ? layered_donor_mapping() : kDonorMapping;
  dir.write("primary.json", composed_primary_mapping());
  dir.write("donor.json", donor);
  dir.write("comp.json", composition_text(time_alignment, donor));
  dir.write("prov.json", R"({"provenance":"fixture"})");
  dir.write("list.txt", "p_a.grib2\np_b.grib2\n");
}

}  // namespace mapped_engine
