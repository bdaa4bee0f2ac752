/*
 * Holds the static descriptions of the nest form fields and builds blank forms from them.
 * blank_form_fields picks rows by edit kind and has make_field turn each into a NestField. Policy
 * forms start with the shared enable switch and may have some keys renamed for a relocation table,
 * while grid forms select rows of one table by index. The keys written here are matched as text by
 * the form checks, so renaming one means changing those checks as well. policy_key, the titles and
 * the kind descriptions supply the names and wording used around the forms.
 */
#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "form_rules.hpp"

namespace tessor_tui::domains {
namespace {

// One row of a form table. The views point at string literals, so the tables can be constexpr and
// own nothing.
struct FieldSpec {
  // A dotted key names the policy table and the entry inside it, so "spawn.at_s" is at_s in the
  // spawn table. Grid keys have no prefix.
  std::string_view key;
  // Appears in messages as well as on the form: a blank nx gives "Grid width (nx, cells) is
  // required."
  std::string_view label;
  // Decides how the typed text is checked and which description completes the error message.
  NestFieldKind kind;
  // Five slots fit the longest list, the one of follow.attribute. Shorter lists leave empty slots,
  // which make_field drops; a sixth choice needs a larger array.
  std::array<std::string_view, 5> options;
  // True only where the field is needed whatever the other fields say. Needs that depend on the
  // chosen signal are checked by validate_domain_tracking and trigger_completeness, so those rows
  // are false.
  bool required;
  std::string_view help;
};

// kRootGridRows and kChildGridRows select these rows by position. Inserting, removing or moving a
// row means renumbering both lists, or the forms will show the wrong fields.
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

// The first field chooses the signal, and signal_rule decides which of the later ones must then
// stay blank. follow.threshold is refused by no signal but its unit follows the signal: 40 is 40
// dBZ for reflectivity and 40 m/s for attribute w. Three keys, cadence_seconds,
// max_move_parent_cells and min_overlap_fraction, are renamed in relocation mode.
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

// Only the trigger is marked required, because the rest depends on it: "time" needs at_s, the
// weather triggers need threshold, earliest_s and latest_s. Unlike the tracking form,
// spawn.level_hpa takes a single number, so 850 is accepted and [850, 700] is not.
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

// No field here chooses a signal, so both can be required outright. That the nest also has spawn
// and retirement policies is checked on its table by prerequisite_refusal.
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

// Shared by the four policy forms. The check code finds it by the key "@enabled" and compares its
// text with "false", so neither spelling can change here alone.
constexpr FieldSpec kEnabledField = {
    "@enabled",
    "Policy enabled",
    NestFieldKind::Choice,
    {"false", "true"},
    true,
    "Choose true to configure this policy. Applying false removes this entire policy table, including any advanced "
    "values in it. Other policies remain unchanged."};

// Width, height, both spacings and the history interval; a root grid has no parent to refer to.
constexpr std::size_t kRootGridRows[] = {0, 1, 2, 3, 8};
// Leaves out rows 2 and 3, dx and dy, because a child's spacing follows from its parent: 3000 m
// with ratio 3 gives 1000 m. Rows 4 to 7 describe the place in the parent, and row 9 is the
// delayed start.
constexpr std::size_t kChildGridRows[] = {0, 1, 4, 5, 6, 7, 8, 9};

// The keys of a relocation entry that stand beside its follow table.
constexpr std::string_view kRelocationOwnKeys[] = {"cadence_seconds", "max_move_parent_cells", "min_overlap_fraction"};

// The spans refer to static tables and stay valid for the whole run; their length follows the
// table, so a new row needs no change here. Grid kinds give an empty span.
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

// The key of a field inside the relocation table: its own keys lose "follow.".
std::string relocation_key(std::string_view key) {
  constexpr std::string_view follow = "follow.";
  if (key.starts_with(follow)) {
    const std::string_view rest = key.substr(follow.size());
    // "follow.cadence_seconds" becomes "cadence_seconds", while "follow.field" keeps its prefix
    // because it stays inside the follow table. None of the renamed keys is looked up by
    // signal_rule, so the tracking checks work with either form.
    if (std::ranges::find(kRelocationOwnKeys, rest) != std::end(kRelocationOwnKeys)) return std::string(rest);
  }
  return std::string(key);
}

// Leaves the field's text unset, so the form begins blank until a caller fills it.
NestField make_field(const FieldSpec& spec) {
  NestField field;
  field.kind = spec.kind;
  for (std::string_view option : spec.options) {
    // Skips the unused slots. Otherwise "@enabled" would carry three blank choices besides false
    // and true, and they would show up in the "choose" message of field_value.
    if (!option.empty()) field.options.emplace_back(option);
  }
  field.key = spec.key;
  field.label = spec.label;
  field.help = spec.help;
  field.required = spec.required;
  return field;
}

}  // namespace

// The name must equal the prefix of the keys in the field tables, since trigger_completeness
// builds "spawn.trigger" and "retire.trigger" from it. An empty result marks a kind that is not a
// policy.
std::string_view detail::policy_key(NestEditKind kind) {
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

// Derived from policy_key, so a new policy kind without a key there would be given the grid form.
bool detail::is_policy(NestEditKind kind) { return !policy_key(kind).empty(); }

// root_grid matters only for grid kinds and relocation_mode only for policies. A storm tracking
// form gets 17 fields, the switch and 16 rows; a root grid gets 5 and a child 8.
std::vector<NestField> detail::blank_form_fields(NestEditKind kind, bool root_grid, bool relocation_mode) {
  std::vector<NestField> fields;
  if (is_policy(kind)) {
    // Must stay first, because disables_policy looks only at the front field.
    fields.push_back(make_field(kEnabledField));
    for (const FieldSpec& spec : policy_fields(kind)) {
      NestField field = make_field(spec);
      // Only the key changes; label, help and the required mark are the same in both modes. Forms
      // other than storm tracking have no "follow." keys and come out unchanged.
      if (relocation_mode) field.key = relocation_key(field.key);
      fields.push_back(std::move(field));
    }
  } else {
    // The edit kind plays no part here: editing a child and adding one show the same rows, chosen
    // by root_grid alone.
    for (std::size_t row :
         root_grid ? std::span<const std::size_t>(kRootGridRows) : std::span<const std::size_t>(kChildGridRows)) {
      fields.push_back(make_field(kGridFields[row]));
    }
  }
  return fields;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added without a title. The empty return after it covers values outside the enumeration.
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

// Each text has to fit after "enter a valid" in the messages of field_value.
std::string_view nest_field_kind_description(NestFieldKind kind) {
  switch (kind) {
    case NestFieldKind::WholeNumber:
      return "whole number";
    case NestFieldKind::FiniteNumber:
      return "finite number";
    case NestFieldKind::LocalDateTime:
      // Quotes would make the value a TOML string and a Z would make it a date-time with an
      // offset; neither is the local date-time this kind requires.
      return "UTC date/time without quotes or Z (2026-09-05T06:00:00)";
    case NestFieldKind::PressureLevels:
      return "pressure level or array such as [850, 700, 500]";
    case NestFieldKind::ParentBox:
      return "array of four parent indices: [i_lo, j_lo, i_hi, j_hi]";
    case NestFieldKind::Choice:
      // No wording is needed, because field_value lists the options for a wrong choice and returns
      // before it asks for a description.
      return {};
  }
  return {};
}

}  // namespace tessor_tui::domains
