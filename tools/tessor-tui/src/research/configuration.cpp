// Labels, family, start action and the detail text of a research
// configuration.
#include "tessor_tui/research/configuration.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "base/num.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/plotsettings/entries.hpp"
#include "tessor_tui/plotsettings/products.hpp"

namespace tessor_tui::research {

namespace {

constexpr std::string_view kDot = "\xC2\xB7";        // U+00B7
constexpr std::string_view kArrow = "\xE2\x86\x92";  // U+2192
// These strings serve both as keys into the profiles object and as the GiB figures printed in each
// row.
constexpr std::array<std::string_view, 5> kClasses = {"8", "12", "16", "24", "32"};

// Lives at namespace scope so that member_or_null can return a reference to it when a member is
// missing.
const json::Value kNull;

const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member ? *member : kNull;
}

// The first entry of the array whose `id` equals the value (absent reads as null).
const json::Value* first_with_id(const json::Value::Array& array, const json::Value& id) {
  for (const json::Value& entry : array) {
    if (member_or_null(entry, "id") == id) return &entry;
  }
  return nullptr;
}

bool method_is(const json::Value& configuration, std::string_view method) {
  const json::Value* m = configuration.find("method");
  return m && m->as_string() && *m->as_string() == method;
}

// Works for any indexable container whose elements append to a string, so lists of std::string and
// of string_view share it. Empty input gives an empty string.
template <class Parts>
std::string join(const Parts& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// A spacing to two decimals, then without trailing zeros and point.
std::string two_decimals(double value) {
  // A zero or non-finite ratio gives an infinite or undefined spacing.
  if (!std::isfinite(value)) return base::num::display_float(value);
  // 2.4 is written as "2.40" and becomes "2.4"; 4 is written as "4.00", loses its zeros and then
  // the bare point, and becomes "4".
  std::string text = base::num::fixed(value, 2);
  // Zeros are stripped only after a decimal point, since otherwise "10" would shrink to "1".
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  // A small negative value such as -0.001 rounds to "-0.00" and would be left as "-0" by the
  // stripping.
  if (text == "-0") text = "0";
  return text;
}

enum class Intent : std::uint8_t { Regional, Mesoscale, Storm };

// An explicitly empty ratio list means Regional and is tested first, so it wins over a fine
// preferred spacing. A missing list does not count as empty. After that, a finest spacing below 3
// km means Storm: 1 gives Storm, while 3, or no number at all, gives Mesoscale.
Intent geometry_intent(const json::Value& geometry) {
  const json::Value* ratios = geometry.find("nest_ratios");
  if (ratios && ratios->as_array() && ratios->as_array()->empty()) return Intent::Regional;
  const json::Value* finest = geometry.find("preferred_finest_dx_km");
  if (finest && finest->is_number() && finest->as_f64().value_or(3.0) < 3.0) return Intent::Storm;
  return Intent::Mesoscale;
}

// The result is a member name looked up in a hardware profile, so these words must match the keys
// of that document. Mesoscale shares the final return, which also gives the function a value on
// every path.
std::string_view intent_key(Intent intent) {
  switch (intent) {
    case Intent::Regional:
      return "regional";
    case Intent::Storm:
      return "storm";
    case Intent::Mesoscale:
      break;
  }
  return "mesoscale";
}

// Builds one row for each memory class, showing the ladder and level count that profile would ask
// for. Configurations that open a scenario or downscale an archive return a fixed text instead,
// because their grid comes from existing data rather than from a profile.
std::string profile_grid_requests(const ResearchDocuments& docs, const json::Value& configuration) {
  switch (research_start_action(configuration)) {
    case ResearchAction::OpenScenario:
      return "Open the supplied scenario first. Its actual state and grid remain authoritative; use Fit a starter to "
             "compare resource budgets.";
    case ResearchAction::Downscale:
      return "8 / 12 / 16 / 24 / 32 GiB: native point sizing fits one child to the actual parent and available "
             "memory. Parent spacing, chosen ratio, cadence and surface state remain authoritative.";
    default:
      break;
  }
  const json::Value& geometry = member_or_null(configuration, "geometry");
  const bool controlled = method_is(configuration, "controlled_scenario");
  const Intent intent = geometry_intent(geometry);
  const json::Value& profiles = member_or_null(docs.profiles, "profiles");
  std::string out =
      "These are profile choices, not checked fits. For an 8 GiB target start with Auto or profile 8. Higher "
      "profiles can fail the same question's minimum study area on a smaller budget.";
  for (std::string_view cls : kClasses) {
    const json::Value& profile = member_or_null(profiles, cls);
    const json::Value* context = profile.find("storm_context");
    // The wider storm ladder is used only if the study area is large enough for it. With a profile
    // minimum of 300 km, a geometry span of 400 qualifies and 200 does not. The fallbacks lean
    // towards no: a missing profile minimum becomes the largest double, and a missing span becomes
    // 0.
    const bool wider = intent == Intent::Storm && context && context->as_object() &&
                       json_number_field(profile, "storm_context_minimum_km", std::numeric_limits<double>::max()) <=
                           json_number_field(geometry, "minimum_root_span_km", 0.0);
    const json::Value* ladder = &geometry;
    std::uint64_t levels = 49;
    // A controlled scenario keeps its own geometry and 49 levels in every row, whatever the
    // profile says. Other configurations take the ladder and nz from the profile, again with 49
    // levels if nz cannot be read.
    if (!controlled) {
      ladder = wider ? context : &member_or_null(profile, intent_key(intent));
      levels = json_unsigned_field(profile, "nz", 49);
    }
    out += '\n';
    // Pads the one-digit class so that " 8" lines up with "12" and the rest.
    if (cls.size() < 2) out += ' ';
    out += cls;
    out += " GiB profile  ";
    out += research_ladder_text(*ladder);
    out += " km ";
    out += kDot;
    out += ' ';
    out += std::to_string(levels);
    out += " levels";
    if (wider) {
      out += ' ';
      out += kDot;
      out += " wider context";
    }
    out += ' ';
    out += kDot;
    out += " fit not checked";
  }
  out +=
      "\nActual available memory determines domain sizes; native study-area checks can refuse a fit. Auto selects a "
      "profile supported by sampled capacity and free memory.";
  return out;
}

}  // namespace

// The returned views own no text, so the configuration must stay alive and unchanged while they
// are in use.
std::vector<std::string_view> research_config_list(const json::Value& configuration, std::string_view member) {
  return main::json_string_list(configuration, member);
}

// A missing, non-string or unknown method gets the generic label, so a configuration with a new
// method still shows a heading.
std::string research_method_label(const json::Value& configuration) {
  const json::Value* m = configuration.find("method");
  const std::string* method = m ? m->as_string() : nullptr;
  if (!method) return "Research configuration";
  if (*method == "nested") return "Focused nested forecast";
  if (*method == "regional") return "Regional coverage";
  if (*method == "moving_nest") return "Feature-following nest";
  if (*method == "archived_downscale") return "Archived-parent downscale";
  if (*method == "controlled_scenario") return "Controlled initial-state experiment";
  return "Research configuration";
}

// Follows three links: the configuration's leaf_id to a leaf, its submode_id to a submode, and
// that submode's family_id. A leaf or submode that is not found gives nullopt, but a found submode
// without a string family_id gives an empty string, so callers should not take a value as proof of
// a known family.
std::optional<std::string> research_family_for_configuration(const ResearchDocuments& docs,
                                                             const json::Value& configuration) {
  const json::Value* leaf =
      first_with_id(research_catalog_array(docs, "leaves"), member_or_null(configuration, "leaf_id"));
  if (!leaf) return std::nullopt;
  const json::Value* submode =
      first_with_id(research_catalog_array(docs, "submodes"), member_or_null(*leaf, "submode_id"));
  if (!submode) return std::nullopt;
  return json_string_field(*submode, "family_id");
}

// The method is tested before the flag for archived_downscale, so that method always gives
// Downscale. For the rest, only a boolean true in requires_existing_state can lead to
// OpenScenario; a missing flag or another type gives SetUp.
ResearchAction research_start_action(const json::Value& configuration) {
  if (method_is(configuration, "archived_downscale")) return ResearchAction::Downscale;
  const json::Value* existing = configuration.find("requires_existing_state");
  if (!configuration.as_object() || !existing || !existing->as_bool() || !*existing->as_bool())
    return ResearchAction::SetUp;
  // A controlled scenario is set up from here even when it declares that it needs existing state.
  if (method_is(configuration, "controlled_scenario")) return ResearchAction::SetUp;
  return ResearchAction::OpenScenario;
}

// These two products get wording that says the lapse rate uses plain temperature; every other
// product keeps its general label.
std::string research_diagnostic_label(std::string_view product) {
  if (product == "var:wrf_lapse_rate_700_500") return "700-500 hPa plain-temperature lapse rate";
  if (product == "var:wrf_lapse_rate_0_3km") return "0-3 km plain-temperature lapse rate";
  return plotsettings::product_label(product);
}

// Each ratio divides the spacing of the level before it. A root of 12 with ratios 3 and 3 goes 12,
// 4, 1.333 and prints 12, 4 and 1.33 with arrows between. Rounding touches only the printed text,
// so it does not build up along the ladder. A missing root counts as 12 km.
std::string research_ladder_text(const json::Value& ladder) {
  double spacing = json_number_field(ladder, "root_dx_km", 12.0);
  std::string out = base::num::display_float(spacing);
  for (const json::Value& ratio : json_array_field(ladder, "nest_ratios")) {
    const auto r = ratio.as_f64();
    // A ratio that is not a number adds no level and leaves the spacing as it was for the next
    // one.
    if (!ratio.is_number() || !r) continue;
    spacing /= *r;
    out += ' ';
    out += kArrow;
    out += ' ';
    out += two_decimals(spacing);
  }
  return out;
}

// Collects the sections in display order and joins them with blank lines. Further analysis, fixed
// child coverage, tracking and initial state appear only when the configuration calls for them;
// the others are always pushed, with empty text or a fallback where a field is missing.
std::string research_configuration_details(const ResearchDocuments& docs, const json::Value& c) {
  std::vector<std::string> sections;
  sections.push_back(json_string_field(c, "research_question"));
  if (auto further = research_config_list(c, "further_analysis"); !further.empty())
    sections.push_back("Additional analysis required\n" + join(further, "\n"));
  sections.push_back("Validation status  " + json_string_field(c, "validation_status") +
                     ". Review the actual inputs, run and diagnostics before drawing scientific conclusions.");
  const std::string label = research_method_label(c);
  sections.push_back("Method  " + label);
  const json::Value& geometry = member_or_null(c, "geometry");
  // This ladder comes from the configuration's own geometry, with 6 h when no duration is given.
  // It can differ from the ladders in the profile section, and the text tells the reader which one
  // counts.
  sections.push_back("Catalog geometry intent  " + label + " " + std::string(kDot) + " " +
                     research_ladder_text(geometry) + " km " + std::string(kDot) + " " +
                     base::num::display_float(json_number_field(geometry, "forecast_hours", 6.0)) +
                     " h intent. The profile below selects the actual requested ladder; native creation reports the "
                     "fitted grid.");
  // Numbers go through json_text_field, so a missing span is shown as "null" instead of a made-up
  // figure.
  sections.push_back("Minimum root study span  " + json_text_field(geometry, "minimum_root_span_km") +
                     " km in each direction");
  sections.push_back("Profile grid requests\n" + profile_grid_requests(docs, c));
  sections.push_back("Study area  " + json_string_field(geometry, "extent_intent"));
  sections.push_back("Compare  " + json_string_field(c, "comparison"));
  const std::vector<std::string_view> diagnostics = research_config_list(c, "diagnostics");
  // research_diagnostic_label is passed in as the labelling function, so its two special names
  // apply here as well.
  sections.push_back("Plots  " +
                     join(plotsettings::research_diagnostic_labels(diagnostics, research_diagnostic_label), ", "));
  sections.push_back("Inputs  " + join(research_config_list(c, "input_requirements"), " "));
  if (method_is(c, "nested") || method_is(c, "controlled_scenario"))
    sections.push_back(
        "Fixed child coverage  The event can leave the child's finite footprint. Review every generated child span "
        "and the full expected path before running.");
  // A missing tracker and an explicit null both read as null, which is no object, so both leave
  // out the two tracking sections.
  const json::Value& tracker = member_or_null(c, "tracker");
  if (tracker.as_object()) {
    sections.push_back("Following  " + json_string_field(tracker, "field") + " " + std::string(kDot) + " threshold " +
                       json_text_field(tracker, "threshold") + " " + json_string_field(tracker, "units") + " " +
                       std::string(kDot) + " every " + json_text_field(tracker, "cadence_seconds") + " s. " +
                       json_string_field(tracker, "notes"));
    sections.push_back(
        "Centroid radius  The current native starting value is 50 km and remains configurable in Domains/Tracking. "
        "Its suitability for a particular cell or vortex is unvalidated. Review it against the actual child and "
        "movement corridor.");
  }
  const json::Value& scenario = member_or_null(c, "scenario");
  if (scenario.as_object()) {
    // The concatenation below needs a std::string, and kDot is a string_view, so one copy is made
    // for the whole section.
    const std::string dot(kDot);
    // Numbers and the RH flag are printed as JSON text, while placement goes through
    // json_string_field, because JSON text would put quotes around it.
    sections.push_back("Initial state  +" + json_text_field(scenario, "amplitude_k") + " K warm bubble " + dot + " " +
                       json_text_field(scenario, "center_height_m") + " m AGL " + dot + " radius " +
                       json_text_field(scenario, "radius_km") + " km " + dot + " half-depth " +
                       json_text_field(scenario, "depth_m") + " m " + dot + " preserve RH " +
                       json_text_field(scenario, "rh_preserve") +
                       ". Placement: " + json_string_field(scenario, "placement") + ".");
  }
  sections.push_back("Limits  " + join(research_config_list(c, "limitations"), " "));
  std::string sources = "Research sources";
  std::vector<std::string> ids;
  // citation_lines is given owned strings, so the views are copied first. The look-up passed with
  // them gives null for an id that the catalogue does not have.
  for (const std::string_view id : research_config_list(c, "citation_ids")) ids.emplace_back(id);
  for (const std::string& line :
       plotsettings::citation_lines(ids, [&docs](std::string_view id) { return research_citation_by_id(docs, id); })) {
    sources += '\n';
    sources += line;
  }
  sections.push_back(std::move(sources));
  return join(sections, "\n\n");
}

}  // namespace tessor_tui::research
