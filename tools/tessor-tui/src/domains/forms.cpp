/*
 * Fills a form from one domain's table and later turns the filled form back into a full draft
 * text. Opening parses the draft unless it is given a parsed document, picks the table to show,
 * and stores text, document and index in the form. Applying works from that stored state: it finds
 * the table again by index, makes the edits on a separate table, puts that into the document just
 * long enough to print, and returns the printed text. The document a form holds has its old
 * content again once applying returns.
 */
#include "tessor_tui/domains/forms.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "fmt/format.h"
#include "form_rules.hpp"
#include "nest_tables.hpp"
#include "tessor_tui/domains/nests.hpp"
#include "tessor_tui/plotsettings/grid_ids.hpp"
#include "tessor_tui/toml/dotted.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "tessor_tui/toml/read.hpp"

namespace tessor_tui::domains {
namespace {

using detail::disables_policy;
using detail::field_value;
using detail::is_policy;
using detail::policy_key;
using detail::prerequisite_refusal;
using detail::trigger_completeness;

// The edited table of a form stands in the document while the text is
// printed: a new child is appended to the [[domain]] array, an edited table
// trades places with the original. Either is undone when the guard goes.
class EditInPlace {
 public:
  // A fresh guard holds null pointers, so destroying it before append or trade does nothing.
  // Copying is barred because two guards would undo the same change twice.
  EditInPlace() = default;
  EditInPlace(const EditInPlace&) = delete;
  EditInPlace& operator=(const EditInPlace&) = delete;
  ~EditInPlace() {
    if (appended_to_ != nullptr) appended_to_->remove(appended_to_->size() - 1);
    if (original_ != nullptr) std::swap(*original_, *edited_);
  }

  void append(toml::ArrayOfTables& tables, toml::Table table) {
    tables.push(std::move(table));
    appended_to_ = &tables;
  }
  // Both tables must outlive the guard, since the destructor swaps back through these pointers. In
  // apply_domain_edits the edited table is declared before the guard and so is destroyed after it.
  void trade(toml::Table& original, toml::Table& edited) {
    std::swap(original, edited);
    original_ = &original;
    edited_ = &edited;
  }

 private:
  toml::ArrayOfTables* appended_to_ = nullptr;
  toml::Table* original_ = nullptr;
  toml::Table* edited_ = nullptr;
};

// The edited table on its own reads back as TOML: the rest of the document
// is the draft as read. An inline table, printed inside its statement, is
// checked with the whole text.
std::optional<std::string> invalid_edit(const toml::Table& edited, const std::string& text) {
  auto reread = edited.is_inline() ? toml::parse(text) : toml::parse(toml::item_text(toml::Item(edited)));
  if (reread) return std::nullopt;
  return fmt::format("Draft TOML is invalid: {}", reread.error().message());
}

}  // namespace

std::expected<NestForm, std::string> open_nest_form(std::string draft_text, std::size_t index, NestEditKind kind) {
  return open_nest_form(std::move(draft_text), nullptr, index, kind);
}

// A document passed in is taken as the parsed form of draft_text and is not compared with it, so
// the caller must hand over a matching pair. With nullptr the text is parsed here.
std::expected<NestForm, std::string> open_nest_form(std::string draft_text, std::shared_ptr<toml::Document> document,
                                                    std::size_t index, NestEditKind kind) {
  using Refusal = std::unexpected<std::string>;
  if (document == nullptr) {
    auto read = toml::parse(draft_text);
    if (!read) return Refusal(fmt::format("Correct the TOML first: {}", read.error().message()));
    document = std::make_shared<toml::Document>(std::move(*read));
  }
  const toml::ArrayOfTables* tables = detail::domain_tables(*document);
  if (tables == nullptr) return Refusal(std::string(detail::kNoDomains));
  if (index >= tables->size()) return Refusal("Choose an existing domain.");
  const toml::Table& domain = (*tables)[index];
  const auto grid_id = detail::integer_at(domain, "grid_id");
  if (!grid_id) return Refusal("Domain grid_id must be an integer.");
  const auto parent_id = detail::integer_at(domain, "parent_id");
  // A parent_id of 0 marks the root. A missing or non-integer parent_id leaves root false, so such
  // a domain is handled as a child.
  const bool root = parent_id && *parent_id == 0;
  if (root && is_policy(kind)) {
    return Refusal(
        "Choose a child nest for tracking or lifecycle settings. Add a finer child nest from this domain first.");
  }

  const toml::Table* target = &domain;
  bool relocation_mode = false;
  if (kind == NestEditKind::StormTracking) {
    const toml::Item* relocation = document->root().get("relocation");
    const toml::Table* table = relocation != nullptr ? relocation->as_table_like() : nullptr;
    // grid_id is known to hold a value here, so a relocation table without an integer grid_id does
    // not compare equal and the form stays on the domain's own table.
    if (table != nullptr && detail::integer_at(*table, "grid_id") == grid_id && table->contains("follow")) {
      if (domain.contains("follow")) {
        return Refusal(
            "This nest has both domain.follow and relocation.follow. Resolve the two owners in Settings before guided "
            "editing.");
      }
      target = table;
      relocation_mode = true;
    }
  }

  const std::optional<std::int64_t> largest = plotsettings::largest_grid_id(tables->tables());
  // The next ID is the largest plus one, so the top 64-bit value is refused before the addition
  // could overflow. With IDs 1, 2 and 5 a new child gets 6, as gaps are not filled.
  if (largest == std::numeric_limits<std::int64_t>::max()) return Refusal("No available domain ID.");

  NestForm form;
  form.next_grid_id = largest ? *largest + 1 : 1;
  form.kind = kind;
  form.index = index;
  form.relocation_mode = relocation_mode;
  form.fields = detail::blank_form_fields(kind, kind == NestEditKind::EditGrid && root, relocation_mode);
  if (is_policy(kind)) form.fields.front().text = target->contains(policy_key(kind)) ? "true" : "false";
  for (NestField& field : form.fields) {
    // For a new child, target is the parent, whose values must not show up as the child's, so its
    // texts stay as the blank form gave them.
    if (kind != NestEditKind::AddChild && field.key != "@enabled") {
      if (const toml::Item* item = toml::get_dotted_item(*target, field.key))
        field.text = toml::string_or_toml_text(*item);
    }
    field.initial_text = field.text;
  }
  form.title = fmt::format("{} - {}", domain_id_text(*grid_id), nest_edit_title(kind));
  if (kind == NestEditKind::AddChild) {
    form.hint = fmt::format("New {} inside {}. Enter its grid size and placement.", domain_id_text(form.next_grid_id),
                            domain_id_text(*grid_id));
  } else if (relocation_mode) {
    form.hint = "Edit this nest's existing relocation tracking.";
  } else {
    form.hint = "Blank optional fields remove those settings. F2 applies; Ctrl+S saves.";
  }
  form.draft_text = std::move(draft_text);
  form.document = std::move(document);
  return form;
}

std::expected<std::string, std::string> apply_domain_edits(const NestForm& form) {
  using Refusal = std::unexpected<std::string>;
  if (auto message = validate_domain_tracking(form)) return Refusal(std::move(*message));
  std::shared_ptr<toml::Document> document = form.document;
  if (document == nullptr) {
    auto read = toml::parse(form.draft_text);
    if (!read) return Refusal(read.error().message());
    document = std::make_shared<toml::Document>(std::move(*read));
  }
  const bool disabling = disables_policy(form);
  toml::ArrayOfTables* tables = detail::domain_tables(*document);
  if (tables == nullptr) return Refusal(std::string(detail::kNoDomains));
  if (form.index >= tables->size()) return Refusal("The selected domain no longer exists.");
  toml::Table& domain = (*tables)[form.index];
  if (const auto refusal = prerequisite_refusal(form.kind, disabling, domain)) return Refusal(std::string(*refusal));

  // The edits go into a table of their own (a new child, or a copy of the
  // table edited), which enters the document only once every one of them
  // has gone through.
  toml::Table* original = nullptr;
  toml::Table edited;
  if (form.kind == NestEditKind::AddChild) {
    const auto parent = detail::integer_at(domain, "grid_id");
    if (!parent) return Refusal("Parent grid_id is missing.");
    edited.set("grid_id", toml::Value::integer(form.next_grid_id));
    edited.set("parent_id", toml::Value::integer(*parent));
    edited.set("specified", toml::Value::boolean(false));
    edited.set("nested", toml::Value::boolean(true));
  } else {
    original = &domain;
    if (form.relocation_mode) {
      toml::Item* relocation = document->root().get("relocation");
      original = relocation != nullptr ? relocation->as_table_like() : nullptr;
      if (original == nullptr) return Refusal("Relocation must be a table.");
    }
    edited = *original;
  }
  toml::Table* target = &edited;
  // The domain as edited, for the checks that look at the whole domain.
  const toml::Table& edited_domain = original == &domain ? edited : domain;

  if (disabling) {
    target->remove(policy_key(form.kind));
  } else {
    for (const NestField& field : form.fields) {
      // Each field is converted before the skips below, so a bad text is refused even in a field
      // the operator left unchanged.
      auto value = field_value(field);
      if (!value) return Refusal(std::move(value.error()));
      if (field.key == "@enabled") continue;
      // An unchanged field is not written, which leaves its stored value as it stands in the
      // draft. A new child has no stored values to keep, so its fields are not skipped.
      if (form.kind != NestEditKind::AddChild && field.text == field.initial_text) continue;
      if (auto written = toml::set_dotted_item(*target, field.key, std::move(*value)); !written) {
        return Refusal(std::move(written.error()));
      }
    }
    // Checked after the loop because completeness depends on the kept keys together with the
    // changed ones.
    if (auto message = trigger_completeness(form.kind, *target)) return Refusal(std::move(*message));
    // For a grid form edited_domain is the copy that already has the new fields, so a start_time
    // just entered is caught against a spawn entry stored earlier.
    if (form.kind == NestEditKind::EditGrid && edited_domain.contains("spawn") &&
        edited_domain.contains("start_time")) {
      return Refusal(
          "A nest cannot have both a start trigger and a delayed UTC start. Disable its start trigger first, or leave "
          "delayed start blank.");
    }
  }
  EditInPlace in_place;
  if (original == nullptr) {
    in_place.append(*tables, std::move(edited));
  } else {
    in_place.trade(*original, edited);
  }
  // Printing must happen while the guard is alive, as its end takes the edit out of the document
  // again.
  std::string text = document->to_text();
  // After a trade the edited content sits in *original and edited holds the old content, so the
  // check reads through original. After an append edited has been moved from, and the new child is
  // the array's last table.
  const toml::Table& written = original == nullptr ? tables->tables().back() : *original;
  if (auto message = invalid_edit(written, text)) return Refusal(std::move(*message));
  return text;
}

}  // namespace tessor_tui::domains
