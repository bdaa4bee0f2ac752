// The research browser's model: its state, how it addresses catalogue items,
// the rows, labels, descriptions and search texts of every level, the
// word-AND filter, and the moves between levels.
//
// The catalogue is immutable once read, so the search texts of every item
// (each with its whole subtree) are composed and lower-cased once, when the
// index is made; every row list is still rebuilt from the state on each use
// and equals what composing the texts afresh would give.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/main/modes/task_mode.hpp"
#include "tessor_tui/research/documents.hpp"

namespace tessor_tui::research_browser {

enum class ResearchLevel : std::uint64_t { Family = 0, Submode = 1, Leaf = 2, Configuration = 3 };

// One item: a family (its number, 0 to 11, in the descriptor table) or an
// element of the catalogue's submodes, leaves or configurations.
struct ResearchRow {
  ResearchLevel level = ResearchLevel::Family;
  std::uint64_t index = 0;
  friend bool operator==(const ResearchRow&, const ResearchRow&) = default;
};

// The longest filter, in characters.
inline constexpr std::size_t kFilterLimit = 160;

struct ResearchBrowserState {
  std::string filter;             // never a control character, at most 160 characters
  std::vector<ResearchRow> path;  // family, submode, leaf; a configuration may end it
  std::string note;               // a one-off note of the configuration view
  std::uint64_t selected = 0;
  std::uint16_t scroll = 0;
  std::uint16_t max_scroll = 0;  // written at each draw
  bool details_open = false;
  bool can_apply = false;  // copied from the caller at each draw
  friend bool operator==(const ResearchBrowserState&, const ResearchBrowserState&) = default;
};

// The family descriptors are the controller's built-in task mode table.
using FamilyDescriptor = main::TaskMode;

// The documents, the descriptor table and the composed search texts.
class ResearchIndex {
 public:
  // Both must outlive the index.
  ResearchIndex(const research::ResearchDocuments& docs, std::span<const FamilyDescriptor, 12> families);

  [[nodiscard]] const research::ResearchDocuments& documents() const noexcept { return *docs_; }
  [[nodiscard]] const FamilyDescriptor& family(std::size_t f) const { return families_[f]; }
  [[nodiscard]] const json::Value::Array& submodes() const noexcept { return *submodes_; }
  [[nodiscard]] const json::Value::Array& leaves() const noexcept { return *leaves_; }
  [[nodiscard]] const json::Value::Array& configurations() const noexcept { return *configurations_; }

  // The search text of an item (see research_item_search_text), composed
  // once, and its lower-cased form.
  [[nodiscard]] const std::string& search_text(ResearchRow row) const;
  [[nodiscard]] const std::string& lower_search_text(ResearchRow row) const;
  // The lower-cased text a family is matched with at the root.
  [[nodiscard]] const std::string& lower_root_text(std::size_t f) const { return root_lower_[f]; }

 private:
  const research::ResearchDocuments* docs_;
  std::span<const FamilyDescriptor, 12> families_;
  const json::Value::Array* submodes_;
  const json::Value::Array* leaves_;
  const json::Value::Array* configurations_;
  // Per level, per index: the search text and its lower case.
  std::array<std::vector<std::string>, 4> texts_;
  std::array<std::vector<std::string>, 4> lower_;
  std::array<std::string, 12> root_lower_;
};

// The index of the built-in documents and descriptor table, made on first use.
const ResearchIndex& builtin_research_index();

// ---- reading the catalogue

// The catalogue object of an item: a family's through its descriptor's id.
const json::Value& research_catalog_index(const ResearchIndex& index, ResearchRow row);
// The row text: "Title", "Title  ›", "Title  · 3 setups ›", "Title  · Method label".
std::string research_item_label(const ResearchIndex& index, ResearchRow row);
// The preview and details text.
std::string research_item_description(const ResearchIndex& index, ResearchRow row);
// Title, description, keywords, question, objective and id as compact JSON,
// and the method label, separated by blanks.
std::string research_item_own_text(const json::Value& item);
// The own text, a blank, the row text, then the texts of the descendants.
std::string research_item_search_text(const ResearchIndex& index, ResearchRow row);
bool submode_belongs_to_family(const ResearchIndex& index, std::size_t family, const json::Value& submode);
bool leaf_belongs_to_submode(const json::Value& submode, const json::Value& leaf);
// Appends (Configuration, i) for each string id under the key that names a
// configuration.
void append_configuration_rows(const ResearchIndex& index, std::vector<ResearchRow>& rows, const json::Value& item,
                               std::string_view key);
bool family_offers_downscale(const ResearchIndex& index, std::optional<std::size_t> family);

// ---- working on a state

// Every word of the lower-cased filter (split at Unicode white space) occurs
// in the lower-cased text; an empty filter passes everything.
bool research_filter_matches(const ResearchBrowserState& state, std::string_view text);
bool family_matches_filter(const ResearchIndex& index, const ResearchBrowserState& state, std::size_t family);
std::vector<ResearchRow> research_browser_rows(const ResearchIndex& index, const ResearchBrowserState& state);
std::optional<std::size_t> current_research_family(const ResearchIndex& index, const ResearchBrowserState& state);
void open_research_row(const ResearchIndex& index, ResearchBrowserState& state, std::uint64_t row);
void select_research_family(ResearchBrowserState& state, std::uint64_t family);
void position_research_browser(const ResearchIndex& index, ResearchBrowserState& state, std::uint64_t configuration);
void append_research_filter(ResearchBrowserState& state, std::string_view text);

}  // namespace tessor_tui::research_browser
