/*
 * Pins down the run manifest: its exact JSON text, what the parser tolerates and refuses, the
 * validation rules with their messages, and the load, save and create paths. Tests start from
 * sample(), add slots with entry() and then break a rule, so a failing case points at one check.
 * Parsing and validation are separate stages here: text that parses may still be refused by
 * validate_run_manifest, and loading from disk applies both along with a size limit. hour_for()
 * goes the other way and derives hour metadata that agrees with a manifest slot, which the hour
 * checks then spoil. Most errors are compared word for word, so rewording a message or reordering
 * checks shows up in these tests.
 */
#include "sk_store/manifest.hpp"

#include <gtest/gtest.h>

#include "sk_store/hour_meta.hpp"
#include "test_util.hpp"

namespace sk_store {
namespace {

// The build text holds quotes and a newline, so the encoder has to escape something. Without an
// argument the schema is v1, whose slots must not carry exact times; tests that need them pass
// RUN_SCHEMA_V2.
SksRunManifest sample(std::string schema = std::string(RUN_SCHEMA_V1)) {
  SksRunManifest m;
  m.schema = std::move(schema);
  m.model = "gfs";
  m.run = "20240501_00z";
  m.grid_hash = "abc";
  m.nx = 300;
  m.ny = 200;
  m.writer = {"sk-store", "0.1.0", "build \"x\"\n"};
  return m;
}

// Leaving out both times gives an entry that suits a v1 manifest, and giving both suits v2.
// Passing only lead makes a half pair, which validation refuses.
SksHourEntry entry(std::string file, std::optional<std::uint64_t> lead = {}, std::optional<std::int64_t> valid = {}) {
  return SksHourEntry{std::move(file), lead, valid, 1700000000, 12, {"t2m", "u10"}};
}

TEST(RunManifest, PrettyTextAndRoundTrip) {
  auto m = sample(std::string(RUN_SCHEMA_V2));
  // Lead 0 and valid -1 are real values: they must be written as numbers and not dropped as if
  // they were absent.
  m.hours[0] = entry("f000.sks", 0, -1);
  // Both slots imply the same origin, since -1 - 0 and 43199 - 43200 are both -1. The empty
  // variable list has to print as [] on one line.
  m.hours[12] = SksHourEntry{"f012.sks", 43200, 43199, 5, 0, {}};
  const std::string text = encode_run_manifest(m);
  // Compared byte for byte, with member order, two-space indent and the final newline. In this raw
  // string the \n after the build text is a backslash and an n, the escaped form of the newline in
  // sample().
  EXPECT_EQ(text, R"({
  "schema": "sk-store.run.v2",
  "model": "gfs",
  "run": "20240501_00z",
  "grid_hash": "abc",
  "nx": 300,
  "ny": 200,
  "hours": {
    "0": {
      "file": "f000.sks",
      "lead_seconds": 0,
      "valid_unix": -1,
      "written_unix": 1700000000,
      "encode_ms": 12,
      "variables": [
        "t2m",
        "u10"
      ]
    },
    "12": {
      "file": "f012.sks",
      "lead_seconds": 43200,
      "valid_unix": 43199,
      "written_unix": 5,
      "encode_ms": 0,
      "variables": []
    }
  },
  "writer": {
    "name": "sk-store",
    "version": "0.1.0",
    "build": "build \"x\"\n"
  }
}
)");
  auto back = parse_run_manifest(bytes_of(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  // Loading and encoding again without edits must not change a byte.
  EXPECT_EQ(encode_run_manifest(*back), text);
  auto empty = sample();
  EXPECT_NE(encode_run_manifest(empty).find("  \"hours\": {},\n"), std::string::npos);
}

// The parser takes members in whatever order they come, skips unknown ones and also reads arrays
// in place of objects. It does not judge the schema text either: the last manifest here has schema
// "s" and still parses.
TEST(RunManifest, LenientReading) {
  // Slot "7" appears twice. Unlike a repeated field such as nx, which ReadErrors shows to be
  // refused, a repeated slot is allowed and the later entry wins, so the file is "b". Its null
  // lead_seconds reads as absent.
  const char* text =
      R"({"writer":{"build":"b","name":"n","version":"v","extra":[1,{"a":2}]},"hours":{"7":{"file":"a","written_unix":1,"encode_ms":2,"variables":[]},
    "7":{"file":"b","lead_seconds":null,"written_unix":3,"encode_ms":4,"variables":["x"],"unknown":{}}},
    "ny":2,"nx":1,"grid_hash":"h","run":"r","model":"m","schema":"sk-store.run.v1","note":true})";
  auto m = parse_run_manifest(bytes_of(text));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->hours.size(), 1u);
  EXPECT_EQ(m->hours.at(7).file, "b");
  EXPECT_FALSE(m->hours.at(7).lead_seconds);
  EXPECT_EQ(m->writer.build, "b");
  // In array form the values stand in the order in which the encoder writes the members, for the
  // manifest as well as for the writer. Inserting a field in the middle would shift the meaning of
  // such arrays.
  auto positional = parse_run_manifest(bytes_of(R"(["sk-store.run.v1","m","r","h",1,2,{},["n","v","b"]])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->writer.version, "v");
  // A lead without a valid time gets through the parser, because pairing the two is a validation
  // rule. The writer is an array inside an object here, so the two forms can be mixed.
  auto half = parse_run_manifest(bytes_of(
      R"({"schema":"s","model":"m","run":"r","grid_hash":"h","nx":1,"ny":1,"hours":{"1":{"file":"a","lead_seconds":5,"written_unix":1,"encode_ms":1,"variables":[]}},"writer":["n","v","b"]})"));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->hours.at(1).lead_seconds, 5u);
  EXPECT_FALSE(half->hours.at(1).valid_unix);
}

TEST(RunManifest, ReadErrors) {
  // head and tail leave a gap for nx and ny. Cases that need their own hours or writer text spell
  // out the ending themselves, so that those members do not appear twice.
  const std::string head = R"({"schema":"s","model":"m","run":"r","grid_hash":"h",)";
  const std::string tail = R"(,"hours":{},"writer":{"name":"n","version":"v","build":"b"}})";
  struct Case {
    std::string text;
    // The start of the expected message, up to but not including the position.
    std::string cause;
  };
  // Integers are judged by how they are written: 1.0 and 1e3 count as floating point although they
  // are whole, 01 is malformed, and -1 is an integer outside u64. Slot keys follow the same syntax
  // inside their quotes, so "007" fails, and 65536 is one past the u16 range. The bad keys carry
  // {} as value, which lacks required fields, so the key must be refused before the value is read.
  // In "[1]" the 1 stands in the place of the schema string.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value"},
      {"  \n ", "EOF while parsing a value"},
      {head + R"("nx":1,"ny":1)" + tail + "x", "trailing characters"},
      {head + R"("nx":01,"ny":1)" + tail, "invalid number"},
      {head + R"("nx":1.0,"ny":1)" + tail, "invalid type: floating point `1.0`, expected u64"},
      {head + R"("nx":1e3,"ny":1)" + tail, "invalid type: floating point `1000.0`, expected u64"},
      {head + R"("nx":-1,"ny":1)" + tail, "invalid value: integer `-1`, expected u64"},
      {head + R"("nx":1,"nx":1,"ny":1)" + tail, "duplicate field `nx`"},
      {head + R"("nx":1)" + tail, "missing field `ny`"},
      {head + R"("nx":null,"ny":1)" + tail, "invalid type: unit value, expected u64"},
      {head + R"("nx":true,"ny":1)" + tail, "invalid type: boolean `true`, expected u64"},
      {head + R"("nx":"1","ny":1)" + tail, "invalid type: string \"1\", expected u64"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct SksRunManifest"},
      {head + R"("nx":1,"ny":1,"hours":[],"writer":{"name":"n","version":"v","build":"b"}})",
       "invalid type: sequence, expected a map"},
      {head + R"("nx":1,"ny":1,"hours":{"007":{}},"writer":{"name":"n","version":"v","build":"b"}})", "invalid number"},
      {head + R"("nx":1,"ny":1,"hours":{"65536":{}},"writer":{"name":"n","version":"v","build":"b"}})",
       "invalid value: integer `65536`, expected u16"},
      {head + R"("nx":1,"ny":1,"hours":{"-1":{}},"writer":{"name":"n","version":"v","build":"b"}})",
       "invalid value: integer `-1`, expected u16"},
      {head + R"("nx":1,"ny":1,"hours":{"x":{}},"writer":{"name":"n","version":"v","build":"b"}})",
       "invalid value: expected key to be a number in quotes"},
      {head +
           R"("nx":1,"ny":1,"hours":{"1":{"file":"a","valid_unix":9223372036854775808,"written_unix":1,"encode_ms":1,"variables":[]}},"writer":{"name":"n","version":"v","build":"b"}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {head +
           R"("nx":1,"ny":1,"hours":{"1":{"file":"a","written_unix":1,"encode_ms":1,"variables":[1]}},"writer":{"name":"n","version":"v","build":"b"}})",
       "invalid type: integer `1`, expected a string"},
      {head + R"("nx":1,"ny":1,"hours":{"1":5},"writer":{"name":"n","version":"v","build":"b"}})",
       "invalid type: integer `5`, expected struct SksHourEntry"},
      {head + R"("nx":1,"ny":1,"hours":{},"writer":5})", "invalid type: integer `5`, expected struct SksWriterInfo"},
  };
  for (const auto& c : cases) {
    auto r = parse_run_manifest(bytes_of(c.text));
    ASSERT_FALSE(r) << c.text;
    // Asking for " at line " right after the cause keeps a longer message with the same beginning
    // from passing.
    EXPECT_TRUE(r.error().starts_with(c.cause + " at line ")) << c.text << "\n -> " << r.error();
  }
  // Lines count from 1, but the column is 0 when nothing has been read.
  EXPECT_EQ(parse_run_manifest(bytes_of("")).error(), "EOF while parsing a value at line 1 column 0");
}

TEST(RunManifest, ValidationRules) {
  struct Case {
    std::function<void(SksRunManifest&)> edit;
    std::string message;
  };
  // The v2 cases capture this lambda by reference, so it has to stay in scope for as long as cases
  // is used.
  auto v2 = [](SksRunManifest& m) { m.schema = std::string(RUN_SCHEMA_V2); };
  // The grid_hash case mixes a space, a tab and the UTF-8 bytes of U+3000, so a hash of Unicode
  // white space counts as empty too. The lone lead in slot 4 breaks two v1 rules at once, and its
  // message shows that pairing is checked before the ban on exact times.
  const std::vector<Case> cases = {
      {[](SksRunManifest& m) { m.schema = "x"; },
       "unexpected schema 'x' (expected 'sk-store.run.v1' or 'sk-store.run.v2')"},
      {[](SksRunManifest& m) { m.model = "a/b"; }, "manifest model 'a/b' must be exactly one normal path component"},
      {[](SksRunManifest& m) { m.run = ".."; }, "manifest run '..' must be exactly one normal path component"},
      {[](SksRunManifest& m) { m.grid_hash = " \t\xE3\x80\x80"; }, "manifest grid_hash must not be empty"},
      {[](SksRunManifest& m) {
         // One zero side is enough to be degenerate, however large the other is.
         m.nx = 0;
         m.ny = 1u << 31;
       },
       "degenerate manifest grid 0x2147483648 (nx and ny must be nonzero)"},
      {[](SksRunManifest& m) {
         // 16384 x 32769 is 536887296 points, just one row more than the 536870912 accepted at the
         // end of this test.
         m.nx = 16384;
         m.ny = 32769;
       },
       "manifest grid 16384x32769 exceeds the supported coordinate array size"},
      {[](SksRunManifest& m) {
         // The product of these sides does not fit in 64 bits. The grid must still be reported as
         // too large, with both sides printed as given.
         m.nx = ~0ull;
         m.ny = 2;
       },
       "manifest grid 18446744073709551615x2 exceeds the supported coordinate array size"},
      {[](SksRunManifest& m) { m.hours[3] = entry("a/b"); },
       "manifest slot 3 file 'a/b' must be exactly one normal path component"},
      {[](SksRunManifest& m) {
         // Sharing a file would let one slot's hour replace the other's. The higher slot is the
         // one named in the error.
         m.hours[1] = entry("x.sks");
         m.hours[2] = entry("x.sks");
       },
       "manifest slot 2 reuses file 'x.sks' already registered to another slot"},
      {[](SksRunManifest& m) { m.hours[4] = entry("f004.sks", 10); },
       "manifest slot 4 must contain both lead_seconds and valid_unix or neither"},
      {[](SksRunManifest& m) { m.hours[4] = entry("f004.sks", 10, 20); },
       "v1 manifest slot 4 must not contain exact-time metadata"},
      {[&](SksRunManifest& m) {
         v2(m);
         // The same kind of entry is fine in a v1 manifest; v2 turns the rule round and requires
         // both times.
         m.hours[4] = entry("f004.sks");
       },
       "v2 manifest slot 4 requires lead_seconds and valid_unix"},
      {[&](SksRunManifest& m) {
         v2(m);
         // Both slots imply origin 10 and the times rise, so only the filename is wrong: slot 1
         // has to be padded to three digits.
         m.hours[0] = entry("f000.sks", 0, 10);
         m.hours[1] = entry("f1.sks", 10, 20);
       },
       "v2 manifest slot 1 file 'f1.sks' must use ordinal filename 'f001.sks'"},
      {[&](SksRunManifest& m) {
         v2(m);
         // INT64_MIN - 1 does not fit in 64 bits. The filename is right for this slot, as three
         // digits are a minimum width and not a limit.
         m.hours[1000] = entry("f1000.sks", 1, INT64_MIN);
       },
       "v2 manifest slot 1000 exact time cannot represent valid_unix - lead_seconds"},
      {[&](SksRunManifest& m) {
         v2(m);
         // The first slot sets the origin, 110 - 10 = 100, and the second gives 125 - 20 = 105.
         // All slots of a v2 run must share one origin.
         m.hours[0] = entry("f000.sks", 10, 110);
         m.hours[1] = entry("f001.sks", 20, 125);
       },
       "v2 manifest slot 1 implies origin 105, expected 100"},
      {[&](SksRunManifest& m) {
         v2(m);
         // Equal times agree on origin 100, so the origin rule is met and only the strict increase
         // fails.
         m.hours[0] = entry("f000.sks", 10, 110);
         m.hours[1] = entry("f001.sks", 10, 110);
       },
       "v2 manifest exact times must increase strictly by storage slot; slot 1 has lead_seconds=10 valid_unix=110 "
       "after lead_seconds=10 valid_unix=110"},
  };
  for (const auto& c : cases) {
    auto m = sample();
    c.edit(m);
    auto r = validate_run_manifest(m);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, SkStoreErrorKind::Meta);
    EXPECT_EQ(r.error().text, c.message);
  }
  auto ok = sample();
  // 16384 x 32768 is 2^29 points and must still be accepted.
  ok.nx = 16384;
  ok.ny = 32768;
  EXPECT_TRUE(validate_run_manifest(ok));
  auto okv2 = sample(std::string(RUN_SCHEMA_V2));
  // Slots may leave gaps, as long as the origins agree: 100 - 0 and 170 - 70 are both 100.
  okv2.hours[0] = entry("f000.sks", 0, 100);
  okv2.hours[7] = entry("f007.sks", 70, 170);
  EXPECT_TRUE(validate_run_manifest(okv2));
  EXPECT_EQ(okv2.exact_times().size(), 2u);
  // The pairs come in slot order, so index 1 is slot 7 and not slot 1.
  EXPECT_EQ(okv2.exact_times()[1].second, (SksExactTime{70, 170}));
}

TEST(ExactTime, OriginAndText) {
  // The origin is valid minus lead, and it is empty when the result leaves the int64 range. Here
  // the result would be -9223372036854775810, two below INT64_MIN.
  EXPECT_FALSE(SksExactTime::create(10, -9223372036854775800).origin_unix());
  EXPECT_EQ(SksExactTime::create(0, -5).origin_unix(), -5);
  EXPECT_FALSE(SksExactTime::create(~0ull, 0).origin_unix());
  // A lead of 2^63 does not fit in a signed 64-bit value, yet INT64_MAX - 2^63 is -1, which does.
  // Range-checking the lead on its own would therefore refuse an origin that can be represented.
  EXPECT_EQ(SksExactTime::create(1ull << 63, INT64_MAX).origin_unix(), -1);
  EXPECT_EQ(fmt_exact_time(SksExactTime{900, 1700000900}),
            "SksExactTime { lead_seconds: 900, valid_unix: 1700000900 }");
  // The optional overload wraps the plain text in Some(...) or gives None. The exact-time mismatch
  // message in HourChecks uses this form.
  EXPECT_EQ(fmt_exact_time(std::optional<SksExactTime>{}), "None");
  EXPECT_EQ(fmt_exact_time(std::optional<SksExactTime>{SksExactTime{1, -2}}),
            "Some(SksExactTime { lead_seconds: 1, valid_unix: -2 })");
}

// Copies identity, grid and times from the manifest, so the result passes validate_hour_meta for
// that slot until a test edits it. The slot must already be registered, because at() throws
// otherwise. A manifest schema other than v2 gives a v1 hour.
SksHourMeta hour_for(const SksRunManifest& m, std::uint16_t slot) {
  SksHourMeta h;
  h.schema = std::string(m.schema == RUN_SCHEMA_V2 ? HOUR_SCHEMA_V2 : HOUR_SCHEMA_V1);
  h.model = m.model;
  h.run = m.run;
  h.forecast_hour = slot;
  const auto& e = m.hours.at(slot);
  h.lead_seconds = e.lead_seconds;
  h.valid_unix = e.valid_unix;
  h.nx = m.nx;
  h.ny = m.ny;
  h.grid_hash = m.grid_hash;
  return h;
}

TEST(RunManifest, HourChecks) {
  auto m = sample(std::string(RUN_SCHEMA_V2));
  m.hours[3] = entry("f003.sks", 300, 1000);
  struct Case {
    std::function<void(SksHourMeta&)> edit;
    std::uint16_t slot;
    std::string message;
  };
  // The first case leaves the metadata intact and asks for slot 4, which the manifest lacks. The
  // others ask for slot 3 and spoil the metadata.
  const std::vector<Case> cases = {
      {[](SksHourMeta&) {}, 4, "storage slot 4 is absent from the run manifest"},
      {[](SksHourMeta& h) {
         // The times are cleared along with the schema change, so the hour is a consistent v1 hour
         // and the mismatch with the v2 manifest is what gets reported.
         h.schema = "sk-store.hour.v1";
         h.lead_seconds.reset();
         h.valid_unix.reset();
       },
       3,
       "storage slot 3 hour schema 'sk-store.hour.v1' does not match manifest schema 'sk-store.run.v2' (expected "
       "'sk-store.hour.v2')"},
      {[](SksHourMeta& h) { h.valid_unix.reset(); }, 3,
       "hour metadata must contain both lead_seconds and valid_unix or neither"},
      {[](SksHourMeta& h) { h.forecast_hour = 5; }, 3, "storage slot 3 contains hour metadata slot 5"},
      {[](SksHourMeta& h) { h.model = "nam"; }, 3,
       "storage slot 3 hour identity model='nam' run='20240501_00z' does not match manifest model='gfs' "
       "run='20240501_00z'"},
      {[](SksHourMeta& h) { h.grid_hash = "zzz"; }, 3,
       "storage slot 3 hour grid 300x200 hash='zzz' does not match manifest 300x200 hash='abc'"},
      {[](SksHourMeta& h) { h.lead_seconds = 301; }, 3,
       "storage slot 3 hour exact time Some(SksExactTime { lead_seconds: 301, valid_unix: 1000 }) does not match "
       "manifest Some(SksExactTime { lead_seconds: 300, valid_unix: 1000 })"},
  };
  for (const auto& c : cases) {
    // Built for slot 3 even when the case asks for slot 4, since hour_for would throw on a slot
    // that is absent.
    auto h = hour_for(m, 3);
    c.edit(h);
    auto r = validate_hour_meta(m, c.slot, h);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().text, c.message);
  }
  auto good = validate_hour_meta(m, 3, hour_for(m, 3));
  ASSERT_TRUE(good) << good.error().message();
  // On success the caller gets the manifest entry of the slot, and through it the filename.
  EXPECT_EQ(good->file, "f003.sks");
  // The sides match and only the hash differs; equal dimensions alone do not make the same grid.
  auto g = validate_grid(m, "abd", 300, 200);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text, "manifest grid is 300x200 hash='abc'; expected 300x200 hash='abd'");
}

TEST(RunManifest, LoadSaveAndBounds) {
  testing::TempDir dir;
  const auto path = dir.path() / "run.json";
  auto m = sample();
  m.hours[3] = entry("f003.sks");
  ASSERT_TRUE(save(m, path));
  auto back = SksRunManifest::load_for_run(path, "gfs", "20240501_00z");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
  // The file is valid, but it belongs to another run than the one asked for.
  auto other = SksRunManifest::load_for_run(path, "gfs", "20240502_00z");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text,
            "manifest identity is model='gfs' run='20240501_00z'; expected model='gfs' run='20240502_00z'");
  // The requested name itself is checked as a path component, so this is not reported as an
  // identity mismatch.
  auto badname = SksRunManifest::load_for_run(path, "gfs", "..");
  ASSERT_FALSE(badname);
  EXPECT_EQ(badname.error().text, "run '..' must be exactly one normal path component");
  auto invalid = sample();
  invalid.grid_hash = "";
  // A manifest that fails validation must be refused without touching the file already at that
  // path.
  ASSERT_FALSE(save(invalid, path));
  EXPECT_EQ(SksRunManifest::load_bounded(path).value(), m);  // unchanged

  // Exactly at the size limit is read; one byte more is refused.
  std::string text = encode_run_manifest(m);
  text.pop_back();
  // JSON allows white space after the value, so the padding changes the size and not the content.
  text.append(MAX_RUN_MANIFEST_LEN - text.size(), ' ');
  testing::write_text(path, text);
  EXPECT_TRUE(SksRunManifest::load_bounded(path)) << SksRunManifest::load_bounded(path).error().message();
  text.push_back(' ');
  testing::write_text(path, text);
  auto big = SksRunManifest::load_bounded(path);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "run manifest " + path.string() + " is 16777217 bytes; limit is 16777216 bytes");
  auto dirpath = SksRunManifest::load_bounded(dir.path());
  ASSERT_FALSE(dirpath);
  EXPECT_EQ(dirpath.error().text, "run manifest " + dir.path().string() + " is not a regular file");
  auto missing = SksRunManifest::load_bounded(dir.path() / "absent.json");
  ASSERT_FALSE(missing);
  // Plain loading reports a missing file as an Io error, while load_or_create_run_manifest takes
  // the same situation as a new run.
  EXPECT_EQ(missing.error().kind, SkStoreErrorKind::Io);
  testing::write_text(path, "{");
  auto broken = SksRunManifest::load_bounded(path);
  ASSERT_FALSE(broken);
  // message() puts the error kind's prefix before the text, which is why this string is longer
  // than those compared with error().text.
  EXPECT_EQ(broken.error().message(),
            "invalid store metadata: run manifest JSON: EOF while parsing an object at line 1 column 1");
}

TEST(RunManifest, LoadOrCreate) {
  testing::TempDir dir;
  const auto path = dir.path() / "run.json";
  const SksWriterInfo w{"sk-store", "0.1.0", "b1"};
  auto fresh = load_or_create_run_manifest(path, "gfs", "r1", "hash", 3, 2, w, RUN_SCHEMA_V1);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->hours.empty());
  // Register a slot and save, so that the calls below find an existing manifest.
  insert_hour_entry(*fresh, 0, entry("f000.sks"));
  ASSERT_TRUE(save(*fresh, path));
  auto again =
      load_or_create_run_manifest(path, "gfs", "r1", "hash", 3, 2, SksWriterInfo{"x", "y", "z"}, RUN_SCHEMA_V1);
  ASSERT_TRUE(again);
  // The existing manifest keeps the writer it was created with; the x, y, z passed to this call
  // are not taken over.
  EXPECT_EQ(again->writer, w);
  // A run's schema is not upgraded in place, even if everything else matches.
  auto schema = load_or_create_run_manifest(path, "gfs", "r1", "hash", 3, 2, w, RUN_SCHEMA_V2);
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().text,
            "existing manifest schema 'sk-store.run.v1' cannot be opened by writer for 'sk-store.run.v2'");
  auto grid = load_or_create_run_manifest(path, "gfs", "r1", "other", 3, 2, w, RUN_SCHEMA_V1);
  ASSERT_FALSE(grid);
  EXPECT_EQ(grid.error().text, "manifest grid is 3x2 hash='hash'; expected 3x2 hash='other'");
  // Only a missing file means "absent".
  std::filesystem::create_directories(dir.path() / "nodir");
  testing::write_text(dir.path() / "file", "x");
  // "file" is a regular file used as a directory, so the path fails for another reason than
  // absence. Treating that as a new run would hide a real I/O problem.
  auto notdir = load_or_create_run_manifest(dir.path() / "file" / "run.json", "gfs", "r1", "h", 1, 1, w, RUN_SCHEMA_V1);
  ASSERT_FALSE(notdir);
  EXPECT_EQ(notdir.error().kind, SkStoreErrorKind::Io);
}

}  // namespace
}  // namespace sk_store
