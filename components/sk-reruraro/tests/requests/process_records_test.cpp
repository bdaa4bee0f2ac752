// Reading and writing the process documents: the record conventions with
// their exact texts, the compact digest inputs and the pretty writer.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sk_reruraro/requests/frame_id.hpp"
#include "sk_reruraro/requests/process_records.hpp"

namespace process_records_test {

// Serves both as input for the readers and as the exact bytes expected from the writer, so key
// order and the lack of spaces matter. A change here has to agree with serialize_frame_identity.
const std::string kIdentity =
    R"({"case_id":"c","source":"tessor","model":"wrf-d01","member":null,"valid_unix":-5,"lead_seconds":0,)"
    R"("source_sha256":"ab"})";

// A complete receipt with the value of one key replaced by `value`.
std::string frame_with(const std::string& key = {}, const std::string& value = {}) {
  // The values are raw JSON text, pasted as they stand. A replacement can therefore add members of
  // its own: `0,"storage_slot":0` for the slot produces a repeated key. A key that matches no
  // member, such as the default one, leaves the document complete and valid.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"schema", R"("tessor.companion-store-frame.v1")"},
      {"id", R"("00")"},
      {"identity", kIdentity},
      {"store_root", R"("/b/sk-store")"},
      {"model_slug", R"("wrf")"},
      {"run_slug", R"("r1")"},
      {"storage_slot", "0"},
      {"hour_path", R"("/b/sk-store/wrf/r1/f000.sks")"},
      {"grid_sha256", R"("g")"},
      {"shape", "[3,2]"},
      {"variables", R"(["t2"])"},
      {"levels_hpa", "[850,500]"},
      {"sks_sha256", R"("s")"},
      {"sks_bytes", "10"},
      {"processing_ms", "12"},
  };
  std::string out = "{";
  for (const auto& [k, v] : members) {
    // Only the opening brace is in the string before the first member, so the comma starts with
    // the second one.
    if (out.size() > 1) out += ',';
    out += '"' + k + "\":" + (k == key ? value : v);
  }
  return out + "}";
}

// Cuts off the position. A text without one comes back whole, because find then gives npos and
// substr takes everything.
std::string description(const std::string& text) { return text.substr(0, text.find(" at line ")); }

struct ReadCase {
  std::string doc;
  std::string want;  // empty: accepted
};

// Reads one frame document per case, most of them the complete one with a single value changed,
// and compares the refusal text. Unknown keys are skipped here, unlike in the process request.
TEST(process_records, ReceiptConventions) {
  // A missing field is reported at the closing brace: `{"schema":"x","sks_bytes":1}` has 28
  // characters, hence column 28. Integers beyond 64 bits turn into floating point first, so
  // 18446744073709551616 is refused as a wrong type, while 65536 for a 16-bit field is a wrong
  // value; `-0` becomes the float `-0.0` in the same way. A positional identity must include the
  // member, because leaving it out shifts -5 into its place.
  const std::vector<ReadCase> cases = {
      {frame_with(), ""},
      {"{}", "missing field `schema` at line 1 column 2"},
      {R"({"schema":"x","sks_bytes":1})", "missing field `id` at line 1 column 28"},
      {"\"x\"", "invalid type: string \"x\", expected struct ProcessedFrame at line 1 column 3"},
      {"\xef\xbb\xbf" + frame_with(), "expected value at line 1 column 1"},
      {frame_with() + " \n", ""},
      {frame_with() + " x", "trailing characters at line 1 column " + std::to_string(frame_with().size() + 2)},
      {frame_with("storage_slot", "65535"), ""},
      {frame_with("storage_slot", "65536"), "invalid value: integer `65536`, expected u16"},
      {frame_with("storage_slot", "-1"), "invalid value: integer `-1`, expected u16"},
      {frame_with("storage_slot", "0.0"), "invalid type: floating point `0.0`, expected u16"},
      {frame_with("storage_slot", "1e2"), "invalid type: floating point `100.0`, expected u16"},
      {frame_with("storage_slot", "\"0\""), "invalid type: string \"0\", expected u16"},
      {frame_with("storage_slot", "0,\"storage_slot\":0"), "duplicate field `storage_slot`"},
      {frame_with("storage_slot", "0,\"storage_slot\":}"), "duplicate field `storage_slot`"},
      {frame_with("sks_bytes", "18446744073709551615"), ""},
      {frame_with("sks_bytes", "18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {frame_with("sks_bytes", "-0"), "invalid type: floating point `-0.0`, expected u64"},
      {frame_with("processing_ms", "\"12\""), "invalid type: string \"12\", expected f64"},
      {frame_with("processing_ms", "null"), "invalid type: null, expected f64"},
      {frame_with("processing_ms", "1e400"), "number out of range"},
      {frame_with("shape", "[1]"), "invalid length 1, expected an array of length 2"},
      {frame_with("shape", "[1,2,3]"), "trailing characters"},
      {frame_with("shape", "[1,2,]"), "trailing comma"},
      {frame_with("shape", R"({"a":1,"b":2})"), "invalid type: map, expected an array of length 2"},
      {frame_with("shape", "[1,-2]"), "invalid value: integer `-2`, expected usize"},
      {frame_with("levels_hpa", "[]"), ""},
      {frame_with("variables", "[]"), ""},
      {frame_with("variables", "[1]"), "invalid type: integer `1`, expected a string"},
      {frame_with("variables", "[\"\xff\"]"), "invalid unicode code point"},
      {frame_with("identity", R"({"case_id":"c","source":"s","model":"m","valid_unix":1,"lead_seconds":2,)"
                              R"("source_sha256":"x"})"),
       ""},
      {frame_with("identity", R"({"case_id":"c","member":null,"member":null})"), "duplicate field `member`"},
      {frame_with("identity", R"({"case_id":"c","member":65536})"), "invalid value: integer `65536`, expected u16"},
      {frame_with("identity", R"(["c","s","m",null,-5,0,"x"])"), ""},
      {frame_with("identity", R"(["c","s","m",-5,0,"x"])"), "invalid value: integer `-5`, expected u16"},
      {frame_with("identity", R"({"case_id":"c","lead_seconds":-1})"), "invalid value: integer `-1`, expected u64"},
      {frame_with("identity", "null"), "invalid type: null, expected struct FrameIdentity"},
      // An unknown key may repeat and nest deeper than the budget.
      {frame_with("schema", "\"s\",\"x\":" + std::string(200, '[') + std::string(200, ']') + ",\"x\":{}"), ""},
      {frame_with("schema", "\"s\",\"\\u0069d\":\"dup\""), "duplicate field `id`"},
      {"[\"s\",\"i\"," + kIdentity + R"(,"/r","m","r",0,"/h","g",[1,2],[],[],"x",1,2.5])", ""},
      {"[\"s\",\"i\"," + kIdentity + R"(,"/r","m","r",0,"/h","g",[1,2],[],[],"x",1])",
       "invalid length 14, expected struct ProcessedFrame with 15 elements"},
      {"[\"s\",\"i\"," + kIdentity + R"(,"/r","m","r",0,"/h","g",[1,2],[],[],"x",1,2.5,0])", "trailing characters"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = sk_reruraro::parse_processed_frame(c.doc);
    // The wanted text selects the check. Empty means accepted, a text with a position is compared
    // whole, and any other is compared without its position.
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.doc << "\n" << (r ? "" : r.error());
    } else if (c.want.find(" at line ") != std::string::npos) {
      // ASSERT ends the test here, since an accepted document has no error text to compare in the
      // next line.
      ASSERT_FALSE(r) << c.doc;
      EXPECT_EQ(r.error(), c.want) << c.doc;
    } else {
      ASSERT_FALSE(r) << c.doc;
      EXPECT_EQ(description(r.error()), c.want) << c.doc;
      EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    }
  }
}

TEST(process_records, ReceiptValues) {
  // The replacement also adds an unknown key with a nested value, which the reader has to skip
  // without disturbing the fields after it.
  auto r = sk_reruraro::parse_processed_frame(frame_with("schema", "\"s\",\"comment\":[1,{\"a\":null}]"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->schema, "s");
  // The document holds the integer 12; the reader accepts it for a floating point field.
  EXPECT_EQ(r->processing_ms, 12.0);
  EXPECT_EQ(r->shape[0], 3U);
  EXPECT_EQ(r->shape[1], 2U);
  // The levels keep the order of the document, 850 before 500, and are not sorted.
  EXPECT_EQ(r->levels_hpa, (std::vector<std::uint16_t>{850, 500}));
  EXPECT_FALSE(r->identity.member.has_value());
  EXPECT_EQ(r->identity.valid_unix, -5);
  // Written back and read again: the same record.
  auto text = sk_reruraro::pretty_json(*r);
  ASSERT_TRUE(text);
  auto again = sk_reruraro::parse_processed_frame(*text);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->identity, r->identity);
  // Compared with the original bytes: the identity passed through the reader, the pretty writer
  // and the reader again, and its compact form has not changed.
  EXPECT_EQ(sk_reruraro::frame_identity_json(again->identity), kIdentity);
}

TEST(process_records, ListReaders) {
  // Wraps a complete frame in a result with all nine required keys. The files value is raw JSON,
  // and the tail, which must start with a comma, adds optional keys or repeats earlier ones.
  const auto result_with = [](const std::string& files, const std::string& tail = "") {
    return "{\"schema\":\"s\",\"frame\":" + frame_with() +
           R"(,"domain":"d01","grid_path":"/g","run_json_path":"/r","receipt_path":"/c","cache_hit":false,)"
           R"("notes":[],"files":)" +
           files + tail + "}";
  };
  // The optional lists may be left out but may not be null, while profile and initialization_unix
  // accept null. List entries can be objects or arrays of values; an array has to hold the exact
  // number, so a file entry with two values is refused for its length and one with four for
  // trailing characters.
  const std::vector<ReadCase> cases = {
      {result_with("[]"), ""},
      {result_with("null"), "invalid type: null, expected a sequence"},
      {result_with("[{}]"), "missing field `path`"},
      {result_with(R"([{"sha256":"x"}])"), "missing field `path`"},
      {result_with(R"(["x"])"), "invalid type: string \"x\", expected struct BundleFile"},
      {result_with("[null]"), "invalid type: null, expected struct BundleFile"},
      {result_with(R"([["/p","d",1]])"), ""},
      {result_with(R"([["/p","d"]])"), "invalid length 2, expected struct BundleFile with 3 elements"},
      {result_with(R"([["/p","d",1,2]])"), "trailing characters"},
      {result_with(R"([{"path":"/p","sha256":"a","bytes":1,"x":{"y":[]}}])"), ""},
      {result_with(R"([{"path":"/p","sha256":"a","sha256":"a","bytes":1}])"), "duplicate field `sha256`"},
      {result_with(R"([["/p","d",1.0]])"), "invalid type: floating point `1.0`, expected u64"},
      {result_with(R"([["/p","d",1e3]])"), "invalid type: floating point `1000.0`, expected u64"},
      {result_with(R"([["/p","d",-1]])"), "invalid value: integer `-1`, expected u64"},
      {result_with("[\n  [\"/p\" ,\r\n\"d\",\t1 ]\n]"), ""},
      {result_with(R"([["/p","d",1],])"), "trailing comma"},
      {result_with("[]", R"(,"profile":null,"initialization_unix":null)"), ""},
      {result_with("[]", R"(,"products":null)"), "invalid type: null, expected a sequence"},
      {result_with("[]", R"(,"members":[{}])"), "missing field `key`"},
      {result_with("[]", R"(,"members":[[]])"), "invalid length 0, expected struct StoreMember with 7 elements"},
      {result_with("[]", R"(,"products":[{}])"), "missing field `slug`"},
      {result_with("[]", R"(,"products":[["s",true,[],[]]])"), ""},
      {result_with("[]", R"(,"products":[["s","true",[],[]]])"), "invalid type: string \"true\", expected a boolean"},
      {result_with("[]", R"(,"products":[["s",tru,[],[]]])"), "expected ident"},
      {result_with("[]", R"(,"products":[["s",true,null,[]]])"), "invalid type: null, expected a sequence"},
      {result_with("[]", R"(,"products":[["s",true,[],[1]]])"), "invalid type: integer `1`, expected a string"},
      {result_with("[]", R"(,"cache_hit":true)"), "duplicate field `cache_hit`"},
      {R"({"domain":"d01"})", "missing field `schema`"},
  };
  for (const auto& c : cases) {
    auto r = sk_reruraro::parse_process_result(c.doc);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.doc << "\n" << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.doc;
      // Only the description is compared here; where the reader stopped is left open in this
      // table.
      EXPECT_EQ(description(r.error()), c.want) << c.doc;
    }
  }
  // A result is one object: the same nine values as a JSON array are refused.
  const std::string nine = "[\"s\"," + frame_with() + R"(,"d01","/g","/r","/c",false,[],[]])";
  auto positional = sk_reruraro::parse_process_result(nine);
  ASSERT_FALSE(positional);
  // The refusal names column 0, the position before the first character.
  EXPECT_EQ(positional.error(), "invalid type: sequence, expected struct ProcessResult at line 1 column 0");
}

TEST(process_records, RequestIsStrict) {
  // Left without its closing brace, so each use below adds its own last members and closes the
  // object.
  const std::string base = R"({"schema":"tessor.wrf-process-request.v1","path":"/w","source_sha256":"x","case_id":"c",)"
                           R"("domain":"d01","valid_utc":"2024-05-01T12:00:00Z","store_root":"/s")";
  auto ok = sk_reruraro::parse_process_request(base + R"(,"profile":null,"lead_seconds":null})");
  ASSERT_TRUE(ok) << ok.error();
  // An explicit null counts as not given, and heavy_ecape, which the document does not mention, is
  // false.
  EXPECT_FALSE(ok->profile);
  EXPECT_FALSE(ok->lead_seconds);
  EXPECT_FALSE(ok->heavy_ecape);
  auto unknown = sk_reruraro::parse_process_request(base + R"(,"priority":1})");
  ASSERT_FALSE(unknown);
  // The reader stops after the closing quote of the unknown key. The comma and `"priority"` with
  // its quotes are 11 characters, which gives the column as the base length plus 11.
  EXPECT_EQ(unknown.error(),
            "unknown field `priority`, expected one of `schema`, `path`, `source_sha256`, `case_id`, `domain`, "
            "`valid_utc`, `store_root`, `lead_seconds`, `heavy_ecape`, `profile`, `products` at line 1 column " +
                std::to_string(base.size() + 11));
  // A request is one object, never the array of its values.
  const std::string array = R"(["tessor.wrf-process-request.v1","/w","x","c","d01","2024-05-01T12:00:00Z","/s"])";
  auto listed = sk_reruraro::parse_process_request(array);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "invalid type: sequence, expected struct ProcessRequest at line 1 column 0");
  auto missing = sk_reruraro::parse_process_request(R"({"schema":"x"})");
  ASSERT_FALSE(missing);
  // The column is the closing brace, the 14th character. Of the several missing fields, only the
  // first after schema is named.
  EXPECT_EQ(missing.error(), "missing field `path` at line 1 column 14");
}

TEST(process_records, CompactBytes) {
  sk_reruraro::FrameIdentity id{"c", "tessor", "wrf-d01", std::nullopt, -5, 0, "ab"};
  json::Writer w;
  w.begin_array();
  w.string("first");
  sk_reruraro::serialize_frame_identity(w, id);
  // The array is still open at this point, so the wanted text has no closing bracket. The writer
  // itself puts the comma between the string and the object that serialize_frame_identity appends.
  EXPECT_EQ(w.text(), "[\"first\"," + kIdentity);
  id.case_id = std::string("q\"l\n\x1f/");
  EXPECT_EQ(sk_reruraro::frame_identity_json(id).substr(0, 26), R"({"case_id":"q\"l\n\u001f/")");

  sk_reruraro::WrfProcessOptions options;
  // The length is pinned beside the text because this compact form is a digest input, where one
  // byte more or less changes the digest.
  EXPECT_EQ(sk_reruraro::wrf_process_options_json(options).size(), 157U);
  EXPECT_EQ(sk_reruraro::wrf_process_options_json(options),
            R"({"core_fields":true,"diagnostics":true,"heavy_ecape":false,"raw_extras":true,"stored_planes":true,)"
            R"("only":[],"skip":[],"viewer_2d":false,"chart_selectors":[]})");
  options.heavy_ecape = true;
  // One byte shorter than before: `true` has four letters where `false` had five.
  EXPECT_EQ(sk_reruraro::wrf_process_options_json(options).size(), 156U);

  using skarvel::CanonicalField;
  const auto selector_text = [](const skarvel::FieldSelector& s) {
    // A fresh writer for each call, so no text or comma state carries over from the selector
    // before.
    json::Writer sw;
    sk_reruraro::serialize_field_selector(sw, s);
    return sw.take();
  };
  const auto t850 = skarvel::FieldSelector::isobaric(CanonicalField::Temperature, 850);
  EXPECT_EQ(selector_text(t850), R"({"field":"Temperature","vertical":{"IsobaricHpa":850}})");
  EXPECT_EQ(selector_text(t850).size(), 54U);
  const auto uh = skarvel::FieldSelector::height_layer_agl(CanonicalField::UpdraftHelicity, 2000, 5000);
  EXPECT_EQ(selector_text(uh).size(), 102U);
  auto mean = t850;
  mean.product = skarvel::ProductSelector::make(skarvel::ProductKind::EnsembleMean);
  // The product key appears only once a product is set; the plain selector above is written
  // without it.
  EXPECT_EQ(selector_text(mean), R"({"field":"Temperature","vertical":{"IsobaricHpa":850},"product":"ensemble_mean"})");
  auto prob = skarvel::FieldSelector::surface(CanonicalField::TotalPrecipitation);
  prob.product = skarvel::ProductSelector::of_probability({std::nullopt, -5, std::nullopt});
  // Unset limits are written as null and not dropped, so the three probability keys are present in
  // each case.
  EXPECT_EQ(selector_text(prob), R"({"field":"TotalPrecipitation","vertical":"Surface","product":{"probability":)"
                                 R"({"probability_type":null,"lower_limit_milli":-5,"upper_limit_milli":null}}})");
  EXPECT_EQ(selector_text(skarvel::FieldSelector::isobaric(CanonicalField::Temperature, 65535)),
            R"({"field":"Temperature","vertical":{"IsobaricHpa":65535}})");

  const std::vector<std::string> one = {"sbcape"};
  const std::string viewer = sk_reruraro::viewer_frame_id_input("w", "r", "f", sk_reruraro::FrameIdentity{}, {}, one);
  // Only the end is checked: the product list is the last element of the outer array, hence the
  // two closing brackets.
  EXPECT_TRUE(viewer.ends_with(R"(["sbcape"]])")) << viewer;
  // Length-prefixed hashing; the digest from Python's hashlib over
  // struct.pack('<Q', len(t)) + t for the texts "a", "" and "processor".
  const std::vector<std::string_view> texts = {"a", "", "processor"};
  // Each text is preceded by its length in eight bytes, so moving a letter from one text to the
  // next changes the digest. The three texts hash 34 bytes in all: 9, 8 and 17. The empty one
  // still adds its eight.
  EXPECT_EQ(sk_reruraro::fingerprint_of(texts), "4932452a87787e5d055bfe556df99715704495068195a29d7f7ef697cba1f508");
  // The number of texts is fixed here; adding or removing a source text means changing this count.
  EXPECT_EQ(sk_reruraro::processor_source_texts().size(), 8U);
  EXPECT_EQ(sk_reruraro::build_source_revision().size(), 40U);
}

TEST(process_records, PrettyWriter) {
  sk_reruraro::ProcessResult r;
  r.schema = "tessor.wrf-process-result.v1";
  r.frame.processing_ms = 12.0;
  r.notes = {"n"};
  auto text = sk_reruraro::pretty_json(r);
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->ends_with("\n"));
  EXPECT_NE(text->find("\n  \"notes\": [\n    \"n\"\n  ],"), std::string::npos) << *text;
  // The whole number keeps its `.0`, and no comma follows because it is the last member of the
  // frame.
  EXPECT_NE(text->find("\"processing_ms\": 12.0\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\"member\": null"), std::string::npos);
  EXPECT_NE(text->find("\"files\": []\n}"), std::string::npos) << *text;
  // Unset optional members are left out entirely, unlike the identity's member, which is written
  // as null.
  EXPECT_EQ(text->find("profile"), std::string::npos);
  EXPECT_EQ(text->find("products"), std::string::npos);
  auto back = sk_reruraro::parse_process_result(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->profile);
  EXPECT_FALSE(back->initialization_unix);
  EXPECT_TRUE(back->members.empty());

  r.frame.processing_ms = std::nan("");
  // JSON has no NaN, so null is written. The frame reader refuses null for this field, so such a
  // document can be written but not read back.
  EXPECT_NE(sk_reruraro::pretty_json(r)->find("\"processing_ms\": null"), std::string::npos);
  r.grid_path = std::filesystem::path(std::string("/x/\xff"));
  auto bad = sk_reruraro::pretty_json(r);
  ASSERT_FALSE(bad);
  // One path that is not UTF-8 fails the whole document, and no partial text is returned.
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");

  r.grid_path = "/g";
  r.frame.processing_ms = 3.25;
  r.profile = "viewer-2d-v1";
  r.initialization_unix = 7;
  r.products = {{"s", true, {}, {"why"}}};
  r.members = {{"fields", "wrf/r/f000.sks", "/p", "sks_2d", 1, "a", "g"}};
  auto viewer = sk_reruraro::pretty_json(r);
  ASSERT_TRUE(viewer);
  const auto p = viewer->find("\"profile\"");
  const auto i = viewer->find("\"initialization_unix\"");
  const auto pr = viewer->find("\"products\"");
  const auto m = viewer->find("\"members\"");
  // The optional members have a fixed order: profile, initialization time, products, members. An
  // absent profile would give npos, the largest value, and fail the first comparison.
  EXPECT_TRUE(p < i && i < pr && pr < m) << *viewer;

  // The process id keeps test runs that overlap in time out of each other's folder; the removal
  // below clears what an earlier process with the same id may have left.
  const auto dir = std::filesystem::temp_directory_path() / ("sk-records-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // The folders a and b do not exist yet, so write_json has to create them. The native result
  // writer, by contrast, refuses a missing folder.
  ASSERT_TRUE(sk_reruraro::write_json(dir / "a" / "b" / "result.json", r));
  auto read = sk_reruraro::read_process_result(dir / "a" / "b" / "result.json");
  ASSERT_TRUE(read) << read.error();
  // Products and members are compared after the trip through the file, so the optional lists are
  // covered by both the writer and the reader.
  EXPECT_EQ(read->products, r.products);
  EXPECT_EQ(read->members, r.members);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "a" / "b")) ++entries;
  EXPECT_EQ(entries, 1U);  // no temporary file left behind
  std::filesystem::remove_all(dir);
}

}  // namespace process_records_test
