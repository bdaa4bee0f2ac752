// The built-in research documents, read once on first use.
#include <cstdio>
#include <cstdlib>

#include "tessor_tui/research/documents.hpp"
#include "tessor_tui/research/embedded_documents.hpp"

namespace tessor_tui::research {

namespace {

// Only a faulty build gets here: the built-in texts are checked by tests.
[[noreturn]] void builtin_failed(const std::string& message) {
  std::fprintf(stderr, "internal error: %s\n", message.c_str());
  std::abort();
}

}  // namespace

// Function-local statics are initialised once, even on concurrent first use.
const json::Value& research_catalog() {
  static const json::Value catalog = [] {
    auto read = read_research_catalog(embedded_research_catalogue());
    if (!read) builtin_failed(read.error());
    return std::move(*read);
  }();
  return catalog;
}

const json::Value& hardware_profiles() {
  static const json::Value profiles = [] {
    auto read = read_hardware_profiles(embedded_hardware_profiles());
    if (!read) builtin_failed(read.error());
    return std::move(*read);
  }();
  return profiles;
}

const ResearchDocuments& research_documents() {
  static const ResearchDocuments docs{research_catalog(), hardware_profiles()};
  return docs;
}

}  // namespace tessor_tui::research
