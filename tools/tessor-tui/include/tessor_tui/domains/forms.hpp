// Guided nest forms: the grid of a domain, a new child nest and the four
// lifecycle and tracking policies of a child, as plain texts read from the
// configuration, checked and written back into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::domains {

enum class NestEditKind : std::uint8_t { EditGrid, AddChild, StormTracking, StartTrigger, Retirement, Rearm };

// "Edit grid", "Add child", "Storm tracking", "Start trigger", "Retirement", "Re-arm".
std::string_view nest_edit_title(NestEditKind kind);

enum class NestFieldKind : std::uint8_t { WholeNumber, FiniteNumber, LocalDateTime, PressureLevels, ParentBox, Choice };

// What a field of the kind accepts, as the messages name it ("whole number").
// Empty for Choice, whose options are named instead.
std::string_view nest_field_kind_description(NestFieldKind kind);

// Whether the text (blanks around it ignored) is one TOML value of the kind;
// always true for Choice, whose options are checked by name.
bool nest_field_accepts(NestFieldKind kind, std::string_view text);

struct NestField {
  NestFieldKind kind = NestFieldKind::WholeNumber;
  // The option texts of a Choice, in order.
  std::vector<std::string> options;
  std::string text;
  std::string initial_text;
  // The dotted key inside the target table, or "@enabled" for the switch of
  // a policy form (never written).
  std::string key;
  std::string label;
  std::string help;
  bool required = false;
};

struct NestForm {
  std::vector<NestField> fields;
  std::string title;
  std::string hint;
  std::string draft_text;
  // The draft as read when the form opened, so that applying the form does
  // not read the text again. Applying edits it for a moment and puts it back
  // as it was before returning; a form without one reads draft_text.
  std::shared_ptr<toml::Document> document;
  std::size_t index = 0;
  std::size_t selected_field = 0;
  std::int64_t next_grid_id = 1;
  // The form edits the follow table of the top-level relocation entry.
  bool relocation_mode = false;
  NestEditKind kind = NestEditKind::EditGrid;
};

// Reads the draft (taken over as the form's draft_text) and opens the form
// of one kind for the domain at `index`, or gives the operator's message.
std::expected<NestForm, std::string> open_nest_form(std::string draft_text, std::size_t index, NestEditKind kind);
// The same on a draft already read: `document` is draft_text as read, or a
// document that printed it (a removal plan's document with its new_text);
// the form keeps it and edits it only for a moment while applying, so it may
// stay shared. A null document reads the text.
std::expected<NestForm, std::string> open_nest_form(std::string draft_text, std::shared_ptr<toml::Document> document,
                                                    std::size_t index, NestEditKind kind);

// Whether the signal or trigger of a policy form fits its other fields:
// nothing, or the message shown in place of the form's hint.
std::optional<std::string> validate_domain_tracking(const NestForm& form);

// Checks every field and writes the form into a copy of its draft: the new
// configuration text, or the operator's message.
std::expected<std::string, std::string> apply_domain_edits(const NestForm& form);

}  // namespace tessor_tui::domains
