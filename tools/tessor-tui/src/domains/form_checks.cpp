/*
 * Checks what an operator typed into a nest form, from a single field up to the policy tables of a
 * domain. field_value turns one text into a TOML value or a message, with kind_accepts judging the
 * type. validate_domain_tracking compares fields with each other, using signal_rule to learn which
 * settings the chosen signal refuses. prerequisite_refusal and trigger_completeness look at the
 * TOML table instead of the form, the latter once the edit has been written to it. The checks keep
 * no state and report the first problem they meet.
 */
#include <algorithm>
#include <utility>

#include "base/text/utf8.hpp"
#include "fmt/format.h"
#include "form_rules.hpp"
#include "tessor_tui/toml/dotted.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "tessor_tui/toml/read.hpp"

namespace tessor_tui::domains {
namespace {

using detail::trimmed;

// Returns null when the form has no such field. The pointer leads into form.fields and holds only
// while that vector is unchanged.
const NestField* field_with_key(const NestForm& form, std::string_view key) {
  for (const NestField& field : form.fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

// The signal key of a policy form and the keys each of its signals refuses.
struct SignalRule {
  std::string_view signal_key;
  std::vector<std::string_view> refused;
};

// Expects the signal already trimmed. Values without a branch of their own, such as
// "reflectivity", take the last branch of their kind. The result is empty for kinds that have no
// signal.
std::optional<SignalRule> signal_rule(const NestForm& form, std::string_view signal) {
  switch (form.kind) {
    case NestEditKind::StormTracking: {
      SignalRule rule{"follow.field", {}};
      if (signal == "pressure") {
        rule.refused = {"follow.fallback_threshold", "follow.attribute", "follow.extremum", "follow.reduction",
                        "follow.model_level"};
      } else if (signal == "uh") {
        rule.refused = {"follow.level_hpa", "follow.attribute", "follow.extremum", "follow.reduction",
                        "follow.model_level"};
      } else if (signal == "attribute") {
        // A model level has meaning only with the model_level reduction. With reduction
        // "column_max" a filled level of "3" is refused; with "model_level" the same "3" is
        // allowed. A missing reduction field counts as not model_level.
        rule.refused = {"follow.level_hpa", "follow.fallback_threshold"};
        const NestField* reduction = field_with_key(form, "follow.reduction");
        if (reduction == nullptr || trimmed(reduction->text) != "model_level")
          rule.refused.push_back("follow.model_level");
      } else {
        // Reflectivity ends here and refuses the pressure level, the fallback and the four
        // attribute settings.
        rule.refused = {"follow.level_hpa", "follow.fallback_threshold", "follow.attribute",
                        "follow.extremum",  "follow.reduction",          "follow.model_level"};
      }
      return rule;
    }
    case NestEditKind::StartTrigger: {
      SignalRule rule{"spawn.trigger", {}};
      if (signal == "time") {
        // A start by time has nothing to watch, so threshold, watch window, search box and
        // pressure settings must be blank.
        rule.refused = {"spawn.threshold",  "spawn.earliest_s", "spawn.latest_s",
                        "spawn.search_box", "spawn.level_hpa",  "spawn.radius_km"};
      } else if (signal == "pressure") {
        rule.refused = {"spawn.at_s"};
      } else {
        // UH and reflectivity refuse the start time and the two pressure settings, but keep
        // threshold, watch window and search box.
        rule.refused = {"spawn.at_s", "spawn.level_hpa", "spawn.radius_km"};
      }
      return rule;
    }
    case NestEditKind::Retirement: {
      SignalRule rule{"retire.trigger", {}};
      if (signal == "time") {
        rule.refused = {"retire.threshold", "retire.level_hpa"};
      } else if (signal == "pressure") {
        rule.refused = {"retire.at_s"};
      } else {
        rule.refused = {"retire.at_s", "retire.level_hpa"};
      }
      return rule;
    }
    default:
      // Grid edits, new children and re-arming choose no signal.
      return std::nullopt;
  }
}

// Indexed by the form kind's number minus 2, so the entries must keep the order StormTracking,
// StartTrigger, Retirement and those kinds must stay consecutive from 2.
constexpr std::string_view kSignalKeys[] = {"follow.field", "spawn.trigger", "retire.trigger"};

// A whole number from 0 to 4294967295: digits with an optional leading "+".
bool is_model_level(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // The sign is already gone, so a lone "+" arrives here empty and is refused; a second sign fails
  // the digit test.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return false;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Leading zeros are stripped, so length decides first and equal lengths compare as text in
  // numeric order. "0007" is read as "7" and passes, "4294967296" has ten digits but sorts above
  // the limit and fails. No conversion is made, so long input cannot overflow.
  return text.size() < 10 || (text.size() == 10 && text <= "4294967295");
}

// Judges only the type and shape of a parsed value; ranges are not looked at. Choice passes
// because field_value compares it with the options before any parsing.
bool kind_accepts(NestFieldKind kind, const toml::Value& value) {
  switch (kind) {
    case NestFieldKind::WholeNumber:
      return toml::is_whole_number(value);
    case NestFieldKind::FiniteNumber:
      return toml::is_finite_number(value);
    case NestFieldKind::LocalDateTime:
      return toml::is_local_datetime(value);
    case NestFieldKind::PressureLevels: {
      if (toml::is_finite_number(value)) return true;
      const toml::Array* array = value.as_array();
      // The empty test is needed because all_of is true for an empty array: "[850, 700]" passes
      // and "[]" does not.
      return array != nullptr && !array->values.empty() &&
             std::ranges::all_of(array->values, [](const toml::Value& v) { return toml::is_finite_number(v); });
    }
    case NestFieldKind::ParentBox: {
      const toml::Array* array = value.as_array();
      // Exactly four integers: [10, 10, 40, 40] passes, [10, 10, 40] and [10, 10, 40, 40.5] do
      // not.
      return array != nullptr && array->values.size() == 4 &&
             std::ranges::all_of(array->values, [](const toml::Value& v) { return v.is_integer(); });
    }
    case NestFieldKind::Choice:
      return true;
  }
  return false;
}

}  // namespace

std::string detail::trimmed(std::string_view text) { return base::utf8::trim(text); }

// Relies on blank_form_fields putting "@enabled" first in a policy form. A grid form starts with
// another key and never counts as disabling. Only the text "false" disables; a blank does not.
bool detail::disables_policy(const NestForm& form) {
  return !form.fields.empty() && form.fields.front().key == "@enabled" && trimmed(form.fields.front().text) == "false";
}

// The value a field's text gives: a value, none for a blank optional field,
// or the operator's message.
std::expected<std::optional<toml::Value>, std::string> detail::field_value(const NestField& field) {
  const std::string text = trimmed(field.text);
  if (text.empty()) {
    if (field.required) return std::unexpected(fmt::format("{} is required.", field.label));
    return std::nullopt;
  }
  // Choices are matched as plain text before TOML parsing, so the operator types pressure without
  // quotes and the result is still a TOML string.
  if (field.kind == NestFieldKind::Choice) {
    if (std::ranges::find(field.options, text) == field.options.end()) {
      return std::unexpected(fmt::format("{}: choose {}.", field.label, fmt::join(field.options, ", ")));
    }
    return toml::Value::string(text);
  }
  auto value = toml::parse_value_snippet(text);
  if (!value) {
    if (value.error().kind == toml::SnippetError::NotOneValue) {
      return std::unexpected(fmt::format("{} takes one value.", field.label));
    }
    return std::unexpected(fmt::format("{}: enter a valid {}.", field.label, nest_field_kind_description(field.kind)));
  }
  // Catches text that is valid TOML but of the wrong type, such as 1.5 in a whole-number field.
  if (!kind_accepts(field.kind, *value)) {
    return std::unexpected(fmt::format("{}: enter a valid {}.", field.label, nest_field_kind_description(field.kind)));
  }
  return std::optional<toml::Value>(std::move(*value));
}

// The policy prerequisites, checked on the domain's own table.
std::optional<std::string_view> detail::prerequisite_refusal(NestEditKind kind, bool disabling,
                                                             const toml::Table& domain) {
  // Re-arm builds on retirement, and retirement on a triggered start. Policies are therefore
  // enabled in that order and removed in reverse, and each case checks its neighbours in the
  // chain.
  switch (kind) {
    case NestEditKind::StartTrigger:
      if (disabling && (domain.contains("retire") || domain.contains("rearm")))
        return "Disable re-arm and retirement before removing their start trigger.";
      // start_time and a spawn trigger would give the nest two competing starts.
      if (!disabling && domain.contains("start_time"))
        return "This nest already has start_time. Clear its delayed start in Grid settings before enabling a trigger.";
      return std::nullopt;
    case NestEditKind::Retirement:
      if (disabling && domain.contains("rearm")) return "Disable re-arm before removing retirement.";
      if (!disabling && !domain.contains("spawn")) return "Configure a triggered start before enabling retirement.";
      return std::nullopt;
    case NestEditKind::Rearm:
      // Nothing builds on re-arm, so removing it is never refused.
      if (!disabling && (!domain.contains("spawn") || !domain.contains("retire")))
        return "Configure both triggered start and retirement before enabling re-arm.";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// After the write: the keys the stored trigger needs inside its policy table.
std::optional<std::string> detail::trigger_completeness(NestEditKind kind, const toml::Table& target) {
  // These two kinds are the ones whose stored table has a trigger with settings that depend on it.
  if (kind != NestEditKind::StartTrigger && kind != NestEditKind::Retirement) return std::nullopt;
  const std::string_view policy = policy_key(kind);
  const toml::Item* trigger_item = toml::get_dotted_item(target, fmt::format("{}.trigger", policy));
  const toml::Value* trigger_value = trigger_item != nullptr ? trigger_item->as_value() : nullptr;
  const std::string* trigger = trigger_value != nullptr ? trigger_value->as_string() : nullptr;
  std::vector<std::string_view> needed;
  // A missing trigger falls into the branches below, and the message then names it "(choose one)".
  // With trigger "uh" and a spawn table holding threshold and earliest_s, the result is "spawn
  // trigger uh requires latest_s."
  if (trigger != nullptr && *trigger == "time") {
    needed = {"at_s"};
  } else if (kind == NestEditKind::StartTrigger) {
    needed = {"threshold", "earliest_s", "latest_s"};
  } else {
    needed = {"threshold"};
  }
  const toml::Item* policy_item = target.get(policy);
  const toml::Table* policy_table = policy_item != nullptr ? policy_item->as_table_like() : nullptr;
  for (std::string_view key : needed) {
    // Without a policy table, the first needed key is reported as missing.
    if (policy_table == nullptr || !policy_table->contains(key)) {
      return fmt::format("{} trigger {} requires {}.", policy,
                         trigger != nullptr ? std::string_view(*trigger) : std::string_view("(choose one)"), key);
    }
  }
  return std::nullopt;
}

bool nest_field_accepts(NestFieldKind kind, std::string_view text) {
  // Passes without a look at the options, which this function is not given; field_value does that
  // comparison.
  if (kind == NestFieldKind::Choice) return true;
  const auto value = toml::parse_value_snippet(trimmed(text));
  return value.has_value() && kind_accepts(kind, *value);
}

// An empty result means there is nothing to object to. Refused leftovers are reported before
// missing settings, so the operator clears the old signal's fields first.
std::optional<std::string> validate_domain_tracking(const NestForm& form) {
  // Comes first because a disabled policy's remaining texts no longer matter.
  if (const NestField* enabled = field_with_key(form, "@enabled"); enabled && trimmed(enabled->text) == "false") {
    return std::nullopt;
  }
  if (form.kind != NestEditKind::StormTracking && form.kind != NestEditKind::StartTrigger &&
      form.kind != NestEditKind::Retirement) {
    return std::nullopt;
  }
  // The kind test above keeps the index within 0 to 2; StormTracking gives 0.
  const std::string_view signal_key = kSignalKeys[static_cast<std::size_t>(form.kind) - 2];
  const NestField* signal_field = field_with_key(form, signal_key);
  if (signal_field == nullptr) return std::nullopt;
  const std::string signal = trimmed(signal_field->text);
  // A blank signal is left to field_value, which reports a required field that is empty.
  if (signal.empty()) return std::nullopt;
  // Dereferenced below without a test, since signal_rule has a rule for each of the three kinds
  // that get this far.
  const auto rule = signal_rule(form, signal);
  for (std::string_view key : rule->refused) {
    const NestField* refused = field_with_key(form, key);
    // Whitespace alone counts as cleared, and a field the form does not have cannot be refused.
    if (refused != nullptr && !trimmed(refused->text).empty()) {
      return fmt::format(
          "{} refuses {}. Edit that field and Ctrl+U to clear it. Values are kept until you change them.", signal,
          refused->label);
    }
  }
  const auto text_of = [&](std::string_view key) {
    const NestField* field = field_with_key(form, key);
    return field != nullptr ? trimmed(field->text) : std::string();
  };
  if (form.kind == NestEditKind::StormTracking && signal == "attribute") {
    // The field table marks these three as optional because other signals must leave them blank,
    // so their need is enforced here.
    for (std::string_view key : {"follow.attribute", "follow.extremum", "follow.reduction"}) {
      const NestField* field = field_with_key(form, key);
      if (field == nullptr || trimmed(field->text).empty()) {
        const auto label = field != nullptr ? std::string_view(field->label) : key;
        return fmt::format(
            "Attribute tracking requires {}. Choose the actual field and vertical meaning before applying.", label);
      }
    }
    // A blank level fails too, since is_model_level refuses empty text: "0" passes, "" and "-1" do
    // not. A level left beside a column reduction was already refused above.
    if (text_of("follow.reduction") == "model_level" && !is_model_level(text_of("follow.model_level"))) {
      return "Attribute model level must be a nonnegative whole index when reduction is model_level. The engine "
             "validates the actual vertical extent.";
    }
  }
  if (form.kind == NestEditKind::StormTracking && signal == "uh" && text_of("follow.fallback_threshold").empty()) {
    return "UH tracking requires Reflectivity fallback (dBZ). Enter the echo threshold used before rotation develops.";
  }
  // Start and retirement forms can pass here with a threshold or time still blank;
  // trigger_completeness looks for those in the stored table.
  return std::nullopt;
}

}  // namespace tessor_tui::domains
