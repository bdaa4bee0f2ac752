// The pieces the nest forms share between their field tables, their checks
// and the opening and applying of a form.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/domains/forms.hpp"
#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::domains::detail {

// The policy table a form edits ("follow", "spawn", "retire", "rearm"); empty
// for the grid and new-child forms.
std::string_view policy_key(NestEditKind kind);

// Whether the form edits one of the four policy tables of a child nest.
bool is_policy(NestEditKind kind);

// The fields of a new form of the kind, with empty texts: a policy form starts
// with its "@enabled" choice, and in relocation mode its fields name the keys
// inside the relocation table; a grid form shows the root grid's rows when
// root_grid is set and a child's rows otherwise.
std::vector<NestField> blank_form_fields(NestEditKind kind, bool root_grid, bool relocation_mode);

// The text without blanks around it.
std::string trimmed(std::string_view text);

// Whether a policy form's "@enabled" choice is "false".
bool disables_policy(const NestForm& form);

// The value a field's text gives: a value, none for a blank optional field,
// or the operator's message.
std::expected<std::optional<toml::Value>, std::string> field_value(const NestField& field);

// The policy prerequisites, checked on the domain's own table.
std::optional<std::string_view> prerequisite_refusal(NestEditKind kind, bool disabling, const toml::Table& domain);

// After the write: the keys the stored trigger needs inside its policy table.
std::optional<std::string> trigger_completeness(NestEditKind kind, const toml::Table& target);

}  // namespace tessor_tui::domains::detail
