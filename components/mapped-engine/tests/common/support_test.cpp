/*
 * Checks the engine's shared helpers on small literal inputs: canonical JSON and digests, list
 * searches, mapping converters, producer-identity messages, field summaries and float orderings.
 * Several layers build on one another, as when digests hash a shape header plus raw values and
 * summaries embed those digests. Many expectations turn on how zeros of different sign, NaN,
 * repeats and order are treated, and the helpers differ in this on purpose-built inputs. Results
 * are mostly compared whole, so a change in text or order shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/canonical.hpp"
#include "mapped_engine/common/digests.hpp"
#include "mapped_engine/common/kernels.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/grib/grib.hpp"
#include "mapped_engine/mapping/mapping.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Canonical text must depend on content alone, since hashes are taken over it.
TEST(CanonicalText, Table) {
  using json::Value;
  // This form differs from Python's repr: 1e-5 is still written plainly as 0.00001, and exponents
  // are not padded, so 1e-6 rather than 1e-06. NaN becomes null, as JSON has no such number.
  const std::pair<double, std::string> doubles[] = {
      {1200, "1200.0"},
      {1e15, "1000000000000000.0"},
      {12.34, "12.34"},
      {0.00123, "0.00123"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {100, "100.0"},
      {3.0, "3.0"},
      {std::nextafter(1e16, 0.0), "9999999999999998.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& [x, want] : doubles) EXPECT_EQ(json::canonical_json_text(Value(x)), want);
  EXPECT_EQ(json::canonical_json_text(Value(std::int64_t{3})), "3");
  // Both ends of the 64-bit range must print exactly. Passing through a double would round
  // 18446744073709551615 up by one.
  EXPECT_EQ(json::canonical_json_text(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(json::canonical_json_text(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  // The explicit length 13 is needed because the text begins with a NUL, where a plain literal
  // conversion would stop.
  EXPECT_EQ(json::canonical_json_text(Value(std::string("\x00\x1b\xc3\xa9/\x7f\"\\\b\f\n\r\t", 13))),
            "\"\\u0000\\u001b\xc3\xa9/\x7f\\\"\\\\\\b\\f\\n\\r\\t\"");
  // Keys are sorted at every depth while arrays keep their order. Sorting goes by character code,
  // so B comes before z and a before ab.
  const auto doc = *parse_json_document(R"({"b":[1,2.5,null],"a":"x\ny","ab":{"z":1,"B":[{"d":1,"c":2}]}})");
  EXPECT_EQ(json::canonical_json_text(ordered_json_to_value(doc)),
            R"({"a":"x\ny","ab":{"B":[{"c":2,"d":1}],"z":1},"b":[1,2.5,null]})");
  // The same content with its keys in another order must hash alike.
  const auto reordered = *parse_json_document(R"({"ab":{"B":[{"c":2,"d":1}],"z":1},"a":"x\ny","b":[1,2.5,null]})");
  EXPECT_EQ(json::canonical_sha256_hex(ordered_json_to_value(doc)),
            json::canonical_sha256_hex(ordered_json_to_value(reordered)));
  EXPECT_EQ(json::canonical_json_text(Value(Value::Array{})), "[]");
  EXPECT_EQ(json::canonical_json_text(Value(Value::Object{})), "{}");
}

TEST(Digests, Arrays) {
  const std::uint64_t s23[] = {2, 3}, s32[] = {3, 2}, s05[] = {0, 5};
  const double v[] = {1, 2, 3, 4, 5, 6};
  // The same six numbers under shapes [2, 3] and [3, 2] must differ, which needs the shape to be
  // part of the hashed bytes.
  EXPECT_NE(array_values_sha256(s23, v), array_values_sha256(s32, v));
  // The hashed layout is the type tag, a NUL, the shape list, a NUL, then the raw values. The
  // header is 3 + 1 + 6 + 1 = 11 bytes, given explicitly because of the NULs inside.
  std::string input = std::string("<f8\0[2, 3]\0", 11);
  input.append(reinterpret_cast<const char*>(v), sizeof v);
  EXPECT_EQ(array_values_sha256(s23, v), bytes_sha256_hex(input));
  // With no values the header alone is hashed, so empty arrays of different shapes still have
  // different digests.
  EXPECT_EQ(array_values_sha256(s05, {}), bytes_sha256_hex(std::string("<f8\0[0, 5]\0", 11)));
  EXPECT_EQ(format_shape_list({}), "[]");
  const std::uint64_t s1[] = {1};
  // The two zeros compare equal as numbers, but their sign bits differ and the digest is taken
  // over bytes.
  const double pz[] = {0.0}, nz[] = {-0.0};
  EXPECT_NE(array_values_sha256(s1, pz), array_values_sha256(s1, nz));
  std::array<std::uint8_t, 32> d{};
  // A byte below 0x10 must keep its leading zero, so 32 bytes give 64 digits.
  d[0] = 0x0f;
  d[31] = 0xa0;
  EXPECT_EQ(hex_digest(d), "0f" + std::string(60, '0') + "a0");
  TempDir dir;
  // This is the well-known SHA-256 of empty input, so an empty file is hashed, not refused.
  EXPECT_EQ(*file_sha256_hex(dir.write("empty", "").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The error carries the system's text without the path.
  EXPECT_EQ(file_sha256_hex("/nonexistent/f").error(), "No such file or directory (os error 2)");
}

TEST(Lists, Operations) {
  const std::vector<std::string> axes{"time", "soil", "soil"};
  // With soil listed twice, the first position is returned.
  EXPECT_EQ(position_of_soil_axis(axes), std::optional<std::size_t>(1));
  EXPECT_FALSE(position_of_soil_axis(std::vector<std::string>{"Soil"}).has_value());
  const double xs[] = {0.0, -0.0, std::nan(""), 1.0, 0.0};
  // Plain equality is used: -0.0 matches 0.0, and NaN matches nothing, not even a NaN being
  // searched for.
  EXPECT_EQ(positions_equal_to(xs, 0.0), (std::vector<std::size_t>{0, 1, 4}));
  EXPECT_TRUE(positions_equal_to(xs, std::nan("")).empty());
  // The cursor makes successive searches move forward. Finding soil at 1 leaves it at 2. The
  // search for time then starts at 2, misses the entry at 0 behind it and runs to the end, leaving
  // 3.
  std::size_t cursor = 0;
  EXPECT_EQ(next_equal_text(axes, cursor, "soil"), std::optional<std::string_view>("soil"));
  EXPECT_EQ(cursor, 2u);
  EXPECT_FALSE(next_equal_text(axes, cursor, "time").has_value());
  EXPECT_EQ(cursor, 3u);
  const std::set<std::string> a{"a", "b"}, b{"b"};
  const std::vector<std::string> items{"c", "a", "c", "d"};
  // The result follows the list, so c is reported twice; the set-based variants report in set
  // order.
  EXPECT_EQ(texts_absent_from_set(items, a), (std::vector<std::string>{"c", "c", "d"}));
  EXPECT_EQ(ordered_texts_absent_from_set(a, b), (std::vector<std::string>{"a"}));
  EXPECT_EQ(texts_absent_from_both_sets(items, {}, {}), items);
  EXPECT_EQ(texts_absent_from_both_sets(items, a, std::set<std::string>{"d"}), (std::vector<std::string>{"c", "c"}));
  EXPECT_EQ(ordered_texts_absent_from_list(a, std::vector<std::string>{"a"}), (std::vector<std::string>{"b"}));
  const std::pair<double, double> pairs[] = {{1, 2}, {3, 4}, {5, 6}};
  // The range is half-open: 0 to 2 takes the first two pairs.
  EXPECT_EQ(second_coordinates_in_range(pairs, 0, 2), (std::vector<double>{2, 4}));
  // Both slash and backslash separate components, whatever the platform, and a trailing separator
  // leaves an empty name.
  EXPECT_EQ(input_base_names(std::vector<std::string>{"a/b\\c.grib2", "plain", "dir/", "C:\\x\\y"}),
            (std::vector<std::string>{"c.grib2", "plain", "", "y"}));
  // Absent valid times keep list order and repeats; an empty set keeps all.
  struct Key {
    base::time::Instant valid_time;
    std::optional<std::string> member;
  };
  const base::time::Instant t0{0, 0}, t1{3600, 0}, t2{7200, 0};
  const std::vector<Key> keys{{t2, "a"}, {t0, std::nullopt}, {t2, "b"}, {t1, std::nullopt}};
  EXPECT_EQ(valid_times_absent_from_set(std::span<const Key>(keys), {t0}),
            (std::vector<base::time::Instant>{t2, t2, t1}));
  EXPECT_EQ(valid_times_absent_from_set(std::span<const Key>(keys), {}).size(), 4u);
}

TEST(Kernels, FieldNamesAtPositions) {
  struct Record {
    std::string name;
  };
  // The helper is used with a local type, so it relies on the name member and not on one fixed
  // record class.
  const std::vector<Record> records{{"u"}, {"v"}, {"t"}};
  const std::vector<std::size_t> positions{2, 0, 2};
  EXPECT_EQ(field_names_at_positions(std::span<const Record>(records), positions),
            (std::vector<std::string>{"t", "u", "t"}));
}

TEST(Lists, ObservedIdentityValues) {
  EXPECT_TRUE(observed_identity_values({}, "center").empty());
  // Identity values not set below stay absent and must add nothing to a result: subcenter is set
  // on one record and gives {4}, not a default value as well.
  std::vector<GribRecordIdentity> ids(3);
  ids[0].center = 98;
  ids[1].center = 7;
  ids[2].center = 98;
  ids[0].local_table_version = 1;
  ids[1].subcenter = 4;
  EXPECT_EQ(observed_identity_values(ids, "center"), (std::set<std::int64_t>{7, 98}));
  EXPECT_EQ(observed_identity_values(ids, "subcenter"), (std::set<std::int64_t>{4}));
  EXPECT_EQ(observed_identity_values(ids, "local_table_version"), (std::set<std::int64_t>{1}));
  // Names are matched exactly. An unrecognised one such as Center is expected to give the
  // local_table_version values, not an empty set.
  EXPECT_EQ(observed_identity_values(ids, "Center"), (std::set<std::int64_t>{1}));
}

}  // namespace
}  // namespace mapped_engine

namespace mapped_engine {
namespace {

TEST(Elements, Converters) {
  // Dereferences the parse result at once, so the literals passed to it must be valid JSON.
  const auto j = [](const char* t) { return *parse_json_document(t); };
  // An entry needs at least two numbers; a third element is ignored whatever its type.
  EXPECT_EQ(*layer_bounds_entry(j("[0, 0.1, \"x\"]"), "soil_moisture"), (std::pair<double, double>{0, 0.1}));
  EXPECT_EQ(layer_bounds_entry(j("[0]"), "sm").error().message,
            "sm layer_bounds_m entries must be [top, bottom] numbers");
  EXPECT_EQ(layer_bounds_entry(j("[0, \"1\"]"), "sm").error().class_text, "mapping_invalid");
  using Pairs = std::vector<std::pair<double, double>>;
  EXPECT_EQ(*layer_bounds_pairs(j(R"({"layer_bounds_m":[[0, 0.1], [0.1, 4]]})"), "sm"), (Pairs{{0, 0.1}, {0.1, 4}}));
  // A layer_bounds_m that is not a list counts as absent and gives no pairs, just like a missing
  // key.
  EXPECT_EQ(*layer_bounds_pairs(j(R"({"layer_bounds_m":{"a":1}})"), "sm"), Pairs{});
  EXPECT_EQ(*layer_bounds_pairs(j(R"({"other":1})"), "sm"), Pairs{});
  // One bad entry refuses the whole list, even after a good one, so partial bounds are not
  // returned.
  const auto bad = layer_bounds_pairs(j(R"({"layer_bounds_m":[[0, 0.1], [0.1], "x"]})"), "sm");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "sm layer_bounds_m entries must be [top, bottom] numbers");
  EXPECT_EQ(bad.error().class_text, "mapping_invalid");
  // Surrounding spaces are kept as part of the name. A name made of blanks alone is refused, and
  // the ideographic space U+3000 counts as blank.
  EXPECT_EQ(*field_source_field_name(j("\" t2 \""), "composition.field_sources.B"), " t2 ");
  EXPECT_EQ(field_source_field_name(j("\"\\u3000\""), "composition.field_sources.B").error().message,
            "composition.field_sources.B.fields[] must be a non-empty string");
  EXPECT_EQ(field_source_field_name(j("3"), "composition.field_sources.B").error().class_text, "mapping_invalid");
  // Unlike the converter above, this one accepts an empty string.
  EXPECT_EQ(*required_field_name(j(R"({"name":""})")), "");
  EXPECT_EQ(hybrid_coefficient_value(j("true"), "hybrid_b").error().message,
            "vertical.hybrid_b must be a non-empty numeric list");

  const TimeAxisUnits hours{{1714521600, 0}, TimeUnit::Hours};
  EXPECT_EQ(time_coordinate_to_instant(6, hours)->unix_s, 1714521600 + 6 * 3600);
  const TimeAxisUnits secs{{0, 0}, TimeUnit::Seconds};
  // Seconds round down and the nanoseconds stay non-negative: -1.5 becomes -2 s plus 500000000 ns.
  const auto neg = *time_coordinate_to_instant(-1.5, secs);
  EXPECT_EQ(neg.unix_s, -2);
  EXPECT_EQ(neg.nanos, 500000000u);
  EXPECT_EQ(time_coordinate_to_instant(std::nan(""), secs).error().message, "time coordinate is not finite: NaN");
  // 1e10 days is 8.64e14 seconds. The message writes the coordinate in full digits, without an
  // exponent.
  EXPECT_EQ(time_coordinate_to_instant(1e10, TimeAxisUnits{{0, 0}, TimeUnit::Days}).error().message,
            "time coordinate out of representable range: 10000000000");
  EXPECT_EQ(time_coordinate_to_instant(-1e10, TimeAxisUnits{{0, 0}, TimeUnit::Days}).error().class_text,
            "decode_failed");
  // The base time lies so late that two more days leave the calendar's range. That is reported
  // with a different message from a coordinate that is itself too large.
  const TimeAxisUnits far{{base::time::days_from_civil(262142, 12, 31) * 86400, 0}, TimeUnit::Days};
  EXPECT_EQ(time_coordinate_to_instant(2, far).error().message, "time coordinate out of range: 2");
}

}  // namespace
}  // namespace mapped_engine

#include "mapped_engine/grib/explain.hpp"

namespace mapped_engine {
namespace {

TEST(ProducerIdentity, Explanations) {
  // Expected at the end of a message only when a pinned value explains the mismatch.
  const std::string tail =
      " -- these bytes are a DIFFERENT product line published under the same file naming, and decoding them here "
      "would silently mix model versions; the profile's provenance document names the front door that serves the "
      "pinned identity";
  const auto mapping = [](const std::string& fields) {
    return *mapping_document_from_bytes("m.json",
                                        R"({"schema":"sk-duv.mapping.v1","format":"grib2","fields":)" + fields + "}");
  };
  std::vector<GribRecordIdentity> ids(12);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Centers alternate 98, 54, 98 and so on, yet the message lists 54/98, so observed values are
    // reported once and in ascending order.
    ids[i].center = i % 2 ? 54 : 98;
    ids[i].subcenter = 1;
  }
  const std::vector<std::string> paths{"/data/a.grib2", "x\\b.grib2"};
  // 7 and 7.0 count as the same pin. The subcenter is pinned by u alone and is still reported, so
  // a selector that omits a key does not block the explanation.
  const auto pin7 = mapping(R"({"t":{"selectors":[{"center":7}]},"u":{"selectors":[{"center":7.0,"subcenter":2}]}})");
  EXPECT_EQ(*check_producer_identity(pin7, ids, paths, 12),
            "0 of 12 GRIB message(s) in a.grib2, b.grib2 match this mapping's selectors; the producer-identity octets "
            "explain it: every mapping selector pins center=7 but every supplied message observes 54/98; every "
            "mapping selector pins subcenter=2 but every supplied message observes 1" +
                tail);
  // The selectors disagree on the center, and 54 is actually observed, so no single pin explains
  // the result and the message stops after its first clause.
  const auto two = mapping(R"({"t":{"selectors":[{"center":7}]},"u":{"selectors":[{"center":54}]}})");
  EXPECT_EQ(*check_producer_identity(two, ids, paths, 12),
            "0 of 12 GRIB message(s) in a.grib2, b.grib2 match this mapping's selectors");
  // Neither pin gives an explanation: the center is text rather than a number, and no message
  // carries a local_table_version. The path dir/ has an empty last component, which leaves two
  // spaces in the message.
  const auto text = mapping(R"({"t":{"selectors":[{"center":"7","local_table_version":3}]}})");
  EXPECT_EQ(*check_producer_identity(text, ids, std::vector<std::string>{"dir/"}, 0),
            "0 of 0 GRIB message(s) in  match this mapping's selectors");
  // The pinned center 54 occurs in half of the messages, so the octets cannot be the reason for
  // zero matches.
  const auto carried = mapping(R"({"t":{"selectors":[{"center":54}]}})");
  EXPECT_EQ(check_producer_identity(carried, ids, paths, 12)->find("explain"), std::string::npos);
  // The document loads without fields; the refusal comes from the identity check.
  const auto broken = *mapping_document_from_bytes("m.json", R"({"schema":"sk-duv.mapping.v1","format":"grib2"})");
  EXPECT_EQ(check_producer_identity(broken, ids, paths, 12).error().message, "mapping.fields must be an object");
}

}  // namespace
}  // namespace mapped_engine

#include "json/writer.hpp"

namespace mapped_engine {
namespace {

TEST(FieldSummary, Record) {
  const std::vector<std::string> axes{"y", "x"}, refs{"a.grib2:3"};
  const std::vector<std::uint64_t> shape{2, 2};
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Minimum and maximum are taken over finite values, so 2.5 is both. The missing count of 7 is
  // reported as passed in, not recounted from the one NaN here.
  const std::vector<double> values{inf, 2.5, nan, -inf};
  const auto r = source_reference_record({axes, shape, values, 7, refs});
  EXPECT_EQ(json::to_text(r), R"({"axes":["y","x"],"maximum":2.5,"minimum":2.5,"missing":7,"sha256":")" +
                                  array_values_sha256(shape, values) +
                                  R"(","shape":[2,2],"source_references":["a.grib2:3"]})");
  // Without a finite value there is no range, so both ends must be null rather than an infinity.
  const std::vector<double> none{nan, nan, nan, nan};
  const auto n = source_reference_record({axes, shape, none, 4, refs});
  EXPECT_TRUE(n.find("minimum")->is_null());
  EXPECT_TRUE(n.find("maximum")->is_null());
  // The same four values under shape [4] must give another digest than under [2, 2].
  const std::vector<std::uint64_t> flat{4};
  EXPECT_NE(*source_reference_record({axes, flat, values, 0, refs}).find("sha256"), *r.find("sha256"));
}

}  // namespace
}  // namespace mapped_engine

#include "mapped_engine/common/orderings.hpp"

namespace mapped_engine {
namespace {

TEST(Orderings, FloatsLevelsMediansAndSubstitutions) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The total order puts -0.0 before 0.0 and a positive NaN after every number, so sorting stays
  // well defined where plain < would not be.
  std::vector<double> v{nan, 1.0, -0.0, 0.0, -inf};
  sort_total(v);
  EXPECT_EQ(v[0], -inf);
  EXPECT_TRUE(std::signbit(v[1]));
  EXPECT_FALSE(std::signbit(v[2]));
  EXPECT_EQ(v[3], 1.0);
  EXPECT_TRUE(std::isnan(v[4]));
  const double in[] = {nan, 1.0, -0.0, 0.0, -inf, nan};
  // Neighbours that compare equal are merged after sorting: the two zeros become one, keeping the
  // negative, while the NaNs are unequal and both stay. Six inputs leave five.
  const auto d = distinct_level_values(in);
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0], -inf);
  EXPECT_TRUE(std::signbit(d[1]));
  EXPECT_EQ(d[2], 1.0);
  EXPECT_TRUE(std::isnan(d[3]) && std::isnan(d[4]));
  // The sign of a NaN counts in this order, so a negative one sorts below negative infinity.
  EXPECT_TRUE(total_float_less(-nan, -inf));

  const double listed[] = {1000.0, -0.0, 850.0};
  const double carried[] = {1000.0, 0.0, -1.0, 5.0};
  // Here -0.0 and 0.0 are different levels, so one is missing and the other extra. The missing
  // levels follow the listed order. The extras come as 0.0, 5.0, -1.0, the order of their bit
  // patterns read as unsigned integers, where the sign bit puts negatives last.
  const auto c = level_coverage(listed, carried);
  ASSERT_EQ(c.missing.size(), 2u);
  EXPECT_TRUE(std::signbit(c.missing[0]));
  EXPECT_EQ(c.missing[1], 850.0);
  EXPECT_EQ(c.extra, (std::vector<double>{0.0, 5.0, -1.0}));

  const double odd[] = {3, 1, 2}, even[] = {4, 1, 3, 2};
  EXPECT_EQ(chunk_median(odd), 2.0);
  // An even count averages the two middle values after ordering: (2 + 3) / 2 = 2.5.
  EXPECT_EQ(chunk_median(even), 2.5);

  const std::vector<std::string> paths{"in/a.grib2", "in/a.grib2x", "plain", "dir/"};
  const auto pairs = portable_path_substitutions(paths);
  // Two of the four paths give no pair. The longer path comes first although it was listed second,
  // so it is tried before the path that is its prefix.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "in/a.grib2x");
  const json::Value header(json::Value::Object{
      {"in/a.grib2",
       json::Value(json::Value::Array{json::Value("in/a.grib2x:3"), json::Value("in/a.grib2 and in/a.grib2")})}});
  // Replacement reaches string values at any place and repeatedly within one string, but object
  // keys stay as they are.
  EXPECT_EQ(json::to_text(replace_in_json_strings(header, pairs)),
            R"({"in/a.grib2":["a.grib2x:3","a.grib2 and a.grib2"]})");
  // A pair only where the last component is neither empty nor the whole path.
  EXPECT_FALSE(input_path_replacement("").has_value());
  EXPECT_FALSE(input_path_replacement("dir/").has_value());
  EXPECT_FALSE(input_path_replacement("plain").has_value());
  EXPECT_EQ(input_path_replacement("C:\\x\\y.grib2"),
            (std::optional<std::pair<std::string, std::string>>{{"C:\\x\\y.grib2", "y.grib2"}}));
}

}  // namespace
}  // namespace mapped_engine
