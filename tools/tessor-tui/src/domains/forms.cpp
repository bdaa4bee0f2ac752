#include "tessor_tui/domains/forms.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>

#include "base/utf8.hpp"
#include "fmt/format.h"
#include "nest_tables.hpp"
#include "tessor_tui/domains/nests.hpp"
#include "tessor_tui/toml/dotted.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "tessor_tui/toml/read.hpp"

namespace tessor_tui::domains {
namespace {

struct FieldSpec {
  std::string_view key;
  std::string_view label;
  NestFieldKind kind;
  std::array<std::string_view, 5> options;
  bool required;
  std::string_view help;
};

constexpr FieldSpec kGridFields[] = {
    {"nx",
     "Grid width (nx, cells)",
     NestFieldKind::WholeNumber,
     {},
     true,
     "Number of unstaggered cells. The engine checks refinement divisibility, boundary clearance and GPU memory."},
    {"ny",
     "Grid height (ny, cells)",
     NestFieldKind::WholeNumber,
     {},
     true,
     "Number of unstaggered cells north-south. No area or physics is changed until you apply this draft."},
    {"dx",
     "Root spacing east-west (m)",
     NestFieldKind::FiniteNumber,
     {},
     true,
     "Root grid spacing in metres. F5 checks the complete nested hierarchy after changing it."},
    {"dy",
     "Root spacing north-south (m)",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Optional root spacing in metres; blank keeps the engine's matching dx default. Existing nested geometry remains "
     "as declared."},
    {"parent_grid_ratio",
     "Refinement ratio",
     NestFieldKind::WholeNumber,
     {},
     true,
     "Child spacing is parent spacing divided by this whole-number ratio. The engine validates supported ratios."},
    {"parent_time_step_ratio",
     "Time-step ratio",
     NestFieldKind::WholeNumber,
     {},
     true,
     "Parent time step divided by this ratio gives the child time step. Enter the intended value; F5 checks "
     "compatibility."},
    {"i_parent_start",
     "West-east parent start (i)",
     NestFieldKind::WholeNumber,
     {},
     true,
     "1-based parent cell at the child's southwest corner. For triggered weather placement this is the declared "
     "placeholder."},
    {"j_parent_start",
     "South-north parent start (j)",
     NestFieldKind::WholeNumber,
     {},
     true,
     "1-based parent cell at the child's southwest corner. The engine checks containment and boundary clearance."},
    {"history_interval_s",
     "History interval (seconds)",
     NestFieldKind::FiniteNumber,
     {},
     true,
     "Required output cadence for this domain. F5 checks it against the model clock and any tracking cadence."},
    {"start_time",
     "Delayed start (UTC, optional)",
     NestFieldKind::LocalDateTime,
     {},
     false,
     "Unquoted UTC date/time, e.g. 2026-09-05T06:00:00. Blank removes a delayed start. A nest cannot declare both "
     "start_time and a spawn trigger."},
};

constexpr FieldSpec kFollowFields[] = {
    {"follow.field",
     "Track signal",
     NestFieldKind::Choice,
     {"pressure", "uh", "reflectivity", "attribute"},
     true,
     "pressure: vortex; uh: rotation; reflectivity: echoes; attribute: a supported native state field. Clear "
     "incompatible signal settings deliberately and review the threshold units."},
    {"follow.threshold",
     "Signal threshold",
     NestFieldKind::FiniteNumber,
     {},
     true,
     "Pressure: height depth m, or hPa ceiling at level_hpa=0. UH: m2/s2. Echo: dBZ. Attribute: theta in K, qv/qc/qr "
     "in kg/kg dry air, w in m/s. Maximum follows values above this; minimum follows values below it."},
    {"follow.level_hpa",
     "Pressure level(s), hPa",
     NestFieldKind::PressureLevels,
     {},
     false,
     "Pressure only. Blank uses the engine's 850 hPa surface; 0 selects mean sea-level pressure. A list such as [850, "
     "700, 500] tracks the mean of those centres."},
    {"follow.radius_km",
     "Vortex centroid radius (km)",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Pressure only. Blank keeps the engine default; define how far from the pressure extremum the centroid searches."},
    {"follow.fallback_threshold",
     "Reflectivity fallback (dBZ)",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Required for UH: echo threshold before rotation develops. Leave blank for pressure or reflectivity; those "
     "signals refuse a fallback."},
    {"follow.attribute",
     "Model attribute",
     NestFieldKind::Choice,
     {"theta", "qv", "qc", "qr", "w"},
     false,
     "Attribute signal only. theta = total potential temperature (K); qv/qc/qr = vapour/cloud/rain mixing ratio (kg/kg "
     "dry air); w = vertical velocity at mass levels (m/s). This is not RH, air temperature or a hail-size "
     "diagnostic."},
    {"follow.extremum",
     "Attribute maximum or minimum",
     NestFieldKind::Choice,
     {"max", "min"},
     false,
     "Attribute signal only. max follows the threshold-exceeding feature; min follows values below the threshold. Both "
     "use the native weighted centroid and movement limits."},
    {"follow.reduction",
     "Attribute vertical reduction",
     NestFieldKind::Choice,
     {"column_max", "column_min", "column_mean", "model_level"},
     false,
     "Attribute signal only. Column maximum/minimum/mean uses model mass levels. The mean is unweighted across levels. "
     "model_level selects one explicit model index; it is not a pressure or height surface."},
    {"follow.model_level",
     "Attribute model level (zero-based)",
     NestFieldKind::WholeNumber,
     {},
     false,
     "Required only with model_level reduction: 0 is the lowest mass level. The engine checks this against actual "
     "available levels. Clear it for column reductions."},
    {"follow.search_margin_cells",
     "Search margin (parent cells)",
     NestFieldKind::WholeNumber,
     {},
     true,
     "Search beyond the nest footprint by this many parent cells."},
    {"follow.min_shift_cells",
     "Minimum shift (parent cells)",
     NestFieldKind::WholeNumber,
     {},
     true,
     "Movement dead band in whole parent cells."},
    {"follow.max_shift_cells",
     "Maximum shift (parent cells)",
     NestFieldKind::WholeNumber,
     {},
     true,
     "Largest requested displacement in one tracking event."},
    {"follow.cooldown_seconds",
     "Tracking cooldown (seconds)",
     NestFieldKind::FiniteNumber,
     {},
     true,
     "Minimum model time between tracking moves."},
    {"follow.cadence_seconds",
     "Evaluation cadence (seconds)",
     NestFieldKind::FiniteNumber,
     {},
     true,
     "Tracking is evaluated at cycle boundaries. Match the signal's availability; F5 checks history and model-clock "
     "compatibility."},
    {"follow.max_move_parent_cells",
     "Move bound (parent cells)",
     NestFieldKind::WholeNumber,
     {},
     false,
     "Optional movement bound; blank uses the engine default."},
    {"follow.min_overlap_fraction",
     "Minimum overlap fraction",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Optional minimum old/new footprint overlap as a fraction. F5 checks the engine's supported range."},
};

constexpr FieldSpec kSpawnFields[] = {
    {"spawn.trigger",
     "Start trigger",
     NestFieldKind::Choice,
     {"time", "pressure", "uh", "reflectivity"},
     true,
     "time: model-time boundary; pressure, uh, reflectivity: parent weather. When changing trigger, clear fields "
     "marked for other triggers. Dormant nests reserve VRAM."},
    {"spawn.at_s",
     "Start after model seconds (time only)",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Seconds since experiment start. Use this for delayed activation that can also retire and re-arm."},
    {"spawn.threshold",
     "Signal threshold (weather only)",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "UH: m2/s2. Reflectivity: dBZ. Pressure: height depth in m, or absolute hPa ceiling when level_hpa is 0."},
    {"spawn.earliest_s",
     "Watch starts after seconds",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Weather triggers only: earliest model time to evaluate the parent signal."},
    {"spawn.latest_s",
     "Watch ends after seconds",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Weather triggers only: latest model time to allow activation. No activation occurs after the window closes."},
    {"spawn.search_box",
     "Search box (parent indices)",
     NestFieldKind::ParentBox,
     {},
     false,
     "Optional [i_lo, j_lo, i_hi, j_hi], 1-based inclusive parent cells. Blank keeps the native search area."},
    {"spawn.level_hpa",
     "Pressure level, hPa",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Pressure only: one level, blank means 850 hPa; 0 means sea-level pressure. Threshold units change with this "
     "choice."},
    {"spawn.radius_km",
     "Vortex centroid radius (km)",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Pressure only; blank keeps the engine default."},
};

constexpr FieldSpec kRetireFields[] = {
    {"retire.trigger",
     "Retirement trigger",
     NestFieldKind::Choice,
     {"time", "pressure", "uh", "reflectivity"},
     true,
     "time: episode age; weather: quiet signal under the child. Clear fields marked for other triggers when changing. "
     "Retirement requires a spawn policy."},
    {"retire.at_s",
     "Retire at episode age (seconds)",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Time trigger only. Seconds since this nest episode became active, not since experiment start."},
    {"retire.threshold",
     "Quiet-signal threshold",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Weather only: UH m2/s2, reflectivity dBZ, or pressure-surface height depth m. At pressure level 0 this is the "
     "sea-level hPa ceiling the storm has filled past."},
    {"retire.sustained_s",
     "Quiet signal sustained for (seconds)",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Optional continuous quiet period. Blank uses the engine default."},
    {"retire.min_lifetime_s",
     "Minimum active lifetime (seconds)",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Optional minimum episode lifetime before retirement can occur."},
    {"retire.level_hpa",
     "Pressure level, hPa",
     NestFieldKind::FiniteNumber,
     {},
     false,
     "Pressure only: blank means 850 hPa; 0 selects sea-level pressure. Use the same intended signal surface as the "
     "start policy."},
};

constexpr FieldSpec kRearmFields[] = {
    {"rearm.max_firings",
     "Maximum activations",
     NestFieldKind::WholeNumber,
     {},
     true,
     "Total allowed firings of this nest slot. Requires both spawn and retirement policies."},
    {"rearm.cooldown_s",
     "Cooldown before re-arming (seconds)",
     NestFieldKind::FiniteNumber,
     {},
     true,
     "Model seconds to wait after retirement before the slot can activate again."},
};

constexpr FieldSpec kEnabledField = {
    "@enabled",
    "Policy enabled",
    NestFieldKind::Choice,
    {"false", "true"},
    true,
    "Choose true to configure this policy. Applying false removes this entire policy table, including any advanced "
    "values in it. Other policies remain unchanged."};

constexpr std::size_t kRootGridRows[] = {0, 1, 2, 3, 8};
constexpr std::size_t kChildGridRows[] = {0, 1, 4, 5, 6, 7, 8, 9};

// The keys of a relocation entry that stand beside its follow table.
constexpr std::string_view kRelocationOwnKeys[] = {"cadence_seconds", "max_move_parent_cells", "min_overlap_fraction"};

std::string_view policy_key(NestEditKind kind) {
  switch (kind) {
    case NestEditKind::StormTracking:
      return "follow";
    case NestEditKind::StartTrigger:
      return "spawn";
    case NestEditKind::Retirement:
      return "retire";
    case NestEditKind::Rearm:
      return "rearm";
    default:
      return {};
  }
}

std::span<const FieldSpec> policy_fields(NestEditKind kind) {
  switch (kind) {
    case NestEditKind::StormTracking:
      return kFollowFields;
    case NestEditKind::StartTrigger:
      return kSpawnFields;
    case NestEditKind::Retirement:
      return kRetireFields;
    case NestEditKind::Rearm:
      return kRearmFields;
    default:
      return {};
  }
}

bool is_policy(NestEditKind kind) { return !policy_key(kind).empty(); }

// The key of a field inside the relocation table: its own keys lose "follow.".
std::string relocation_key(std::string_view key) {
  constexpr std::string_view follow = "follow.";
  if (key.starts_with(follow)) {
    const std::string_view rest = key.substr(follow.size());
    if (std::ranges::find(kRelocationOwnKeys, rest) != std::end(kRelocationOwnKeys)) return std::string(rest);
  }
  return std::string(key);
}

NestField make_field(const FieldSpec& spec) {
  NestField field;
  field.kind = spec.kind;
  for (std::string_view option : spec.options) {
    if (!option.empty()) field.options.emplace_back(option);
  }
  field.key = spec.key;
  field.label = spec.label;
  field.help = spec.help;
  field.required = spec.required;
  return field;
}

std::string trimmed(std::string_view text) { return base::utf8::trim(text); }

const NestField* field_with_key(const NestForm& form, std::string_view key) {
  for (const NestField& field : form.fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

bool disables_policy(const NestForm& form) {
  return !form.fields.empty() && form.fields.front().key == "@enabled" && trimmed(form.fields.front().text) == "false";
}

// The signal key of a policy form and the keys each of its signals refuses.
struct SignalRule {
  std::string_view signal_key;
  std::vector<std::string_view> refused;
};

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
        rule.refused = {"follow.level_hpa", "follow.fallback_threshold"};
        const NestField* reduction = field_with_key(form, "follow.reduction");
        if (reduction == nullptr || trimmed(reduction->text) != "model_level")
          rule.refused.push_back("follow.model_level");
      } else {
        rule.refused = {"follow.level_hpa", "follow.fallback_threshold", "follow.attribute",
                        "follow.extremum",  "follow.reduction",          "follow.model_level"};
      }
      return rule;
    }
    case NestEditKind::StartTrigger: {
      SignalRule rule{"spawn.trigger", {}};
      if (signal == "time") {
        rule.refused = {"spawn.threshold",  "spawn.earliest_s", "spawn.latest_s",
                        "spawn.search_box", "spawn.level_hpa",  "spawn.radius_km"};
      } else if (signal == "pressure") {
        rule.refused = {"spawn.at_s"};
      } else {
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
      return std::nullopt;
  }
}

constexpr std::string_view kSignalKeys[] = {"follow.field", "spawn.trigger", "retire.trigger"};

// A whole number from 0 to 4294967295: digits with an optional leading "+".
bool is_model_level(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return false;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text.size() < 10 || (text.size() == 10 && text <= "4294967295");
}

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
      return array != nullptr && !array->values.empty() &&
             std::ranges::all_of(array->values, [](const toml::Value& v) { return toml::is_finite_number(v); });
    }
    case NestFieldKind::ParentBox: {
      const toml::Array* array = value.as_array();
      return array != nullptr && array->values.size() == 4 &&
             std::ranges::all_of(array->values, [](const toml::Value& v) { return v.is_integer(); });
    }
    case NestFieldKind::Choice:
      return true;
  }
  return false;
}

// The value a field's text gives: a value, none for a blank optional field,
// or the operator's message.
std::expected<std::optional<toml::Value>, std::string> field_value(const NestField& field) {
  const std::string text = trimmed(field.text);
  if (text.empty()) {
    if (field.required) return std::unexpected(fmt::format("{} is required.", field.label));
    return std::nullopt;
  }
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
  if (!kind_accepts(field.kind, *value)) {
    return std::unexpected(fmt::format("{}: enter a valid {}.", field.label, nest_field_kind_description(field.kind)));
  }
  return std::optional<toml::Value>(std::move(*value));
}

// The policy prerequisites, checked on the domain's own table.
std::optional<std::string_view> prerequisite_refusal(NestEditKind kind, bool disabling, const toml::Table& domain) {
  switch (kind) {
    case NestEditKind::StartTrigger:
      if (disabling && (domain.contains("retire") || domain.contains("rearm")))
        return "Disable re-arm and retirement before removing their start trigger.";
      if (!disabling && domain.contains("start_time"))
        return "This nest already has start_time. Clear its delayed start in Grid settings before enabling a trigger.";
      return std::nullopt;
    case NestEditKind::Retirement:
      if (disabling && domain.contains("rearm")) return "Disable re-arm before removing retirement.";
      if (!disabling && !domain.contains("spawn")) return "Configure a triggered start before enabling retirement.";
      return std::nullopt;
    case NestEditKind::Rearm:
      if (!disabling && (!domain.contains("spawn") || !domain.contains("retire")))
        return "Configure both triggered start and retirement before enabling re-arm.";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// After the write: the keys the stored trigger needs inside its policy table.
std::optional<std::string> trigger_completeness(NestEditKind kind, const toml::Table& target) {
  if (kind != NestEditKind::StartTrigger && kind != NestEditKind::Retirement) return std::nullopt;
  const std::string_view policy = policy_key(kind);
  const toml::Item* trigger_item = toml::get_dotted_item(target, fmt::format("{}.trigger", policy));
  const toml::Value* trigger_value = trigger_item != nullptr ? trigger_item->as_value() : nullptr;
  const std::string* trigger = trigger_value != nullptr ? trigger_value->as_string() : nullptr;
  std::vector<std::string_view> needed;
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
    if (policy_table == nullptr || !policy_table->contains(key)) {
      return fmt::format("{} trigger {} requires {}.", policy,
                         trigger != nullptr ? std::string_view(*trigger) : std::string_view("(choose one)"), key);
    }
  }
  return std::nullopt;
}

}  // namespace

bool nest_field_accepts(NestFieldKind kind, std::string_view text) {
  if (kind == NestFieldKind::Choice) return true;
  const auto value = toml::parse_value_snippet(trimmed(text));
  return value.has_value() && kind_accepts(kind, *value);
}

std::string_view nest_edit_title(NestEditKind kind) {
  switch (kind) {
    case NestEditKind::EditGrid:
      return "Edit grid";
    case NestEditKind::AddChild:
      return "Add child";
    case NestEditKind::StormTracking:
      return "Storm tracking";
    case NestEditKind::StartTrigger:
      return "Start trigger";
    case NestEditKind::Retirement:
      return "Retirement";
    case NestEditKind::Rearm:
      return "Re-arm";
  }
  return {};
}

std::string_view nest_field_kind_description(NestFieldKind kind) {
  switch (kind) {
    case NestFieldKind::WholeNumber:
      return "whole number";
    case NestFieldKind::FiniteNumber:
      return "finite number";
    case NestFieldKind::LocalDateTime:
      return "UTC date/time without quotes or Z (2026-09-05T06:00:00)";
    case NestFieldKind::PressureLevels:
      return "pressure level or array such as [850, 700, 500]";
    case NestFieldKind::ParentBox:
      return "array of four parent indices: [i_lo, j_lo, i_hi, j_hi]";
    case NestFieldKind::Choice:
      return {};
  }
  return {};
}

std::expected<NestForm, std::string> open_nest_form(std::string draft_text, std::size_t index, NestEditKind kind) {
  using Refusal = std::unexpected<std::string>;
  auto document = toml::parse(draft_text);
  if (!document) return Refusal(fmt::format("Correct the TOML first: {}", document.error().message()));
  const toml::ArrayOfTables* tables = detail::domain_tables(*document);
  if (tables == nullptr) return Refusal(std::string(detail::kNoDomains));
  if (index >= tables->size()) return Refusal("Choose an existing domain.");
  const toml::Table& domain = (*tables)[index];
  const auto grid_id = detail::integer_at(domain, "grid_id");
  if (!grid_id) return Refusal("Domain grid_id must be an integer.");
  const auto parent_id = detail::integer_at(domain, "parent_id");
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

  std::optional<std::int64_t> largest;
  for (const toml::Table& table : tables->tables()) {
    if (const auto id = detail::integer_at(table, "grid_id")) largest = std::max(largest.value_or(*id), *id);
  }
  if (largest == std::numeric_limits<std::int64_t>::max()) return Refusal("No available domain ID.");

  NestForm form;
  form.next_grid_id = largest ? *largest + 1 : 1;
  form.kind = kind;
  form.index = index;
  form.relocation_mode = relocation_mode;
  if (is_policy(kind)) {
    NestField enabled = make_field(kEnabledField);
    enabled.text = target->contains(policy_key(kind)) ? "true" : "false";
    form.fields.push_back(std::move(enabled));
    for (const FieldSpec& spec : policy_fields(kind)) {
      NestField field = make_field(spec);
      if (relocation_mode) field.key = relocation_key(field.key);
      form.fields.push_back(std::move(field));
    }
  } else {
    const bool root_grid = kind == NestEditKind::EditGrid && root;
    for (std::size_t row :
         root_grid ? std::span<const std::size_t>(kRootGridRows) : std::span<const std::size_t>(kChildGridRows)) {
      form.fields.push_back(make_field(kGridFields[row]));
    }
  }
  for (NestField& field : form.fields) {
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
  form.document = std::make_shared<toml::Document>(std::move(*document));
  return form;
}

std::optional<std::string> validate_domain_tracking(const NestForm& form) {
  if (const NestField* enabled = field_with_key(form, "@enabled"); enabled && trimmed(enabled->text) == "false") {
    return std::nullopt;
  }
  if (form.kind != NestEditKind::StormTracking && form.kind != NestEditKind::StartTrigger &&
      form.kind != NestEditKind::Retirement) {
    return std::nullopt;
  }
  const std::string_view signal_key = kSignalKeys[static_cast<std::size_t>(form.kind) - 2];
  const NestField* signal_field = field_with_key(form, signal_key);
  if (signal_field == nullptr) return std::nullopt;
  const std::string signal = trimmed(signal_field->text);
  if (signal.empty()) return std::nullopt;
  const auto rule = signal_rule(form, signal);
  for (std::string_view key : rule->refused) {
    const NestField* refused = field_with_key(form, key);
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
    for (std::string_view key : {"follow.attribute", "follow.extremum", "follow.reduction"}) {
      const NestField* field = field_with_key(form, key);
      if (field == nullptr || trimmed(field->text).empty()) {
        const auto label = field != nullptr ? std::string_view(field->label) : key;
        return fmt::format(
            "Attribute tracking requires {}. Choose the actual field and vertical meaning before applying.", label);
      }
    }
    if (text_of("follow.reduction") == "model_level" && !is_model_level(text_of("follow.model_level"))) {
      return "Attribute model level must be a nonnegative whole index when reduction is model_level. The engine "
             "validates the actual vertical extent.";
    }
  }
  if (form.kind == NestEditKind::StormTracking && signal == "uh" && text_of("follow.fallback_threshold").empty()) {
    return "UH tracking requires Reflectivity fallback (dBZ). Enter the echo threshold used before rotation develops.";
  }
  return std::nullopt;
}

namespace {

// The edited table of a form stands in the document while the text is
// printed: a new child is appended to the [[domain]] array, an edited table
// trades places with the original. Either is undone when the guard goes.
class EditInPlace {
 public:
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
      auto value = field_value(field);
      if (!value) return Refusal(std::move(value.error()));
      if (field.key == "@enabled") continue;
      if (form.kind != NestEditKind::AddChild && field.text == field.initial_text) continue;
      if (auto written = toml::set_dotted_item(*target, field.key, std::move(*value)); !written) {
        return Refusal(std::move(written.error()));
      }
    }
    if (auto message = trigger_completeness(form.kind, *target)) return Refusal(std::move(*message));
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
  std::string text = document->to_text();
  const toml::Table& written = original == nullptr ? tables->tables().back() : *original;
  if (auto message = invalid_edit(written, text)) return Refusal(std::move(*message));
  return text;
}

}  // namespace tessor_tui::domains
