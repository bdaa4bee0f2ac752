// Ctrl+F: fitting a copy of a refused configuration to this computer's GPU,
// and the number texts its prefilled answers use.
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::main {

namespace {

// Opens the setup guide with answers taken from the current draft, so that a refused configuration
// can be fitted under a new file name. Answers are filled by index: 0 is the draft's path, 6 the
// new path, and 1 and 3 come from the parsed editor text. Lookups pass a missing table, key or
// value on as null, and unparsable text leaves answers 1 and 3 as the guide set them.
const toml::Value* value_in(const toml::Table& root, std::string_view table, std::string_view key) {
  const toml::Item* t = root.get(table);
  const toml::Table* tab = t ? t->as_table_like() : nullptr;
  const toml::Item* item = tab ? tab->get(key) : nullptr;
  return item ? item->as_value() : nullptr;
}

// An index beyond the guide's questions is ignored.
void set_answer(SetupGuide& g, std::size_t index, std::string text) {
  if (index < g.questions.size()) g.questions[index].answer = std::move(text);
}

// The configuration's place and start time as the fit guide's answers 1 and 3.
void prefill_from_configuration(SetupGuide& g, std::string_view text) {
  auto doc = toml::parse(text);
  if (!doc) return;
  const toml::Table& root = doc->root();
  const auto* lat = value_in(root, "projection", "ref_lat");
  const auto* lon = value_in(root, "projection", "ref_lon");
  const auto lat_text = lat ? toml_number_text(*lat) : std::nullopt;
  const auto lon_text = lon ? toml_number_text(*lon) : std::nullopt;
  // Both coordinates or neither: ref_lat = 40 and ref_lon = -98 give "40,-98", while one alone
  // leaves the answer unchanged.
  if (lat_text && lon_text) set_answer(g, 1, *lat_text + "," + *lon_text);
  const toml::Item* experiment = root.get("experiment");
  if (experiment && experiment->as_table_like()) {
    const auto* start = value_in(root, "experiment", "start_time");
    std::string answer;
    if (start && start->as_string()) {
      answer = *start->as_string();
    } else if (start && start->is_datetime()) {
      answer = start->raw();
    }
    // An experiment table without a usable start_time clears the answer; with no such table it is
    // kept.
    set_answer(g, 3, std::move(answer));
  }
}

}  // namespace

std::optional<std::string> toml_number_text(const toml::Value& value) {
  if (const auto i = value.is_integer() ? value.as_integer() : std::nullopt) return fmt::format("{}", *i);
  if (const auto f = value.is_float() ? value.as_float() : std::nullopt) {
    // TOML floats may be inf or nan, which have no place in a prefilled answer.
    if (!std::isfinite(*f)) return std::nullopt;
    return base::num::display_float(*f);
  }
  return std::nullopt;
}

void fit_configuration_to_gpu(ControllerApp& app) {
  app.overlay.reset();
  if (!fit_recovery_offered(app)) {
    app.message = "This failure is not a confirmed memory refusal. Open Details to read and copy its cause.";
    return;
  }
  open_setup_guide(app, 2, std::nullopt, std::nullopt);
  auto* open = app.overlay ? std::get_if<overlay::Guide>(&*app.overlay) : nullptr;
  if (!open || !app.draft) return;
  SetupGuide& g = open->guide;
  const std::filesystem::path& file = app.draft->path;
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The clock reading keeps names of successive fits apart: run.toml leads to run.fit-N.toml in
  // the same folder, N being the nanoseconds.
  const std::filesystem::path fitted = file.parent_path() / fmt::format("{}.fit-{}.toml", file.stem().string(), nanos);
  set_answer(g, 0, base::fs::display_path(file));
  set_answer(g, 6, base::fs::display_path(fitted));
  // The editor's text is read instead of the file, so unsaved edits count.
  prefill_from_configuration(g, editor::editor_get_text(app.draft->editor));
  app.message =
      "Review the current location and time, then fit a NEW configuration to this GPU. The original and its "
      "physics stay unchanged; no forecast starts.";
}

}  // namespace tessor_tui::main
