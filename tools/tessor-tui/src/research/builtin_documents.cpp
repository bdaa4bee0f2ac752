// The built-in research documents, read once on first use.
#include <cstdio>
#include <cstdlib>

#include "tessor_tui/research/documents.hpp"
#include "tessor_tui/research/embedded_documents.hpp"

namespace tessor_tui::research {

namespace {

ResearchDocuments read_builtin_documents() {
  auto docs = read_research_documents(embedded_research_catalogue(), embedded_hardware_profiles());
  if (!docs) {
    // Only a faulty build gets here: the built-in texts are checked by tests.
    std::fprintf(stderr, "internal error: %s\n", docs.error().c_str());
    std::abort();
  }
  return std::move(*docs);
}

}  // namespace

const ResearchDocuments& research_documents() {
  // A function-local static is initialised once, even on concurrent first use.
  static const ResearchDocuments docs = read_builtin_documents();
  return docs;
}

}  // namespace tessor_tui::research
