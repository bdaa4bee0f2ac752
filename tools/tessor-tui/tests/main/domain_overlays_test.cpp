// The domain list, settings menu, guided form and removal confirmation,
// driven through the key dispatch on a draft in the editor.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fakes.hpp"
#include "tessor_tui/main/domains/domain_overlays.hpp"
#include "tessor_tui/main/input/input.hpp"

namespace tessor_tui::main {
namespace {

using term::Key;
using term::KeyCode;
namespace mod = term::key_mod;

// The tests press keys through handle_key_event on a ControllerApp with faked services, then check
// three results: which overlay is open, the status message and the draft's text. The draft below
// holds grid 1 and its child grid 2, so the domain list has rows 0 and 1 for domains and rows 2
// and 3 for the two closing rows. Forms and removals are tied to the text they were opened on,
// which several tests prove by changing the draft underneath them. Undo is checked against this
// exact string, so the comparisons cover whitespace too.
constexpr std::string_view kNests = R"([[domain]]
grid_id = 1
parent_id = 0
nx = 100
ny = 80
dx = 3000
history_interval_s = 600

[[domain]]
grid_id = 2
parent_id = 1
nx = 61
ny = 61
parent_grid_ratio = 3
parent_time_step_ratio = 3
i_parent_start = 10
j_parent_start = 10
history_interval_s = 300
)";

struct DomainFixture {
  std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
  ControllerApp app;
  DomainFixture() {
    app = tessor_tui::main::testing::test_controller_app("/nonexistent-work", NodeStore{}, "/nonexistent-python", "/nonexistent-work/runs");
    app.services = testing::fake_services(fakes);
    // No test here draws a frame, so the flag is set by hand.
    app.frame_fits = true;
  }
  void with_draft(std::string_view text = kNests) {
    // The text goes straight into a new editor with no file read, so the path need not exist. A
    // new editor has no edits to undo, which the Ctrl+Z check in the list test relies on.
    app.draft =
        Draft{"/nonexistent-work/c.toml", editor::editor_from_text("/nonexistent-work/c.toml", std::string(text))};
  }
  std::string text() const { return editor::editor_get_text(app.draft->editor); }
  void press(Key k) { handle_key_event(app, k); }
  template <class T>
  T& open() {
    // The check does not end the test. On a failure it prints the status message, which often
    // tells why a key was refused.
    EXPECT_TRUE(app.overlay && std::holds_alternative<T>(*app.overlay)) << app.message;
    // The reference points into app.overlay, so it is good only until a key replaces the overlay.
    // Fetch it again after such a key.
    return std::get<T>(*app.overlay);
  }
};

TEST(DomainsList, ClosingRowsStartTheGuidedWorkflows) {
  // Without a configuration only the two closing rows are there.
  for (const auto& [downs, start] :
       {std::pair{0, guide::GuideStart::NewForecast}, std::pair{1, guide::GuideStart::Downscale}}) {
    DomainFixture f;
    f.app.overlay = overlay::Domains{};
    // One Down would reach the last row. The three or four pressed here show that the selection
    // stops at row 1 and does not wrap.
    for (int i = 0; i < downs + 3; ++i) f.press(Key::of(KeyCode::Down));
    EXPECT_EQ(f.open<overlay::Domains>().row, 1u);
    // The row is written through the reference, since the presses above left both cases on row 1.
    f.open<overlay::Domains>().row = static_cast<std::size_t>(downs);
    f.press(Key::of(KeyCode::Enter));
    EXPECT_EQ(f.open<overlay::Guide>().guide.start, start);
  }
  // Ctrl+Z on a closing row moves the selection to the last domain row.
  DomainFixture f;
  f.with_draft();
  // Row 3 is the last closing row, after domains 0 and 1 and closing row 2. Even with nothing to
  // undo, Ctrl+Z brings the selection to row 1.
  f.app.overlay = overlay::Domains{3};
  f.press(Key::character(U'z', mod::kControl));
  EXPECT_EQ(f.app.message, "No earlier draft edit to undo.");
  EXPECT_EQ(f.open<overlay::Domains>().row, 1u);
}

TEST(DomainForms, AppliedOnlyToTheTextTheyWereBuiltFrom) {
  DomainFixture f;
  f.with_draft();
  f.app.overlay = overlay::Domains{};
  f.press(Key::character(U'e'));
  auto& form = f.open<overlay::DomainForm>();
  ASSERT_FALSE(form.form.fields.empty());
  // Type into the first field, then Esc twice: closed, draft untouched.
  f.press(Key::of(KeyCode::Enter));
  f.press(Key::character(U'9'));
  EXPECT_TRUE(f.open<overlay::DomainForm>().editing);
  // Only the state after both presses is checked; the typed 9 must not reach the draft.
  f.press(Key::of(KeyCode::Esc));
  f.press(Key::of(KeyCode::Esc));
  EXPECT_FALSE(f.app.overlay && std::holds_alternative<overlay::DomainForm>(*f.app.overlay));
  EXPECT_EQ(f.text(), kNests);

  // The draft replaced while the form is open: F2 is refused.
  f.app.overlay = overlay::Domains{};
  f.press(Key::character(U'e'));
  // The text changes behind the open form, which still holds the values of kNests.
  editor::editor_set_text(f.app.draft->editor, std::string(kNests) + "# changed\n");
  f.press(Key::function(2));
  EXPECT_EQ(f.app.message, "The draft changed while this form was open. Reopen Domains to edit its current values.");
  EXPECT_TRUE(f.app.overlay && std::holds_alternative<overlay::DomainForm>(*f.app.overlay));
  // The refusal must leave the newer text alone, not put the form's older values over it.
  EXPECT_EQ(f.text(), std::string(kNests) + "# changed\n");

  // Unchanged draft: applied as one edit, Domains at the form's row.
  editor::editor_undo(f.app.draft->editor);
  // The undo above brought back kNests in one step. Opening from row 1 builds a new form, for grid
  // 2 with nx = 61.
  f.app.overlay = overlay::Domains{1};
  f.press(Key::character(U'e'));
  auto& nx = f.open<overlay::DomainForm>();
  std::size_t nx_field = 0;
  while (nx_field < nx.form.fields.size() && nx.form.fields[nx_field].key != "nx") ++nx_field;
  // Without an nx field the index would equal the field count, and the keys below would edit some
  // other field.
  ASSERT_LT(nx_field, nx.form.fields.size());
  for (std::size_t i = 0; i < nx_field; ++i) f.press(Key::of(KeyCode::Down));
  f.press(Key::of(KeyCode::Enter));
  // Ctrl+U empties the field first, so 7 and 3 give 73 and are not added to the old 61.
  f.press(Key::character(U'u', mod::kControl));
  f.press(Key::character(U'7'));
  f.press(Key::character(U'3'));
  // Ctrl+Enter applies the form while the field is still being edited.
  f.press(Key::of(KeyCode::Enter, mod::kControl));
  EXPECT_EQ(f.app.message, "Domain updated in the draft. Ctrl+S saves; F5 checks.");
  EXPECT_EQ(f.open<overlay::Domains>().row, 1u);
  EXPECT_NE(f.text().find("nx = 73"), std::string::npos) << f.text();
  f.press(Key::character(U'z', mod::kControl));
  EXPECT_EQ(f.app.message, "Undid the last draft edit.");
  // A single Ctrl+Z restores the whole text, so the form was applied as one edit.
  EXPECT_EQ(f.text(), kNests);
}

// With options a, b, c, Left from a wraps to c and Right from c wraps to a. A value outside the
// options, zzz, acts as if it stood at a: Left gives c and Right gives b.
TEST(DomainForms, ChoiceRowsCycleFromTheValuesPlace) {
  struct Case {
    std::string value;
    KeyCode key;
    std::string expected;
  } cases[] = {
      {"zzz", KeyCode::Left, "c"}, {"zzz", KeyCode::Right, "b"}, {"a", KeyCode::Left, "c"},
      {"c", KeyCode::Right, "a"},  {"b", KeyCode::Right, "c"},
  };
  for (const auto& c : cases) {
    DomainFixture f;
    domains::NestField choice;
    choice.kind = domains::NestFieldKind::Choice;
    choice.options = {"a", "b", "c"};
    choice.text = c.value;
    domains::NestForm form;
    form.fields = {choice};
    // The form is put in place without a draft, as cycling a choice needs only the form itself.
    f.app.overlay = overlay::DomainForm{true, 0, form};
    f.press(Key::of(c.key));
    EXPECT_EQ(f.open<overlay::DomainForm>().form.fields[0].text, c.expected) << c.value;
  }
}

TEST(DomainRemoval, ConfirmedOnTheSameTextOnly) {
  DomainFixture f;
  f.with_draft();
  f.app.overlay = overlay::Domains{1};
  f.press(Key::character(U'r'));
  auto& removal = f.open<overlay::RemoveDomains>();
  f.press(Key::of(KeyCode::PageUp));
  // The scroll is unsigned, so PageUp at the top must stop at 0 and not wrap to a huge value.
  EXPECT_EQ(removal.scroll, 0u);
  f.press(Key::of(KeyCode::PageDown));
  EXPECT_EQ(f.open<overlay::RemoveDomains>().scroll, 8u);
  f.press(Key::of(KeyCode::Home));

  editor::editor_set_text(f.app.draft->editor, std::string(kNests) + "# changed\n");
  f.press(Key::function(2));
  EXPECT_EQ(f.app.message, "The draft changed. Reopen Domains before removing anything.");
  EXPECT_TRUE(f.app.overlay && std::holds_alternative<overlay::RemoveDomains>(*f.app.overlay));

  // The same confirmation, still open, is accepted once the undo restores its text. What counts is
  // the text, not whether an edit happened in between.
  editor::editor_undo(f.app.draft->editor);
  f.press(Key::function(2));
  EXPECT_EQ(f.app.message, "Removed 1 domain(s) from the draft. Ctrl+Z undoes; Ctrl+S saves.");
  // Row 1 went with grid 2, so the selection falls back to row 0.
  EXPECT_EQ(f.open<overlay::Domains>().row, 0u);
  EXPECT_EQ(draft_domain_labels(f.app).size(), 1u);
  EXPECT_EQ(f.text().find("grid_id = 2"), std::string::npos);
}

// A message belongs to the step that raised it: "Select a domain..." is the
// list's, so it is gone inside a domain's menu, form or removal, and a
// form's refusal is gone once Esc is back on the list.
std::optional<OverlayKind> shown(const ControllerApp& app) {
  // A closed overlay gives nullopt, which equals no kind, so the comparison fails cleanly without
  // reading an empty optional.
  if (!app.overlay) return std::nullopt;
  return overlay_kind(*app.overlay);
}

TEST(DomainSteps, TheListsMessageStaysOnTheList) {
  struct Case {
    const char* name;
    // Pressed in order from the freshly opened list. The removal cases press Down first to leave
    // the top row, and cover both Delete and r.
    std::vector<Key> keys;
    OverlayKind ends_on;
  } cases[] = {
      {"form", {Key::of(KeyCode::Enter)}, OverlayKind::DomainForm},
      {"menu", {Key::character(U'm')}, OverlayKind::DomainSettings},
      {"menu's form", {Key::character(U'm'), Key::of(KeyCode::Enter)}, OverlayKind::DomainForm},
      {"removal", {Key::of(KeyCode::Down), Key::of(KeyCode::Delete)}, OverlayKind::RemoveDomains},
      {"back from the menu", {Key::character(U'm'), Key::of(KeyCode::Esc)}, OverlayKind::Domains},
      {"back from a removal", {Key::of(KeyCode::Down), Key::character(U'r'), Key::of(KeyCode::Esc)},
       OverlayKind::Domains},
  };
  for (const Case& c : cases) {
    DomainFixture f;
    f.with_draft();
    open_domains(f.app);
    // Without this check the empty message expected below could pass simply because the list never
    // set one.
    ASSERT_EQ(f.app.message, "Select a domain. Edit, add a child, or remove it from the draft.");
    for (const Key& k : c.keys) f.press(k);
    EXPECT_EQ(shown(f.app), c.ends_on) << c.name;
    // Going back to the list does not bring its opening message back either.
    EXPECT_EQ(f.app.message, "") << c.name;
  }
  // A form's own refusal stays on the form, and goes with it.
  DomainFixture f;
  f.with_draft();
  open_domains(f.app);
  f.press(Key::of(KeyCode::Enter));
  auto& form = f.open<overlay::DomainForm>();
  // Writing the fields directly skips key editing, so no field is in edit mode and one Esc is
  // enough to close the form below.
  for (auto& field : form.form.fields) field.text = "not a number";
  f.press(Key::function(2));
  // Any wording will do here; only the presence of a refusal matters.
  EXPECT_NE(f.app.message, "");
  EXPECT_EQ(shown(f.app), OverlayKind::DomainForm);
  f.press(Key::of(KeyCode::Esc));
  EXPECT_EQ(shown(f.app), OverlayKind::Domains);
  EXPECT_EQ(f.app.message, "");
}

}  // namespace
}  // namespace tessor_tui::main
