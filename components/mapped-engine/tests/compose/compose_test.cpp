// compose end to end: a GRIB2 primary (ecCodes) completed with soil and
// terrain borrowed from a global NetCDF donor (netCDF4-python). Borrowed
// fields are checked bit for bit against `cdo selindexbox` of the donor,
// composition.json against sha256sum and json.load, and the refusals of the
// command line as one table.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compose_fixtures.hpp"

namespace mapped_engine {
namespace {

constexpr const char* kComposeOracle = R"PY(
import hashlib, json, os, subprocess, sys
import numpy as np
import netCDF4
def check(base, box, flip, serving):
    os.chdir(base)
    subprocess.run(['cdo', '-s', 'selindexbox,' + box, 'd.nc', 'cut.nc'], check=True)
    ds = netCDF4.Dataset('cut.nc')
    h = json.load(open('out/frames.json'))
    names = {'soil_temperature': 'st', 'terrain_height': 'orog', 'volumetric_soil_moisture': 'sm'}
    for frame, ti in zip(h['frames'], [int(x) for x in serving.split(',')]):
        got = {}
        for e in frame['fields']:
            got[e['name']] = np.fromfile('out/frames.f64', dtype='<f8', count=e['length'] // 8, offset=e['offset']).reshape(e['shape'])
        same = []
        for n, v in sorted(names.items()):
            want = np.asarray(ds[v][ti], dtype='<f8')
            if flip == 'flip':
                want = np.flip(want, axis=-2)
            same.append(str(got[n].tobytes() == want.tobytes()))
        print(frame['valid_time'], ' '.join(same), 'x'.join(str(n) for n in got['soil_temperature'].shape))
    text = open('out/composition.json', encoding='utf-8').read()
    ev = json.loads(text)
    print('layout', text == json.dumps(ev, indent=2, sort_keys=True, ensure_ascii=False))
    def sha(p):
        return subprocess.run(['sha256sum', p], capture_output=True, text=True).stdout.split()[0]
    src = ev['contributing_sources'][0]
    print('digests', ev['mapping']['sha256'] == sha(ev['mapping']['path']),
          ev['composition']['sha256'] == sha(ev['composition']['path']),
          src['mapping']['sha256'] == sha(src['mapping']['path']),
          src['provenance']['sha256'] == sha(src['provenance']['path']),
          all(d['sha256'] == sha(d['path']) for d in src['data']),
          h['input_sha256']['d.nc'] == sha('d.nc'))
    r = ev['alignment_receipt']
    print('matched', ','.join(r['matched_primary_valid_times']))
    print('broadcast', ','.join(r['broadcast_primary_valid_times']))
    print('ranges', r['latitude_index_range'], r['longitude_index_range'], r['time_alignment'], r == src['alignment'])
    print('fields', ','.join(src['fields']), ev['schema'])
# One case per line: folder, cdo box, flip or keep, serving time indices.
for line in open(sys.argv[1]).read().splitlines():
    check(*line.split())
    print('end')
)PY";

struct AlignmentCase {
  std::string label;
  std::string first_lon;
  std::string donor_args;
  bool invert;
  std::string time_alignment;
  std::string box;
  std::string serving;
  std::vector<std::string> expected;
};

TEST(Compose, BorrowedFieldsMatchCdoSubsetsUnderEachAlignment) {
  const std::string all = "2024-05-01T00:00:00 True True True 3x4";
  const std::string six = "2024-05-01T06:00:00 True True True 3x4";
  const std::string tail =
      "fields soil_temperature,terrain_height,volumetric_soil_moisture "
      "nimbra-mapped-composition-evidence-v1";
  const std::vector<AlignmentCase> cases = {
      {"exact, south to north",
       "10",
       "0,6",
       false,
       "valid_time_exact",
       "11,14,131,133",
       "0,1",
       {all, six, "layout True", "digests True True True True True True",
        "matched 2024-05-01T00:00:00,2024-05-01T06:00:00", "broadcast ",
        "ranges [130, 132] [10, 13] valid_time_exact True", tail}},
      {"exact, 4 soil layers, north to south",
       "10",
       "0,6 layers",
       true,
       "valid_time_exact",
       "11,14,49,51",
       "0,1",
       {"2024-05-01T00:00:00 True True True 4x3x4", "2024-05-01T06:00:00 True True True 4x3x4", "layout True",
        "digests True True True True True True", "matched 2024-05-01T00:00:00,2024-05-01T06:00:00", "broadcast ",
        "ranges [50, 48] [10, 13] valid_time_exact True", tail}},
      {"exact, north to south",
       "10",
       "0,6",
       true,
       "valid_time_exact",
       "11,14,49,51",
       "0,1",
       {all, six, "layout True", "digests True True True True True True",
        "matched 2024-05-01T00:00:00,2024-05-01T06:00:00", "broadcast ",
        "ranges [50, 48] [10, 13] valid_time_exact True", tail}},
      {"exact, last longitudes before the seam",
       "356",
       "0,6",
       false,
       "valid_time_exact",
       "357,360,131,133",
       "0,1",
       {all, six, "layout True", "digests True True True True True True",
        "matched 2024-05-01T00:00:00,2024-05-01T06:00:00", "broadcast ",
        "ranges [130, 132] [356, 359] valid_time_exact True", tail}},
      {"analysis broadcast",
       "10",
       "0",
       false,
       "source_cycle_analysis_broadcast",
       "11,14,131,133",
       "0,0",
       {all, six, "layout True", "digests True True True True True True", "matched 2024-05-01T00:00:00",
        "broadcast 2024-05-01T06:00:00", "ranges [130, 132] [10, 13] source_cycle_analysis_broadcast True", tail}},
      {"cycle-invariant broadcast",
       "10",
       "0,12 static",
       false,
       "cycle_invariant_broadcast",
       "11,14,131,133",
       "0,0",
       {all, six, "layout True", "digests True True True True True True", "matched 2024-05-01T00:00:00",
        "broadcast 2024-05-01T06:00:00", "ranges [130, 132] [10, 13] cycle_invariant_broadcast True", tail}},
  };
  // Every case runs in a folder of its own; one oracle run then checks them
  // all (starting Python with netCDF4 costs more than a case's checks).
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::string oracle_input;
  std::vector<std::string> sets;
  for (const auto& c : cases) {
    const auto two = compose_input_sets(c.first_lon, c.donor_args);
    sets.insert(sets.end(), two.begin(), two.end());
  }
  prepare_compose_inputs(sets);
  for (const auto& c : cases) {
    const auto& dir = *dirs.emplace_back(std::make_unique<TempDir>());
    stage_compose(dir, c.first_lon, c.donor_args, c.time_alignment);
    if (c.invert) {
      std::filesystem::rename(dir.path() / "d.nc", dir.path() / "d0.nc");
      const auto cmd = "cd " + dir.path().string() + " && cdo -s invertlat d0.nc d.nc";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    const auto [status, out] = run_engine_in(dir, kComposeArgs);
    ASSERT_EQ(status, 0) << c.label << "\n" << out;
    oracle_input += dir.path().string() + " " + c.box + " " + (c.invert ? "flip" : "keep") + " " + c.serving + "\n";
  }
  TempDir oracle_dir;
  const auto lines = lines_of(run_python(oracle_dir, kComposeOracle, oracle_input));
  std::vector<std::vector<std::string>> checks(1);
  for (const auto& line : lines) {
    if (line == "end")
      checks.emplace_back();
    else
      checks.back().push_back(line);
  }
  ASSERT_EQ(checks.size(), cases.size() + 1) << oracle_input;
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(checks[i], cases[i].expected) << cases[i].label;
}

// Progress lines and the receipt of one run, as one table.
TEST(Compose, ProgressAndReceiptLines) {
  TempDir dir;
  stage_compose(dir, "10", "0,6", "valid_time_exact");
  const auto [status, out] = run_engine_in(dir, kComposeArgs);
  ASSERT_EQ(status, 0) << out;
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 6u) << out;
  // The grid fingerprint and the stream size are checked apart.
  auto receipt = json::parse_value(lines[5]);
  ASSERT_TRUE(receipt.has_value());
  const auto* r = receipt->as_object();
  const auto* fingerprint = r->at("grid_fingerprint").as_string();
  ASSERT_NE(fingerprint, nullptr);
  EXPECT_EQ(fingerprint->size(), 64u);
  lines[5] = R"({"bindings":1,"event":"receipt","frames":2,"grid_fingerprint":")" + *fingerprint +
             R"(","output":"out","schema":"nimbra-mapped-frameset-v1","stream_bytes":)" +
             std::to_string(std::filesystem::file_size(dir.path() / "out" / "frames.f64")) +
             R"(,"subcommand":"compose"})";
  const std::vector<std::string> expected = {
      R"({"event":"inventory","messages":3,"schema":"nimbra-mapped-engine-progress-v1","selected":3,"source":"p_a.grib2"})",
      R"({"event":"inventory","messages":2,"schema":"nimbra-mapped-engine-progress-v1","selected":2,"source":"p_b.grib2"})",
      R"({"event":"composed_primary","schema":"nimbra-mapped-engine-progress-v1","valid_times":2})",
      R"({"event":"decode_netcdf","files":1,"schema":"nimbra-mapped-engine-progress-v1"})",
      R"({"binding":"land","event":"composed_binding","fields":3,"schema":"nimbra-mapped-engine-progress-v1"})",
      lines[5]};
  EXPECT_EQ(lines_of(out), expected);
}

struct RefusalCase {
  std::string label;
  std::string first_lon = "10";
  std::string donor_args = "0,6";
  std::string time_alignment = "valid_time_exact";
  std::string args = kComposeArgs;
  std::function<void(const TempDir&)> edit;
  std::string class_text;
  std::string message;
};

TEST(Compose, RefusalTable) {
  const std::string d = "contributing source binding 'land'";
  const std::vector<RefusalCase> cases = {
      {"missing composition", "10", "0,6", "valid_time_exact",
       "compose --mapping primary.json --input-list list.txt --output out", nullptr, "usage",
       "compose requires --composition COMPOSITION.json"},
      {"repeated provenance role", "10", "0,6", "valid_time_exact", kComposeArgs + " --provenance land_prov=prov.json",
       nullptr, "usage", "--provenance land_prov= was supplied 2 times; a provenance role binds exactly one document"},
      {"extra supplement role", "10", "0,6", "valid_time_exact", kComposeArgs + " --supplement extra=d.nc", nullptr,
       "mapping_invalid",
       "supplement role inventory differs from the composition: expected ['land_data'], got ['extra', 'land_data']"},
      {"missing provenance role", "10", "0,6", "valid_time_exact",
       "compose --mapping primary.json --input-list list.txt --output out --composition comp.json "
       "--supplement land_data=d.nc --contributing-mapping land_mapping=donor.json",
       nullptr, "mapping_invalid",
       "provenance role inventory differs from the composition: expected ['land_prov'], got []"},
      {"authority hash mismatch", "10", "0,6", "valid_time_exact", kComposeArgs,
       [](const TempDir& dir) { dir.write("donor.json", kDonorMapping + " "); }, "mapping_invalid",
       d + " authority hash mismatch: the composition pins " + base::sha256::hex(kDonorMapping) +
           ", the supplied mapping bytes hash to " + base::sha256::hex(kDonorMapping + " ")},
      {"seam inside the primary grid", "358", "0,6", "valid_time_exact", kComposeArgs, nullptr, "frame_invalid",
       d + " is cross-grid (primary longitude is not a contiguous terrain-grid subset); borrowing a field across "
           "grids requires a horizontal regrid capability this composition does not declare, so it refuses rather "
           "than interpolate"},
      {"missing primary valid time", "10", "0", "valid_time_exact", kComposeArgs, nullptr, "frame_invalid",
       d + " lacks 'volumetric_soil_moisture' at primary valid time(s) [datetime.datetime(2024, 5, 1, 6, 0)]"},
      {"analysis record off the cycle", "10", "6", "source_cycle_analysis_broadcast", kComposeArgs, nullptr,
       "frame_invalid",
       d + " supplies 'volumetric_soil_moisture' at 2024-05-01T06:00:00, which is not the primary source cycle "
           "2024-05-01T00:00:00; a hybrid borrows its initialization state from the SAME cycle's analysis"},
      {"changing statics", "10", "0,6", "cycle_invariant_broadcast", kComposeArgs, nullptr, "frame_invalid",
       d + " field 'volumetric_soil_moisture' changes across supplied valid times; the cycle-invariant broadcast "
           "is for proven statics only"},
      {"unknown composition key", "10", "0,6", "valid_time_exact", kComposeArgs,
       [](const TempDir& dir) {
         auto text = composition_text("valid_time_exact");
         text.insert(1, R"("extra":1,)");
         dir.write("comp.json", text);
       },
       "mapping_invalid", "composition has unknown key(s): ['extra']"},
      {"pending declaration", "10", "0,6", "valid_time_exact", kComposeArgs,
       [](const TempDir& dir) {
         dir.write("comp.json",
                   R"({"schema":"nimbra-cross-source-composition-pending-v1","name":"icon land",)"
                   R"("pending":{"missing_canonical_state":["soil_temperature","volumetric_soil_moisture"],)"
                   R"("reason":"the feed carries no soil","supply_route":"bind a land donor first"}})");
       },
       "mapping_invalid",
       "composition 'icon land' is an explicit PENDING declaration, not a runnable contract: the source publishes "
       "no soil_temperature, volumetric_soil_moisture. the feed carries no soil. Initializing from this source alone "
       "would invent those fields, so it is refused; bind a land donor first."},
      {"unsupported grid family", "10", "0,6", "valid_time_exact", kComposeArgs,
       [](const TempDir& dir) {
         auto text = composed_primary_mapping();
         const std::string from = R"("family":"regular_latitude_longitude")";
         text.replace(text.find(from), from.size(), R"("family":"mercator")");
         dir.write("primary.json", text);
       },
       "mapping_invalid",
       "unsupported mapping.grid.family \"mercator\"; supported: regular_latitude_longitude, lambert_conformal"},
      {"mapping schema v2", "10", "0,6", "valid_time_exact", kComposeArgs,
       [](const TempDir& dir) {
         auto text = composed_primary_mapping();
         const std::string from = "sk-duv.mapping.v1";
         text.replace(text.find(from), from.size(), "sk-duv.mapping.v2");
         dir.write("primary.json", text);
       },
       "mapping_invalid",
       "mapping primary.json declares schema \"sk-duv.mapping.v2\"; this engine implements sk-duv.mapping.v1"},
  };
  std::vector<std::string> sets;
  for (const auto& c : cases) {
    const auto two = compose_input_sets(c.first_lon, c.donor_args);
    sets.insert(sets.end(), two.begin(), two.end());
  }
  prepare_compose_inputs(sets);
  for (const auto& c : cases) {
    TempDir dir;
    stage_compose(dir, c.first_lon, c.donor_args, c.time_alignment);
    if (c.edit) c.edit(dir);
    const auto [status, out] = run_engine_in(dir, c.args);
    EXPECT_EQ(status, 2) << c.label << "\n" << out;
    const auto lines = lines_of(out);
    ASSERT_FALSE(lines.empty()) << c.label;
    const auto report = json::parse_value(lines.back());
    ASSERT_TRUE(report.has_value()) << c.label << "\n" << out;
    const auto* o = report->as_object();
    EXPECT_EQ(*o->at("class").as_string(), c.class_text) << c.label;
    EXPECT_EQ(*o->at("message").as_string(), c.message) << c.label;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "frames.json")) << c.label;
  }
}

// composition.json that cannot be published refuses the run, and the run
// leaves no new frameset behind.
TEST(Compose, UnwritableEvidenceLeavesNoNewFrameset) {
  TempDir dir;
  stage_compose(dir, "10", "0,6", "valid_time_exact");
  std::filesystem::create_directories(dir.path() / "out" / "composition.json");
  const auto [status, out] = run_engine_in(dir, kComposeArgs);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(
      out.find(
          R"x("class":"missing_input","message":"cannot write out/composition.json: Is a directory (os error 21)")x"),
      std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "frames.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "frames.f64"));
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "out")) entries += e.path().filename() != "";
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace mapped_engine

namespace mapped_engine {
namespace {

constexpr const char* kTerrainOracle = R"PY(
import hashlib, json, os, sys
import numpy as np
import eccodes as ec
def check(folder):
    os.chdir(folder)
    with open('terrain.grib2', 'rb') as f:
        m = ec.codes_grib_new_from_file(f)
    ni, nj = ec.codes_get(m, 'Ni'), ec.codes_get(m, 'Nj')
    values = ec.codes_get_values(m).reshape(nj, ni)
    lats = ec.codes_get_array(m, 'latitudes').reshape(nj, ni)[:, 0]
    lons = ec.codes_get_array(m, 'longitudes').reshape(nj, ni)[0, :]
    rows = [int(np.flatnonzero(lats == v)[0]) for v in (40.0, 41.0, 42.0)]
    cols = [int(np.flatnonzero(lons == v)[0]) for v in (10.0, 11.0, 12.0, 13.0)]
    want = values[np.ix_(rows, cols)].astype('<f8')
    h = json.load(open('out/frames.json'))
    for frame in h['frames']:
        for e in frame['fields']:
            if e['name'] == 'terrain_height':
                got = np.fromfile('out/frames.f64', dtype='<f8', count=e['length'] // 8, offset=e['offset']).reshape(e['shape'])
                print(frame['valid_time'], got.tobytes() == want.tobytes())
    r = json.load(open('out/composition.json'))['alignment_receipt']
    digest = hashlib.sha256(b'<f8\0[3, 4]\0' + want.tobytes()).hexdigest()
    print(r['schema'], r['time_alignment'], r['terrain_subset_sha256'] == digest, r['supplement_shape'])
    print('matched', ','.join(r['matched_primary_valid_times']), 'broadcast', ','.join(r['broadcast_primary_valid_times']))
# One case folder per line.
for line in open(sys.argv[1]).read().splitlines():
    check(line)
    print('end')
)PY";

void stage_terrain(const TempDir& dir, bool invert, const std::string& time_alignment) {
  stage_compose(dir, "10", "0,6", "valid_time_exact");
  make_compose_inputs(dir, std::string("terrain") + (invert ? " invert" : ""));
  auto mapping = mapping_with_fields(
      composed_primary_mapping(),
      {{"terrain_height", R"({"source_axes":["y","x"],"target_axes":["y","x"],"units":{"target":"m"},)"
                          R"("location":"surface","missing":{"kind":"reject"},)"
                          R"("selectors":[{"discipline":0,"category":3,"parameter":5}]})"}});
  // A surface-only decode needs the declared ladder.
  const std::string from = R"("positive":"up")";
  mapping.replace(mapping.find(from), from.size(), from + R"(,"levels":[50000,85000])");
  dir.write("primary.json", mapping);
  auto comp = composition_text("valid_time_exact", kDonorMapping, R"(["soil_temperature","volumetric_soil_moisture"])");
  const std::string empty = R"("supplements":{})";
  comp.replace(comp.find(empty), empty.size(),
               R"("supplements":{"terrain_height":{"data_role":"terrain","provenance_role":"terrain_prov",)"
               R"("format":"grib2","field":"terrain_height","selector_authority":"mapping_field_exact",)"
               R"("grid_alignment":"exact_coordinate_subset","time_alignment":")" +
                   time_alignment + R"(","require_invariant_across_time":true}})");
  dir.write("comp.json", comp);
}

const std::string kTerrainArgs =
    kComposeArgs + " --supplement terrain=terrain.grib2 --provenance terrain_prov=prov.json";

TEST(Compose, TerrainSupplementIsCutExactlyFromItsGrid) {
  prepare_compose_inputs({"primary 10", "donor d.nc 0,6", "terrain", "terrain invert"});
  // Both scanning directions, checked by one oracle run.
  TempDir south_first, north_first;
  std::string folders;
  for (const auto& [dir, invert] : {std::pair<const TempDir&, bool>{south_first, false}, {north_first, true}}) {
    stage_terrain(dir, invert, "cycle_invariant_broadcast");
    const auto [status, out] = run_engine_in(dir, kTerrainArgs);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(R"({"event":"composed_terrain","objects":1,)"), std::string::npos) << out;
    folders += dir.path().string() + "\n";
  }
  const std::vector<std::string> expected = {
      "2024-05-01T00:00:00 True", "2024-05-01T06:00:00 True",
      "nimbra-mapped-exact-subset-binding-v1 cycle_invariant_broadcast True [7, 8]",
      "matched 2024-05-01T00:00:00,2024-05-01T06:00:00 broadcast 2024-05-01T06:00:00", "end"};
  TempDir oracle_dir;
  const auto lines = lines_of(run_python(oracle_dir, kTerrainOracle, folders));
  ASSERT_EQ(lines.size(), 2 * expected.size()) << folders;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected) << "south to north";
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), expected) << "north to south";
}

TEST(Compose, TerrainSupplementMissingAnExactTimeIsRefused) {
  TempDir dir;
  stage_terrain(dir, false, "valid_time_exact");
  const auto [status, out] = run_engine_in(dir, kTerrainArgs);
  EXPECT_EQ(status, 2);
  EXPECT_NE(
      out.find(
          R"x("class":"frame_invalid","message":"terrain supplement lacks exact primary valid time(s) [(datetime.datetime(2024, 5, 1, 6, 0), None)]")x"),
      std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

}  // namespace
}  // namespace mapped_engine

namespace mapped_engine {
namespace {

constexpr const char* kManifestWriter = R"PY(
import hashlib, json, os, sys
os.chdir(open(sys.argv[1]).read().split()[0])
def entry(p):
    b = open(p, 'rb').read()
    return {'bytes': len(b), 'sha256': hashlib.sha256(b).hexdigest()}
def sha(p):
    return hashlib.sha256(open(p, 'rb').read()).hexdigest()
doc = {'schema': 'nimbra-mapped-composition-inputs-v1', 'mapping_sha256': sha('primary.json'),
       'composition_sha256': sha('comp.json'), 'primary_files': [entry('p_a.grib2'), entry('p_b.grib2')],
       'supplements': {'land_data': [entry('d.nc')]}, 'provenance': {'land_prov': entry('prov.json')},
       'decoders': {'nimbra_mapped_engine': {}}, 'member': 'm7', 'member_identity': 'ensemble member 7'}
open('manifest.json', 'w').write(json.dumps(doc))
print(sha('manifest.json'))
)PY";

constexpr const char* kMemberOracle = R"PY(
import json, os, sys
os.chdir(open(sys.argv[1]).read().split()[0])
h = json.load(open('out/frames.json'))
print('members', ','.join(f['member'] for f in h['frames']))
r = json.load(open('out/composition.json'))['alignment_receipt']
print(r['member'], r['member_identity'], r['schema'])
)PY";

TEST(Compose, ManifestMemberIsStampedOnAbsentMembership) {
  TempDir dir;
  stage_compose(dir, "10", "0,6", "valid_time_exact");
  const auto sha = lines_of(run_python(dir, kManifestWriter, dir.path().string()));
  ASSERT_EQ(sha.size(), 1u);
  const auto [status, out] =
      run_engine_in(dir, kComposeArgs + " --input-manifest manifest.json --input-manifest-sha256 " + sha[0]);
  ASSERT_EQ(status, 0) << out;
  const std::vector<std::string> expected = {"members m7,m7", "m7 ensemble member 7 nimbra-cross-source-binding-v1"};
  EXPECT_EQ(lines_of(run_python(dir, kMemberOracle, dir.path().string())), expected);
}

}  // namespace
}  // namespace mapped_engine

namespace mapped_engine {
namespace {

std::string output_file_text(const std::filesystem::path& p) { return test_support::read_text(p); }

// A refused run leaves an earlier frameset and its composition.json as they
// were.
TEST(Compose, RefusedRunKeepsEarlierOutputs) {
  TempDir dir;
  stage_compose(dir, "10", "0,6", "valid_time_exact");
  ASSERT_EQ(run_engine_in(dir, kComposeArgs).first, 0);
  const auto out = dir.path() / "out";
  const std::vector<std::string> before = {output_file_text(out / "frames.f64"), output_file_text(out / "frames.json"),
                                           output_file_text(out / "composition.json")};
  make_compose_inputs(dir, "donor d.nc 0");
  const auto [status, text] = run_engine_in(dir, kComposeArgs);
  EXPECT_EQ(status, 2) << text;
  const std::vector<std::string> after = {output_file_text(out / "frames.f64"), output_file_text(out / "frames.json"),
                                          output_file_text(out / "composition.json")};
  EXPECT_EQ(after, before);
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(out)) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 3u);
}

}  // namespace
}  // namespace mapped_engine

namespace mapped_engine {
namespace {

// compose asks for the atmospheric window as decode does: one request per
// frame, and a "full" answer leaves the frameset as a run without the flag
// writes it. The second run writes into the existing output folder, whose
// other files stay.
TEST(Compose, AtmosphericWindowIsRequestedPerFrame) {
  TempDir dir;
  stage_compose(dir, "10", "0,6", "valid_time_exact");
  ASSERT_EQ(run_engine_in(dir, kComposeArgs).first, 0);
  const auto plain = test_support::read_text(dir.path() / "out" / "frames.f64");
  std::filesystem::resize_file(dir.path() / "out" / "frames.f64", 8);
  dir.write("out/notes.txt", "kept");
  const std::string script = std::string(tessor_test_data_dir) + "/../engine/window_requester.py";
  const auto answer = (dir.path() / "req.out").string();
  const std::string cmd = "cd " + dir.path().string() + " && /usr/bin/python3 " + script + " full " +
                          MAPPED_ENGINE_EXE + " " + kComposeArgs + " --atmospheric-window stdio > " + answer +
                          " 2> req.err";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(test_support::read_text(answer), "0 2\n") << test_support::read_text(dir.path() / "req.err");
  EXPECT_EQ(test_support::read_text(dir.path() / "out" / "frames.f64"), plain);
  EXPECT_EQ(test_support::read_text(dir.path() / "out" / "notes.txt"), "kept");
}

}  // namespace
}  // namespace mapped_engine
