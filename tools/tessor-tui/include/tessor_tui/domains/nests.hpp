// The nests of a configuration: the [[domain]] list of the Domains screen
// and the removal of a nest with all its descendants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::domains {

// "d01", "d07", "d123".
std::string domain_id_text(std::int64_t grid_id);

// One summary line of a [[domain]] table:
// "d1  | parent 0 | 100 x 80 cells | normal start | follows weather".
std::string domain_lifecycle_label(const toml::Table& domain);

// One summary line per [[domain]] table, or the operator's message.
std::expected<std::vector<std::string>, std::string> open_domain_editor(std::string_view draft_text);

struct NestRemovalPlan {
  std::string draft_text;
  std::string title;
  std::vector<std::string> removed_lines;
  std::string new_text;
  // The configuration without the nest: the document that printed new_text,
  // which reads the same as new_text would (a form opened on new_text can
  // take it instead of reading the text again).
  std::shared_ptr<toml::Document> document;
  std::size_t index = 0;
  bool relocation_removed = false;
};

// Checks the domain tree and builds the configuration without the selected
// nest and its descendants. Takes the draft text over (it becomes the plan's
// draft_text); the draft itself is never changed here.
std::expected<NestRemovalPlan, std::string> plan_nest_removal(std::string draft_text, std::size_t index);

}  // namespace tessor_tui::domains
