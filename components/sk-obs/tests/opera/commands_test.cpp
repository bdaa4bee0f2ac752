// decode, grid and verify of sk_opera on h5py frames: the written packs read
// back, h5repack variants give the same payload digest, the file-name time
// check, and the verify refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/hash/sha256.hpp"
#include "json/value.hpp"
#include "pack/container.hpp"
#include "sk_obs/opera/commands.hpp"
#include "sk_obs/pack_verify.hpp"
#include "opera_fixtures.hpp"
#include "test_support/files.hpp"

namespace {

using opera_test::fixture;

using sk_obs::opera::FrameOptions;

// Returns the metadata exactly as stored, so that tests can compare member order and spacing,
// which parsing would lose. If the file is no pack, the failure is recorded and an empty string
// comes back.
std::string pack_metadata_text(const std::filesystem::path& p) {
  const auto bytes = test_support::read_bytes(p);
  auto view = pack::parse_pack(bytes, pack::kObsMagic);
  EXPECT_TRUE(view.has_value());
  if (!view) return {};
  return std::string(reinterpret_cast<const char*>(view->metadata.data()), view->metadata.size());
}

// A parse failure is recorded and an empty value returned, so the caller goes on to its own
// checks.
json::Value pack_metadata(const std::filesystem::path& p) {
  auto v = json::parse_value(pack_metadata_text(p));
  EXPECT_TRUE(v.has_value());
  return v ? *v : json::Value{};
}

// Dereferences both lookups without a test, so the key must be present and hold a string.
std::string text_member(const json::Value& v, std::string_view key) { return std::string(*v.find(key)->as_string()); }

TEST(OperaCommands, DecodeWritesAVerifiablePackAndRepacksDigestTheSame) {
  test_support::TempDir dir("opera-decode");
  // The folders a and b do not exist yet; the decode must create both levels.
  FrameOptions o{.file = fixture("frame_u1.h5"), .out = dir.path() / "a/b/frame.pack"};
  auto rec = sk_obs::opera::run_opera_decode(o);
  ASSERT_TRUE(rec.has_value()) << rec.error().text;
  const auto meta = pack_metadata(*o.out);
  EXPECT_EQ(text_member(meta, "schema"), "nimbra-obs.obs-grid.v1");
  const auto meta_text = pack_metadata_text(*o.out);
  // The array index is written in name order: "valid" sorts before "values" because i comes before
  // u.
  EXPECT_LT(meta_text.find("\"valid\""), meta_text.find("\"values\""));
  EXPECT_NE(rec->find("\"pack_bytes\": " + std::to_string(std::filesystem::file_size(*o.out))), std::string::npos);
  EXPECT_NE(rec->find("\"content_sha256\": \"" + text_member(meta, "content_sha256") + "\""), std::string::npos);
  // A missing interval end is written out as null, not left off, so a reader of the record finds
  // the key either way.
  EXPECT_NE(rec->find("\"interval_end\": null"), std::string::npos);
  // The array index belongs to the metadata in the pack and must not be repeated in the printed
  // record.
  EXPECT_EQ(rec->find("\"arrays\""), std::string::npos);
  for (auto entry : std::filesystem::directory_iterator(dir.path() / "a/b")) {
    EXPECT_EQ(entry.path().filename(), "frame.pack");  // no temporary left
  }

  auto v = sk_obs::opera::verify_opera_pack({.pack = o.out});
  ASSERT_TRUE(v.has_value()) << v.error().text;
  EXPECT_NE(v->find("\"schema\": \"nimbra-obs.opera-verify.v1\""), std::string::npos);
  EXPECT_NE(v->find("\"status\": \"READY\""), std::string::npos);
  EXPECT_NE(v->find("\"arrays\": 2"), std::string::npos);

  const auto digest = text_member(meta, "content_sha256");
  // The digest is taken over the decoded payload, not the HDF5 file, so frames that store the same
  // cells with another compression, chunking or layout must all give the digest of the first pack.
  for (const char* name :
       {"repack_gzip9.h5", "repack_contig.h5", "repack_chunk4.h5", "layout_contiguous.h5", "layout_compact.h5"}) {
    FrameOptions r{.file = fixture(name), .out = dir.path() / (std::string(name) + ".pack")};
    ASSERT_TRUE(sk_obs::opera::run_opera_decode(r).has_value()) << name;
    EXPECT_EQ(text_member(pack_metadata(*r.out), "content_sha256"), digest) << name;
  }
}

// The grid pack writer completes the metadata from the finished payload,
// writes it compact and publishes header, metadata and payload as one file.
TEST(OperaCommands, GridPackWriterCompletesTheMetadataFromThePayload) {
  test_support::TempDir dir("opera-grid-writer");
  pack::PayloadBuilder payload;
  const double values[] = {12.5, -35.0};
  const std::uint8_t valid[] = {1, 0};
  // The values go in first and fill bytes 0 to 15; the two validity flags follow as bytes 16 and
  // 17, which gives the 18 bytes expected below. Push order sets the offsets.
  pack::push_f64_array(payload, "values", values, {1, 2});
  pack::push_u8_array(payload, "valid", valid, {1, 2});
  // The array index, payload length and digest are left unset on purpose: the writer has to fill
  // them in from the payload.
  sk_obs::opera::GridPackMeta meta;
  meta.schema = "nimbra-obs.obs-grid.v1";
  meta.status = "READY";
  meta.quantity = "composite_reflectivity";
  meta.units = "dBZ";
  const auto out = dir.path() / "a/b/frame.pack";
  auto written = sk_obs::opera::write_obs_grid_pack(out, meta, payload);
  ASSERT_TRUE(written.has_value()) << written.error().text;

  sk_obs::opera::GridPackMeta expected = meta;
  // The three completed members are worked out here from the builder and a separate digest call,
  // and not copied from what the writer returned.
  expected.arrays = payload.arrays;
  expected.payload_bytes = 18;
  expected.content_sha256 = base::sha256::hex(payload.payload);
  const std::string metadata = sk_obs::opera::grid_pack_meta_to_json(expected);
  // The text is compared byte for byte, which also fixes the member order and the compact spacing.
  EXPECT_EQ(pack_metadata_text(out), metadata);
  EXPECT_EQ(written->metadata_bytes, metadata.size());
  EXPECT_EQ(written->payload_bytes, 18u);
  EXPECT_EQ(written->content_sha256, expected.content_sha256);
  // A 64-byte header, then the metadata, then the payload, with nothing between them.
  EXPECT_EQ(std::filesystem::file_size(out), 64 + metadata.size() + 18);
  auto read = sk_obs::opera::read_grid_pack_meta(pack_metadata(out));
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_EQ(*read, expected);
  // Most descriptive members still have their default values, and the pack verifies all the same.
  EXPECT_TRUE(sk_obs::opera::verify_opera_pack({.pack = out}).has_value());

  // A parent that is a file: nothing is written, the folder is named.
  auto refused = sk_obs::opera::write_obs_grid_pack(out / "inner.pack", meta, payload);
  ASSERT_FALSE(refused.has_value());
  // The message names the folder that could not be made, not the pack path below it. The rest is
  // left open, since it follows the system's own wording.
  EXPECT_TRUE(refused.error().text.starts_with("cannot create " + out.string() + ": ")) << refused.error().text;
}

// A corner position is a list of exactly two numbers, in the grid pack and
// the geolocation pack alike.
TEST(OperaCommands, ACornerPositionIsAListOfTwoNumbers) {
  sk_obs::opera::CornerCheck corners;
  corners.declared = {{1.5, 2.5}, {3.5, 4.5}, {5.5, 6.5}, {7.5, 8.5}};
  // Derived repeats declared, so the same run of pairs appears twice in the text, and the edits
  // below alter only the first one.
  corners.derived = corners.declared;
  corners.corners = {"LL", "UL", "UR", "LR"};
  sk_obs::opera::GridPackMeta grid;
  grid.corner_check = corners;
  sk_obs::opera::GeoPackMeta geo;
  geo.corner_check = corners;
  const std::string grid_text = sk_obs::opera::grid_pack_meta_to_json(grid);
  const std::string geo_text = sk_obs::opera::geo_pack_meta_to_json(geo);
  // The edits below depend on this exact compact spelling. If a pair were written differently,
  // find would return npos and replace would throw instead of giving a readable failure.
  ASSERT_NE(grid_text.find(R"("declared":[[1.5,2.5],[3.5,4.5],)"), std::string::npos) << grid_text;
  struct Case {
    std::string from, to, text;
  };
  // The first four cases break the pair itself: a string, one element, none, a bare number. The
  // last keeps two elements but makes one a string, so the complaint moves from the pair to the
  // number inside it.
  const Case cases[] = {
      {"[1.5,2.5],[3.5,4.5]", R"("x",[3.5,4.5])", R"(invalid type: string "x", expected an array of length 2)"},
      {"[1.5,2.5],[3.5,4.5]", "[1.5],[3.5,4.5]", "invalid length 1, expected an array of length 2"},
      {"[1.5,2.5],[3.5,4.5]", "[],[3.5,4.5]", "invalid length 0, expected an array of length 2"},
      {"[1.5,2.5],[3.5,4.5]", "1.5,[3.5,4.5]", "invalid type: floating point `1.5`, expected an array of length 2"},
      {"[1.5,2.5],[3.5,4.5]", R"([1.5,"y"],[3.5,4.5])", R"(invalid type: string "y", expected f64)"},
  };
  for (const auto& c : cases) {
    for (const bool is_grid : {true, false}) {
      SCOPED_TRACE(c.to + (is_grid ? " (grid)" : " (geo)"));
      std::string text = is_grid ? grid_text : geo_text;
      text.replace(text.find(c.from), c.from.size(), c.to);
      auto value = json::parse_value(text);
      ASSERT_TRUE(value.has_value());
      const auto message = is_grid ? sk_obs::opera::read_grid_pack_meta(*value).error().text
                                   : sk_obs::opera::read_geo_pack_meta(*value).error().text;
      EXPECT_EQ(message, c.text);
    }
  }
  // The unedited text reads back whole, so the refusals above come from the edits and not from
  // members left at their defaults.
  auto whole = json::parse_value(grid_text);
  ASSERT_TRUE(whole.has_value());
  auto read = sk_obs::opera::read_grid_pack_meta(*whole);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_EQ(read->corner_check, corners);
}

// The array index of a pack against its payload length, first failure in
// name order.
TEST(OperaCommands, PackArraysAreProvedAgainstThePayload) {
  using E = pack::ArrayEntry;
  // The index maps an array name to its element type, shape, byte offset and byte length.
  struct Case {
    pack::ArrayIndex index;
    std::uint64_t payload;
    std::string text;  // empty: passes
  };
  // Worked cases: offset 16 plus 2 bytes ends at 18, past a 17-byte payload. Shape [3] of 8-byte
  // elements needs 24 bytes, not 16. 2^62 elements of 8 bytes come to 2^65, beyond 64 bits, and
  // the largest offset plus 1 wraps to 0; both must be caught before the sum is compared. In the
  // pair listed as b, a, both entries are faulty, and a is the one reported.
  const Case cases[] = {
      {{}, 0, ""},
      {{{"values", E{"<f8", {1, 2}, 0, 16}}, {"valid", E{"<u1", {1, 2}, 16, 2}}}, 18, ""},
      {{{"valid", E{"<u1", {1, 2}, 16, 2}}}, 17, "pack array valid spans bytes 16..18 of a 17-byte payload"},
      {{{"b", E{"<f4", {1}, 0, 4}}, {"a", E{"<u1", {}, 0, 0}}}, 8, "pack array a declares no shape"},
      {{{"b", E{"<f4", {1}, 0, 4}}}, 8, "pack array b declares dtype <f4, which this build does not write"},
      {{{"v", E{"<f8", {3}, 0, 16}}},
       24,
       "pack array v declares shape [3] of <f8 (3 elements, 24 bytes) but states 16 bytes"},
      {{{"v", E{"<f8", {1ull << 62}, 0, 0}}}, 8, "pack array v byte count overflows"},
      {{{"v", E{"<u1", {1}, ~0ull, 1}}}, 8, "pack array v extent overflows"},
  };
  for (const auto& c : cases) {
    auto r = sk_obs::check_pack_arrays(c.index, c.payload);
    if (c.text.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().text, c.text);
    }
  }
}

TEST(OperaCommands, GridPackLocatesTheKeptCells) {
  test_support::TempDir dir("opera-grid");
  FrameOptions o{
      .file = fixture("frame_u1.h5"), .out = dir.path() / "geo", .bbox = sk_obs::opera::LonLatBox{0, 45, 15, 55}};
  auto rec = sk_obs::opera::opera_grid_command(o);
  ASSERT_TRUE(rec.has_value()) << rec.error().text;
  const auto meta = pack_metadata(*o.out);
  auto geo = sk_obs::opera::read_geo_pack_meta(meta);
  ASSERT_TRUE(geo.has_value()) << geo.error().text;
  // Two 8-byte coordinates for each kept cell.
  EXPECT_EQ(geo->payload_bytes, 16 * geo->grid.nx * geo->grid.ny);
  // The latitudes come first and take 8 bytes a cell, so the longitudes start right after them.
  EXPECT_EQ(geo->arrays.at("longitude").offset, 8 * geo->grid.nx * geo->grid.ny);
  EXPECT_EQ(geo->corner_check.corners, (std::vector<std::string>{"LL", "UL", "UR", "LR"}));
  // The path is passed as out here and as pack elsewhere; the verifier accepts either.
  auto v = sk_obs::opera::verify_opera_pack({.out = o.out});
  ASSERT_TRUE(v.has_value()) << v.error().text;
  EXPECT_NE(v->find("\"pack_schema\": \"nimbra-obs.obs-geo.v1\""), std::string::npos);
}

TEST(OperaCommands, RefusalsOfTheFrameCommands) {
  test_support::TempDir dir("opera-refuse");
  // The file name's time must agree with /what (19:05 inside).
  const auto named = dir.path() / "OPERA@20260812T1900@0@DBZH.h5";
  // The same fixture decodes under its own name in other tests, so a file name that carries no
  // time is not refused; only a stated time that disagrees is.
  std::filesystem::copy_file(fixture("frame_u1.h5"), named);
  auto r = sk_obs::opera::run_opera_decode({.file = named, .out = dir.path() / "x.pack"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with(
      "the file is named for 2026-08-12T19:00:00 but its /what block declares 2026-08-12T19:05:00; refusing"))
      << r.error().text;
  const auto agreeing = dir.path() / "OPERA@20260812T1905@0@DBZH.h5";
  std::filesystem::copy_file(fixture("frame_u1.h5"), agreeing);
  // The same bytes decode once the name says 19:05, so the refusal above came from the name alone.
  EXPECT_TRUE(sk_obs::opera::run_opera_decode({.file = agreeing, .out = dir.path() / "y.pack"}).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.pack"));

  struct Case {
    FrameOptions o;
    std::string text;
  };
  // The three checks come in the order file, destination, destination kind, and the loop holds
  // decode and grid to the same texts for each.
  const Case cases[] = {
      {{.out = dir.path() / "z"}, "--file is required (one ODIM frame on disk)"},
      {{.file = fixture("frame_u1.h5")}, "--out is required (the pack destination)"},
      {{.file = fixture("frame_u1.h5"), .out = dir.path()},
       "--out " + dir.path().string() + " is a directory; give the pack file path"},
  };
  for (const auto& c : cases) {
    auto d = sk_obs::opera::run_opera_decode(c.o);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().text, c.text);
    auto g = sk_obs::opera::opera_grid_command(c.o);
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().text, c.text);
  }
  EXPECT_EQ(sk_obs::opera::verify_opera_pack({}).error().text,
            "verify needs the pack path in --pack (or --file/--out)");

  // A pack of another schema with a matching digest is refused by name.
  const auto other = dir.path() / "other.pack";
  const std::string meta =
      R"({"schema":"nimbra-obs.obs-grid.v2","content_sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})";
  // The metadata holds a schema and a digest and nothing else. The schema refusal therefore has to
  // come before the remaining members are read, or a missing member would be reported instead.
  ASSERT_TRUE(pack::write_pack_file(other, pack::kObsMagic, std::as_bytes(std::span(meta)), {}).has_value());
  EXPECT_EQ(sk_obs::opera::verify_opera_pack({.pack = other}).error().text,
            "pack declares schema \"nimbra-obs.obs-grid.v2\"; this bin writes \"nimbra-obs.obs-grid.v1\" and "
            "\"nimbra-obs.obs-geo.v1\"");
  // Another magic is shown in the quoted form, a control character escaped.
  const auto radar = dir.path() / "radar.pack";
  // The hex escape ends at the bracket, so this magic is eight characters long with one escape
  // byte in third place.
  ASSERT_TRUE(pack::write_pack_file(radar, "NM\x1b[2JS1", std::as_bytes(std::span(meta)), {}).has_value());
  EXPECT_EQ(sk_obs::opera::verify_opera_pack({.pack = radar}).error().text,
            "not an observation pack: magic \"NM\\u{1b}[2JS1\"");
}

// A frame whose declared corner is not a number passes the corner check, but
// a pack holding it would be refused on reading: decode and grid refuse it
// before writing, naming the member, and leave no file.
TEST(OperaCommands, ADeclaredCornerThatIsNotANumberIsRefusedBeforeWriting) {
  test_support::TempDir dir("opera-nan-corner");
  // One text serves both commands, since the refusal names the metadata member and not the
  // command.
  const std::string text =
      "corner_check.declared UL_lat is NaN; the pack reader refuses a value that is not finite there, so the pack "
      "is not written";
  auto d = sk_obs::opera::run_opera_decode({.file = fixture("bad/nan_corner.h5"), .out = dir.path() / "d.pack"});
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().text, text);
  auto g = sk_obs::opera::opera_grid_command({.file = fixture("bad/nan_corner.h5"), .out = dir.path() / "g.pack"});
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().text, text);
  // The whole folder is searched, so a leftover temporary file would fail this as well as a
  // finished pack.
  EXPECT_EQ(test_support::files_below(dir.path()), std::vector<std::string>{});
}

// The pack reader's texts name null "null" and a count's expectation "u64".
TEST(OperaCommands, PackReaderTexts) {
  test_support::TempDir dir("opera-reader-texts");
  FrameOptions o{.file = fixture("frame_u1.h5"), .out = dir.path() / "frame.pack"};
  ASSERT_TRUE(sk_obs::opera::run_opera_decode(o).has_value());
  const std::string good = pack_metadata_text(*o.out);
  // Edits one member of metadata that is otherwise known to be good, so each refusal can come only
  // from that member. If the member is not found, a failure is recorded and the text is parsed
  // unchanged.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return *json::parse_value(text);
  };
  // Cuts the member out as it is written, from its key up to the next comma, so the edit works
  // whatever number the fixture gives.
  const std::string nx = good.substr(good.find("\"nx\":"), good.find(',', good.find("\"nx\":")) - good.find("\"nx\":"));
  const std::string vmin =
      good.substr(good.find("\"value_min_dbz\":"),
                  good.find(',', good.find("\"value_min_dbz\":")) - good.find("\"value_min_dbz\":"));
  // 38.0 is a whole number but is written as a floating one, so its type is refused; the JSON
  // value has to keep that difference. -1 has an integer type and is refused for its value, hence
  // the other opening words.
  const std::pair<json::Value, std::string> cases[] = {
      {replaced(vmin, "\"value_min_dbz\":null"), "invalid type: null, expected f64"},
      {replaced(nx, "\"nx\":38.0"), "invalid type: floating point `38.0`, expected u64"},
      {replaced(nx, "\"nx\":-1"), "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [meta, text] : cases) {
    auto r = sk_obs::opera::read_grid_pack_meta(meta);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().text, text);
  }
  // The same grid pack metadata goes to the geolocation reader, which must reach nx and give the
  // same text as the grid reader.
  auto geo = sk_obs::opera::read_geo_pack_meta(replaced(nx, "\"nx\":-1"));
  ASSERT_FALSE(geo.has_value());
  EXPECT_EQ(geo.error().text, "invalid value: integer `-1`, expected u64");
}

TEST(OperaCommands, FrameNameTimes) {
  using sk_obs::opera::frame_name_time;
  // The name gives hours and minutes only, so the seconds come out as 00.
  EXPECT_EQ(base::time::format_naive(*frame_name_time("OPERA@20260812T1900@x.h5")), "2026-08-12T19:00:00");
  // The stamp may be followed directly by the extension; the part after a second @ is optional.
  EXPECT_TRUE(frame_name_time("OPERA@20260812T1900.h5").has_value());
  // The prefix and the extension are matched with case, and a stamp that is cut short or also
  // carries seconds is not taken as a time.
  for (const char* bad : {"OPERA@20260812T1900@x.H5", "opera@20260812T1900@x.h5", "OPERA.h5", ".h5", "OPERA@2026.h5",
                          "OPERA@20260812T190000.h5"}) {
    EXPECT_FALSE(frame_name_time(bad).has_value()) << bad;
  }
}

}  // namespace
