/*
 * Tests the steps around a native store render: reading the request, reading a file under a size
 * bound, hashing the rendered panels and writing the result document. Small helpers build a
 * minimal request text, fold a parse outcome into one string and give each test that touches files
 * a directory of its own. The result tests all start from one sample receipt. Tests share
 * constants but no changing state, so they can run alone or in any order. Refusals are mostly
 * compared as whole texts, so a change of wording or position in the code under test has to be
 * matched here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "sk_reruraro/requests/native_render.hpp"

namespace sk_reruraro::native {
namespace native_units {

namespace fs = std::filesystem;

// Checked at compile time: if the error type stops meeting the concept, the build fails and not a
// test.
static_assert(base::ErrorRecord<BoundedReadError>);

// The six required members without their braces, so that object can add more before closing.
// Width, height and spacing are left out, which lets the defaults show.
constexpr std::string_view kSix =
    R"("schema":"s","process_result":"p","expected_frame_id":"f","expected_source_sha256":"h","out_dir":"o",)"
    R"("products":["a","b"])";

// The extra text goes in just before the closing brace and has to bring its own leading comma, as
// in `,"width":1`. It is pasted unchecked, so malformed tails can be built too.
std::string object(std::string_view extra = {}) { return "{" + std::string(kSix) + std::string(extra) + "}"; }

// Folds both outcomes into one string, so a single comparison covers acceptance and the exact
// refusal text.
std::string error_text(std::string_view doc) {
  auto r = parse_native_render_request(doc);
  return r ? std::string("accepted") : r.error().message();
}

// A scratch directory of its own, removed afterwards.
struct Scratch {
  fs::path dir;
  Scratch() {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string and not a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "native-units-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path write(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before its path is handed out.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(NativeRequestReader, DefaultsAndValues) {
  auto r = parse_native_render_request(object());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->schema, "s");
  EXPECT_EQ(r->process_result, fs::path("p"));
  EXPECT_EQ(r->products, (std::vector<std::string>{"a", "b"}));
  // Both sizes are the reader's defaults, since the document names neither.
  EXPECT_EQ(r->width, 1200U);
  EXPECT_EQ(r->height, 900U);
  EXPECT_FALSE(r->spacing_m);

  auto null_spacing = parse_native_render_request(object(R"(,"spacing_m":null)"));
  ASSERT_TRUE(null_spacing);
  EXPECT_FALSE(null_spacing->spacing_m);
  // A whole number is accepted for this floating point value, while the reverse is refused for
  // width: see `1200.0` in the refusal table.
  auto integer_spacing = parse_native_render_request(object(R"(,"spacing_m":2000)"));
  ASSERT_TRUE(integer_spacing);
  EXPECT_EQ(*integer_spacing->spacing_m, 2000.0);
  // 5e-324 is the smallest positive double. Rounding it down to zero while parsing would fail the
  // check below.
  auto tiny = parse_native_render_request(object(R"(,"spacing_m":5e-324)"));
  ASSERT_TRUE(tiny);
  EXPECT_GT(*tiny->spacing_m, 0.0);

  // Values this reader accepts and the render refuses later.
  auto zero = parse_native_render_request(
      R"({"schema":"","process_result":"","expected_frame_id":"","expected_source_sha256":"","out_dir":"",)"
      R"("products":[],"width":0,"height":4294967295})");
  ASSERT_TRUE(zero) << zero.error().message();
  EXPECT_EQ(zero->width, 0U);
  // 4294967295 is the largest 32-bit unsigned value; one more is refused in the refusal table.
  EXPECT_EQ(zero->height, 4294967295U);
  EXPECT_TRUE(zero->products.empty());
  EXPECT_TRUE(zero->out_dir.empty());

  // A key spelled with an escape is that key.
  std::string escaped = object();
  escaped.replace(escaped.find("\"schema\""), 8, "\"sch\\u0065ma\"");
  EXPECT_EQ(error_text(escaped), "accepted");

  // The positional form: six values take the defaults, nine are all read.
  auto six = parse_native_render_request(R"(["s","p","f","h","o",["a"]])");
  ASSERT_TRUE(six);
  EXPECT_EQ(six->width, 1200U);
  // After the product list come spacing, width and height, so null leaves the spacing unset, 300
  // is the width and 400 the height. The blank, tab, carriage return and newline after the bracket
  // are allowed.
  auto nine = parse_native_render_request(R"(["s","p","f","h","o",["a"],null,300,400] )"
                                          "\t\r\n");
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->height, 400U);
  EXPECT_FALSE(nine->spacing_m);
}

TEST(NativeRequestReader, RefusalsWithPositions) {
  const std::string names =
      "`schema`, `process_result`, `expected_frame_id`, `expected_source_sha256`, `out_dir`, `products`, "
      "`spacing_m`, `width`, `height`";
  // Reading stops just after `stop` (its last occurrence), or at the end
  // of the document when `stop` is empty.
  struct Case {
    std::string doc;
    std::string description;
    std::string stop;
  };
  // Ends in a comma and lacks the products, so each case below adds its own products value and
  // closing brace.
  const std::string head =
      R"({"schema":"s","process_result":"p","expected_frame_id":"f","expected_source_sha256":"h","out_dir":"o",)";
  // Wrong kinds and wrong values get different texts: `1200.0` for width is an invalid type even
  // though it is whole, while `-1` is an integer and so an invalid value. Numbers are echoed after
  // parsing, which is why `1.2e3` is reported as `1200.0`. In the positional form, five values are
  // too few because the products are required, and a tenth value counts as trailing characters.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value", ""},
      {"{}", "missing field `schema`", ""},
      {R"({"schema":"s","process_result":"p","expected_frame_id":"f","expected_source_sha256":"h","out_dir":"o"})",
       "missing field `products`", ""},
      {R"({"schema":"s","process_result":"p","expected_frame_id":"f","expected_source_sha256":"h"})",
       "missing field `out_dir`", ""},
      {object(R"(,"Width":1)"), "unknown field `Width`, expected one of " + names, "\"Width\""},
      {object(R"(,"width":1,"width":1)"), "duplicate field `width`", "\"width\""},
      {object(R"(,"spacing_m":null,"spacing_m":1)"), "duplicate field `spacing_m`", "\"spacing_m\""},
      {object(R"(,"width":1200.0)"), "invalid type: floating point `1200.0`, expected u32", "1200.0"},
      {object(R"(,"width":1.2e3)"), "invalid type: floating point `1200.0`, expected u32", "1.2e3"},
      {object(R"(,"width":-1)"), "invalid value: integer `-1`, expected u32", "-1"},
      {object(R"(,"width":4294967296)"), "invalid value: integer `4294967296`, expected u32", "4294967296"},
      {object(R"(,"spacing_m":1e400)"), "number out of range", "1e400"},
      {head + R"("products":"a"})", "invalid type: string \"a\", expected a sequence", "\"a\""},
      {head + R"("products":null})", "invalid type: null, expected a sequence", "null"},
      {head + R"("products":["a",2]})", "invalid type: integer `2`, expected a string", "2"},
      {head + R"("products":["a",]})", "trailing comma", "]"},
      {R"({"schema":"s","process_result":"p","expected_frame_id":"f","expected_source_sha256":"h","out_dir":null})",
       "invalid type: null, expected path string", "null"},
      // A NUL byte would hand the system a shorter path than the one shown.
      {R"({"schema":"s","process_result":"p","expected_frame_id":"f","expected_source_sha256":"h",)"
       R"("out_dir":"/tmp/plots\u0000/../../etc"})",
       R"(invalid value: string "/tmp/plots\0/../../etc", expected a path without NUL bytes)", "etc\""},
      {R"({"schema":"s","process_result":"receipt.json\u0000.bak"})",
       R"(invalid value: string "receipt.json\0.bak", expected a path without NUL bytes)", "bak\""},
      {object(",}"), "trailing comma", ",}"},
      {R"(["s","p","f","h","o"])", "invalid length 5, expected struct Request with 9 elements", ""},
      {R"(["s","p","f","h","o",["a"],null,1,2,3])", "trailing characters", "3"},
      {object() + " x", "trailing characters", "x"},
      {object() + "{}", "trailing characters", "{"},
      {"\xEF\xBB\xBF" + object(), "expected value", "\xEF"},
      {"null", "invalid type: null, expected struct Request", ""},
      {"\"x\"", "invalid type: string \"x\", expected struct Request", ""},
      {"7", "invalid type: integer `7`, expected struct Request", ""},
  };
  for (const auto& c : cases) {
    // Columns count from 1, so the end of a match is its offset plus its length: `7` has an empty
    // stop and gives column 1. Taking the last occurrence matters for duplicates, where the second
    // key is the one refused.
    const std::size_t column = c.stop.empty() ? c.doc.size() : c.doc.rfind(c.stop) + c.stop.size();
    EXPECT_EQ(error_text(c.doc), c.description + " at line 1 column " + std::to_string(column)) << c.doc;
  }
  EXPECT_EQ(error_text(" \n "), "EOF while parsing a value at line 2 column 1");
}

TEST(NativeBoundedRead, BoundAndKind) {
  Scratch s;
  // The bound is inclusive: 64 bytes pass under a bound of 64, and 65 are refused, not cut short.
  EXPECT_EQ(*read_bounded_document(s.write("exact", std::string(64, ' ')), 64), std::string(64, ' '));
  auto over = read_bounded_document(s.write("over", std::string(65, ' ')), 64);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, BoundedReadErrorKind::OverBound);
  EXPECT_EQ(over.error().message(), "document exceeds its size bound");
  auto dir = read_bounded_document(s.dir, 64);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind, BoundedReadErrorKind::Io);
  EXPECT_EQ(dir.error().message(), "Is a directory (os error 21)");
  const fs::path fifo = s.dir / "fifo";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
  // reader has to turn it down without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto f = read_bounded_document(fifo, 64);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text, fifo.string() + " is not a regular file");
  auto missing = read_bounded_document(s.dir / "none", 64);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

// A document that cannot be read is the system's text alone, as the request
// form prints it: a folder's metadata reads, reading it does not.
TEST(NativeBoundedRead, UnreadableDocumentsGiveTheSystemsText) {
  Scratch s;
  const fs::path file = s.write("a-file", "{}");
  // The last path uses a regular file as a folder, which the system reports as ENOTDIR and not as
  // a missing file.
  const struct {
    fs::path path;
    int code;
  } cases[] = {
      {s.dir / "none.json", ENOENT},
      {s.dir, EISDIR},
      {file / "x.json", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = read_bounded_document(c.path, 64);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, BoundedReadErrorKind::Io);
    // The wanted text is built from the code by the same helper for every case, so this test holds
    // no message wording of its own.
    EXPECT_EQ(r.error().message(), base::fs::os_error_text(c.code));
  }
}

TEST(NativeDigests, RecordsInOrder) {
  Scratch s;
  // No panels is a success with an empty list, not an error.
  EXPECT_TRUE(digest_rendered_panels({})->empty());
  // The size is 1052673 bytes, past one mebibyte and odd, so a reader that works in blocks of a
  // power of two also has to hash a short last block.
  std::string big(1024 * 1024 + 4097, '\0');
  // Since 131 is odd, each run of 256 bytes holds every byte value once: 0, 131, 6 and so on. Zero
  // bytes and line ends are among them, so any treatment as text would change the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) & 0xff);
  auto got = digest_rendered_panels({{"empty", s.write("e.png", "")}, {"big", s.write("b.png", big)}});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 2U);
  EXPECT_EQ((*got)[0].slug, "empty");
  // The SHA-256 of no bytes at all: an empty panel file is hashed like any other and not refused.
  EXPECT_EQ((*got)[0].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ((*got)[0].bytes, 0U);
  EXPECT_EQ((*got)[1].sha256, base::sha256::hex(big));
  EXPECT_EQ((*got)[1].bytes, big.size());
  EXPECT_EQ((*got)[1].path, s.dir / "b.png");

  // The middle panel is the missing one. The whole call fails, with no partial list of the panels
  // that could be read, and the text does not say which panel it was.
  auto missing = digest_rendered_panels(
      {{"a", s.write("a.png", "x")}, {"gone", s.dir / "gone.png"}, {"c", s.write("c.png", "y")}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A panel path that holds no file fails with the system's text alone, the
// path left to the caller's line.
TEST(NativeDigests, APathThatHoldsNoFileFailsWithTheSystemsTextAlone) {
  Scratch s;
  const fs::path folder = s.dir / "folder.png";
  fs::create_directories(folder);
  const fs::path fifo = s.dir / "fifo.png";
  // As in the bounded read, a FIFO without a writer must be refused without blocking. Here the
  // text leaves out the path, which read_bounded_document puts in front.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<fs::path, std::string> cases[] = {
      {folder, "Is a directory (os error 21)"},
      {fifo, "not a regular file"},
      {s.dir / "gone.png", "No such file or directory (os error 2)"},
  };
  for (const auto& [path, want] : cases) {
    // A readable panel comes first, so the failure is met on the second entry and still decides
    // the whole result.
    auto got = digest_rendered_panels({{"a", s.write("a.png", "x")}, {"bad", path}});
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), want) << path;
  }
}

// The case id mixes a quote, a newline, a control byte and a non-ASCII letter to exercise the JSON
// escapes. The member is unset and the valid time negative, so null and a minus sign are covered
// as well. Fields not set here keep their defaults.
ProcessResult sample_receipt() {
  ProcessResult r;
  r.domain = "d02";
  r.frame.id = "frame-id";
  r.frame.grid_sha256 = "grid";
  r.frame.sks_sha256 = "hour";
  r.frame.identity = FrameIdentity{"case \"q\"\n\x01 Ω", "tessor", "wrf-d02", std::nullopt, -5, 3600, "src"};
  return r;
}

TEST(NativeResult, TextInKeyOrder) {
  // The slugs are given as b, then a: object keys come out sorted, but the panels must keep the
  // order they were passed in.
  std::vector<PanelRecord> panels{{"b", "/o/x\\y.png", "ab", 7}, {"a", "/o/z.png", "cd", 0}};
  auto text = native_render_result_json(sample_receipt(), 640, 480, panels, 12);
  ASSERT_TRUE(text) << text.error();
  const std::string want = R"({
  "domain": "d02",
  "elapsed_ms": 12,
  "frame_id": "frame-id",
  "grid_sha256": "grid",
  "height": 480,
  "identity": {
    "case_id": "case \"q\"\n\u0001 Ω",
    "lead_seconds": 3600,
    "member": null,
    "model": "wrf-d02",
    "source": "tessor",
    "source_sha256": "src",
    "valid_unix": -5
  },
  "panels": [
    {
      "bytes": 7,
      "path": "/o/x\\y.png",
      "sha256": "ab",
      "slug": "b"
    },
    {
      "bytes": 0,
      "path": "/o/z.png",
      "sha256": "cd",
      "slug": "a"
    }
  ],
  "processing": "existing_compact_store",
  "schema": "tessor.native-store-render-result.v1",
  "source_store_sha256": "hour",
  "volume_store_created": false,
  "width": 640,
  "wrf_imported": false
})";
  EXPECT_EQ(*text, want);

  auto empty = native_render_result_json(sample_receipt(), 256, 256, {}, 0);
  ASSERT_TRUE(empty);
  // An empty list stays on one line and the key is kept, so a reader finds `panels` in either
  // case.
  EXPECT_NE(empty->find("\"panels\": [],"), std::string::npos);
  auto with_member = sample_receipt();
  with_member.frame.identity.member = 3;
  EXPECT_NE(native_render_result_json(with_member, 256, 256, {}, 0)->find("\"member\": 3,"), std::string::npos);
  // The byte 0xff cannot occur in UTF-8, so this path has no JSON form. The call fails and does
  // not replace the byte.
  auto bad = native_render_result_json(sample_receipt(), 256, 256, {{"a", "/o/\xff.png", "x", 1}}, 0);
  ASSERT_FALSE(bad);
}

TEST(NativeResult, CreatedNewOnly) {
  Scratch s;
  const fs::path target = s.dir / "RESULT.json";
  ASSERT_TRUE(write_native_render_result(target, sample_receipt(), 300, 300, {}, 1));
  const std::string first = slurp(target);
  EXPECT_EQ(first.back(), '}');
  // The file holds exactly the text the JSON function returns for the same arguments, with nothing
  // added at its end.
  EXPECT_EQ(*native_render_result_json(sample_receipt(), 300, 300, {}, 1), first);
  // A second writer finds the name taken: refused, the file unchanged.
  auto again = write_native_render_result(target, sample_receipt(), 400, 400, {}, 2);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("File exists"), std::string::npos) << again.error();
  EXPECT_EQ(slurp(target), first);
  // A missing folder is not created.
  auto nested = write_native_render_result(s.dir / "no" / "R.json", sample_receipt(), 300, 300, {}, 1);
  ASSERT_FALSE(nested);
  EXPECT_NE(nested.error().find("No such file or directory"), std::string::npos) << nested.error();
  EXPECT_FALSE(fs::exists(s.dir / "no"));
  // No temporary sibling stays behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(s.dir)) names.push_back(e.path().filename().string());
  // The whole listing is compared, so a leftover under any name would show, including one from the
  // refused second write.
  EXPECT_EQ(names, std::vector<std::string>{"RESULT.json"});
}

// Every refusal is the I/O error's text alone: the path is the caller's to
// name, and no temporary file is named or left.
TEST(NativeResult, RefusalsGiveTheIoErrorsText) {
  Scratch s;
  std::ofstream(s.dir / "RESULT.json") << "someone else's";
  std::ofstream(s.dir / "afile") << "x";
  fs::create_directories(s.dir / "folder.json");
  const struct {
    const char* what;
    fs::path target;
    int code;
  } cases[] = {
      {"an existing file", s.dir / "RESULT.json", EEXIST},
      {"an existing folder", s.dir / "folder.json", EEXIST},
      {"a missing folder", s.dir / "no" / "R.json", ENOENT},
      {"a file where a folder goes", s.dir / "afile" / "R.json", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = write_native_render_result(c.target, sample_receipt(), 300, 300, {}, 1);
    ASSERT_FALSE(r);
    // Checks the number apart from the shared helper, so the comparison below does not rest on
    // os_error_text alone.
    EXPECT_TRUE(r.error().ends_with(" (os error " + std::to_string(c.code) + ")")) << r.error();
    EXPECT_EQ(r.error(), base::fs::os_error_text(c.code));
  }
  EXPECT_EQ(slurp(s.dir / "RESULT.json"), "someone else's");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(s.dir)) names.push_back(e.path().filename().string());
  // A directory iterator gives entries in no fixed order, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"RESULT.json", "afile", "folder.json"}));
}

}  // namespace native_units
}  // namespace sk_reruraro::native
