/*
 * Checks that JSON text becomes the right json::Value or is refused with the right error, first on
 * fixed documents and then on strings where a special byte moves across many offsets.
 * read_json_document is then tested on real files for its size cap and its errors. The last test
 * compares it with Python: DocumentMaker makes random documents, they go to numbered files, a
 * script prints one line for each, and the same files are read back here. Both sides build the
 * short structure string of kinds_of, so a change to its form must be made in both.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "test_support/files.hpp"

namespace fs = std::filesystem;

using test_support::TempDir;

TEST(JsonValue, SortedObjectsLastDuplicateWins) {
  auto v = json::parse_value(R"({"b":1,"a":2,"b":3,"ab":{"x":null}})");
  ASSERT_TRUE(v);
  const auto& o = *v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o.begin()->first, "a");
  EXPECT_EQ(v->find("b")->as_u64(), 3u);
  EXPECT_TRUE(v->find("ab")->find("x")->is_null());
  EXPECT_EQ(json::to_text(*v), R"({"a":2,"ab":{"x":null},"b":3})");
  EXPECT_EQ(json::Value(std::int64_t{-1}).as_u64(), std::nullopt);
  EXPECT_EQ(json::Value(std::uint64_t{5}).as_i64(), 5);
  EXPECT_EQ(json::Value(2.5).as_u64(), std::nullopt);
  // Absent keys and lookups in non-objects read as null.
  EXPECT_TRUE(v->at_or_null("zz").is_null());
  EXPECT_TRUE(v->at_or_null("b").at_or_null("x").is_null());
  EXPECT_EQ(v->at_or_null("a"), json::Value(std::uint64_t{2}));
}

// Members in key order, out of order and repeated (right after themselves or
// later) all end in the same sorted, last-wins object; strings are checked as
// UTF-8 whether or not escapes split them.
TEST(JsonValue, MemberOrderAndStringSegments) {
  struct Case {
    std::string_view text;
    std::string_view canonical;  // empty: refused
  };
  const Case cases[] = {
      {R"({"a":1,"b":2,"c":3})", R"({"a":1,"b":2,"c":3})"},
      {R"({"c":3,"b":2,"a":1})", R"({"a":1,"b":2,"c":3})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a":1,"b":2,"a":3,"b":4})", R"({"a":3,"b":4})"},
      {R"({"b":1,"a":2,"c":3,"ab":4,"c":5})", R"({"a":2,"ab":4,"b":1,"c":5})"},
      {R"({"B":1,"a":2,"\u0041":3})", R"({"A":3,"B":1,"a":2})"},
      {"{\"k\xc3\xa9\":\"x\xc3\xa9\\n\xe2\x82\xac\"}", "{\"k\xc3\xa9\":\"x\xc3\xa9\\n\xe2\x82\xac\"}"},
      {"\"plain\\t\xc3\xa9\"", "\"plain\\t\xc3\xa9\""},
      {"\"ok\\n\xc3\"", ""},
      {"\"\xc3\\nok\"", ""},
      {"\"ascii\\n\xed\xa0\x80\"", ""},
      {"{\"\xff\":1}", ""},
  };
  for (const auto& c : cases) {
    auto v = json::parse_value(c.text);
    if (c.canonical.empty()) {
      EXPECT_FALSE(v) << c.text;
      if (v) continue;
      EXPECT_EQ(v.error().description, "invalid unicode code point") << c.text;
    } else {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(json::to_text(*v), c.canonical) << c.text;
    }
  }
}

// Escapes, control bytes, bad and good UTF-8 placed at every offset of a
// plain ASCII run are found wherever they fall.
TEST(JsonValue, StringSpecialsAtEveryOffset) {
  struct Special {
    std::string_view raw;      // inside the quotes
    std::string_view decoded;  // empty: refused with `error`
    std::string_view error;
  };
  // 0x7f may stand unescaped, since JSON bans only the bytes below 0x20, of which 0x01 and 0x1f
  // are tried. c3 is a lead byte without its follower, as an ASCII letter or the closing quote
  // comes next, and 80 is a follower without a lead.
  const Special specials[] = {
      {"\\n", "\n", ""},
      {"\\\"", "\"", ""},
      {"\xc3\xa9", "\xc3\xa9", ""},
      {"\x7f", "\x7f", ""},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xc3", "", "invalid unicode code point"},
      {"\x80", "", "invalid unicode code point"},
  };
  for (std::size_t before = 0; before < 20; ++before) {
    for (const auto& sp : specials) {
      const std::string head(before, 'a');
      // Head and tail together stay at 19 letters while the piece moves from offset 0 to 19.
      // before must stay below 20, or the unsigned subtraction wraps around.
      const std::string tail(19 - before, 'b');
      const std::string text = "\"" + head + std::string(sp.raw) + tail + "\"";
      auto v = json::parse_value(text);
      if (sp.decoded.empty()) {
        ASSERT_FALSE(v) << text;
        EXPECT_EQ(v.error().description, sp.error) << text;
      } else {
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(*v->as_string(), head + std::string(sp.decoded) + tail) << text;
      }
    }
  }
}

// Multi-byte UTF-8 (good and bad) and a later escape, quote or control byte
// at every pair of offsets: the scan that takes eight bytes at a time finds
// the special byte wherever it falls and checks the UTF-8 before it.
TEST(JsonValue, StringUtf8BeforeSpecialsAtEveryOffset) {
  // An empty decoded form means refusal for the UTF-8 pieces. Among the specials it does not: the
  // empty pair stands for no special at all, and the control byte is told apart by its raw text.
  struct Piece {
    std::string_view raw;
    std::string_view decoded;
  };
  const Piece utf8[] = {{"\xc3\xa9", "\xc3\xa9"}, {"\xe2\x82\xac", "\xe2\x82\xac"}, {"\xc3", ""}, {"\xff", ""}};
  const Piece specials[] = {{"\\n", "\n"}, {"\\\"", "\""}, {"\\u00e9", "\xc3\xa9"}, {"", ""}, {"\x01", ""}};
  for (std::size_t before = 0; before < 12; ++before) {
    for (std::size_t gap = 0; gap < 12; ++gap) {
      for (const auto& u : utf8) {
        for (const auto& sp : specials) {
          const std::string head(before, 'a');
          const std::string mid(gap, 'b');
          const std::string text = "\"" + head + std::string(u.raw) + mid + std::string(sp.raw) + "ccccccccc\"";
          auto v = json::parse_value(text);
          // Must be tested first: where a bad UTF-8 piece and a control byte are both present, as
          // with c3 and then 01, the control byte's error is the one reported.
          if (sp.raw == "\x01") {
            ASSERT_FALSE(v) << text;
            EXPECT_EQ(v.error().description, "control character (\\u0000-\\u001F) found while parsing a string");
          } else if (u.decoded.empty()) {
            ASSERT_FALSE(v) << text;
            EXPECT_EQ(v.error().description, "invalid unicode code point") << text;
          } else {
            ASSERT_TRUE(v) << text;
            EXPECT_EQ(*v->as_string(), head + std::string(u.decoded) + mid + std::string(sp.decoded) + "ccccccccc");
          }
        }
      }
    }
  }
}

TEST(JsonValue, ReadJsonDocument) {
  TempDir d;
  const std::string doc = R"({"a": [1, 2]})";  // 13 bytes
  // The cap is inclusive: 13 bytes pass under a cap of 13, and the same document with one more
  // blank, 14 bytes, is refused for its size though it is valid JSON.
  auto exact = json::read_json_document(d.write("exact.json", doc), doc.size());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(json::read_json_document(d.write("big.json", doc + " "), doc.size()).error(),
            "JSON document is too large.");
  EXPECT_EQ(json::read_json_document(d.write("empty.json", ""), 100).error(), "Invalid JSON document.");
  EXPECT_EQ(json::read_json_document(d.write("trail.json", "{} x"), 100).error(), "Invalid JSON document.");
  EXPECT_EQ(json::read_json_document(d.write("bom.json", "\xEF\xBB\xBF{}"), 100).error(), "Invalid JSON document.");
  const fs::path missing = d.path() / "missing.json";
  EXPECT_EQ(json::read_json_document(missing, 100).error(),
            "Cannot read " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(json::read_json_document(d.path(), 100).error(), "Is a directory (os error 21)");
  // A FIFO in a document's place is refused at once, not waited on.
  const fs::path fifo = d.path() / "fifo.json";
  // Opening a FIFO for reading blocks by default until a writer comes, and none does here, so a
  // reader that opened it like a plain file would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(json::read_json_document(fifo, 100).error(), "Cannot read " + fifo.string() + ": not a regular file");
  // One level over the limit but only 256 bytes, well below the cap of 1000, so the nesting and
  // not the size refuses it.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(json::read_json_document(d.write("deep.json", deep), 1000).error(), "Invalid JSON document.");
}

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Four digits with leading zeros make name order equal to index order up to 9999: 12 gives
// 0012.json, which sorts before 0100.json. The comparison with Python needs this, since the script
// goes through the files in sorted order.
std::string numbered_name(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "%04zu.json", i);
  return name;
}

// Documents for the acceptance comparison: random well-formed values with
// random blanks, half of them damaged by one edit, plus the corner cases.
class DocumentMaker {
 public:
  explicit DocumentMaker(unsigned seed) : rng_(seed) {}

  // Nine choices are open down to depth 5; from depth 6 only the first seven are, which are
  // scalars, so the recursion ends and arrays and objects are at most six deep, well inside the
  // nesting limit. Numbers have two cases and strings three, which makes them more frequent.
  std::string value(int depth) {
    switch (pick(depth < 6 ? 9 : 7)) {
      case 0:
        return "null";
      case 1:
        return pick(2) ? "true" : "false";
      case 2:
        return number();
      case 3:
        return number();
      case 4:
      case 5:
      case 6:
        return string();
      case 7: {
        std::string s = "[" + blank();
        // n is drawn once, from 0 to 3, and 0 leaves an empty array. The comma goes before each
        // element but the first, so undamaged text has no trailing comma.
        for (int i = 0, n = pick(4); i < n; ++i) s += (i ? "," + blank() : "") + value(depth + 1) + blank();
        return s + "]";
      }
      default: {
        std::string s = "{" + blank();
        for (int i = 0, n = pick(4); i < n; ++i) {
          s += (i ? "," + blank() : "") + string() + blank() + ":" + blank() + value(depth + 1) + blank();
        }
        return s + "}";
      }
    }
  }

  // One byte removed, inserted, doubled or the text cut short.
  std::string damage(std::string s) {
    // The pieces are inserted whole, and some are longer than a byte: cut-off literals, escapes, a
    // byte-order mark. The sv suffix on the NUL keeps its length of 1; made from a plain char
    // pointer, the view would end at the NUL and be empty.
    static constexpr std::string_view kBytes[] = {",",
                                                  "]",
                                                  "}",
                                                  ":",
                                                  "\"",
                                                  "\\",
                                                  " ",
                                                  "0",
                                                  "1",
                                                  "-",
                                                  "+",
                                                  ".",
                                                  "e",
                                                  "E",
                                                  "x",
                                                  "\t",
                                                  "\n",
                                                  "\x0b",
                                                  "\f",
                                                  "\x00"sv,
                                                  "\x1f",
                                                  "\x7f",
                                                  "\xff",
                                                  "\xc3",
                                                  "\xef\xbb\xbf",
                                                  "NaN",
                                                  "-Infinity",
                                                  "\\u00e9",
                                                  "\\ud800",
                                                  "\\udc00",
                                                  "\"\\ud83d\\ude00\"",
                                                  "nul",
                                                  "tru",
                                                  "[",
                                                  "{"};
    if (s.empty()) return s;
    // The offset is between 0 and size - 1, so a cut drops at least the last byte and at 0 leaves
    // nothing. The result may still be valid JSON, as when a blank between tokens is doubled, so
    // only Python's answer says what to expect.
    const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(s.size())));
    switch (pick(4)) {
      case 0:
        return s.erase(at, 1);
      case 1:
        return s.insert(at, kBytes[pick(std::size(kBytes))]);
      case 2:
        return s.insert(at, 1, s[at]);
      default:
        return s.substr(0, at);
    }
  }

 private:
  // Both bounds of the distribution belong to the range, hence n - 1: pick(4) gives 0 to 3. n must
  // be at least 1, which is why damage() returns early on empty text.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  int pick(std::size_t n) { return pick(static_cast<int>(n)); }

  std::string blank() {
    static constexpr std::string_view kBlanks[] = {"", "", "", " ", "\n", "\t", "\r\n", "  "};
    return std::string(kBlanks[pick(std::size(kBlanks))]);
  }

  std::string number() {
    // Values on both sides of the limits: 2^64 - 1 and -2^63 are the last that read as whole
    // numbers, and the next ones out read as floats. 1e400 is too large for a double and gets even
    // an undamaged document refused; -1e-400 is too small and rounds to zero, which is finite and
    // accepted.
    static constexpr std::string_view kNumbers[] = {"0",
                                                    "-0",
                                                    "7",
                                                    "-12",
                                                    "3.25",
                                                    "-0.5",
                                                    "1e3",
                                                    "2E-2",
                                                    "6.02e+23",
                                                    "1e400",
                                                    "-1e-400",
                                                    "18446744073709551615",
                                                    "18446744073709551616",
                                                    "-9223372036854775808",
                                                    "-9223372036854775809",
                                                    "123456789012345678901234567890",
                                                    "0.1",
                                                    "9007199254740993"};
    return std::string(kNumbers[pick(std::size(kNumbers))]);
  }

  std::string string() {
    static constexpr std::string_view kParts[] = {
        "a",        "key",     " ",       "\\\"",           "\\\\",     "\\/",          "\\n",
        "\\t",      "\\u0041", "\\u00e9", "\\ud83d\\ude00", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
        "\\b\\f\\r"};
    std::string s = "\"";
    for (int i = 0, n = pick(4); i < n; ++i) s += kParts[pick(std::size(kParts))];
    return s + "\"";
  }

  std::mt19937 rng_;
};

// How a value reads: its structure with the kind of each number, object
// members in key order ("i" whole numbers, "f" other numbers).
std::string kinds_of(const json::Value& v) {
  // Signed and unsigned storage both give "i", because Python has one integer type. Key names are
  // left out, so members show only by the order of their kinds. The result has no blanks, which
  // the test needs to read it back as one word.
  switch (v.kind()) {
    case json::Value::Kind::Null:
      return "n";
    case json::Value::Kind::Bool:
      return "b";
    case json::Value::Kind::U64:
    case json::Value::Kind::I64:
      return "i";
    case json::Value::Kind::F64:
      return "f";
    case json::Value::Kind::String:
      return "s";
    case json::Value::Kind::Array: {
      std::string s = "[";
      // The comma follows the last element too, as in the script: [1,2.5] gives [i,f,].
      for (const auto& e : *v.as_array()) s += kinds_of(e) + ",";
      return s + "]";
    }
    case json::Value::Kind::Object: {
      std::string s = "{";
      for (const auto& [key, e] : *v.as_object()) s += kinds_of(e) + ",";
      return s + "}";
    }
  }
  return "?";
}

}  // namespace

// read_json_document accepts what Python's json.loads accepts on the text of
// strict UTF-8 bytes (so a byte-order mark is refused), with NaN and the
// infinities refused, and numbers read as the same kinds. The reader's own
// bounds differ on purpose and are listed below: "-0" keeps its sign as a
// float, whole numbers beyond 64 bits are floats (nearest value), numbers
// too large for a double are refused like the infinities, escapes
// of lone surrogates (which no UTF-8 text can hold) are refused, and the
// nesting budget ends at 127 levels.
TEST(JsonValue, ReadJsonDocumentAcceptsWhatPythonAccepts) {
  TempDir d("tessor-json-accept");
  std::vector<std::string> docs = {"NaN",
                                   "[NaN]",
                                   "Infinity",
                                   "-Infinity",
                                   "[1e400]",
                                   "\xef\xbb\xbf{}",
                                   "{}\xef\xbb\xbf",
                                   "",
                                   " ",
                                   "01",
                                   "1.",
                                   ".5",
                                   "-",
                                   "1e",
                                   "1e+",
                                   "+1",
                                   "[1,]",
                                   "{\"a\":1,}",
                                   "{\"a\" 1}",
                                   "\"\\u12\"",
                                   "\"\\x\"",
                                   "\"\t\"",
                                   "\"\x7f\"",
                                   "\"\\ud83d\\ude00\"",
                                   "\"\xc0\xaf\"",
                                   "\"\xed\xa0\x80\"",
                                   "\"\xf4\x90\x80\x80\"",
                                   "\f[]",
                                   "[]\x0b",
                                   "[] \r\n\t",
                                   "\"\x00\""s,
                                   "true false",
                                   "{\"a\":1,\"a\":2.5}",
                                   "[[[]]]",
                                   "nul",
                                   "\"\\/\"",
                                   "-0.0",
                                   "1E+2",
                                   std::string(127, '[') + std::string(127, ']')};
  DocumentMaker maker(20261219);
  // The fixed corner cases come first. The size before the push is the index of the new document,
  // so those at odd indexes are damaged and those at even ones left whole. The total must stay
  // within 10000 for the four-digit names to sort.
  while (docs.size() < 2000) {
    std::string doc = maker.value(0);
    docs.push_back(docs.size() % 2 ? maker.damage(std::move(doc)) : std::move(doc));
  }
  for (std::size_t i = 0; i < docs.size(); ++i) d.write(numbered_name(i), docs[i]);
  // The hooks see each number's text, so -0 and integers outside -2^63 to 2^64 - 1 can be marked
  // "f". kinds runs inside the try because a lone surrogate fails only there, when the string is
  // encoded; its result is complete before print writes, so a file gives one line. Keys are sorted
  // by their UTF-8 bytes to match the order of json::Value. The .py name keeps the script out of
  // its own list of documents.
  const auto script = d.write("loads.py", R"(import json, math, os, sys
class Kind:
    def __init__(self, k): self.k = k
def whole(t):
    return Kind("f" if t == "-0" or not -2**63 <= int(t) < 2**64 else "i")
def fraction(t):
    if not math.isfinite(float(t)): raise ValueError(t)
    return Kind("f")
def constant(t):
    raise ValueError(t)
def kinds(v):
    if isinstance(v, Kind): return v.k
    if v is None: return "n"
    if isinstance(v, bool): return "b"
    if isinstance(v, str):
        v.encode("utf-8")  # a lone surrogate cannot be kept as UTF-8
        return "s"
    if isinstance(v, list): return "[" + "".join(kinds(e) + "," for e in v) + "]"
    return "{" + "".join(kinds(v[k]) + "," for k in sorted(v, key=lambda k: k.encode("utf-8"))) + "}"
folder = sys.argv[1]
for name in sorted(n for n in os.listdir(folder) if n.endswith(".json")):
    try:
        text = open(os.path.join(folder, name), "rb").read().decode("utf-8")
        v = json.loads(text, parse_int=whole, parse_float=fraction, parse_constant=constant)
        print(name, kinds(v))
    except (ValueError, UnicodeError, RecursionError):
        print(name, "refused")
)");
  const auto r = test_support::run_command("/usr/bin/python3 " + script.string() + " " + d.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::string name;
    std::string python;
    lines >> name >> python;
    // A missing or extra line would pair later documents with the wrong answers, so the test stops
    // here instead of going on.
    ASSERT_EQ(name, numbered_name(i));
    // The cap of 1 MiB is far above the longest document made here, so size plays no part in the
    // comparison.
    const auto ours = json::read_json_document(d.path() / name, 1 << 20);
    const std::string got = ours ? kinds_of(*ours) : "refused";
    EXPECT_EQ(got, python) << "document " << name << ": " << ::testing::PrintToString(docs[i]);
    if (ours) ++accepted;
  }
  // Both outcomes are well represented.
  EXPECT_GT(accepted, 900u);
  EXPECT_LT(accepted, 1500u);
}
