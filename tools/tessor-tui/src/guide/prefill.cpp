// Filling a guide from a research configuration or a task mode; hints and
// the source calendar's query arguments.
#include <cmath>

#include "base/num.hpp"
#include "fmt/format.h"
#include "tessor_tui/guide/prefill.hpp"

namespace tessor_tui::guide {
namespace {

// An index past the end is ignored. The indexes used in this file are row positions in the
// question tables of questions.cpp, so moving a row there means changing the numbers here.
void set_answer(GuideState& guide, std::size_t index, std::string answer) {
  if (index < guide.questions.size()) guide.questions[index].answer = std::move(answer);
}

// Gives null for a value that is not an object, so lookups can be chained on configurations of
// unexpected shape.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.as_object() != nullptr ? object.find(key) : nullptr;
}

// A number of the configuration as answer text (6, 1.5, 300), or the fallback.
std::string number_answer(const json::Value* value, std::string_view fallback) {
  if (value == nullptr || !value->is_number()) return std::string(fallback);
  const std::optional<double> x = value->as_f64();
  // Infinity and NaN have no usable answer text, so they take the fallback as well.
  if (!x || !std::isfinite(*x)) return std::string(fallback);
  // Whole numbers are tried first, unsigned and then signed, so that they print as plain integers;
  // what fits neither goes to the float formatter.
  if (auto u = value->as_u64()) return std::to_string(*u);
  if (auto i = value->as_i64()) return std::to_string(*i);
  return base::num::display_float(*x);
}

// An id that is missing or is not a string gives an empty string, not an error.
std::string configuration_id(const json::Value& configuration) {
  if (const json::Value* id = member(configuration, "id")) {
    if (const std::string* text = id->as_string()) return *text;
  }
  return {};
}

constexpr std::string_view kRatioHelp =
    "This recommendation's refinement ratio. Review the actual parent spacing: a 4 km parent with ratio 3 produces a "
    "1.33 km child. A different parent changes the study geometry; the archive must supply the full requested period "
    "and surface state.";

// "+3" and "3" read; at most 4294967295.
std::optional<std::uint64_t> ratio_value(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  // One leading plus has been removed by now, so a second sign, as in "++3" or "+-3", is refused
  // here together with "-3".
  if (piece.empty() || piece.starts_with('+') || piece.starts_with('-')) return std::nullopt;
  auto value = base::num::parse_u32(piece);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

// Expects a guide already built by `guide_questions` and overwrites some of its default answers.
// The rows touched depend on `guide.start`; starts without a case below get just the configuration
// id recorded.
void guide_research_recommendation(GuideState& guide, const json::Value& configuration,
                                   const std::filesystem::path& working_folder, const GuideCatalog& catalog) {
  const std::string id = configuration_id(configuration);
  guide.research_configuration = id;
  // Both pointers refer into `configuration` and may be null; `number_answer` turns a null into
  // its fallback, here 6 hours.
  const json::Value* geometry = member(configuration, "geometry");
  const json::Value* hours = geometry != nullptr ? member(*geometry, "forecast_hours") : nullptr;
  switch (guide.start) {
    case GuideStart::Research: {
      // In the research table row 3 is the duration, row 6 the new file and row 7 the experiment
      // name.
      set_answer(guide, 3, number_answer(hours, "6"));
      set_answer(guide, 6, path_text(next_free_file_name(working_folder / fmt::format("{}.toml", id))));
      const json::Value* title = member(configuration, "title");
      set_answer(guide, 7, title != nullptr && title->as_string() != nullptr ? *title->as_string() : std::string());
      break;
    }
    case GuideStart::Downscale: {
      // Only the first ratio is used, since this start makes a single child: [3, 2] gives "3".
      // Without a usable list the answer is emptied.
      std::string ratio;
      if (const json::Value* ratios = geometry != nullptr ? member(*geometry, "nest_ratios") : nullptr) {
        if (const auto* list = ratios->as_array(); list != nullptr && !list->empty()) {
          if (auto first = list->front().as_u64()) ratio = std::to_string(*first);
        }
      }
      set_answer(guide, 6, ratio);
      if (guide.questions.size() > 6) guide.questions[6].help = kRatioHelp;
      set_answer(guide, 18, path_text(working_folder / fmt::format("{}-downscaled", id)));
      set_answer(guide, 13, number_answer(hours, "6"));
      set_answer(guide, 14,
                 number_answer(geometry != nullptr ? member(*geometry, "history_interval_s") : nullptr, "300"));
      // Row 21 turns on measuring the local GPU.
      set_answer(guide, 21, "true");
      // Rows 11 and 12 are mutually exclusive: a maximum boundary interval, or acceptance of the
      // archive's own cadence. The first is cleared so that the second can be true.
      set_answer(guide, 11, "");
      set_answer(guide, 12, "true");
      break;
    }
    case GuideStart::PlotHistory: {
      // Strings in `diagnostics` are joined with commas and other elements skipped. With no
      // strings the answer becomes empty, replacing the table's "all".
      std::string products;
      if (const json::Value* diagnostics = member(configuration, "diagnostics")) {
        if (const auto* list = diagnostics->as_array()) {
          for (const json::Value& element : *list) {
            if (const std::string* text = element.as_string()) {
              if (!products.empty()) products += ',';
              products += *text;
            }
          }
        }
      }
      set_answer(guide, 1, products);
      const json::Value* scenario = member(configuration, "scenario");
      bool hypothetical = scenario != nullptr && scenario->as_object() != nullptr;
      // The catalog callback is optional and is asked only when the configuration has no scenario
      // object of its own.
      if (!hypothetical && catalog.research_leaf_for_configuration) {
        hypothetical = catalog.research_leaf_for_configuration(configuration) == "hypothetical_tropical";
      }
      if (hypothetical) set_answer(guide, 4, "HYPOTHETICAL research scenario / source unspecified");
      break;
    }
    default:
      break;
  }
}

// Like the research prefill, this needs a guide that already has its questions. The mode id is
// stored for any start, but answers change just for a new forecast and for plot history.
void apply_task_mode_to_guide(GuideState& guide, const main::TaskMode& mode,
                              const std::filesystem::path& working_folder, const GuideCatalog& catalog) {
  guide.task_mode = std::string(mode.id);
  if (guide.start == GuideStart::NewForecast) {
    set_answer(guide, 0, std::string(mode.title));
    set_answer(guide, 4, std::string(mode.nest_ratios));
    set_answer(guide, 9, std::string(mode.run_hours));
    set_answer(guide, 12, path_text(next_free_file_name(working_folder / fmt::format("{}.toml", mode.id))));
  } else if (guide.start == GuideStart::PlotHistory) {
    if (catalog.find_plot_preset_products) {
      // If the catalog does not know the preset, the present product answer is kept.
      if (auto products = catalog.find_plot_preset_products(mode.plot_preset)) set_answer(guide, 1, *products);
    }
    if (mode.hypothetical_scenario) set_answer(guide, 4, "HYPOTHETICAL scenario / source unspecified");
  }
}

// Returns nothing when the current question has no hint or when the answers cannot be read as
// numbers. It is computed from the answers as they stand, so it can follow edits.
std::optional<std::string> guide_question_hint(const GuideState& guide) {
  const auto answer = [&](std::size_t index) {
    return index < guide.questions.size() ? guide.questions[index].answer : std::string();
  };
  if (guide.start == GuideStart::Research && (guide.current == 4 || guide.current == 5)) {
    const std::string capacity = answer(5);
    return fmt::format(
        "Selected profile: {}. Target capacity: {}. Creation checks the full configuration and required study area "
        "before writing it.",
        answer(4),
        trimmed(capacity).empty() ? std::string("measure this computer")
                                  : fmt::format("{} GiB (declared estimate)", capacity));
  }
  // Rows 1 to 4 of a new forecast run from the location to the nest ratios; the spacing comes from
  // row 3 and the ratios from row 4.
  if (guide.start != GuideStart::NewForecast || guide.current < 1 || guide.current > 4) return std::nullopt;
  const auto spacing = base::num::parse_f64(trimmed(answer(3)));
  if (!spacing || !std::isfinite(*spacing) || *spacing <= 0) return std::nullopt;
  std::string lines = fmt::format("d01 {} km", base::num::display_float(*spacing));
  // Each ratio divides the spacing of the domain before it, not the root's. With 12 km and "3,2",
  // d02 gets 12 / 3 = 4.000 km and d03 gets 4 / 2 = 2.000 km.
  double running = *spacing;
  unsigned domain = 2;
  const std::string ratios = answer(4);
  std::size_t start = 0;
  // `start` may equal the size, where `substr` still gives an empty piece; after the last piece it
  // becomes size + 1 and ends the loop.
  while (start <= ratios.size()) {
    std::size_t comma = ratios.find(',', start);
    if (comma == std::string::npos) comma = ratios.size();
    const std::string piece = trimmed(std::string_view(ratios).substr(start, comma - start));
    start = comma + 1;
    // Blank pieces are passed over, so "3,,2" and "3,2," read like "3,2".
    if (piece.empty()) continue;
    const auto ratio = ratio_value(piece);
    // One bad ratio drops the whole hint rather than showing a partial chain. Refusing values
    // below 2 also keeps zero out of the division.
    if (!ratio || *ratio < 2) return std::nullopt;
    running /= static_cast<double>(*ratio);
    lines += fmt::format(" \u2192 d{:02} \u2248{} km", domain++, base::num::fixed(running, 3));
  }
  return fmt::format(
      "Grid spacing: {}. Nest ratios refine spacing; they do not choose the geographic extent. Review the generated "
      "domains before running.",
      lines);
}

// Option and value are separate list elements, in the order of the question table, and blank
// answers are left out.
std::vector<std::string> guide_source_query_arguments(const GuideState& guide) {
  std::vector<std::string> arguments;
  for (const GuideQuestion& question : guide.questions) {
    if ((question.option == "--hours" || question.option == "--source") && !trimmed(question.answer).empty()) {
      arguments.emplace_back(question.option);
      arguments.push_back(trimmed(question.answer));
    }
  }
  // The starter's path is row 0, whose option is empty, so the loop above cannot pick it up; it is
  // passed here under `--config`.
  if (guide.start == GuideStart::FitStarter && !guide.questions.empty() &&
      !trimmed(guide.questions[0].answer).empty()) {
    arguments.emplace_back("--config");
    arguments.push_back(trimmed(guide.questions[0].answer));
  }
  return arguments;
}

}  // namespace tessor_tui::guide
