// Keys of the domain list, a domain's settings menu, the guided domain form
// and the removal confirmation. Every edit goes to the draft's text in the
// editor, and only when that text is still the one the form or plan was
// built from.
#include <algorithm>

#include <fmt/format.h>

#include "base/text/utf8.hpp"

#include "tessor_tui/domains/nests.hpp"
#include "tessor_tui/main/domains/domain_overlays.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/input/keys.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"

namespace tessor_tui::main {

namespace {

using term::Key;
using term::KeyCode;

// Rows 0 to 5. domain_settings_key casts the row straight to NestEditKind, so this count and the
// enum's order have to agree with the menu.
constexpr std::size_t kDomainSettingsRowCount = 6;

// Dereferences app.draft without a test, so callers must check that a draft is open.
std::string current_text(const ControllerApp& app) { return editor::editor_get_text(app.draft->editor); }

// Keeps a cursor inside a list that may have shrunk: row 5 of 3 gives 2, and an empty list gives 0
// without letting count - 1 wrap around.
std::size_t last_row_or_zero(std::size_t row, std::size_t count) { return count == 0 ? 0 : std::min(row, count - 1); }

// Text that cannot be read as domains counts as 0, the same as text that has none.
std::size_t domain_count(std::string_view text) {
  auto labels = domains::open_domain_editor(text);
  return labels ? labels->size() : 0;
}

// On success the draft's text is replaced and the domain list reopens. Both failures leave the
// form open with its entries and explain themselves on the status line.
void form_apply(ControllerApp& app, overlay::DomainForm& o) {
  auto text = domains::apply_domain_edits(o.form);
  if (!text) {
    app.message = text.error();
    return;
  }
  // The new text was derived from form.draft_text. Writing it over a draft that has changed since
  // would discard those later edits.
  if (!app.draft || current_text(app) != o.form.draft_text) {
    app.message = "The draft changed while this form was open. Reopen Domains to edit its current values.";
    return;
  }
  editor::editor_set_text(app.draft->editor, *text);
  app.message = "Domain updated in the draft. Ctrl+S saves; F5 checks.";
  const std::size_t count = domain_count(*text);
  // After adding a child the cursor goes to the last row, where 3 domains give row 2; other edits
  // return to the domain that was edited.
  const std::size_t row = o.form.kind == domains::NestEditKind::AddChild ? (count == 0 ? 0 : count - 1) : o.form.index;
  app.overlay = overlay::Domains{row};
}

// Left / Right on a choice row: the previous / next choice, counted from
// the current value's place (the first when it is not a choice).
void cycle_choice(domains::NestField& field, bool forward) {
  const auto& options = field.options;
  // Free-text fields are left alone, and the empty test also protects the modulo below from a zero
  // divisor.
  if (field.kind != domains::NestFieldKind::Choice || options.empty()) return;
  const auto at = std::find(options.begin(), options.end(), field.text);
  const std::size_t pos = at == options.end() ? 0 : static_cast<std::size_t>(at - options.begin());
  const std::size_t n = options.size();
  // Both directions wrap. Adding n before subtracting keeps the unsigned value from going below
  // zero: with 3 choices, Left from 0 gives (0 + 3 - 1) % 3 = 2. A value outside the list counts
  // as place 0, so Right then gives the second choice.
  field.text = options[forward ? (pos + 1) % n : (pos + n - 1) % n];
}

// Keys change the field's text in place, so Enter has nothing to commit and merely leaves editing.
// The draft itself is not touched until form_apply.
void edit_field(overlay::DomainForm& o, const Key& key) {
  auto& fields = o.form.fields;
  const std::size_t m = fields.size();
  if (m == 0) return;
  // Brings a stale field number back into range before it is used as an index.
  if (o.field >= m) o.field = m - 1;
  auto& field = fields[o.field];
  switch (key.code) {
    case KeyCode::Backspace:
      remove_last_character(field.text);
      break;
    case KeyCode::Enter:
      o.editing = false;
      break;
    case KeyCode::Left:
    case KeyCode::Right:
      cycle_choice(field, key.code == KeyCode::Right);
      break;
    case KeyCode::Tab:
      // Tab wraps from the last field to the first, while BackTab stops at the first. Both keep
      // selected_field equal to field, so the highlight is on the same row when editing ends.
      o.field = (o.field + 1) % m;
      o.form.selected_field = o.field;
      break;
    case KeyCode::BackTab:
      o.field = o.field > 0 ? o.field - 1 : 0;
      o.form.selected_field = o.field;
      break;
    case KeyCode::Char:
      if (key_is_ctrl_letter(key, U'u')) {
        field.text.clear();
      } else if (!key_has_ctrl(key) && key.ch >= 0x20 && key.ch != 0x7F && !(key.ch >= 0x80 && key.ch < 0xA0)) {
        // Reached for printable characters alone: Ctrl combinations, the codes below 0x20, 0x7F
        // and 0x80 to 0x9F are dropped, so no control character gets into the configuration text.
        base::utf8::append(field.text, key.ch);
      }
      break;
    default:
      break;
  }
}

}  // namespace

std::vector<std::string> draft_domain_labels(const ControllerApp& app) {
  if (!app.draft) return {};
  auto labels = domains::open_domain_editor(current_text(app));
  // Text that cannot be read gives an empty list, so the screen then behaves as if there were no
  // domains.
  return labels ? std::move(*labels) : std::vector<std::string>{};
}

// Opens the form on the draft's current text. Either failure returns to the domain list on the
// same row, with the reason on the status line.
void open_domain_form(ControllerApp& app, std::size_t domain, domains::NestEditKind kind) {
  if (!app.draft) {
    app.message = "Open a configuration first.";
    app.overlay = overlay::Domains{domain};
    return;
  }
  auto form = domains::open_nest_form(current_text(app), domain, kind);
  if (!form) {
    app.message = form.error();
    app.overlay = overlay::Domains{domain};
    return;
  }
  // Removes an earlier message so that it is not taken as being about this form.
  app.message.clear();
  app.overlay = overlay::DomainForm{false, 0, std::move(*form)};
}

// The list has n domain rows followed by two more, n and n + 1, which open setup guides. Keys that
// act on a domain therefore test r < n first.
AfterKey domains_key(ControllerApp& app, overlay::Domains& o, const Key& key) {
  const std::size_t n = draft_domain_labels(app).size();
  std::size_t& r = o.row;
  if (key_is_ctrl_letter(key, U's')) {
    save_draft(app);
    return AfterKey::Keep;
  }
  if (key_is_ctrl_letter(key, U'z')) {
    if (app.draft)
      app.message =
          editor::editor_undo(app.draft->editor) ? "Undid the last draft edit." : "No earlier draft edit to undo.";
    // The undo may have changed the number of domains, so they are counted again instead of using
    // n. With 3 left, row 4 moves to 2.
    r = last_row_or_zero(r, draft_domain_labels(app).size());
    return AfterKey::Keep;
  }
  if (key.code == KeyCode::Up) {
    r = r > 0 ? r - 1 : 0;
  } else if (key.code == KeyCode::Down) {
    // The limit is n + 1, not n - 1, to reach the two rows after the domains: with 3 domains the
    // rows run from 0 to 4.
    r = std::min(r + 1, n + 1);
  } else if (key.code == KeyCode::Enter || key_is_either(key, U'E', U'e')) {
    if (r < n) {
      open_domain_form(app, r, domains::NestEditKind::EditGrid);
    } else {
      // The first row after the domains opens workflow 0, the second workflow 8.
      open_setup_guide(app, r == n ? 0 : 8, std::nullopt, std::nullopt);
    }
  } else if (key_is_either(key, U'A', U'a')) {
    if (r < n) open_domain_form(app, r, domains::NestEditKind::AddChild);
  } else if (key_is_either(key, U'M', U'm')) {
    if (r < n) {
      app.message.clear();
      app.overlay = overlay::DomainSettings{r, 0};
    }
  } else if (key.code == KeyCode::Delete || key_is_either(key, U'R', U'r')) {
    if (r < n && app.draft) {
      // This just plans the removal. The draft changes when remove_domains_key gets F2 on the
      // review opened here.
      auto plan = domains::plan_nest_removal(current_text(app), r);
      if (plan) {
        app.message.clear();
        app.overlay = overlay::RemoveDomains{std::move(*plan), 0};
      } else {
        app.message = plan.error();
      }
    }
  }
  return AfterKey::Keep;
}

AfterKey domain_settings_key(ControllerApp& app, overlay::DomainSettings& o, const Key& key) {
  if (key.code == KeyCode::Up) o.row = o.row > 0 ? o.row - 1 : 0;
  if (key.code == KeyCode::Down) o.row = std::min(o.row + 1, kDomainSettingsRowCount - 1);
  if (key.code == KeyCode::Enter && app.draft) {
    // The menu row is the edit kind itself. If the form cannot be opened, the menu stays and the
    // message says why.
    auto form = domains::open_nest_form(current_text(app), o.domain, static_cast<domains::NestEditKind>(o.row));
    if (form) {
      app.message.clear();
      app.overlay = overlay::DomainForm{false, 0, std::move(*form)};
    } else {
      app.message = form.error();
    }
  }
  return AfterKey::Keep;
}

AfterKey domain_form_key(ControllerApp& app, overlay::DomainForm& o, const Key& key) {
  // Tested before the editing branch, so F2 and Ctrl+Enter apply the form even while a field is
  // being edited, and Ctrl+Enter is not taken as the plain Enter that ends editing.
  if (key_is_function(key, 2) || (key.code == KeyCode::Enter && key_has_ctrl(key))) {
    form_apply(app, o);
    return AfterKey::Keep;
  }
  if (o.editing) {
    edit_field(o, key);
    return AfterKey::Keep;
  }
  const std::size_t m = o.form.fields.size();
  std::size_t& s = o.form.selected_field;
  if (key.code == KeyCode::Enter) {
    o.editing = true;
    // Editing starts on the highlighted row; from here edit_field keeps the two positions
    // together.
    o.field = s;
  } else if (key.code == KeyCode::Up) {
    s = s > 0 ? s - 1 : 0;
  } else if (key.code == KeyCode::Down) {
    // A form without fields is handled apart because m - 1 would wrap around to a huge row.
    s = m == 0 ? 0 : std::min(s + 1, m - 1);
  }
  return AfterKey::Keep;
}

// Scroll keys are used up first, and F2 alone confirms; other keys leave the review open and the
// draft unchanged.
AfterKey remove_domains_key(ControllerApp& app, overlay::RemoveDomains& o, const Key& key) {
  if (scroll_review(o.scroll, key.code)) return AfterKey::Keep;
  if (!key_is_function(key, 2) || !app.draft) return AfterKey::Keep;
  // The plan holds a complete new text, so applying it to a draft that has changed since would
  // undo those edits.
  if (current_text(app) != o.plan.draft_text) {
    app.message = "The draft changed. Reopen Domains before removing anything.";
    return AfterKey::Keep;
  }
  // Counting both texts gives the number really removed, which can exceed one: 4 domains before
  // and 2 after report 2. The comparison in the message guards the unsigned subtraction.
  const std::size_t before = domain_count(o.plan.draft_text);
  const std::size_t after = domain_count(o.plan.new_text);
  editor::editor_set_text(app.draft->editor, o.plan.new_text);
  app.message = fmt::format("Removed {} domain(s) from the draft. Ctrl+Z undoes; Ctrl+S saves.",
                            before > after ? before - after : 0);
  // The cursor returns to the removed domain's place, or to the last row if that place is gone:
  // index 3 with 2 left gives row 1.
  app.overlay = overlay::Domains{last_row_or_zero(o.plan.index, after)};
  return AfterKey::Keep;
}

}  // namespace tessor_tui::main
