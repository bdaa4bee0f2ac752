// inspect: the report under both verdicts, portable digests that survive a
// move of the inputs, headers equal to decode's, and the portable form.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "../support/frame_fixtures.hpp"
#include "json/canonical.hpp"
#include "json/writer.hpp"
#include "mapped_engine/inspect/inspection.hpp"
#include "mapped_engine/source/source.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// The mapping, the input list and the output each get one fixed name in dir, so a second call in
// the same directory overwrites them; the output is therefore read into the returned string before
// the call ends. The pieces are joined unquoted, so extra has to bring its own leading space, as "
// --output ..." does. Standard error goes to the same file, which lets callers read a refusal just
// as they read a report.
std::pair<int, std::string> run_engine(const TempDir& dir, const std::string& subcommand,
                                       const std::string& mapping_text, const std::vector<std::string>& inputs,
                                       const std::string& extra = "") {
  const auto mapping = dir.write("inspect-mapping.json", mapping_text).string();
  std::string list_text;
  for (const auto& i : inputs) list_text += i + "\n";
  const auto list = dir.write("inspect-list.txt", list_text).string();
  const auto out = (dir.path() / "inspect-out.txt").string();
  const std::string cmd = std::string(MAPPED_ENGINE_EXE) + " " + subcommand + " --mapping " + mapping +
                          " --input-list " + list + extra + " > " + out + " 2>&1";
  const int rc = std::system(cmd.c_str());
  // An exit code lies between 0 and 255, so -1 marks a child that did not exit normally and a
  // crash cannot pass for status 0.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, test_support::read_text(out)};
}

// Only the last line is parsed, so lines printed before the JSON do no harm. A parse failure is
// recorded with the whole output and gives a JSON null; it does not stop the calling test by
// itself.
json::Value last_line_json(const std::string& out) {
  const auto lines = lines_of(out);
  auto v = json::parse_value(lines.empty() ? "" : lines.back());
  EXPECT_TRUE(v.has_value()) << out;
  return v ? std::move(*v) : json::Value(nullptr);
}

// The result is a reference into v, so callers keep each report in a named local for as long as
// they use its members.
const json::Value& member_of(const json::Value& v, const std::string& key) { return v.as_object()->at(key); }

// The same two files are inspected from two directories of different depth. File contents and
// names are equal, so a digest that changes between the runs can only have changed through the
// paths.
TEST(Inspect, VerdictsExitZeroAndPortableDigestsSurviveAMove) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "one");
  std::filesystem::create_directories(dir.path() / "two" / "deeper");
  std::vector<std::string> first, second;
  for (const auto* name : {"decode_a.grib2", "decode_b.grib2"}) {
    first.push_back((dir.path() / "one" / name).string());
    second.push_back((dir.path() / "two" / "deeper" / name).string());
    std::filesystem::copy_file(data_path(name).string(), first.back());
    std::filesystem::copy_file(data_path(name).string(), second.back());
  }
  const auto [status, out] = run_engine(dir, "inspect", kWrfMapping, first);
  ASSERT_EQ(status, 0) << out;
  const auto report = last_line_json(out);
  EXPECT_EQ(*member_of(report, "status").as_string(), "CANONICAL_FRAMES_MATERIALIZED_NOT_STOCK_WRF_CERTIFIED");
  EXPECT_EQ(member_of(report, "stock_wrf_certified"), json::Value(false));
  const auto& m = member_of(report, "materialization");
  EXPECT_EQ(*member_of(m, "frame_count").as_u64(), 2u);
  const auto [status2, out2] = run_engine(dir, "inspect", kWrfMapping, second);
  ASSERT_EQ(status2, 0) << out2;
  const auto report2 = last_line_json(out2);
  const auto& m2 = member_of(report2, "materialization");
  // The whole array is compared, so the order of the frames counts as well as each digest.
  EXPECT_EQ(member_of(m, "frame_header_sha256_portable"), member_of(m2, "frame_header_sha256_portable"));
  const auto& plain = *member_of(m, "frame_header_sha256").as_array();
  const auto& plain2 = *member_of(m2, "frame_header_sha256").as_array();
  // This has to stop the test on a wrong count, because the loops below index two entries without
  // looking at the size again.
  ASSERT_EQ(plain.size(), 2u);
  // The plain digests must differ for each frame. Without this check, equal portable digests would
  // prove little, since the headers might hold no path at all.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_NE(plain[i], plain2[i]);
  // The header decode writes is the header inspection digests.
  const auto [decode_status, decode_out] =
      run_engine(dir, "decode", kWrfMapping, first, " --output " + (dir.path() / "frames").string());
  ASSERT_EQ(decode_status, 0) << decode_out;
  const auto frameset = json::read_json_document((dir.path() / "frames" / "frames.json").string(), 1u << 24);
  ASSERT_TRUE(frameset.has_value());
  const auto& frames = *member_of(*frameset, "frames").as_array();
  // The header is taken from the frames.json that decode wrote and hashed again here, so the match
  // ties the two subcommands together. It uses the inputs in "one", as the first inspection did;
  // those in "two" would give other plain digests.
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(json::canonical_sha256_hex(member_of(frames[i], "header")), *plain[i].as_string()) << i;

  // A refused materialization is a report, not a failure.
  const auto incomplete =
      wrf_mapping_with(R"({"name":"terrain_height"}])", R"({"name":"terrain_height"},{"name":"snow_depth"}])");
  // The mapping now also requires snow_depth, which these inputs do not supply. The exit status
  // stays 0 and the verdict moves into the report, so callers have to read status and not rely on
  // the exit code alone.
  const auto [status3, out3] = run_engine(dir, "inspect", incomplete, first);
  ASSERT_EQ(status3, 0) << out3;
  const auto report3 = last_line_json(out3);
  EXPECT_EQ(*member_of(report3, "status").as_string(), "DECODED_INCOMPLETE_NOT_STOCK_WRF_CERTIFIED");
  // The object is compared as complete text, so an extra key such as frame_count beside the error
  // would fail here.
  EXPECT_EQ(json::to_text(member_of(report3, "materialization")),
            R"({"error":"mapped frame at 2024-05-01 00:00:00 lacks required fields ['snow_depth']",)"
            R"("error_class":"frame_invalid","verdict":"INCOMPLETE"})");
  const auto& entry = *member_of(report3, "frames").as_array()->front().as_object();
  EXPECT_EQ(json::to_text(entry.at("decoded_direct_fields")), R"(["air_temperature","orography"])");
  // No direct field is left unresolved, so the INCOMPLETE verdict comes from the list of required
  // fields and not from a selector that found nothing.
  EXPECT_EQ(json::to_text(entry.at("unresolved_direct_fields")), "[]");
  EXPECT_EQ(entry.at("member"), json::Value(nullptr));
  const auto& inputs = *member_of(report3, "inputs").as_array();
  // Entry 1 of the report matches entry 1 of the list, so the input order is kept, and the path is
  // reported exactly as it was given.
  EXPECT_EQ(*member_of(inputs[1], "path").as_string(), first[1]);
  EXPECT_EQ(*member_of(inputs[0], "bytes").as_u64(), std::filesystem::file_size(first[0]));
}

TEST(Inspect, PortableHeaderForm) {
  // One string holds the same path twice with text around it, another holds three paths, and the
  // last field has a number for its name. Rewriting must therefore work inside strings and pass
  // over values of an unexpected type.
  const json::Value header = json::Value::Object{
      {"fields",
       json::Value::Array{json::Value::Object{{"canonical_name", "t"},
                                              {"data_reference", "sha256:aa"},
                                              {"source_field", "/data/x/a.grb2:0;file:/data/x/a.grb2#3"}},
                          json::Value::Object{{"canonical_name", "u"}}, json::Value::Object{{"canonical_name", 3}}}},
      {"source_id", "x/a.grb2 C:\\data\\b.grb2 gfs.grb2"}};
  // The first path is the tail of the second. If the short one were replaced first,
  // "/data/x/a.grb2" would turn into "/data/a.grb2" and keep its directory, so the longer match
  // has to win. The third path needs backslash counted as a separator, the fourth is already a
  // bare name, and "dir/" ends in a separator and occurs nowhere in the header.
  const std::vector<std::string> inputs = {"x/a.grb2", "/data/x/a.grb2", "C:\\data\\b.grb2", "gfs.grb2", "dir/"};
  // Only u is named as computed, so u gains the reference "libm:u" although it had none, while t
  // keeps its "sha256:aa".
  const auto portable = portable_frame_header(header, inputs, {"u"});
  EXPECT_EQ(json::to_text(portable),
            R"({"fields":[{"canonical_name":"t","data_reference":"sha256:aa","source_field":"a.grb2:0;file:a.grb2#3"},)"
            R"({"canonical_name":"u","data_reference":"libm:u"},{"canonical_name":3}],)"
            R"("portable_rule":"nimbra-portable-frame-header-v1","source_id":"a.grb2 b.grb2 gfs.grb2"})");
  // Even with no paths to rewrite and no computed names the two digests must differ, so a portable
  // digest cannot be taken for a plain one.
  EXPECT_NE(frame_header_digest(header), portable_frame_header_digest(header, {}, {}));
  EXPECT_EQ(frame_header_digest(header), json::canonical_sha256_hex(header));

  const std::string head = R"({"schema":"sk-duv.mapping.v1","format":"grib2","fields":{)";
  const std::string lambert =
      R"("grid":{"family":"lambert_conformal","wind_basis":"W","parameters":{"latin1":30,"latin2":60,"lov":-97,)"
      R"("lat1":20,"lon1":-120,"dx_m":3000,"dy_m":3000,"nx":4,"ny":3,"earth_radius_m":6371229,"shape_of_earth":6}}})";
  // A derivation counts when it is a string, even an empty one: a and c qualify, while b, which
  // holds an object, does not. The wind field has no derivation, so only the grid's wind basis can
  // bring it in.
  const std::string fields =
      R"("a":{"derivation":""},"b":{"derivation":{}},"eastward_wind_10m":{},"c":{"derivation":"x"}},)";
  struct Case {
    std::string text;
    std::set<std::string> want;
  };
  std::string rotated = head + fields + lambert;
  // The three characters replaced are W and its two quotes, so the new text brings quotes of its
  // own.
  rotated.replace(rotated.find("\"W\""), 3, "\"grid_relative_with_rotation\"");
  std::string earth = head + fields + lambert;
  earth.replace(earth.find("\"W\""), 3, "\"earth_relative\"");
  // Rotation of grid-relative winds adds eastward_wind_10m to a and c; earth-relative winds need
  // none. In the last case the field is a number and there is no grid, which gives an empty set
  // and no error.
  const std::vector<Case> cases = {
      {rotated, {"a", "c", "eastward_wind_10m"}},
      {earth, {"a", "c"}},
      {head + R"("a":3}})", {}},
  };
  for (const auto& c : cases) {
    auto doc = mapping_document_from_bytes("m.json", c.text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(engine_computed_field_names(*doc), c.want) << c.text;
  }
}

TEST(Inspect, InventoryAndDependencies) {
  // snow_depth is declared without selectors or a derivation, so decoding yields no such field and
  // the test can add one by hand later.
  auto doc = mapping_document_from_bytes(
      "m.json", wrf_mapping_with(R"("fields":{)", R"("fields":{"snow_depth":{"units":{"target":"m"},)"
                                                  R"("location":"cell_center","missing":{"kind":"none"}},)"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  // Two frames of the decoded fixtures; without orography in the second,
  // its copies can never be computed there.
  const std::vector<std::string> inputs = {data_path("decode_a.grib2").string(), data_path("decode_b.grib2").string()};
  // The callback drops each header and reports success, since only the decoded fields matter here.
  auto whole = decode_mapped_inputs(*doc, inputs, [](json::Value) { return WriteStatus{}; });
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  auto stable = check_field_inventory_stable(*doc, *whole);
  ASSERT_TRUE(stable.has_value()) << stable.error().message;
  EXPECT_EQ(stable->size(), 2u);
  EXPECT_EQ(stable->front().fields.size(), 18u);
  // A field present in one frame only changes the inventory.
  auto changed = *whole;
  MappedField snow;
  snow.axes = {"y", "x"};
  // The shape 3 by 4 needs exactly 12 values; they are all zero, as only the presence of the field
  // is tested.
  snow.values = FieldArray{{3, 4}, std::vector<double>(12)};
  // 1714521600 is 2024-05-01 00:00:00 UTC, the first valid time, so the second frame stays without
  // snow_depth.
  changed.fields.emplace(FieldKey{base::time::Instant{1714521600, 0}, std::nullopt, "snow_depth"}, std::move(snow));
  auto unstable = check_field_inventory_stable(*doc, changed);
  ASSERT_FALSE(unstable.has_value());
  EXPECT_EQ(unstable.error().message, "mapped field inventory changes between valid times");
  // erase returns the next iterator, and stepping from the erased one would be undefined. Only
  // orography after the first valid time goes, so the first frame can still compute everything.
  for (auto it = whole->fields.begin(); it != whole->fields.end();)
    it = it->first.name == "orography" && it->first.valid_time.unix_s > 1714521600 ? whole->fields.erase(it)
                                                                                   : std::next(it);
  auto r = check_field_inventory_stable(*doc, *whole);
  ASSERT_FALSE(r.has_value());
  // Orography itself now differs between the frames, yet the refusal names the fields that can no
  // longer be derived, in alphabetical order, and not a changed inventory.
  EXPECT_EQ(r.error().message,
            "derived fields have missing dependencies or a cycle: air_temperature_2m, "
            "eastward_wind_10m, land_fraction, northward_wind_10m, skin_temperature, "
            "soil_temperature, specific_humidity_2m, surface_pressure, terrain_height, "
            "volumetric_soil_moisture");
}

TEST(Inspect, ForeignProducerIsExplainedAsDecodeExplainsIt) {
  TempDir dir;
  std::string pinned = kWrfMapping;
  // The insertion puts 11 characters after the brace, so "discipline" now starts at at + 12 and
  // runs past at + 20. The next search thus begins inside that key: it cannot match this selector
  // again, nor skip the one after it.
  for (auto at = pinned.find(R"({"discipline":)"); at != std::string::npos;
       at = pinned.find(R"({"discipline":)", at + 20))
    pinned.insert(at + 1, R"("center":7,)");
  const std::vector<std::string> inputs = {data_path("decode_a.grib2").string()};
  const auto [status, out] = run_engine(dir, "inspect", pinned, inputs);
  const auto [decode_status, decode_out] =
      run_engine(dir, "decode", pinned, inputs, " --output " + (dir.path() / "frames").string());
  EXPECT_NE(status, 0) << out;
  // Unlike an incomplete frame, a foreign producer is a real failure, and both subcommands must
  // give the same exit code and the same JSON.
  EXPECT_EQ(status, decode_status);
  const auto refusal = last_line_json(out);
  EXPECT_EQ(refusal, last_line_json(decode_out));
  EXPECT_EQ(*member_of(refusal, "class").as_string(), "selector_unmatched");
  // The text names the file without its directory, so it reads the same wherever the test data
  // lies.
  EXPECT_EQ(*member_of(refusal, "message").as_string(),
            "0 of 3 GRIB message(s) in decode_a.grib2 match this mapping's selectors; the producer-identity octets "
            "explain it: every mapping selector pins center=7 but every supplied message observes 98 -- these bytes "
            "are a DIFFERENT product line published under the same file naming, and decoding them here would "
            "silently mix model versions; the profile's provenance document names the front door that serves the "
            "pinned identity");
}

}  // namespace
}  // namespace mapped_engine
