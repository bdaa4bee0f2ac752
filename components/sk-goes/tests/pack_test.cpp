// The GOES pack file: the compact metadata the writers produce, the header
// and family refusals, the record reading rules of both families (object
// and array forms), the digest and array checks, and publication.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "goes_fixture.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "sk_goes/pack/file.hpp"
#include "test_support/expected.hpp"

using namespace sk_goes;
using goes_test::replaced;
using goes_test::with_metadata;
using test_support::FailedWithText;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

// Both packs come from running the real writers on the fixture inputs, then reading the published
// files back, so the tests start from bytes that the writers produced. The temporary folder is the
// first member, which means it exists before the constructor body writes into it.
struct Packs {
  test_support::TempDir dir{"sk-goes-pack"};
  std::vector<std::byte> cwp;
  std::vector<std::byte> top;
  std::string cwp_meta;
  std::string top_meta;
  Packs() {
    auto a = run_goes_cwp(goes_test::trio(dir / "cwp.goespack"));
    auto b = run_goes_cloud_top(goes_test::tops(dir / "top.goespack"));
    // EXPECT is used because the ASSERT macros contain a return statement that a constructor
    // cannot hold. After a failure here the constructor still goes on to read the files.
    EXPECT_TRUE(a && b);
    cwp = test_support::read_bytes(dir / "cwp.goespack");
    top = test_support::read_bytes(dir / "top.goespack");
    cwp_meta = goes_test::metadata_of(cwp);
    top_meta = goes_test::metadata_of(top);
  }
};

// The packs are built on the first call and shared by every later one. They are const, so a test
// that needs a damaged pack copies the bytes or the text first.
const Packs& packs() {
  static const Packs p;
  return p;
}

// Parses the metadata text alone, with no header, digest or array check around it. The error is
// turned into its message so that FailedWithText can match it just like the errors of the pack
// readers.
std::expected<CloudTopMeta, std::string> cloudtop_from(const std::string& text) {
  auto r = json::read_document(text, [](json::Reader& rd) { return parse_cloudtop_meta(rd); });
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

// The record as an array of its values in field order.
std::string array_form(const std::string& object_text, const std::vector<std::string>& keys) {
  // The result is dereferenced unchecked, so the caller must pass valid JSON.
  auto v = json::parse_value(object_text);
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const json::Value* x = v->find(keys[i]);
    // A key that the object omits still takes its place as null. Without that, a missing window
    // would shift every later value by one position.
    out += (i ? "," : "") + (x ? json::to_text(*x) : std::string("null"));
  }
  return out + "]";
}

// The order matters: array_form puts the values in this sequence and the reader assigns them by
// position. The optional window sits in the middle and the optional sibling comes last, which the
// 20-element case below relies on.
const std::vector<std::string> kCloudTopKeys{"schema",
                                             "status",
                                             "satellite",
                                             "sector",
                                             "scan_start",
                                             "scan_end",
                                             "sources",
                                             "window",
                                             "projection",
                                             "nx",
                                             "ny",
                                             "x_scan_rad",
                                             "y_scan_rad",
                                             "planes",
                                             "plane_order",
                                             "arrays",
                                             "payload_bytes",
                                             "content_sha256",
                                             "pairs_with_schema",
                                             "regrid",
                                             "sibling"};

}  // namespace

TEST(GoesPack, CompactMetadataAsWritten) {
  const auto& m = packs().cwp_meta;
  EXPECT_TRUE(
      m.starts_with("{\"schema\":\"nimbra-obs.goes-cwp.v2\",\"status\":\"READY\",\"satellite\":\"G19\","
                    "\"sector\":\"C\",\"scan_start\":\"2026-08-04T18:01:17.100Z\","));
  // A full-disk pack has no window, and the writer leaves the key out instead of writing null. The
  // reader accepts both forms.
  EXPECT_EQ(m.find("\"window\""), std::string::npos);
  EXPECT_THAT(m, HasSubstr("\"dqf_rule\":\"bitfield\",\"condemn_mask\":88,\"dqf\":{"));
  // A row with the enumerated rule has no condemn_mask key at all, so dqf follows the rule
  // directly.
  EXPECT_THAT(m, HasSubstr("\"dqf_rule\":\"enumerated\",\"dqf\":{"));
  // The map is sorted by plane name while the array keys are numbered in storage order. That is
  // why cwp holds a00000 although it comes sixth here.
  EXPECT_THAT(m, HasSubstr("\"planes\":{\"actp_dqf\":\"a00008\",\"cod\":\"a00002\",\"cod_dqf\":\"a00006\","
                           "\"cps\":\"a00003\",\"cps_dqf\":\"a00007\",\"cwp\":\"a00000\",\"lat\":\"a00004\","
                           "\"lon\":\"a00005\",\"phase\":\"a00001\"}"));
  // The shape is rows first, [ny, nx]. The byte count is 24 * 40 * 4 = 3840, and the next array
  // starts exactly there, at offset 3840.
  EXPECT_THAT(m, HasSubstr("\"a00000\":{\"dtype\":\"<f4\",\"shape\":[24,40],\"offset\":0,\"bytes\":3840}"));
  EXPECT_THAT(m, HasSubstr("\"a00001\":{\"dtype\":\"<f4\",\"shape\":[24,40],\"offset\":3840,\"bytes\":3840}"));
  EXPECT_THAT(m, HasSubstr("\"projection\":{\"perspective_point_height_m\":35786023.0,\"semi_major_axis_m\":6378137.0,"
                           "\"semi_minor_axis_m\":6356752.31414,\"longitude_of_projection_origin_deg\":-75.0,"
                           "\"sweep_angle_axis\":\"x\"}"));
  EXPECT_THAT(m, HasSubstr("\"liquid_density_g_cm3\":1.0,\"ice_density_g_cm3\":0.917,"));
  // The lengths pin these fixed texts, so an edit that adds or drops a character fails here.
  EXPECT_EQ(kCwpFormula.size(), 50U);
  EXPECT_EQ(kRegridText.size(), 147U);
  EXPECT_EQ(kMixedGridHint.size(), 226U);
  const auto& t = packs().top_meta;
  EXPECT_EQ(t.find("\"sibling\""), std::string::npos);
  EXPECT_THAT(t, HasSubstr("\"pairs_with_schema\":\"nimbra-obs.goes-cwp.v2\",\"regrid\":\"none: planes"));
  // Unlike the sorted planes map, plane_order is a list and keeps the writer's own sequence, with
  // the two flag planes at the end.
  EXPECT_THAT(t, HasSubstr("\"plane_order\":[\"cloud_top_height_m\",\"cloud_top_pressure_hpa\",\"lat\",\"lon\","
                           "\"acha_dqf\",\"ctp_dqf\"]"));
}

TEST(GoesPack, HeaderAndFamilyRefusals) {
  const auto& good = packs().cwp;
  auto cut = good;
  // One byte short of the 64-byte header, the largest size that must be refused before any header
  // field is used.
  cut.resize(63);
  auto magic = good;
  std::memcpy(magic.data(), "NMBROBS1", 8);
  auto version = good;
  // Byte 8 is the low byte of the version, so setting it to 2 declares version 2.
  version[8] = std::byte{2};
  auto longer = good;
  // The declared size must equal the file size, so a single surplus byte is refused with the same
  // message as a short file.
  longer.push_back(std::byte{0});
  auto huge = good;
  // These twelve bytes hold a 32-bit and a 64-bit length. With all bits set the total is 64 +
  // 4294967295 + 18446744073709551615 = 18446744078004518974, which does not fit in 64 bits. A sum
  // that wrapped would report a small size instead.
  for (int i = 12; i < 24; ++i) huge[static_cast<std::size_t>(i)] = std::byte{0xff};
  // Both lengths are zero, so the declared total is the 64 bytes present and the size check
  // passes. The refusal then comes from parsing an empty metadata text.
  std::vector<std::byte> empty_meta(64, std::byte{0});
  std::memcpy(empty_meta.data(), "NMBRGOES", 8);
  empty_meta[8] = std::byte{1};
  const std::string n = std::to_string(good.size());
  struct Case {
    std::string what;
    std::vector<std::byte> file;
    std::string text;
  };
  // The schema name is compared exactly: another version, another letter case or one added blank
  // is refused, and the message quotes the name as found. A key spelled "Schema" counts as no
  // schema at all.
  const std::vector<Case> cases{
      {"63 bytes", cut, "not a GOES pack: 63 bytes, the header alone is 64"},
      {"magic", magic, "not a GOES pack: magic \"NMBROBS1\""},
      {"version", version, "GOES pack version 2, this build reads 1"},
      {"one byte more", longer,
       "truncated GOES pack: header declares " + n + " bytes, file has " + std::to_string(good.size() + 1)},
      {"beyond 64 bits", huge, "truncated GOES pack: header declares 18446744078004518974 bytes, file has " + n},
      {"empty metadata", empty_meta,
       "GOES pack metadata declares no schema: EOF while parsing a value at line 1 column 0"},
      {"cloud-top as CWP", packs().top,
       "GOES pack declares schema \"nimbra-obs.goes-cloudtop.v2\"; this build reads nimbra-obs.goes-cwp.v2 and "
       "nimbra-obs.goes-cwp.v1"},
      {"v3", with_metadata(good, replaced(packs().cwp_meta, "goes-cwp.v2", "goes-cwp.v3")),
       "GOES pack declares schema \"nimbra-obs.goes-cwp.v3\"; this build reads"},
      {"letter case", with_metadata(good, replaced(packs().cwp_meta, "goes-cwp.v2", "GOES-cwp.v2")),
       "GOES pack declares schema \"nimbra-obs.GOES-cwp.v2\""},
      {"trailing blank", with_metadata(good, replaced(packs().cwp_meta, "goes-cwp.v2\"", "goes-cwp.v2 \"")),
       "GOES pack declares schema \"nimbra-obs.goes-cwp.v2 \""},
      {"no schema", with_metadata(good, replaced(packs().cwp_meta, "\"schema\"", "\"Schema\"")),
       "GOES pack metadata declares no schema: missing field `schema`"},
      {"not JSON", with_metadata(good, "{\"schema\":"), "GOES pack metadata declares no schema: EOF while parsing"},
  };
  // Only the start is compared, since several cases give just the leading part of a longer
  // message.
  for (const auto& c : cases) EXPECT_THAT(read_goes_pack(c.file), FailedWithText(StartsWith(c.text))) << c.what;
  // The cloud-top reader refuses a CWP pack in the same way, naming its own two schemas.
  EXPECT_THAT(read_cloudtop_pack(good),
              FailedWithText("GOES pack declares schema \"nimbra-obs.goes-cwp.v2\"; this build reads "
                             "nimbra-obs.goes-cloudtop.v2 and nimbra-obs.goes-cloudtop.v1"));
  // Reserved bytes are never inspected.
  auto reserved = good;
  reserved[40] = std::byte{7};
  EXPECT_TRUE(read_goes_pack(reserved));
}

// The readers of the nested values, each at its key's value, on texts of
// their own: what they return and the first fault they name.
TEST(GoesPack, NestedValueReaders) {
  // Each reader's result is written out again as compact JSON. The expected texts can therefore
  // show defaults filled in, unknown keys dropped and members put back in field order.
  const auto run = [](auto read, const char* text) -> std::expected<std::string, std::string> {
    json::Reader r(text);
    auto v = read(r);
    if (!v) return std::unexpected(v.error().message());
    json::Writer w(json::Layout::Compact, json::FloatForm::JsonPlus);
    json::write(w, *v);
    return w.take();
  };
  const std::string row = R"({"product":"COD","filename":"f.nc","bytes":3,"sha256":"ab","dqf_rule":"r","dqf":)"
                          R"({"total":1,"primary_missing":0,"dqf_missing":0,"dqf_bad":0,"masked":0,"finite":1}})";
  // The row is reopened by cutting its last brace. A source without dqf_plane reads as an empty
  // name and is written out with it, while the absent condemn_mask stays absent.
  EXPECT_EQ(run(read_source_entry, ("[" + row + "]").c_str()),
            "[" + row.substr(0, row.size() - 1) + R"(,"dqf_plane":""}])");
  EXPECT_EQ(run(read_source_entry, "[]"), "[]");
  EXPECT_THAT(run(read_source_entry, R"([{"product":"COD"}])"), FailedWithText(StartsWith("missing field `filename`")));
  // The leading blank is skipped, and null is a valid value here that means there is no sibling.
  EXPECT_EQ(run(read_sibling_entry, " null"), "null");
  // Keys may come in any order and the unknown x is skipped with its nested value. The output
  // returns to field order.
  EXPECT_EQ(run(read_sibling_entry, R"({"nx":2,"ny":1,"schema":"s","filename":"f","content_sha256":"d","x":[{}]})"),
            R"({"schema":"s","filename":"f","content_sha256":"d","nx":2,"ny":1})");
  // The repeated key is reported as soon as it is met, before the fields that are also missing
  // here.
  EXPECT_THAT(run(read_sibling_entry, R"({"schema":"s","schema":"s"})"),
              FailedWithText(StartsWith("duplicate field `schema`")));
  // An integer is accepted for a floating-point field: the density 1 comes back as 1.0.
  EXPECT_EQ(run(read_coefficient_table,
                R"({"formula":"f","liquid_density_g_cm3":1,"ice_density_g_cm3":0.917,"ice_coefficient_provisional":)"
                R"(true,"mixed_phase_takes_ice_branch_provisional":false,"clear_sky_emits_zero":true})"),
            R"({"formula":"f","liquid_density_g_cm3":1.0,"ice_density_g_cm3":0.917,"ice_coefficient_provisional":)"
            R"(true,"mixed_phase_takes_ice_branch_provisional":false,"clear_sky_emits_zero":true})");
  // Several fields are missing, and the first one in field order is named.
  EXPECT_THAT(run(read_coefficient_table, R"({"formula":"f","clear_sky_emits_zero":true})"),
              FailedWithText(StartsWith("missing field `liquid_density_g_cm3`")));
  // A bad value stops the reading at once, so the counts still missing from this row are not
  // mentioned.
  EXPECT_THAT(run(read_cwp_row, R"({"clear_zero":1,"liquid":-1})"),
              FailedWithText(StartsWith("invalid value: integer `-1`")));
  EXPECT_THAT(run(read_dqf_row, R"({"total":1})"), FailedWithText(StartsWith("missing field `primary_missing`")));
  EXPECT_THAT(run(read_projection_entry, R"({"perspective_point_height_m":null})"),
              FailedWithText(StartsWith("invalid type: null")));
  // Entry b comes first in array form (dtype, shape, offset, bytes) and again as an object. Keys
  // of this map may repeat and the last one wins, giving offset 8, whereas a repeated record field
  // is an error. The result is sorted by key.
  EXPECT_EQ(run(read_array_entry, R"({"b":["<f4",[1],0,4],"a":{"dtype":"<f4","shape":[],"offset":4,"bytes":4},)"
                                  R"("b":{"dtype":"<f4","shape":[2],"offset":8,"bytes":8}})"),
            R"({"a":{"dtype":"<f4","shape":[],"offset":4,"bytes":4},"b":{"dtype":"<f4","shape":[2],"offset":8,)"
            R"("bytes":8}})");
  // The entries have an array form, but the map that holds them does not.
  EXPECT_THAT(run(read_array_entry, "[]"), FailedWithText(StartsWith("invalid type: sequence, expected a map")));
}

// The reading rules of the records, on the CWP pack's own metadata.
TEST(GoesPack, RecordReadingRules) {
  const auto& file = packs().cwp;
  const auto& m = packs().cwp_meta;
  // Only the metadata is exchanged. The payload and its digest stay as written, so a refusal comes
  // from the edited text.
  auto read = [&](const std::string& meta) { return read_goes_pack(with_metadata(file, meta)); };
  struct Case {
    std::string what;
    std::string meta;
    std::string text;  // empty: reads
  };
  const std::string row = "\"dqf_rule\":\"bitfield\",\"condemn_mask\":88,";
  // A nullable field may be absent or null, while dqf_plane may be absent but not null. A
  // fixed-length array fails with its length when short and as trailing characters when long. The
  // mask must fit 16 bits, so 65536 is one too many. Integer fields refuse any number with a
  // fraction or an exponent, even 1e3. The payload_bytes field is not compared with the real 34560
  // bytes on reading.
  const std::vector<Case> cases{
      {"duplicate", replaced(m, "\"nx\":40,", "\"nx\":40,\"nx\":40,"), "duplicate field `nx` at line 1 column"},
      {"duplicate null", replaced(m, "\"nx\":40,", "\"nx\":40,\"nx\":null,"), "duplicate field `nx`"},
      {"two missing", replaced(replaced(m, "\"nx\":40,", ""), "\"plane_order\":", "\"order\":"), "missing field `nx`"},
      {"window null", replaced(m, "\"projection\":", "\"window\":null,\"projection\":"), ""},
      {"window of 3", replaced(m, "\"projection\":", "\"window\":[1,2,3],\"projection\":"),
       "invalid length 3, expected an array of length 4 at line 1"},
      {"window of 5", replaced(m, "\"projection\":", "\"window\":[1,2,3,4,5],\"projection\":"),
       "trailing characters at line 1"},
      {"window twice", replaced(m, "\"projection\":", "\"window\":null,\"window\":[1,2,3,4],\"projection\":"),
       "duplicate field `window`"},
      {"no condemn mask", replaced(m, row, "\"dqf_rule\":\"bitfield\","), ""},
      {"null condemn mask", replaced(m, row, "\"dqf_rule\":\"bitfield\",\"condemn_mask\":null,"), ""},
      {"condemn mask 65536", replaced(m, row, "\"dqf_rule\":\"bitfield\",\"condemn_mask\":65536,"),
       "invalid value: integer `65536`, expected u16"},
      {"condemn mask -1", replaced(m, row, "\"dqf_rule\":\"bitfield\",\"condemn_mask\":-1,"),
       "invalid value: integer `-1`, expected u16"},
      {"null dqf plane", replaced(m, "\"dqf_plane\":\"cod_dqf\"", "\"dqf_plane\":null"),
       "invalid type: null, expected a string"},
      {"no dqf plane", replaced(m, ",\"dqf_plane\":\"cod_dqf\"", ""), ""},
      {"unknown keys",
       replaced(replaced(replaced(m, "{\"schema\"", "{\"x\":{\"a\":[[{}],null]},\"schema\""), "\"product\":\"COD\"",
                         "\"product\":\"COD\",\"note\":[1,{\"b\":2}]"),
                "\"sweep_angle_axis\":\"x\"", "\"sweep_angle_axis\":\"x\",\"extra\":{\"c\":[]}"),
       ""},
      {"nx 1.0", replaced(m, "\"nx\":40,", "\"nx\":1.0,"), "invalid type: floating point `1.0`, expected u64"},
      {"nx 1e3", replaced(m, "\"nx\":40,", "\"nx\":1e3,"), "invalid type: floating point `1000.0`, expected u64"},
      {"nx -1", replaced(m, "\"nx\":40,", "\"nx\":-1,"), "invalid value: integer `-1`, expected u64"},
      {"null angle", replaced(m, "\"x_scan_rad\":[", "\"x_scan_rad\":[null,"), "invalid type: null, expected f64"},
      {"padding", m + " \t\r\n", ""},
      // The schema sniff reads the whole text first.
      {"trailing byte", m + " x", "GOES pack metadata declares no schema: trailing characters at line 1"},
      {"payload_bytes off", replaced(m, "\"payload_bytes\":34560", "\"payload_bytes\":1"), ""},
  };
  for (const auto& c : cases) {
    auto r = read(c.meta);
    if (c.text.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error());
    } else {
      EXPECT_THAT(r, FailedWithText(StartsWith(c.text))) << c.what;
    }
  }
  // Accepting the text is not enough: null must also leave the window empty instead of filling it
  // with zeros.
  auto window = read(replaced(m, "\"projection\":", "\"window\":null,\"projection\":"));
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->meta.window);
  // A missing plane name becomes an empty string, the form that version 1 sources take.
  auto v1 = read(replaced(m, ",\"dqf_plane\":\"cod_dqf\"", ""));
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->meta.sources[0].dqf_plane, "");
  EXPECT_FALSE(
      read(replaced(m, row, "\"dqf_rule\":\"bitfield\",\"condemn_mask\":null,"))->meta.sources[0].condemn_mask);
  // Integers are read into the angle list as doubles. The list now holds 42 values for an nx of 40
  // and the pack still reads, because comparing the counts is left to the verify command.
  auto angles = read(replaced(m, "\"x_scan_rad\":[", "\"x_scan_rad\":[0,1,"));
  ASSERT_TRUE(angles);
  EXPECT_EQ(angles->meta.x_scan_rad[0], 0.0);
  EXPECT_EQ(angles->meta.x_scan_rad[1], 1.0);
}

TEST(GoesPack, DigestAndArrays) {
  const auto& file = packs().cwp;
  const auto& m = packs().cwp_meta;
  auto read = [&](const std::string& meta) { return read_goes_pack(with_metadata(file, meta)); };
  auto v = json::parse_value(m);
  const std::string digest = *v->find("content_sha256")->as_string();
  // The digest is compared as text, so the same value in upper-case hex is a mismatch. The message
  // shows both spellings.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_THAT(read(replaced(m, digest, upper)), FailedWithText("GOES pack payload digest mismatch: metadata says " +
                                                               upper + ", bytes hash to " + digest));

  // The last array ends exactly at the payload's end (34560 bytes).
  const std::string last = "\"a00008\":{\"dtype\":\"<f4\",\"shape\":[24,40],\"offset\":30720,\"bytes\":3840}";
  // The cases below edit this exact text, so the test stops here if the writer's layout has
  // changed.
  ASSERT_THAT(m, HasSubstr(last));
  struct Case {
    std::string entry;
    std::string text;
  };
  // Sums and products stop at 18446744073709551615 instead of wrapping. An offset at that limit
  // plus 3840 stays there, and 4294967296 * 4294967296 shows the limit where wrapping would show
  // 0. An empty shape is one element of 4 bytes, and a zero dimension gives no elements and needs
  // 0 bytes. [24, 41] makes 984 elements, or 3936 bytes, so 3840 is refused.
  const std::vector<Case> cases{
      {"\"a00008\":{\"dtype\":\"<f4\",\"shape\":[24,40],\"offset\":30721,\"bytes\":3840}",
       "pack array a00008 spans bytes 30721..34561 of a 34560-byte payload"},
      {"\"a00008\":{\"dtype\":\"<f4\",\"shape\":[24,40],\"offset\":18446744073709551615,\"bytes\":3840}",
       "pack array a00008 spans bytes 18446744073709551615..18446744073709551615 of a 34560-byte payload"},
      {"\"a00008\":{\"dtype\":\"<f4\",\"shape\":[],\"offset\":0,\"bytes\":4}", ""},
      {"\"a00008\":{\"dtype\":\"<f4\",\"shape\":[],\"offset\":0,\"bytes\":8}",
       "pack array a00008 declares shape [] (1 elements) but 8 bytes"},
      {"\"a00008\":{\"dtype\":\"<f4\",\"shape\":[0,40],\"offset\":0,\"bytes\":0}", ""},
      {"\"a00008\":{\"dtype\":\"<f4\",\"shape\":[24,41],\"offset\":0,\"bytes\":3840}",
       "pack array a00008 declares shape [24, 41] (984 elements) but 3840 bytes"},
      {"\"a00008\":{\"dtype\":\"<f4\",\"shape\":[4294967296,4294967296],\"offset\":0,\"bytes\":16}",
       "pack array a00008 declares shape [4294967296, 4294967296] (18446744073709551615 elements) but 16 bytes"},
      // Both checks fail: the extent is named.
      {"\"a00008\":{\"dtype\":\"<f4\",\"shape\":[1],\"offset\":34560,\"bytes\":8}",
       "pack array a00008 spans bytes 34560..34568 of a 34560-byte payload"},
  };
  for (const auto& c : cases) {
    auto r = read(replaced(m, last, c.entry));
    if (c.text.empty())
      EXPECT_TRUE(r) << c.entry;
    else
      EXPECT_THAT(r, FailedWithText(c.text)) << c.entry;
  }
  // With two faulty arrays the first key is named.
  const std::string first = "\"a00000\":{\"dtype\":\"<f4\",\"shape\":[24,40],\"offset\":0,\"bytes\":3840}";
  // Both entries declare 9 bytes that do not fit their shapes. The arrays are checked in key
  // order, so a00000 is reported although a00008 is faulty too.
  EXPECT_THAT(read(replaced(replaced(m, last, "\"a00008\":{\"dtype\":\"<f4\",\"shape\":[1],\"offset\":0,\"bytes\":9}"),
                            first, "\"a00000\":{\"dtype\":\"<f4\",\"shape\":[2],\"offset\":0,\"bytes\":9}")),
              FailedWithText(StartsWith("pack array a00000 declares shape [2]")));
  // With the old table renamed to an unknown key, the pack has no arrays and still reads. The
  // reader does not resolve plane names to arrays; the verify command does.
  EXPECT_TRUE(read(replaced(m, "\"arrays\":{", "\"arrays\":{}, \"old_arrays\":{")));
}

// The cloud-top metadata reader on its own: object and array forms, the
// record-level refusals, skipping.
TEST(CloudTopMeta, ReaderRules) {
  const auto& t = packs().top_meta;
  auto object = cloudtop_from(t);
  ASSERT_TRUE(object) << object.error();
  // The pack has neither window nor sibling, so both places hold null and must read back as empty.
  auto array = cloudtop_from(array_form(t, kCloudTopKeys));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, *object);
  EXPECT_FALSE(array->window);
  EXPECT_FALSE(array->sibling);

  // Drops sibling, the last key. Although that field is optional in an object, the array form must
  // supply all 21 places.
  std::vector<std::string> twenty(kCloudTopKeys.begin(), kCloudTopKeys.end() - 1);
  std::vector<std::string> twenty_two = kCloudTopKeys;
  twenty_two.push_back("schema");
  // The skipping of unknown values must cope with 100000 nested levels. Code that recursed once
  // per level could run out of stack.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "[";
  for (int i = 0; i < 100000; ++i) deep += "]";
  struct Case {
    std::string what;
    std::string text;
    std::string message;  // empty: reads
  };
  // A duplicate is found at the key, before its value is looked at, so the stray brace after the
  // second nx is not reached. Keys are compared after their escapes are decoded. CWP metadata gets
  // as far as the missing pairs_with_schema because this reader does not judge the schema text.
  // 18446744073709551615 is the largest nx; one more no longer fits an integer and is treated as a
  // floating point number.
  const std::vector<Case> cases{
      {"empty object", "{}", "missing field `schema` at line 1 column 2"},
      {"no nx, no regrid", replaced(replaced(t, "\"nx\":8,", ""), ",\"regrid\":", ",\"regrids\":"),
       "missing field `nx`"},
      {"window null", replaced(t, "\"projection\":", "\"window\":null,\"projection\":"), ""},
      {"window twice", replaced(t, "\"projection\":", "\"window\":null,\"window\":null,\"projection\":"),
       "duplicate field `window`"},
      {"duplicate with a bad value", replaced(t, "\"nx\":8,", "\"nx\":8,\"nx\":}"), "duplicate field `nx`"},
      {"CWP metadata", packs().cwp_meta, "missing field `pairs_with_schema`"},
      {"Schema", replaced(t, "\"schema\"", "\"Schema\""), "missing field `schema`"},
      {"escaped key", replaced(t, "\"schema\"", "\"sch\\u0065ma\""), ""},
      {"bad unknown value", replaced(t, "{\"schema\"", "{\"junk\":[1,,2],\"schema\""), "expected value"},
      {"deep unknown value", replaced(t, "{\"schema\"", "{\"deep\":" + deep + ",\"schema\""), ""},
      {"[]", "[]", "invalid length 0, expected struct CloudTopMeta with 21 elements"},
      {"20 elements", array_form(t, twenty), "invalid length 20, expected struct CloudTopMeta with 21 elements"},
      {"22 elements", array_form(t, twenty_two), "trailing characters"},
      {"trailing comma", array_form(t, kCloudTopKeys).insert(array_form(t, kCloudTopKeys).size() - 1, ","),
       "trailing comma"},
      {"null", "null", "invalid type: null, expected struct CloudTopMeta at line 1 column 4"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"nx max", replaced(t, "\"nx\":8,", "\"nx\":18446744073709551615,"), ""},
      {"nx max + 1", replaced(t, "\"nx\":8,", "\"nx\":18446744073709551616,"), "invalid type: floating point"},
      {"window of 3", replaced(t, "\"projection\":", "\"window\":[0,1,2],\"projection\":"),
       "invalid length 3, expected an array of length 4"},
      {"window of 5", replaced(t, "\"projection\":", "\"window\":[0,1,2,3,4],\"projection\":"), "trailing characters"},
      {"window trailing comma", replaced(t, "\"projection\":", "\"window\":[0,1,2,3,],\"projection\":"),
       "trailing comma"},
      {"sibling null", replaced(t, ",\"regrid\":", ",\"sibling\":null,\"regrid\":"), ""},
  };
  for (const auto& c : cases) {
    auto r = cloudtop_from(c.text);
    if (c.message.empty())
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error());
    else
      EXPECT_THAT(r, FailedWithText(StartsWith(c.message))) << c.what;
  }
  // The added lat comes before the pack's own entry, and the later one replaces it. Map keys may
  // repeat where record fields may not.
  auto twice = cloudtop_from(replaced(t, "\"planes\":{", "\"planes\":{\"lat\":\"first\","));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->planes.at("lat"), "a00002");
}

TEST(GoesPack, WritingRefusesNonFiniteAndPublishesAtomically) {
  auto r = read_goes_pack(packs().cwp);
  ASSERT_TRUE(r);
  PackMeta meta = r->meta;
  // The payload is taken from a pack that reads, so writing it back with unchanged metadata must
  // reproduce that pack.
  const std::vector<std::byte> payload(r->payload.begin(), r->payload.end());
  test_support::TempDir dir("sk-goes-write");
  auto nan = meta;
  // JSON has no NaN, so the writer must find it first, and the message names the exact element of
  // the list.
  nan.x_scan_rad[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT(write_cwp_pack(dir / "a.goespack", nan, payload),
              FailedWithText("cannot write the GOES pack: metadata field x_scan_rad[3] is NaN; the metadata would hold "
                             "null there and the pack could never be read back"));
  auto inf = meta;
  inf.projection.semi_minor_axis_m = std::numeric_limits<double>::infinity();
  EXPECT_THAT(write_cwp_pack(dir / "a.goespack", inf, payload),
              FailedWithText(HasSubstr("metadata field projection.semi_minor_axis_m is inf")));
  // Both refusals come before anything appears at the target path.
  EXPECT_FALSE(fs::exists(dir / "a.goespack"));

  // Missing folders are made; a second write replaces the pack; a failed
  // write leaves the old one.
  const auto nested = dir / "x/y/z.goespack";
  auto first = write_cwp_pack(nested, meta, payload);
  ASSERT_TRUE(first);
  // The returned number is the size of the whole published file, header included.
  EXPECT_EQ(*first, fs::file_size(nested));
  // Writing is repeatable: the same metadata and payload give the same bytes as the original run.
  EXPECT_EQ(test_support::read_bytes(nested), packs().cwp);
  meta.status = "AGAIN";
  ASSERT_TRUE(write_cwp_pack(nested, meta, payload));
  EXPECT_EQ(read_goes_pack(test_support::read_bytes(nested))->meta.status, "AGAIN");
  // A plain file stands where a parent folder is needed, so the path cannot be created.
  test_support::write_text(dir / "file", "x");
  // The failure is the system's message alone after "i/o error: ".
  EXPECT_THAT(write_cwp_pack(dir / "file/under.goespack", meta, payload),
              FailedWithText("i/o error: " + base::fs::os_error_text(ENOTDIR)));
  // The target is itself a folder with content, which a file cannot replace.
  fs::create_directories(dir / "folder.goespack" / "inside");
  EXPECT_THAT(write_cwp_pack(dir / "folder.goespack", meta, payload),
              FailedWithText("i/o error: " + base::fs::os_error_text(EISDIR)));
  // After two writes only the pack may remain in its folder, so a leftover temporary file would
  // fail here.
  for (const auto& e : fs::directory_iterator(dir / "x/y")) EXPECT_EQ(e.path().filename(), "z.goespack");
}
