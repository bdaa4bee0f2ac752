// Keys, clicks and pastes of the Nodes panel.
#include "tessor_tui/node_ui/panel_input.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "base/text/utf8.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/node_ui/review_refresh.hpp"
#include "tessor_tui/remote/request_lifecycle.hpp"

namespace tessor_tui::node_ui {

namespace {

using term::Key;
using term::KeyCode;
using Handled = std::optional<NodesPanelOutcome>;

constexpr std::size_t kLastField = remote::kNodeFormFieldCount - 1;

// Asked for where Enter confirms something with an effect, so that an event of another kind, from
// an Enter meant for the previous view, cannot confirm it.
bool is_press(const Key& key) noexcept { return key.kind == term::KeyKind::Press; }
bool has_control(const Key& key) noexcept { return (key.modifiers & term::key_mod::kControl) != 0; }

// A character key of that lower-case letter, either case.
bool is_letter(const Key& key, char32_t lower) noexcept {
  // The upper-case letter lies 32 below: s is 115, S is 83. Modifiers are not looked at, so Ctrl+S
  // matches as well.
  return key.code == KeyCode::Char && (key.ch == lower || key.ch == lower - 32);
}

bool is_navigation(const Key& key) noexcept {
  switch (key.code) {
    case KeyCode::Up:
    case KeyCode::Down:
    case KeyCode::Home:
    case KeyCode::End:
    case KeyCode::PageUp:
    case KeyCode::PageDown:
      return true;
    default:
      return false;
  }
}

// A character that may be typed into a field: not a control character, a
// valid scalar value, typed without Control.
bool is_printable(const Key& key) noexcept {
  if (key.code != KeyCode::Char || has_control(key)) return false;
  const char32_t c = key.ch;
  if (c < 32 || (c >= 127 && c <= 159)) return false;
  return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

void pop_last_code_point(std::string& text) {
  if (text.empty()) return;
  // Walks back over continuation bytes (10xxxxxx) to the lead byte. In "aé", bytes 61 C3 A9, end
  // goes from 2 to 1 and the text is cut to "a".
  std::size_t end = text.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// Ctrl+U, Backspace and typed characters on one text; true when it took the key.
bool edit_text(std::string& text, const Key& key) {
  if (key.code == KeyCode::Char && key.ch == U'u' && has_control(key)) {
    text.clear();
    return true;
  }
  if (key.code == KeyCode::Backspace) {
    pop_last_code_point(text);
    return true;
  }
  if (is_printable(key)) {
    // A full field still takes the key, so the character is swallowed and not passed on as a
    // command.
    if (text.size() <= kFieldBytes - 1) base::utf8::append(text, key.ch);
    return true;
  }
  return false;
}

// Needed because End stores the maximum offset until the next draw: a Down in between would
// otherwise wrap it to 0 and jump to the top.
std::size_t saturating_add(std::size_t a, std::size_t b) noexcept {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// The scroll keys; true when the key was one of them.
bool scroll(NodesUi& ui, const Key& key, bool job_details) {
  // Moves the offset with no regard to the text's length, since the line count is worked out in
  // draw_node_text, which clamps it on the next frame. PageUp stops at the top: 20 becomes 12, 5
  // becomes 0.
  switch (key.code) {
    case KeyCode::Up:
      ui.scroll = ui.scroll == 0 ? 0 : ui.scroll - 1;
      break;
    case KeyCode::Down:
      ui.scroll = saturating_add(ui.scroll, 1);
      break;
    case KeyCode::Home:
      ui.scroll = 0;
      break;
    case KeyCode::End:
      ui.scroll = std::numeric_limits<std::size_t>::max();
      break;
    case KeyCode::PageUp:
      ui.scroll = ui.scroll < 8 ? 0 : ui.scroll - 8;
      break;
    case KeyCode::PageDown:
      ui.scroll = saturating_add(ui.scroll, 8);
      break;
    default:
      return false;
  }
  // Moving up in a job lets go of the log's end, so new lines no longer pull the view down.
  // Scrolling down to the last line does not resume following; End does.
  if (job_details) {
    if (key.code == KeyCode::Up || key.code == KeyCode::Home || key.code == KeyCode::PageUp) ui.follow = false;
    if (key.code == KeyCode::End) ui.follow = true;
  }
  return true;
}

// The job that refresh, stop and resume act on. Null covers both Local computer and a node with no
// linked job.
const std::string* current_job(const RemoteState& remote) noexcept {
  const remote::NodeProfile* active = active_profile(remote);
  return active != nullptr && active->last_job ? &*active->last_job : nullptr;
}

NodesPanelOutcome request(remote::NodeRequestVerb verb) { return outcome::StartRequest{std::move(verb)}; }

// ---- views -----------------------------------------------------------------

Handled overlay_key(NodesUi& ui, view::Overlay& shown, const Key& key) {
  if (key.code == KeyCode::Esc) {
    // covered is moved out before ui.view is assigned, because that assignment destroys the
    // overlay that shown refers to.
    view::Covered covered = std::move(shown.covered);
    std::visit([&ui](auto& v) { ui.view = std::move(v); }, covered);
    ui.scroll = 0;
    return outcome::Nothing{};
  }
  if (scroll(ui, key, false)) return outcome::Nothing{};
  return std::nullopt;
}

Handled targets_key(NodesUi& ui, const Key& key, const RemoteState& remote) {
  const auto& nodes = remote.store.nodes;
  // Undoes the row offset: selected = 2 means nodes[1], and 0 gives null for Local computer. The
  // upper test covers a list that has shrunk since the row was chosen.
  const remote::NodeProfile* highlighted =
      ui.selected >= 1 && ui.selected <= nodes.size() ? &nodes[ui.selected - 1] : nullptr;
  if (key.code == KeyCode::Enter || is_letter(key, U'u')) {
    if (highlighted == nullptr) return outcome::SelectTarget{};
    return outcome::SelectTarget{highlighted->id};
  }
  if (key.code == KeyCode::Up) {
    if (ui.selected > 0) --ui.selected;
    return outcome::Nothing{};
  }
  if (key.code == KeyCode::Down) {
    ui.selected = std::min(ui.selected + 1, nodes.size());
    return outcome::Nothing{};
  }
  if (key.code == KeyCode::Delete) {
    if (highlighted == nullptr) {
      ui.message = std::string(kLocalCannotBeRemoved);
    } else {
      // Copies the profile, so the review keeps showing and removing the node it was opened for
      // even if the store changes.
      ui.view = view::RemoveReview{*highlighted};
      ui.scroll = 0;
      ui.message = std::string(kRemoveReviewHint);
    }
    return outcome::Nothing{};
  }
  if (is_letter(key, U'e')) {
    if (highlighted != nullptr) ui.view = view::Form{*highlighted, 0, false};
    return outcome::Nothing{};
  }
  if (is_letter(key, U'n')) {
    ui.view = view::Form{remote::new_node_profile(), 0, false};
    ui.message = std::string(kNewNodeHint);
    return outcome::Nothing{};
  }
  if (is_letter(key, U'r')) return outcome::Reload{};
  if (key.code == KeyCode::Esc) return outcome::Close{};
  return std::nullopt;
}

Handled remove_review_key(NodesUi& ui, view::RemoveReview& review, const Key& key, const RemoteState& remote) {
  if (key.code == KeyCode::Enter) {
    if (!is_press(key)) return outcome::Nothing{};
    return outcome::RemoveProfile{review.profile.id};
  }
  if (key.code == KeyCode::Esc) {
    target_picker_hint(ui, remote);
    return outcome::Nothing{};
  }
  if (scroll(ui, key, false)) return outcome::Nothing{};
  return std::nullopt;
}

// Returns a value on every path: keys the form has no use for are swallowed. Esc works in two
// steps, first ending the edit with its text kept, then leaving the form.
Handled form_key(NodesUi& ui, view::Form& form, const Key& key, const RemoteState& remote) {
  if (key.code == KeyCode::Esc) {
    if (form.editing) {
      form.editing = false;
    } else {
      target_picker_hint(ui, remote);
    }
    return outcome::Nothing{};
  }
  // Comes before the editing branch so saving works in mid-edit. Typed text is already in
  // form.profile, as edits are stored key by key.
  if (has_control(key) && is_letter(key, U's')) return outcome::SaveForm{form.profile};
  if (key.code == KeyCode::Tab || (key.code == KeyCode::Down && !form.editing)) {
    // Wraps from the last field to the first. Leaving a field ends its editing, so the next one
    // needs Enter before it takes text.
    form.focus = form.focus >= kLastField ? 0 : form.focus + 1;
    form.editing = false;
    return outcome::Nothing{};
  }
  if (key.code == KeyCode::BackTab || (key.code == KeyCode::Up && !form.editing)) {
    form.focus = form.focus == 0 || form.focus > kLastField ? kLastField : form.focus - 1;
    form.editing = false;
    return outcome::Nothing{};
  }
  if (key.code == KeyCode::Enter) {
    form.editing = !form.editing;
    return outcome::Nothing{};
  }
  if (form.editing) {
    const std::string* field = remote::node_form_field(form.profile, form.focus);
    if (field == nullptr) return outcome::Nothing{};
    std::string value = *field;
    // edit_text changes a copy and the setter stores it; field points to const text, and keys that
    // are no edit store nothing.
    if (edit_text(value, key)) remote::set_node_form_field(form.profile, form.focus, std::move(value));
  }
  return outcome::Nothing{};
}

Handled jobs_key(NodesUi& ui, const Key& key, const RemoteState& remote, PlotProducts& products) {
  const auto& jobs = remote.session.jobs;
  if (key.code == KeyCode::Up) {
    if (ui.selected > 0) --ui.selected;
    return outcome::Nothing{};
  }
  if (key.code == KeyCode::Down) {
    const std::size_t last = jobs.empty() ? 0 : jobs.size() - 1;
    ui.selected = std::min(ui.selected + 1, last);
    return outcome::Nothing{};
  }
  if (key.code == KeyCode::Enter || is_letter(key, U'v')) {
    // With no jobs, Enter or V asks for a start review, as the empty list announces. The press
    // check ignores other events of the same key, so one keystroke does not ask repeatedly.
    if (jobs.empty()) {
      if (!is_press(key)) return outcome::Nothing{};
      NodesPanelOutcome out = outcome::Nothing{};
      // products may be moved because this path returns a value, so shared_key, the other user of
      // it, is not reached.
      review_start_request(remote, std::move(products), ui.message, out);
      return out;
    }
    if (ui.selected >= jobs.size()) return outcome::Nothing{};
    const json::Value* id = jobs[ui.selected].find("id");
    if (id == nullptr || id->as_string() == nullptr) return outcome::Nothing{};
    // Switches at once, before the caller has acted on the selection. id points into
    // remote.session, so it outlives the old view.
    ui.view = view::JobDetails{};
    ui.scroll = 0;
    ui.follow = true;
    ui.raw_logs = false;
    return outcome::SelectJob{*id->as_string()};
  }
  if (is_letter(key, U'r')) return request(remote::NodeRequestVerb{remote::verb::List{}});
  if (key.code == KeyCode::Esc) {
    target_picker_hint(ui, remote);
    return outcome::Nothing{};
  }
  return std::nullopt;
}

Handled job_details_key(NodesUi& ui, const Key& key, const RemoteState& remote) {
  const std::string* job = current_job(remote);
  if (is_letter(key, U'o')) return outcome::OpenLog{};
  if (is_letter(key, U'y')) return outcome::CopyLogs{};
  if (is_letter(key, U'g')) {
    ui.raw_logs = !ui.raw_logs;
    // Progress and log have different lengths, so an offset from one means nothing in the other.
    ui.scroll = 0;
    return outcome::Nothing{};
  }
  if (is_letter(key, U'r')) {
    if (job == nullptr) return outcome::Nothing{};
    return request(remote::NodeRequestVerb{remote::verb::Logs{*job, remote.session.log_cursor}});
  }
  if (is_letter(key, U'x')) {
    // The confirmation carries its own copy of the id, so Enter stops the job that was named even
    // if the linked job changes meanwhile.
    if (job != nullptr) ui.view = view::StopConfirm{*job};
    return outcome::Nothing{};
  }
  if (is_letter(key, U'c')) {
    if (job != nullptr) ui.view = view::ResumePrompt{*job, "latest", "", view::ResumeField::Checkpoint};
    return outcome::Nothing{};
  }
  if (key.code == KeyCode::Esc) {
    ui.view = view::Jobs{};
    return outcome::Nothing{};
  }
  if (scroll(ui, key, true)) return outcome::Nothing{};
  return std::nullopt;
}

Handled start_review_key(NodesUi& ui, view::StartReview& review, const Key& key) {
  if (key.code == KeyCode::Enter) {
    if (!is_press(key)) return outcome::Nothing{};
    // A StartPlan goes out as it stands. Other requests are first bound to the reviewed document;
    // if that fails, the error becomes the hint and the review stays open with nothing requested.
    if (review.request.kind() == remote::NodeVerbKind::StartPlan) return request(review.request);
    auto confirmed = remote::bind_launch_review(review.request, review.review);
    if (!confirmed) {
      ui.message = std::move(confirmed.error());
      return outcome::Nothing{};
    }
    return request(std::move(*confirmed));
  }
  if (key.code == KeyCode::Esc) {
    ui.view = view::Targets{};
    ui.message = std::string(kLaunchReviewClosed);
    return outcome::Nothing{};
  }
  if (scroll(ui, key, false)) return outcome::Nothing{};
  return std::nullopt;
}

Handled stop_confirm_key(NodesUi& ui, view::StopConfirm& stop, const Key& key) {
  if (key.code == KeyCode::Enter) {
    if (!is_press(key)) return outcome::Nothing{};
    return request(remote::NodeRequestVerb{remote::verb::Stop{stop.job_id}});
  }
  if (key.code == KeyCode::Esc) {
    ui.view = view::JobDetails{};
    return outcome::Nothing{};
  }
  return std::nullopt;
}

// Both fields take free text, so plain letters are not commands here. With two fields, the four
// movement keys all do the same thing: switch to the other one.
Handled resume_key(NodesUi& ui, view::ResumePrompt& prompt, const Key& key) {
  if (key.code == KeyCode::Up || key.code == KeyCode::Down || key.code == KeyCode::Tab ||
      key.code == KeyCode::BackTab) {
    prompt.focus =
        prompt.focus == view::ResumeField::Checkpoint ? view::ResumeField::NewOutput : view::ResumeField::Checkpoint;
    return outcome::Nothing{};
  }
  if (key.code == KeyCode::Enter) {
    remote::verb::Resume resume;
    resume.job_id = prompt.job_id;
    resume.checkpoint = prompt.checkpoint;
    resume.new_outdir = prompt.new_outdir;
    // dry_run marks this as a request for review. Unlike the confirming views, this Enter is
    // accepted without a press check.
    resume.dry_run = true;
    return request(remote::NodeRequestVerb{std::move(resume)});
  }
  if (key.code == KeyCode::Esc) {
    ui.view = view::JobDetails{};
    return outcome::Nothing{};
  }
  edit_text(prompt.focus == view::ResumeField::Checkpoint ? prompt.checkpoint : prompt.new_outdir, key);
  return outcome::Nothing{};
}

bool shows_shared_keys(const NodesPanel& v) noexcept {
  return std::holds_alternative<view::Targets>(v) || std::holds_alternative<view::Jobs>(v) ||
         std::holds_alternative<view::JobDetails>(v);
}

// Last stop for a key. B works without a node; the others need an active one and otherwise leave a
// hint that depends on whether a node is saved.
NodesPanelOutcome shared_key(NodesUi& ui, const Key& key, const RemoteState& remote, PlotProducts& products) {
  if (is_letter(key, U'b')) return outcome::OpenPlots{};
  const bool review = is_letter(key, U's') || (key.code == KeyCode::F && key.f == 7);
  if (!is_letter(key, U'j') && !is_letter(key, U'p') && !review) return outcome::Nothing{};
  if (active_profile(remote) == nullptr) {
    ui.message = std::string(remote.store.nodes.empty() ? kNoNodeSaved : kSelectNodeFirst);
    return outcome::Nothing{};
  }
  if (is_letter(key, U'j')) return request(remote::NodeRequestVerb{remote::verb::List{}});
  if (is_letter(key, U'p')) return request(remote::NodeRequestVerb{remote::verb::Probe{}});
  NodesPanelOutcome out = outcome::Nothing{};
  review_start_request(remote, std::move(products), ui.message, out);
  return out;
}

}  // namespace

// Runs a key through a fixed order of filters: case folding, the pending check, L, the view's
// keys, then the shared ones. The returned outcome is for the caller to carry out; remote is const
// here, so what changes directly is the panel's own state.
NodesPanelOutcome handle_nodes_action(NodesUi& ui, const term::Key& event, const RemoteState& remote,
                                      PlotProducts products) {
  Key key = event;
  // 1. Letters stand for both cases, except where they are typed.
  const bool typing =
      std::holds_alternative<view::Form>(ui.view) || std::holds_alternative<view::ResumePrompt>(ui.view);
  // J (74) becomes j (106). In the typing views this would lower-case what the user writes, for
  // instance the capitals in a path.
  if (!typing && key.code == KeyCode::Char && key.ch >= U'A' && key.ch <= U'Z') key.ch += 32;

  // 2. A request in flight leaves only navigation, G and Esc.
  if (remote.pending) {
    if (key.code == KeyCode::Esc) {
      ui.message = std::string(kRequestContinues);
      return outcome::Close{};
    }
    if (!is_navigation(key) && !is_letter(key, U'g')) {
      ui.message = std::string(kWaitingForRequest);
      return outcome::Nothing{};
    }
  }

  // 3. L goes back to Local computer from the list-like views.
  const bool local_views =
      std::holds_alternative<view::Overlay>(ui.view) || std::holds_alternative<view::Targets>(ui.view) ||
      std::holds_alternative<view::Jobs>(ui.view) || std::holds_alternative<view::JobDetails>(ui.view);
  if (!remote.pending && local_views && is_letter(key, U'l')) {
    ui.view = view::Targets{};
    ui.selected = 0;
    ui.message = std::string(kLocalSelected);
    return outcome::SelectTarget{};
  }

  // 4. The view's own keys.
  Handled handled = std::visit(
      [&]<typename V>(V& v) -> Handled {
        // A handler that assigns ui.view destroys the object v refers to, so it must not read v
        // afterwards.
        if constexpr (std::is_same_v<V, view::Overlay>) {
          return overlay_key(ui, v, key);
        } else if constexpr (std::is_same_v<V, view::Targets>) {
          return targets_key(ui, key, remote);
        } else if constexpr (std::is_same_v<V, view::RemoveReview>) {
          return remove_review_key(ui, v, key, remote);
        } else if constexpr (std::is_same_v<V, view::Form>) {
          return form_key(ui, v, key, remote);
        } else if constexpr (std::is_same_v<V, view::Jobs>) {
          return jobs_key(ui, key, remote, products);
        } else if constexpr (std::is_same_v<V, view::JobDetails>) {
          return job_details_key(ui, key, remote);
        } else if constexpr (std::is_same_v<V, view::StartReview>) {
          return start_review_key(ui, v, key);
        } else if constexpr (std::is_same_v<V, view::StopConfirm>) {
          return stop_confirm_key(ui, v, key);
        } else {
          return resume_key(ui, v, key);
        }
      },
      ui.view);
  // A value, even Nothing, means the key was used; an empty one passes it on to the shared keys.
  if (handled) return std::move(*handled);

  // 5. Keys shared by the target list, the job list and the job details.
  if (shows_shared_keys(ui.view)) return shared_key(ui, key, remote, products);
  return outcome::Nothing{};
}

// Turns wheel steps and button clicks into keys, so they obey the same rules as the keyboard, the
// pending check included. Clicks are matched against the targets recorded by the last draw.
NodesPanelOutcome handle_nodes_mouse(NodesUi& ui, const term::Mouse& mouse, const RemoteState& remote,
                                     PlotProducts products) {
  if (mouse.kind == term::MouseKind::ScrollUp)
    return handle_nodes_action(ui, Key::of(KeyCode::Up), remote, std::move(products));
  if (mouse.kind == term::MouseKind::ScrollDown)
    return handle_nodes_action(ui, Key::of(KeyCode::Down), remote, std::move(products));
  if (mouse.kind != term::MouseKind::Down || mouse.button != term::MouseButton::Left) return outcome::Nothing{};

  // Right and bottom edges are exclusive: x = 10 with width 5 covers columns 10 to 14. The
  // saturating sum keeps a rectangle at the coordinate limit from wrapping around.
  const auto inside = [&mouse](const term::Rect& r) {
    return r.x <= mouse.column && mouse.column < term::saturating_add(r.x, r.width) && r.y <= mouse.row &&
           mouse.row < term::saturating_add(r.y, r.height);
  };
  for (const KeyTarget& target : ui.key_targets) {
    if (!inside(target.rect)) continue;
    Key key = target.key;
    // A click counts as a press, which the confirming views insist on for Enter.
    key.kind = term::KeyKind::Press;
    // The form saves on Ctrl+S and ignores a plain s outside an edit. Views with S Review start
    // accept the added Control, because is_letter disregards modifiers.
    if (key.code == KeyCode::Char && (key.ch == U's' || key.ch == U'S'))
      key.modifiers = static_cast<std::uint8_t>(key.modifiers | term::key_mod::kControl);
    return handle_nodes_action(ui, key, remote, std::move(products));
  }
  for (const RowTarget& target : ui.row_targets) {
    if (!inside(target.rect)) continue;
    // A row click moves the selection or focus without activating a target or job. The clamp keeps
    // the connected-version row, which follows the nodes, from being selected.
    if (std::holds_alternative<view::Targets>(ui.view)) {
      ui.selected = std::min(target.index, remote.store.nodes.size());
    } else if (auto* form = std::get_if<view::Form>(&ui.view)) {
      form->focus = std::min(target.index, kLastField);
      form->editing = true;
    } else if (auto* prompt = std::get_if<view::ResumePrompt>(&ui.view)) {
      prompt->focus = target.index == 0 ? view::ResumeField::Checkpoint : view::ResumeField::NewOutput;
    } else {
      ui.selected = target.index;
    }
    return outcome::Nothing{};
  }
  return outcome::Nothing{};
}

// Pastes into the focused text field, or nowhere if none is taking text. Trailing line breaks go
// first, since copied lines often end in one.
void paste_node_form_field(NodesUi& ui, std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  const std::string clean = main::take_printable_chars(base::utf8::lossy(text), kFieldBytes);
  if (auto* prompt = std::get_if<view::ResumePrompt>(&ui.view)) {
    std::string& target = prompt->focus == view::ResumeField::Checkpoint ? prompt->checkpoint : prompt->new_outdir;
    // Adds the cleaned text whole or not at all: if the sum passes kFieldBytes, the field keeps
    // its old value.
    if (target.size() + clean.size() <= kFieldBytes) target += clean;
    return;
  }
  auto* form = std::get_if<view::Form>(&ui.view);
  // A form needs a field opened for editing, unlike the resume prompt, where the focused one takes
  // text all the time.
  if (form == nullptr || !form->editing) return;
  const std::string* field = remote::node_form_field(form->profile, form->focus);
  if (field == nullptr || field->size() + clean.size() > kFieldBytes) return;
  remote::set_node_form_field(form->profile, form->focus, *field + clean);
}

}  // namespace tessor_tui::node_ui
