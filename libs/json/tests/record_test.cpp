/*
 * Checks the mapping between C++ structs and JSON that is driven by tables of fields. The rec
 * types each cover some field kinds, and their json_record, json_enum and json_variants functions
 * supply the tables that from_text, from_value and write_text look up by type. Reading is tested
 * from objects, from positional arrays and from parsed trees, and most checks compare the exact
 * error text. Some tests build a table locally and pass it to record_from_text or write_record
 * directly. The order of fields in a table matters throughout: it sets the positional order, the
 * order of writing and the names listed in errors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include <variant>

#include "json/record.hpp"

namespace rec {

// The nested record of Frame, with an optional, a signed and an unsigned field so that the range
// errors of each can be tested.
struct Identity {
  std::string case_id;
  // Absent and null both read as nullopt; on writing, nullopt becomes null.
  std::optional<std::uint16_t> member;
  std::int64_t valid_unix = 0;
  std::uint64_t lead_seconds = 0;
};
// Found by argument-dependent lookup: the type inside the Tag brings in namespace rec. Nothing
// calls it by name here.
const json::Record<Identity>& json_record(json::Tag<Identity>) {
  using F = Identity;
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // entries must stay in this order, because the positional form ["c", 4, -5, 60] is matched to
  // them by index.
  static const json::Record<F> r{"Identity",
                                 {
                                     json::field("case_id", &F::case_id),
                                     json::field("member", &F::member),
                                     json::field("valid_unix", &F::valid_unix),
                                     json::field("lead_seconds", &F::lead_seconds),
                                 }};
  return r;
}

// Combines a nested record, a narrow integer, a fixed-length array, a list and a double, so one
// document can trigger the errors of each.
struct Frame {
  std::string schema;
  Identity identity;
  std::uint16_t storage_slot = 0;
  // The length is part of the type: any other number of elements is an error, not a partial read.
  std::array<std::uint64_t, 2> shape{};
  std::vector<std::string> variables;
  double processing_ms = 0;
};
const json::Record<Frame>& json_record(json::Tag<Frame>) {
  using F = Frame;
  // None of these fields has a default. A missing one is an error, and a positional array needs
  // all six.
  static const json::Record<F> r{"Frame",
                                 {
                                     json::field("schema", &F::schema),
                                     json::field("identity", &F::identity),
                                     json::field("storage_slot", &F::storage_slot),
                                     json::field("shape", &F::shape),
                                     json::field("variables", &F::variables),
                                     json::field("processing_ms", &F::processing_ms),
                                 }};
  return r;
}

// Two, Three and None have no json_record of their own. UnknownFieldTexts gives them local tables
// to vary how many names a message lists.
struct Two {
  std::string a;
  std::string b;
};
struct Three {
  std::string a;
  std::string b;
  std::string c;
};
struct None {};

enum class Phase { Prepared, BackupMoved, FinalInstalled };
// Maps the JSON spelling to the enumerator. Matching is exact, so "Prepared" is refused, and
// errors list the names in this order.
const json::EnumTable<Phase>& json_enum(json::Tag<Phase>) {
  static const json::EnumTable<Phase> t{"PublishPhase",
                                        {{"prepared", Phase::Prepared},
                                         {"backup_moved", Phase::BackupMoved},
                                         {"final_installed", Phase::FinalInstalled}}};
  return t;
}

// The initialisers differ on purpose from the defaults in the table below (count 0 against 7,
// scale 1 against 2), so a test can tell which one was applied.
struct Journal {
  Phase phase = Phase::Prepared;
  std::uint32_t count = 0;
  std::map<std::uint16_t, std::string> hours;
  float scale = 1.0f;
};
const json::Record<Journal>& json_record(json::Tag<Journal>) {
  using F = Journal;
  // phase is required. The other three may be absent: count and scale then take the value given
  // here, and hours stays an empty map.
  static const json::Record<F> r{"Journal",
                                 {
                                     json::field("phase", &F::phase),
                                     json::field("count", &F::count, std::uint32_t{7}),
                                     json::field("hours", &F::hours, json::Presence::Default),
                                     json::field("scale", &F::scale, 2.0f),
                                 }};
  return r;
}

// The alternative that carries data; LatLon carries none, so the two cover both kinds of variant
// entry.
struct Mercator {
  double lat_ts = 0;
};
struct LatLon {};
using Projection = std::variant<LatLon, Mercator>;
struct Grid {
  Projection projection;
};
// A plain named function, not a json_record overload, since the variant table calls it directly.
// The expecting text replaces the usual "struct Mercator" in type errors.
const json::Record<Mercator>& mercator_record() {
  static const json::Record<Mercator> r{
      "Mercator", {json::field("lat_ts", &Mercator::lat_ts)}, {.expecting = "struct variant GridProjection::Mercator"}};
  return r;
}
}  // namespace rec

namespace json {
// Tag-dispatch through the std::variant's namespace is not ours, so the
// projection table is found in namespace json.
const VariantTable<rec::Projection>& json_variants(Tag<rec::Projection>) {
  // A unit variant is given with the value to store, a struct variant with the record that reads
  // its fields.
  static const VariantTable<rec::Projection> t{"GridProjection",
                                               {unit_variant<rec::Projection>("LatLon", rec::LatLon{}),
                                                struct_variant<rec::Projection>("Mercator", rec::mercator_record())},
                                               {}};
  return t;
}
}  // namespace json

namespace rec {
const json::Record<Grid>& json_record(json::Tag<Grid>) {
  static const json::Record<Grid> r{"Grid", {json::field("projection", &Grid::projection)}};
  return r;
}
}  // namespace rec

namespace {

// Returns the full message with its position, or "ok" if the text was accepted.
template <class T>
std::string read_error(std::string_view text, json::ReaderOptions o = {}) {
  auto v = json::from_text<T>(text, std::move(o));
  if (v) return "ok";
  return v.error().message();
}

// A valid document that the error cases alter one value at a time. It leaves out member, which may
// be absent, and gives processing_ms as an integer, which a double field accepts.
const char* kFrame = R"({"schema":"s","identity":{"case_id":"c","valid_unix":-5,"lead_seconds":60},)"
                     R"("storage_slot":3,"shape":[10,20],"variables":["T2"],"processing_ms":12})";

// Returns kFrame with the value of one key replaced: frame_with("shape", "[1]") turns
// "shape":[10,20] into "shape":[1]. The key must occur in kFrame, and its first occurrence is the
// one changed. The scan does not track strings, so it relies on kFrame having no brackets or
// commas inside them.
std::string frame_with(std::string_view key, std::string_view value) {
  std::string s = kFrame;
  const std::string k = "\"" + std::string(key) + "\":";
  auto p = s.find(k);
  auto start = p + k.size();
  // The value ends at the next top-level "," or "}".
  int depth = 0;
  std::size_t end = start;
  for (; end < s.size(); ++end) {
    char c = s[end];
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') {
      // A closing bracket at depth 0 belongs to the enclosing object, so the value has ended. This
      // is how the last member, processing_ms, is cut off.
      if (depth == 0) break;
      --depth;
    }
    // Commas inside a nested array or object do not end the value, so the whole of identity is
    // replaced at once.
    if (c == ',' && depth == 0) break;
  }
  return s.substr(0, start) + std::string(value) + s.substr(end);
}

}  // namespace

TEST(JsonRecord, ReadsObjectAndPositionalForms) {
  auto f = json::from_text<rec::Frame>(kFrame);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->identity.case_id, "c");
  EXPECT_FALSE(f->identity.member);
  EXPECT_EQ(f->identity.valid_unix, -5);
  EXPECT_EQ(f->shape[1], 20u);
  EXPECT_EQ(f->processing_ms, 12.0);

  // The same record as a positional array. The nested record is positional as well, and its
  // optional member takes a place of its own.
  auto p = json::from_text<rec::Frame>(R"(["s", ["c", 4, -5, 60], 3, [1, 2], [], 0.5])");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->identity.member, 4);
  EXPECT_EQ(p->processing_ms, 0.5);

  // Unknown keys are skipped however often and however deep (no budget).
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // The unknown key "x" appears twice, which is no duplicate error, since that applies to known
  // fields. Its second value is 300 levels deep, beyond the limit for values that are kept.
  auto u = json::from_text<rec::Identity>(R"({"x":1,"case_id":"c","x":)" + deep +
                                          R"(,"valid_unix":1,"lead_seconds":2,"member":null})");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_FALSE(u->member);
}

// Fields are checked as they are read, and missing ones are reported once the object has closed.
// So an identity with a bad valid_unix and no lead_seconds reports the bad value. A wrong scalar
// is reported after it is consumed ("null" at column 4), a duplicate field at the closing quote of
// its second key. Too few array elements give "invalid length", too many give "trailing
// characters".
TEST(JsonRecord, ErrorTexts) {
  struct Case {
    std::string in;
    const char* text;
  };
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct Frame at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct Frame at line 1 column 3"},
      {"null", "invalid type: null, expected struct Frame at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Frame at line 1 column 4"},
      {"2.5", "invalid type: floating point `2.5`, expected struct Frame at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `schema` at line 1 column 2"},
      {R"({"schema":"s","schema":1})", "duplicate field `schema` at line 1 column 22"},
      {R"({"schema":null})", "invalid type: null, expected a string at line 1 column 14"},
      {frame_with("storage_slot", "65536"), "invalid value: integer `65536`, expected u16"},
      {frame_with("storage_slot", "-1"), "invalid value: integer `-1`, expected u16"},
      {frame_with("storage_slot", "5.0"), "invalid type: floating point `5.0`, expected u16"},
      {frame_with("storage_slot", "1e2"), "invalid type: floating point `100.0`, expected u16"},
      {frame_with("storage_slot", "-0"), "invalid type: floating point `-0.0`, expected u16"},
      {frame_with("storage_slot", "\"3\""), "invalid type: string \"3\", expected u16"},
      {frame_with("storage_slot", "[]"), "invalid type: sequence, expected u16"},
      {frame_with("storage_slot", "{}"), "invalid type: map, expected u16"},
      {frame_with("shape", "[1]"), "invalid length 1, expected an array of length 2"},
      {frame_with("shape", "[1,2,3]"), "trailing characters"},
      {frame_with("shape", "[1,2,]"), "trailing comma"},
      {frame_with("shape", "\"x\""), "invalid type: string \"x\", expected an array of length 2"},
      {frame_with("variables", "5"), "invalid type: integer `5`, expected a sequence"},
      {frame_with("variables", "[\"a\",1]"), "invalid type: integer `1`, expected a string"},
      {frame_with("processing_ms", "\"1\""), "invalid type: string \"1\", expected f64"},
      {frame_with("identity", "5"), "invalid type: integer `5`, expected struct Identity"},
      {frame_with("identity", "{}"), "missing field `case_id`"},
      {frame_with("identity", R"({"case_id":"c","valid_unix":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {frame_with("identity", R"({"case_id":"c","valid_unix":1e3})"),
       "invalid type: floating point `1000.0`, expected i64"},
      {frame_with("identity", R"({"case_id":"c","member":70000})"), "invalid value: integer `70000`, expected u16"},
      {frame_with("identity", R"({"case_id":"c","valid_unix":1,"lead_seconds":18446744073709551616})"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {frame_with("identity", R"(["c"])"), "invalid length 1, expected struct Identity with 4 elements"},
      {frame_with("identity", R"(["c",null,1,2,3])"), "trailing characters"},
      {frame_with("identity", R"(["c",null,1,2,])"), "trailing comma"},
      {R"(["s"])", "invalid length 1, expected struct Frame with 6 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Frame with 6 elements at line 1 column 2"},
      {std::string(kFrame) + " x", "trailing characters at line 1 column 148"},
  };
  for (const auto& c : cases) {
    const std::string got = read_error<rec::Frame>(c.in);
    const std::string want = c.text;
    // Cases without a position compare the description alone. They are mostly built by frame_with,
    // where the column would depend on the rest of kFrame. The last case does pin one: kFrame has
    // 146 characters, so the "x" after the space is at column 148.
    if (want.find(" at line ") != std::string::npos)
      EXPECT_EQ(got, want) << c.in;
    else
      EXPECT_EQ(got.substr(0, got.find(" at line ")), want) << c.in;
  }
}

// The wording depends on the number of known fields: none, one, two joined by "or", or a list.
// With deny_unknown set, the error comes right after the key, before its value: column 13 is the
// closing quote of "zz".
TEST(JsonRecord, UnknownFieldTexts) {
  static const json::Record<rec::Two> two{
      "Two", {json::field("a", &rec::Two::a), json::field("b", &rec::Two::b)}, {.deny_unknown = true}};
  static const json::Record<rec::Three> three{
      "Three",
      {json::field("a", &rec::Three::a), json::field("b", &rec::Three::b), json::field("c", &rec::Three::c)},
      {.deny_unknown = true}};
  static const json::Record<rec::None> none{"None", {}, {.deny_unknown = true}};
  // The table, not the struct, decides which names are known: this one leaves out b, so the
  // message offers a alone.
  static const json::Record<rec::Two> one{"One", {json::field("a", &rec::Two::a)}, {.deny_unknown = true}};
  EXPECT_EQ(json::record_from_text(R"({"a":"x","zz":1})", two).error().message(),
            "unknown field `zz`, expected `a` or `b` at line 1 column 13");
  EXPECT_EQ(json::record_from_text(R"({"zz":1})", three).error().description,
            "unknown field `zz`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(json::record_from_text(R"({"zz":1})", none).error().description, "unknown field `zz`, there are no fields");
  EXPECT_EQ(json::record_from_text(R"({"zz":1})", one).error().description, "unknown field `zz`, expected `a`");
  EXPECT_TRUE(json::record_from_text(R"({})", none));
}

TEST(JsonRecord, DefaultsEnumsAndIntegerMaps) {
  // The key "3" appears twice in hours, and the last value wins, leaving two entries. A repeated
  // key in a map is data, whereas a repeated record field is an error.
  auto j = json::from_text<rec::Journal>(R"({"phase":"backup_moved","hours":{"3":"a","12":"b","3":"c"}})");
  ASSERT_TRUE(j) << j.error().message();
  EXPECT_EQ(j->phase, rec::Phase::BackupMoved);
  // The table's default applies, not the member's initialiser of 0.
  EXPECT_EQ(j->count, 7u);
  EXPECT_EQ(j->scale, 2.0f);
  ASSERT_EQ(j->hours.size(), 2u);
  EXPECT_EQ(j->hours.at(3), "c");

  // Positional: trailing defaults may be left off.
  auto p = json::from_text<rec::Journal>(R"([{"final_installed":null}, 9])");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->phase, rec::Phase::FinalInstalled);
  EXPECT_EQ(p->count, 9u);
  EXPECT_EQ(p->scale, 2.0f);

  struct Case {
    const char* in;
    const char* text;
  };
  // A default covers a missing key, not a null, so "count":null is refused. Integer map keys must
  // be a number filling the whole string: "x" is no number, and in "1 " the space stands where the
  // closing quote is expected. A key out of range gets the same message as a value would.
  const Case cases[] = {
      {R"({"phase":"nope"})", "unknown variant `nope`, expected one of `prepared`, `backup_moved`, `final_installed`"},
      {R"({"phase":"Prepared"})",
       "unknown variant `Prepared`, expected one of `prepared`, `backup_moved`, `final_installed`"},
      {R"({"phase":5})", "expected value"},
      {R"({"phase":null})", "expected value"},
      {R"({"phase":{"prepared":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"phase":{"prepared":null,"x":1}})", "expected value"},
      {R"({"phase":"prepared","count":null})", "invalid type: null, expected u32"},
      {R"({"phase":"prepared","hours":{"x":"a"}})", "invalid value: expected key to be a number in quotes"},
      {R"({"phase":"prepared","hours":{"70000":"a"}})", "invalid value: integer `70000`, expected u16"},
      {R"({"phase":"prepared","hours":{"1 ":"a"}})", "expected `\"`"},
      {R"({"phase":"prepared","hours":{"-1":"a"}})", "invalid value: integer `-1`, expected u16"},
      {R"({"phase":"prepared","hours":[]})", "invalid type: sequence, expected a map"},
      {R"({"phase":"prepared","scale":"x"})", "invalid type: string \"x\", expected f32"},
  };
  for (const auto& c : cases) {
    auto v = json::from_text<rec::Journal>(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().description, c.text) << c.in;
  }
}

// A number beyond the float range becomes infinity and is not an error, as long as a double can
// hold it: 1e60 passes here, while the reader refuses 1e400. 3.4028235e38 must round to the
// largest float and not past it.
TEST(JsonRecord, SinglePrecisionRoundsToNearestOrInfinity) {
  const std::pair<const char*, float> cases[] = {
      {R"({"phase":"prepared","scale":1e60})", std::numeric_limits<float>::infinity()},
      {R"({"phase":"prepared","scale":-1e60})", -std::numeric_limits<float>::infinity()},
      {R"({"phase":"prepared","scale":3.4028235e38})", std::numeric_limits<float>::max()},
      {R"({"phase":"prepared","scale":0.1})", 0.1f},
      {R"({"phase":"prepared","scale":2})", 2.0f},
  };
  for (const auto& [in, want] : cases) {
    auto v = json::from_text<rec::Journal>(in);
    ASSERT_TRUE(v) << in;
    EXPECT_EQ(v->scale, want) << in;
  }
}

// A variant without data can be written as its bare name or as an object holding null. One with
// fields needs the object form, so the bare "Mercator" is refused.
TEST(JsonRecord, StructVariants) {
  auto g = json::from_text<rec::Grid>(R"({"projection":{"Mercator":{"lat_ts":30}}})");
  ASSERT_TRUE(g) << g.error().message();
  ASSERT_TRUE(std::holds_alternative<rec::Mercator>(g->projection));
  EXPECT_EQ(std::get<rec::Mercator>(g->projection).lat_ts, 30.0);
  EXPECT_TRUE(json::from_text<rec::Grid>(R"({"projection":"LatLon"})"));
  EXPECT_TRUE(json::from_text<rec::Grid>(R"({"projection":{"LatLon":null}})"));
  EXPECT_EQ(json::from_text<rec::Grid>(R"({"projection":"Mercator"})").error().description,
            "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(json::from_text<rec::Grid>(R"({"projection":{"Mercator":5}})").error().description,
            "invalid type: integer `5`, expected struct variant GridProjection::Mercator");
  EXPECT_EQ(json::from_text<rec::Grid>(R"({"projection":{"Mercator":{}}})").error().description,
            "missing field `lat_ts`");
}

// The option replaces the word for null in the "invalid type" message; the rest of the text and
// the position stay the same.
TEST(JsonRecord, NullFoundTextOption) {
  json::ReaderOptions o;
  o.null_found_text = "unit value";
  EXPECT_EQ(read_error<rec::Frame>("null", o), "invalid type: unit value, expected struct Frame at line 1 column 4");
}

// A parsed tree has no source text, so messages end without line and column. Extra elements are
// also worded differently from reading text: the length of the array is known, so the error can
// name it.
TEST(JsonRecord, FromValueHasNoPosition) {
  auto v = json::parse_value(R"(["s", ["c", 4, -5, 60], 3, [1, 2], [], 0.5, 7])");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::from_value<rec::Frame>(*v).error().message(), "invalid length 7, expected fewer elements in array");
  // identity is missing too, but the out-of-range slot is found first, while the members are being
  // read.
  auto s = json::parse_value(R"({"schema":"s","storage_slot":70000})");
  EXPECT_EQ(json::from_value<rec::Frame>(*s).error().message(), "invalid value: integer `70000`, expected u16");
  auto shape = json::parse_value(R"([1,2,3,4])");
  using Shape = std::array<std::uint64_t, 2>;
  EXPECT_EQ(json::from_value<Shape>(*shape).error().message(), "invalid length 4, expected fewer elements in array");
  auto ok = json::parse_value(kFrame);
  auto f = json::from_value<rec::Frame>(*ok);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->identity.lead_seconds, 60u);
}

TEST(JsonRecord, NestingBudgetCoversRecords) {
  // 127 levels are accepted, the 128th is refused.
  const std::string ok = std::string(126, '[') + "[]" + std::string(126, ']');
  EXPECT_TRUE(json::from_text<json::Value>(ok));
  // The vector's own array is the 128th level: the record layer and the values inside it draw on
  // one shared budget.
  auto v = json::from_text<std::vector<json::Value>>("[" + ok + "]");
  EXPECT_EQ(v.error().description, "recursion limit exceeded");
}

TEST(JsonRecord, WritesDeclarationOrder) {
  rec::Identity id{"c", std::nullopt, -5, 60};
  // An empty optional is written as null by default, so the member keeps its place in the output.
  EXPECT_EQ(json::write_text(id), R"({"case_id":"c","member":null,"valid_unix":-5,"lead_seconds":60})");
  id.member = 3;
  EXPECT_EQ(json::write_text(id), R"({"case_id":"c","member":3,"valid_unix":-5,"lead_seconds":60})");

  struct Opt {
    std::optional<double> x;
    std::optional<std::int64_t> y;
  };
  // Both fields are optional but differ in handling: omit_if_none drops x when it is empty, while
  // y is written as null. With x left out, no stray comma may remain before y.
  static const json::Record<Opt> r{"Opt", {json::field("x", &Opt::x).omit_if_none(), json::field("y", &Opt::y)}};
  json::Writer w;
  json::write_record(w, r, Opt{});
  EXPECT_EQ(w.take(), R"({"y":null})");
  // JsonPlus writes the exponent with its sign, so 1e16 comes out as 1e+16. take(true) adds the
  // final line feed.
  json::Writer w2(json::Layout::Compact, json::FloatForm::JsonPlus);
  json::write_record(w2, r, Opt{1e16, 2});
  EXPECT_EQ(w2.take(true), "{\"x\":1e+16,\"y\":2}\n");
}

TEST(JsonRecord, OptionalFieldsThatMayBeLeftOffTheArray) {
  struct Result {
    std::string schema;
    std::optional<std::string> profile;
    std::vector<std::string> products;
  };
  // Presence::Default lets a field be absent from an object or left off the end of an array.
  // schema lacks it and stays required.
  static const json::Record<Result> r{
      "Result",
      {json::field("schema", &Result::schema), json::field("profile", &Result::profile, json::Presence::Default),
       json::field("products", &Result::products, json::Presence::Default)}};
  auto a = json::record_from_text(R"(["s"])", r);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_FALSE(a->profile);
  // null is accepted here because profile is an optional, not because it has a default; products
  // has a default too and refuses null below.
  auto b = json::record_from_text(R"({"schema":"s","profile":null})", r);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->profile);
  auto c = json::record_from_text(R"(["s","p"])", r);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->profile, "p");
  EXPECT_EQ(json::record_from_text(R"({"schema":"s","products":null})", r).error().description,
            "invalid type: null, expected a sequence");
  // The count of 3 includes the fields with defaults, although one element would have been enough.
  EXPECT_EQ(json::record_from_text(R"([])", r).error().message(),
            "invalid length 0, expected struct Result with 3 elements at line 1 column 2");
  // A field left at its default is still written: products, absent from the input, comes out as an
  // empty array.
  json::Writer w;
  json::write_record(w, r, *c);
  EXPECT_EQ(w.take(), R"({"schema":"s","profile":"p","products":[]})");
}

namespace rec {
struct Destination {
  std::filesystem::path out_dir;
};
const json::Record<Destination>& json_record(json::Tag<Destination>) {
  static const json::Record<Destination> r{"Destination", {json::field("out_dir", &Destination::out_dir)}};
  return r;
}
}  // namespace rec

// A path with a NUL byte would reach the system cut at that byte, naming
// another file than the one the document shows: such paths are refused.
TEST(JsonRecord, PathsWithNulBytesAreRefused) {
  struct Case {
    const char* in;
    const char* text;  // empty: accepted
    const char* path;  // the path read when accepted
  };
  // The position is that of the string's closing quote (column 35 in the third case), so the whole
  // string is decoded before the check. The message shows the NUL as \0, which keeps it visible in
  // the text.
  const Case cases[] = {
      {R"({"out_dir":"/tmp/plots"})", "", "/tmp/plots"},
      {R"({"out_dir":"dir with spaces/\u00fcn\u00ef"})", "", "dir with spaces/ünï"},
      {R"({"out_dir":"/tmp/a\u0000/../../etc"})",
       R"(invalid value: string "/tmp/a\0/../../etc", expected a path without NUL bytes at line 1 column 35)", ""},
      {R"({"out_dir":"\u0000"})",
       R"(invalid value: string "\0", expected a path without NUL bytes at line 1 column 19)", ""},
      {R"({"out_dir":5})", "invalid type: integer `5`, expected path string at line 1 column 12", ""},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<rec::Destination>(c.in);
    // An empty expected text marks an accepted case; path is compared just for those.
    if (*c.text == '\0') {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      // native() gives the stored string, so the comparison is on the exact bytes, spaces and
      // UTF-8 included.
      EXPECT_EQ(r->out_dir.native(), c.path) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.text) << c.in;
    }
  }
  // The NUL is legal in a JSON string, so parsing succeeds. The refusal comes when the value is
  // turned into a path, and this time without a position.
  auto v = json::parse_value(R"({"out_dir":"a\u0000b"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::from_value<rec::Destination>(*v).error().message(),
            R"(invalid value: string "a\0b", expected a path without NUL bytes)");
}
