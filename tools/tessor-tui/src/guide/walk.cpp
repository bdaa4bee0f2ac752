// The guided walk through a guide's questions, its counter and title.
#include <algorithm>
#include <array>
#include <span>

#include "fmt/format.h"
#include "tessor_tui/guide/guide.hpp"
#include "tessor_tui/main/modes/task_mode.hpp"

namespace tessor_tui::guide {
namespace {

// Entries are indexes into guide.questions, in the order they are asked, so inserting or moving a
// question shifts what these tables point at.
constexpr std::array<std::size_t, 5> kNewForecastOrder{1, 7, 8, 9, 12};
constexpr std::array<std::size_t, 7> kResearchOrder{0, 1, 2, 3, 4, 5, 6};
constexpr std::array<std::size_t, 5> kFitOrder{0, 1, 3, 4, 6};
constexpr std::array<std::size_t, 7> kDownscaleOrder{0, 1, 3, 11, 16, 18, 19};

std::span<const std::size_t> essential_order(GuideStart start) {
  switch (start) {
    case GuideStart::NewForecast:
      return kNewForecastOrder;
    case GuideStart::Research:
      return kResearchOrder;
    case GuideStart::FitStarter:
      return kFitOrder;
    case GuideStart::Downscale:
      return kDownscaleOrder;
    default:
      // An empty span marks a start without an essential order; callers test for it to choose the
      // plain walk over the questions.
      return {};
  }
}

// Position of `current` in the order, 0 when it is not there.
std::size_t order_position(std::span<const std::size_t> order, std::size_t current) {
  // Position 0 stands for both "first" and "not in the order", so a walk from an outside question
  // goes on from the first entry: with kNewForecastOrder and current 3, next leads to question 7.
  const auto it = std::ranges::find(order, current);
  return it == order.end() ? 0 : static_cast<std::size_t>(it - order.begin());
}

bool walked(const GuideQuestion& question) { return question.option != "@advanced" && question.option != "@extra"; }

}  // namespace

bool is_essential_start(GuideStart start) { return !essential_order(start).empty(); }

std::string guide_start_label(const GuideState& guide, const GuideCatalog& catalog) {
  // The research configuration takes precedence over the start and the task mode. If it is found
  // but has no string title, the label is empty; if the lookup finds nothing, the cases below
  // decide.
  if (guide.research_configuration && catalog.find_research_configuration) {
    if (auto configuration = catalog.find_research_configuration(*guide.research_configuration)) {
      if (const json::Value* title = configuration->find("title")) {
        if (const std::string* text = title->as_string()) return *text;
      }
      return {};
    }
  }
  if (guide.start != GuideStart::NewForecast) return std::string(guide_start_table_label(guide.start));
  if (guide.task_mode) {
    if (const main::TaskMode* mode = main::research_family_descriptor(*guide.task_mode))
      return std::string(mode->title);
  }
  return "New forecast";
}

std::string guide_step_counter(const GuideState& guide) {
  if (guide.all_settings) return "Edit setting";
  const auto order = essential_order(guide.start);
  if (!order.empty()) {
    // The position shown counts entries of the order, not question indexes: for Downscale,
    // question 11 is the fourth of seven entries and reads "Essential 4/7". A question outside the
    // order shows as 1.
    const auto it = std::ranges::find(order, guide.current);
    const std::size_t position = it == order.end() ? 1 : static_cast<std::size_t>(it - order.begin()) + 1;
    return fmt::format("Essential {}/{}", position, order.size());
  }
  return fmt::format("Question {}/{}", guide.current + 1, std::ranges::count_if(guide.questions, walked));
}

bool guide_next_question(GuideState& guide) {
  // Runs before anything else because it can add or drop the extra question and move current back
  // into range. It therefore also takes effect when the call returns false.
  sync_guide_answers(guide);
  if (guide.all_settings) return false;
  const auto order = essential_order(guide.start);
  if (!order.empty()) {
    const std::size_t p = order_position(order, guide.current);
    if (p + 1 >= order.size()) return false;
    // The order is fixed while the question list can be shorter, so the target is capped at the
    // last index; an empty list gives 0 instead of letting size() - 1 wrap around.
    guide.current = std::min(order[p + 1], guide.questions.empty() ? 0 : guide.questions.size() - 1);
    return true;
  }
  for (std::size_t i = guide.current + 1; i < guide.questions.size(); ++i) {
    if (walked(guide.questions[i])) {
      guide.current = i;
      return true;
    }
  }
  return false;
}

void guide_previous_question(GuideState& guide) {
  const auto order = essential_order(guide.start);
  if (!order.empty() && !guide.all_settings) {
    const std::size_t p = order_position(order, guide.current);
    // The first entry stays where it is, and a current outside the order snaps to that entry.
    guide.current = order[p == 0 ? 0 : p - 1];
    return;
  }
  if (guide.current > 0) --guide.current;
}

void sync_guide_answers(GuideState& guide) {
  auto& questions = guide.questions;
  // The answer is trimmed first, so " on " also counts as on; the comparison is case sensitive.
  const bool advanced_on = std::ranges::any_of(
      questions, [](const GuideQuestion& q) { return q.option == "@advanced" && trimmed(q.answer) == "on"; });
  const bool has_extra = std::ranges::any_of(questions, [](const GuideQuestion& q) { return q.option == "@extra"; });
  if (advanced_on && !has_extra) {
    // Appending at the end keeps the indexes of the other questions, on which the essential orders
    // and the fixed indexes below rely.
    questions.push_back(extra_question());
  } else if (!advanced_on) {
    std::erase_if(questions, [](const GuideQuestion& q) { return q.option == "@extra"; });
  }
  // The size test covers the highest fixed index used here, 21. A non-blank answer to 16
  // overwrites 21 with "false", and one to 11 does the same to 12; blanking the first answer later
  // does not bring the overwritten one back.
  if (guide.start == GuideStart::Downscale && questions.size() > 21) {
    if (!trimmed(questions[16].answer).empty()) questions[21].answer = "false";
    if (!trimmed(questions[11].answer).empty()) questions[12].answer = "false";
  }
  // Must follow the erase above, which can leave current one past the end.
  guide.current = questions.empty() ? 0 : std::min(guide.current, questions.size() - 1);
}

bool is_date_question(const GuideState& guide) {
  if (guide.current >= guide.questions.size()) return false;
  const std::string_view option = guide.questions[guide.current].option;
  return option == "--start-time" || option == "--cycle";
}

// From here on the counter reads "Edit setting", guide_next_question returns false and
// guide_previous_question steps back by single indexes, even for an essential start.
void guide_reveal_all_settings(GuideState& guide) { guide.all_settings = true; }

}  // namespace tessor_tui::guide
