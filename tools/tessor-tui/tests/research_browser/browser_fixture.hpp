// The research browser tests' index: the fixture catalogue with the
// controller's family descriptors, and helpers to find fixture items.
#pragma once

#include <gtest/gtest.h>

#include "../research/fixture.hpp"
#include "tessor_tui/research_browser/navigation.hpp"

#include <ostream>

#include "tessor_tui/research_browser/screen.hpp"

namespace tessor_tui::research_browser {

// Readable failures.
inline void PrintTo(const ResearchRow& r, std::ostream* os) {
  *os << "(" << static_cast<int>(r.level) << "," << r.index << ")";
}
// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to stay in the
// namespace of BrowserOutcome. Moved into the nested testing namespace, it would no longer be
// found.
inline void PrintTo(const BrowserOutcome& o, std::ostream* os) {
  *os << "{kind " << static_cast<int>(o.kind) << " action " << static_cast<int>(o.action) << " index " << o.index
      << "}";
}
// Rows of the path are printed back to back, and the scroll position is shown together with its
// limit, as in "scroll 2/20".
inline void PrintTo(const ResearchBrowserState& s, std::ostream* os) {
  *os << "{filter \"" << s.filter << "\" path [";
  for (const ResearchRow& r : s.path) PrintTo(r, os);
  *os << "] note \"" << s.note << "\" selected " << s.selected << " scroll " << s.scroll << "/" << s.max_scroll
      << " details " << s.details_open << " apply " << s.can_apply << "}";
}

}  // namespace tessor_tui::research_browser

namespace tessor_tui::research_browser::testing {

// Built on the first call and then shared by every test in the program. It is const, so positions
// found in one test hold in all the others.
inline const ResearchIndex& fixture_index() {
  static const ResearchIndex index(research::testing::fixture_documents(), main::task_modes());
  return index;
}

// The position of the item with that id in a level's array.
inline std::uint64_t position_of(ResearchLevel level, std::string_view id) {
  const ResearchIndex& index = fixture_index();
  // Any level other than Submode and Leaf falls through to the configurations, so Family must not
  // be passed here; family() takes its position directly.
  const json::Value::Array& all = level == ResearchLevel::Submode ? index.submodes()
                                  : level == ResearchLevel::Leaf  ? index.leaves()
                                                                  : index.configurations();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (research::json_string_field(all[i], "id") == id) return i;
  }
  // ADD_FAILURE marks the test as failed but lets it run on. The 0 returned after it looks like a
  // real position, so later mismatches in the same test may only follow from this one.
  ADD_FAILURE() << "no fixture item " << id;
  return 0;
}

inline ResearchRow submode(std::string_view id) {
  return {ResearchLevel::Submode, position_of(ResearchLevel::Submode, id)};
}
inline ResearchRow leaf(std::string_view id) { return {ResearchLevel::Leaf, position_of(ResearchLevel::Leaf, id)}; }
inline ResearchRow configuration(std::string_view id) {
  return {ResearchLevel::Configuration, position_of(ResearchLevel::Configuration, id)};
}
inline ResearchRow family(std::uint64_t f) { return {ResearchLevel::Family, f}; }

}  // namespace tessor_tui::research_browser::testing
