// Keys of the research browser screen.
#include <algorithm>

#include "base/text/utf8.hpp"

#include "tessor_tui/research_browser/screen.hpp"

namespace tessor_tui::research_browser {

namespace {

using term::KeyCode;

constexpr std::uint64_t kListPage = 6;
constexpr std::uint16_t kScrollPage = 8;

bool ends_at_configuration(const ResearchBrowserState& state) {
  return !state.path.empty() && state.path.back().level == ResearchLevel::Configuration;
}

// Up, Down, PageUp, PageDown, Home and End over the text; false for others.
bool scroll_key(ResearchBrowserState& state, KeyCode code) {
  switch (code) {
    case KeyCode::Up:
      if (state.scroll > 0) --state.scroll;
      return true;
    case KeyCode::Down:
      if (state.scroll < state.max_scroll) ++state.scroll;
      return true;
    case KeyCode::PageUp:
      state.scroll = state.scroll > kScrollPage ? static_cast<std::uint16_t>(state.scroll - kScrollPage) : 0;
      return true;
    case KeyCode::PageDown:
      // A down key never lowers a scroll that a narrower text left above the end.
      state.scroll = std::max(state.scroll, static_cast<std::uint16_t>(std::min<unsigned>(
                                                unsigned{state.scroll} + kScrollPage, state.max_scroll)));
      return true;
    case KeyCode::Home:
      state.scroll = 0;
      return true;
    case KeyCode::End:
      state.scroll = state.max_scroll;
      return true;
    default:
      return false;
  }
}

bool is_char(const term::Key& key, char32_t lower) {
  return key.code == KeyCode::Char && (key.ch == lower || key.ch == lower - 32);
}

BrowserOutcome stay() { return {}; }

void escape(const ResearchIndex& index, ResearchBrowserState& state) {
  const ResearchRow left = state.path.back();
  state.path.pop_back();
  state.filter.clear();
  state.scroll = 0;
  const auto rows = research_browser_rows(index, state);
  const auto at = std::ranges::find(rows, left);
  state.selected = at == rows.end() ? 0 : static_cast<std::uint64_t>(at - rows.begin());
}

BrowserOutcome configuration_key(ResearchBrowserState& state, const term::Key& key, const json::Value& configuration,
                                 std::uint64_t c) {
  if (key.modifiers & (term::key_mod::kControl | term::key_mod::kAlt)) return stay();
  if (key.code == KeyCode::Enter || is_char(key, U'n'))
    return {BrowserOutcome::Kind::ConfigurationAction, research::research_start_action(configuration), c};
  if (is_char(key, U'r')) return {BrowserOutcome::Kind::ConfigurationAction, ResearchAction::PlotHistory, c};
  const bool plots = is_char(key, U'p');
  const bool tracking = is_char(key, U't');
  const bool initial = is_char(key, U'i');
  if (plots || tracking || initial) {
    if (!state.can_apply) {
      state.note = kNoTargetNote;
      return stay();
    }
    if (plots) return {BrowserOutcome::Kind::ConfigurationAction, ResearchAction::PlotSet, c};
    const json::Value* member = configuration.find(tracking ? "tracker" : "scenario");
    if (!member || !member->as_object()) return stay();
    return {BrowserOutcome::Kind::ConfigurationAction,
            tracking ? ResearchAction::Tracking : ResearchAction::InitialState, c};
  }
  scroll_key(state, key.code);
  return stay();
}

BrowserOutcome list_key(const ResearchIndex& index, ResearchBrowserState& state, const term::Key& key) {
  if (key.modifiers & term::key_mod::kControl) {
    if (is_char(key, U'n')) {
      if (auto family = current_research_family(index, state))
        return {BrowserOutcome::Kind::FamilyAction, ResearchAction::SetUp, *family};
    } else if (is_char(key, U'd')) {
      const auto family = current_research_family(index, state);
      if (family_offers_downscale(index, family))
        return {BrowserOutcome::Kind::FamilyAction, ResearchAction::Downscale, *family};
    } else if (is_char(key, U'u')) {
      state.filter.clear();
      state.selected = 0;
    }
    return stay();
  }
  const std::size_t count = research_browser_rows(index, state).size();
  const std::uint64_t last = count == 0 ? 0 : count - 1;
  switch (key.code) {
    case KeyCode::Enter:
      if (count > 0) open_research_row(index, state, state.selected);
      break;
    case KeyCode::Up:
      if (state.selected > 0) --state.selected;
      break;
    case KeyCode::Down:
      state.selected = std::min(state.selected + 1, last);
      break;
    case KeyCode::PageUp:
      state.selected = state.selected > kListPage ? state.selected - kListPage : 0;
      break;
    case KeyCode::PageDown:
      state.selected = std::min(state.selected + kListPage, last);
      break;
    case KeyCode::Home:
      state.selected = 0;
      break;
    case KeyCode::End:
      state.selected = last;
      break;
    case KeyCode::F:
      if (key.f == 4 && count > 0) {
        state.details_open = true;
        state.scroll = 0;
      }
      break;
    case KeyCode::Backspace:
      if (!state.filter.empty()) {
        // Drop the last character (a whole UTF-8 sequence).
        std::size_t end = state.filter.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(state.filter[end]) & 0xC0) == 0x80) --end;
        state.filter.resize(end);
      }
      state.selected = 0;
      break;
    case KeyCode::Char:
      if (!(key.modifiers & term::key_mod::kAlt)) {
        std::string text;
        base::utf8::append(text, key.ch);
        append_research_filter(state, text);
      }
      break;
    default:
      break;
  }
  return stay();
}

}  // namespace

BrowserOutcome handle_research_browser_key(const ResearchIndex& index, ResearchBrowserState& state,
                                           const term::Key& key) {
  if (key.code == KeyCode::Esc) {
    if (state.details_open) {
      state.details_open = false;
      state.scroll = 0;
      return stay();
    }
    if (state.path.empty()) return {BrowserOutcome::Kind::Leave, ResearchAction::SetUp, 0};
    escape(index, state);
    return stay();
  }
  if (state.details_open) {
    if (key.code == KeyCode::F && key.f == 4) {
      state.details_open = false;
      state.scroll = 0;
    } else if (key.code == KeyCode::Enter) {
      open_research_row(index, state, state.selected);
    } else {
      scroll_key(state, key.code);
    }
    return stay();
  }
  if (ends_at_configuration(state)) {
    const std::uint64_t c = state.path.back().index;
    const json::Value& configuration = research_catalog_index(index, state.path.back());
    return configuration_key(state, key, configuration, c);
  }
  return list_key(index, state, key);
}

}  // namespace tessor_tui::research_browser
