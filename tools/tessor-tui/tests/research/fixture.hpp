// The research tests' documents: the small fixture catalogue (made by
// tests/data/research/make_fixtures.py) with the built-in hardware profiles.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tessor_tui/research/documents.hpp"
#include "tessor_tui/research/embedded_documents.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::research::testing {

// The documents are read once, on first use, and shared by the tests of the process, so references
// and pointers into them stay valid. A read error is reported only in the test that gets here
// first; later ones see empty documents.
inline const ResearchDocuments& fixture_documents() {
  static const ResearchDocuments docs = [] {
    auto read =
        read_research_documents(test_support::read_text(test_support::data_path("research/small_catalogue.json")),
                                embedded_hardware_profiles());
    if (!read) ADD_FAILURE() << read.error();
    return read ? std::move(*read) : ResearchDocuments{};
  }();
  return docs;
}

// An unknown id is recorded as a failure and yields a static null value, so the returned reference
// stays valid in either case.
inline const json::Value& fixture_configuration(std::string_view id) {
  static const json::Value kNull;
  const json::Value* c = research_configuration_by_id(fixture_documents(), id);
  if (!c) ADD_FAILURE() << "no fixture configuration " << id;
  return c ? *c : kNull;
}

}  // namespace tessor_tui::research::testing
