#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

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

TEST(JsonValue, ReadJsonDocument) {
  TempDir d;
  const std::string doc = R"({"a": [1, 2]})";  // 13 bytes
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
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(json::read_json_document(d.write("deep.json", deep), 1000).error(), "Invalid JSON document.");
}
