// Placeholders for the setup and domain areas' overlay handlers and
// operations until those areas provide them: each leaves the state as it
// is (a key is "not handled": the overlay stays as it was). Remove a
// placeholder when its real definition lands.
#include "base/utf8.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/input/keys.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::main {

AfterKey open_or_continue_key(ControllerApp&, overlay::OpenOrContinue&, const term::Key&) { return AfterKey::Keep; }
AfterKey setup_guide_key(ControllerApp&, overlay::Guide&, const term::Key&) { return AfterKey::Keep; }
AfterKey date_calendar_key(ControllerApp&, overlay::DateCalendar&, const term::Key&) { return AfterKey::Keep; }
AfterKey guide_review_key(ControllerApp&, overlay::GuideReview&, const term::Key&) { return AfterKey::Keep; }
AfterKey command_review_key(ControllerApp&, overlay::CommandReview&, const term::Key&) { return AfterKey::Keep; }


}  // namespace tessor_tui::main
