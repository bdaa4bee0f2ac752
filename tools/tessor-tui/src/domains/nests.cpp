/*
 * Lists domains as one-line labels and works out what removing a nest would leave behind. Planning
 * first proves that IDs and parent links form a single tree, then collects the selected nest with
 * its descendants. It refuses if certain tracking or containment references in the remaining
 * tables still point to one of them, and only then removes tables from its own parsed document.
 * The plan carries the old text, the new text and the changed document.
 */
#include "tessor_tui/domains/nests.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <set>

#include "base/text/utf8.hpp"
#include "fmt/format.h"
#include "nest_tables.hpp"
#include "tessor_tui/toml/dotted.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::domains {
namespace {

using detail::domain_tables;
using detail::integer_at;
using detail::kNoDomains;

// Removes tables from a document the way an editor that gives the blank
// lines after a table to that table does: when the removed tables end the
// text, the lines that stood above the first of them stay and the lines
// after the last one (its own blank and comment lines) go with it
// ("...\n\n[relocation]\n" without relocation ends "...\n\n"). Elsewhere
// the lines above a removed header go with it, and the next header keeps its
// own.
class TailRemoval {
 public:
  explicit TailRemoval(toml::Document& document) : document_(document) {}

  template <class Remove>
  void remove(const toml::Table& table, Remove&& remove_it) {
    // The prefix is read before the callback runs, because the callback removes the table. A later
    // removal at the end overwrites kept_: if d02 and d03 end the text and go in the order d03,
    // d02, the text ends with the lines that stood above d02.
    if (toml::prints_last(document_, table)) kept_ = table.decor().prefix.value_or("\n");
    std::forward<Remove>(remove_it)();
  }

  std::string finish() {
    if (kept_) document_.trailing() = std::move(*kept_);
    return document_.to_text();
  }

 private:
  toml::Document& document_;
  std::optional<std::string> kept_;
};

}  // namespace

std::string domain_id_text(std::int64_t grid_id) { return fmt::format("d{:02}", grid_id); }

std::string domain_lifecycle_label(const toml::Table& domain) {
  const std::string_view start = domain.contains("spawn")        ? "triggered start"
                                 : domain.contains("start_time") ? "scheduled start"
                                                                 : "normal start";
  const auto text = [&](std::string_view key) { return toml::entry_text_or_unknown(domain, key); };
  return fmt::format("d{}  | parent {} | {} x {} cells | {}{}", text("grid_id"), text("parent_id"), text("nx"),
                     text("ny"), start, domain.contains("follow") ? " | follows weather" : "");
}

std::expected<std::vector<std::string>, std::string> open_domain_editor(std::string_view draft_text) {
  auto document = toml::parse(draft_text);
  if (!document)
    return std::unexpected(fmt::format("Correct the TOML in Settings first: {}", document.error().message()));
  const toml::ArrayOfTables* tables = domain_tables(*document);
  if (tables == nullptr) return std::unexpected(std::string(kNoDomains));
  std::vector<std::string> lines;
  lines.reserve(tables->size());
  for (const toml::Table& table : tables->tables()) lines.push_back(domain_lifecycle_label(table));
  return lines;
}

std::expected<NestRemovalPlan, std::string> plan_nest_removal(std::string draft_text, std::size_t index) {
  using Refusal = std::unexpected<std::string>;
  auto read = toml::parse(draft_text);
  if (!read) return Refusal(fmt::format("Correct the TOML first: {}", read.error().message()));
  auto document = std::make_shared<toml::Document>(std::move(*read));
  toml::ArrayOfTables* tables = domain_tables(*document);
  if (tables == nullptr) return Refusal(std::string(kNoDomains));

  std::map<std::int64_t, std::int64_t> parents;
  std::vector<std::int64_t> ids;
  for (const toml::Table& table : tables->tables()) {
    const auto grid_id = integer_at(table, "grid_id");
    if (!grid_id || *grid_id < 1) return Refusal("Each domain needs a positive grid_id.");
    const auto parent_id = integer_at(table, "parent_id");
    if (!parent_id) return Refusal("Each domain needs an integer parent_id.");
    // emplace keeps the first entry and reports false for a repeated ID. IDs must be unique
    // because the parent links are looked up by them.
    if (!parents.emplace(*grid_id, *parent_id).second) {
      return Refusal(fmt::format("Duplicate domain {}. Correct its ID in Settings first.", domain_id_text(*grid_id)));
    }
    ids.push_back(*grid_id);
  }
  if (std::ranges::count_if(parents, [](const auto& entry) { return entry.second == 0; }) != 1) {
    return Refusal("The configuration needs exactly one root domain before removing a nest.");
  }
  // Walks from each domain up to parent 0. With 2 under 3 and 3 under 2, the walk visits 2, then
  // 3, then 2 again, so the insert fails and the cycle is reported instead of looping forever.
  for (const auto& [grid_id, parent_id] : parents) {
    std::set<std::int64_t> visited;
    std::int64_t current = grid_id;
    while (current != 0) {
      if (!visited.insert(current).second)
        return Refusal("Domain parent links contain a cycle. Correct them in Settings first.");
      const auto it = parents.find(current);
      if (it == parents.end()) return Refusal("A domain's parent is missing. Correct its parent_id in Settings first.");
      current = it->second;
      if (current != 0 && !parents.contains(current)) {
        return Refusal("A domain's parent is missing. Correct its parent_id in Settings first.");
      }
    }
  }
  if (index >= ids.size()) return Refusal("Choose an existing domain.");
  // ids follows the array order while parents is sorted by ID, so the index must go through ids.
  const std::int64_t selected = ids[index];
  if (parents[selected] == 0)
    return Refusal("Keep the root domain. Use Edit to change it, or select a child to remove.");

  std::set<std::int64_t> removed{selected};
  // Repeats until a pass adds nothing, since a child may have a lower ID than its parent. With 4
  // selected, 3 under 4 and 2 under 3, the first pass meets 2 too early and adds only 3, the
  // second adds 2, and the third ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [grid_id, parent_id] : parents) {
      if (removed.contains(parent_id) && removed.insert(grid_id).second) grew = true;
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (removed.contains(ids[i])) continue;
    const auto source = integer_at((*tables)[i], "follow.refine_grid_id");
    if (source && removed.contains(*source)) {
      return Refusal(
          fmt::format("{} still uses {} in follow.refine_grid_id. Change that tracking source in Settings first.",
                      domain_id_text(ids[i]), domain_id_text(*source)));
    }
  }
  bool relocation_removed = false;
  if (const toml::Item* relocation = document->root().get("relocation")) {
    if (const toml::Table* table = relocation->as_table_like()) {
      const auto grid_id = integer_at(*table, "grid_id");
      if (grid_id && removed.contains(*grid_id)) {
        // A relocation table for a removed nest goes as a whole, so its other references need no
        // check.
        relocation_removed = true;
      } else {
        for (std::string_view key : {"containment.grid_id", "follow.refine_grid_id"}) {
          const auto reference = integer_at(*table, key);
          if (reference && removed.contains(*reference)) {
            return Refusal(fmt::format("relocation.{} still uses {}. Change that reference in Settings first.", key,
                                       domain_id_text(*reference)));
          }
        }
      }
    }
  }

  NestRemovalPlan plan;
  // Labels are taken now because ids[i] and table i match only until the first removal.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (removed.contains(ids[i])) plan.removed_lines.push_back(domain_lifecycle_label((*tables)[i]));
  }
  // Removal from the end backwards, so that the tables ending the text are
  // met while they still end it.
  TailRemoval tail(*document);
  if (relocation_removed) {
    // The lookup cannot give null here, since relocation_removed is set only after the same lookup
    // succeeded. Relocation goes first so that child tables printed just above it can then count
    // as ending the text.
    const toml::Table* relocation = document->root().get("relocation")->as_table_like();
    tail.remove(*relocation, [&] { document->root().remove("relocation"); });
  }
  // Going backwards also keeps the lower indexes valid, since removing entry i shifts only the
  // entries after it.
  for (std::size_t i = ids.size(); i-- > 0;) {
    if (removed.contains(ids[i])) tail.remove((*tables)[i], [&] { tables->remove(i); });
  }
  plan.new_text = tail.finish();
  plan.title = fmt::format("Remove {} and its children?", domain_id_text(selected));
  plan.index = index;
  plan.relocation_removed = relocation_removed;
  plan.draft_text = std::move(draft_text);
  plan.document = std::move(document);
  return plan;
}

}  // namespace tessor_tui::domains
