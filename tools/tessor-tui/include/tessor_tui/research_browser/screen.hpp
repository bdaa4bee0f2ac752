// The research browser screen: its keys, its outcome for the dispatcher, and
// its drawing (the list with a preview, the details of one choice, or one
// research configuration). The screen opens nothing itself: actions go back
// to the dispatcher as an outcome.
#pragma once

#include <cstdint>
#include <vector>

#include "tessor_tui/main/text/click.hpp"
#include "tessor_tui/research/configuration.hpp"
#include "tessor_tui/research_browser/navigation.hpp"
#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::research_browser {

using research::ResearchAction;

struct BrowserOutcome {
  enum class Kind : std::uint8_t { Stay, Leave, FamilyAction, ConfigurationAction };
  Kind kind = Kind::Stay;
  ResearchAction action = ResearchAction::SetUp;
  // The family number (FamilyAction) or the configuration index.
  std::uint64_t index = 0;
  friend bool operator==(const BrowserOutcome&, const BrowserOutcome&) = default;
};

// The note of P, T and I in the configuration view without a target.
inline constexpr std::string_view kNoTargetNote =
    "Open a configuration to use its plots, tracking or initial-state settings. Esc keeps this research position.";
// The list text when no row passes the filter.
inline constexpr std::string_view kNoMatchText = "No match here. Ctrl+U clears the filter; Esc goes up one level.";

BrowserOutcome handle_research_browser_key(const ResearchIndex& index, ResearchBrowserState& state,
                                           const term::Key& key);

// Click payloads of the rows: at the root a family row selects its family
// (click_kind::kModeRow with the family number); below it a row opens (kind
// kModeActivate with its position). Buttons replay their keys.
void draw_research_browser(const ResearchIndex& index, ResearchBrowserState& state, term::Buffer& buf, term::Rect area,
                           std::vector<main::ClickTarget>& targets, bool can_apply);

}  // namespace tessor_tui::research_browser
