// The one dialog, form, list or browser open over the main screen: 23 kinds,
// each with its own state. Dialogs of the setup, plot, node and research
// areas keep those areas' state records; the fields here are the ones the
// main screen, the snapshot selection and the per-turn update use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessor_tui/calendar/calendar.hpp"
#include "tessor_tui/cases/browser.hpp"
#include "tessor_tui/domains/forms.hpp"
#include "tessor_tui/domains/nests.hpp"
#include "tessor_tui/guide/guide.hpp"
#include "tessor_tui/main/state/records.hpp"
#include "tessor_tui/plotsettings/dialog.hpp"
#include "tessor_tui/research_browser/navigation.hpp"
#include "tessor_tui/scenario/perturbation.hpp"

namespace tessor_tui::main {

// The modes and research browser: the route from the weather families to a
// research configuration, the filter and the views.
using ResearchBrowserState = research_browser::ResearchBrowserState;

// The initial-state editor: the bubbles as read and as edited, and the screen's state.
using ScenarioEditorState = scenario::ScenarioEditor;

// The Plots dialog.
using PlotsDialogState = plotsettings::PlotsDialog;

// The setup guide: its questions with their answers, the question shown and
// the start it was opened for.
using GuideQuestion = guide::GuideQuestion;
using SetupGuide = guide::GuideState;

// The source calendar of the guide's date question, and the case catalog
// browser. Both own a running query; the overlay holds them by a shared
// handle so that overlays stay cheap to move and copyable, and the query
// stops when the last handle goes.
struct DateCalendarState {
  std::shared_ptr<calendar::SourceCalendar> calendar;
};
struct CaseBrowserState {
  std::shared_ptr<cases::CaseBrowser> browser;
};

// A guided domain form: its fields, the domain, the kind of edit and the
// draft text it was built from.
using DomainFormState = domains::NestForm;

// A reviewed nest removal: the draft it was planned on, the lines it removes
// and the new text.
using RemovalPlan = domains::NestRemovalPlan;

// A reviewed runtime command.
struct ReviewedCommand {
  std::string action;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> creates;
  std::string origin;
};

// What a key in the modes and research browser asks for.
struct ResearchBrowserOutcome {
  enum class Kind : std::uint8_t { Keep, Close, ModeAction, ConfigurationAction };
  Kind kind = Kind::Keep;
  std::size_t index = 0;  // the mode entry (0 to 11) or the research configuration
  int action = 0;
};

// What a key in the case catalog browser asks for.
struct CaseBrowserOutcome {
  enum class Kind : std::uint8_t { Keep, Close, Review };
  Kind kind = Kind::Keep;
  ReviewedCommand command;  // for Review
};

namespace overlay {
struct ModeBrowser {
  ResearchBrowserState browser;
};
struct ScenarioEditor {
  ScenarioEditorState editor;
  std::string draft_text;
};
struct CommandDetails {
  std::string text;
  // The result of the last copy (C or Y), shown on the status line.
  std::optional<std::string> notice;
  std::uint64_t scroll = 0;
};
struct Domains {
  std::size_t row = 0;
};
struct PlotsDialog {
  PlotsDialogState dialog;
};
struct Nodes {};
struct DomainSettings {
  std::size_t domain = 0;
  std::size_t row = 0;
};
struct DomainForm {
  bool editing = false;
  std::size_t field = 0;
  DomainFormState form;
};
struct RemoveDomains {
  RemovalPlan plan;
  std::uint16_t scroll = 0;
};
struct Era5Provider {
  std::string draft_text;
  std::size_t row = 0;  // 0 Google ARCO, 1 Copernicus CDS
};
// The typed key itself stays with the CDS area's panel, which wipes it.
struct CdsKey {
  bool editing = false;
};
struct OpenOrContinue {
  std::size_t row = 0;
  bool continuing = false;
};
struct Guide {
  SetupGuide guide;
  // A single setting is being edited from the review (Esc goes back there).
  bool single_setting = false;
};
struct DateCalendar {
  DateCalendarState calendar;
  SetupGuide guide;
  // The calendar was opened for one setting edited from the review.
  bool single_setting = false;
};
struct CaseBrowser {
  CaseBrowserState browser;
};
struct GuideReview {
  SetupGuide guide;
  std::size_t row = 0;
};
struct CommandReview {
  ReviewedCommand command;
  std::optional<SetupGuide> guide;
  std::uint16_t scroll = 0;
};
struct PathPrompt {
  std::string text;
  std::string label;
};
struct FileBrowser {
  std::filesystem::path folder;
  std::vector<std::pair<std::filesystem::path, bool>> entries;
  std::size_t selected = 0;
};
struct DroppedFiles {
  std::vector<std::filesystem::path> paths;
  std::size_t selected = 0;
};
struct StopRun {};
struct QuitConfirm {};
struct Help {
  std::uint16_t scroll = 0;
  std::uint16_t max_scroll = 0;
  std::uint16_t page_height = 0;
};
}  // namespace overlay

// The kinds in the order of the variant below.
enum class OverlayKind : std::uint8_t {
  ModeBrowser,
  ScenarioEditor,
  CommandDetails,
  Domains,
  PlotsDialog,
  Nodes,
  DomainSettings,
  DomainForm,
  RemoveDomains,
  Era5Provider,
  CdsKey,
  OpenOrContinue,
  SetupGuide,
  DateCalendar,
  CaseBrowser,
  GuideReview,
  CommandReview,
  PathPrompt,
  FileBrowser,
  DroppedFiles,
  StopRun,
  QuitConfirm,
  Help,
};

using ControllerOverlay =
    std::variant<overlay::ModeBrowser, overlay::ScenarioEditor, overlay::CommandDetails, overlay::Domains,
                 overlay::PlotsDialog, overlay::Nodes, overlay::DomainSettings, overlay::DomainForm,
                 overlay::RemoveDomains, overlay::Era5Provider, overlay::CdsKey, overlay::OpenOrContinue,
                 overlay::Guide, overlay::DateCalendar, overlay::CaseBrowser, overlay::GuideReview,
                 overlay::CommandReview, overlay::PathPrompt, overlay::FileBrowser, overlay::DroppedFiles,
                 overlay::StopRun, overlay::QuitConfirm, overlay::Help>;

inline OverlayKind overlay_kind(const ControllerOverlay& o) noexcept { return static_cast<OverlayKind>(o.index()); }

// True when `o` holds an overlay of that kind.
inline bool is_overlay(const std::optional<ControllerOverlay>& o, OverlayKind k) noexcept {
  return o && overlay_kind(*o) == k;
}

}  // namespace tessor_tui::main
