// The compiled-in research documents carry the exact bytes of their files.
#include "tessor_tui/research/embedded_documents.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "json/value.hpp"

namespace tessor_tui::research {
namespace {

// Binary mode keeps line endings as they are, which a byte comparison needs. If the file cannot be
// opened, the result is an empty string, and the caller's check for emptiness stops the test.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Document {
  const char* file;
  // A function pointer and not a stored view, so the test can call it a second time and compare
  // the addresses.
  std::string_view (*bytes)();
  const char* id_key;
  const char* id;
};

TEST(EmbeddedResearchDocuments, BytesEqualTheFilesAndParse) {
  const Document documents[] = {
      {"research_workspaces.json", embedded_research_catalogue, "catalog_id", "tessor-research-workspaces-v1"},
      {"hardware_profiles.json", embedded_hardware_profiles, "schema", "tessor.research.hardware-profiles.v1"},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.file);
    const std::string path = std::string(TESSOR_SOURCE_DIR) + "/tools/tessor-tui/src/research/catalogue/" + d.file;
    const std::string expected = read_file(path);
    const std::string_view embedded = d.bytes();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(embedded.size(), expected.size());
    // The contents are compared inside EXPECT_TRUE, so a mismatch does not print both documents.
    // The size check above gives the first hint instead.
    EXPECT_TRUE(embedded == expected);
    EXPECT_EQ(embedded.back(), '\n');
    // The same view on every call.
    EXPECT_EQ(d.bytes().data(), embedded.data());

    const auto doc = json::parse_value(embedded);
    ASSERT_TRUE(doc);
    const auto* id = doc->find(d.id_key);
    // The pointer checks stop the test before the dereference below. The id then shows that each
    // function returns its own document and not the other one.
    ASSERT_NE(id, nullptr);
    ASSERT_NE(id->as_string(), nullptr);
    EXPECT_EQ(*id->as_string(), d.id);
  }
}

}  // namespace
}  // namespace tessor_tui::research
