// The ERA5 provider choice as a format-preserving edit of the draft.
#include "tessor_tui/main/targets/era5_provider.hpp"

#include "tessor_tui/editor/text_editor.hpp"
#include "tessor_tui/toml/document.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::main {

namespace {

using Refusal = std::unexpected<std::string>;

constexpr std::string_view kChooseProvider = "Choose an ERA5 provider.";
constexpr std::string_view kCustomInputs = "Custom ERA5 inputs: edit provider and forcing paths in Settings.";

// A provider is valid when it has a file name, so era5_forcing_file_name holds the list.
bool valid_provider(std::string_view provider) noexcept { return !era5_forcing_file_name(provider).empty(); }

}  // namespace

// An empty result means an unknown provider. One added here must also join the check of the old
// name in era5_provider_edit, or its drafts count as custom inputs.
std::string_view era5_forcing_file_name(std::string_view provider) noexcept {
  if (provider == "arco") return "era5-combined.nc";
  if (provider == "cds") return "era5-combined.grib";
  return {};
}

// Edits a parsed copy and returns the new text, or a message for the user. The checks come before
// the first change, and the input text is left alone.
std::expected<std::string, std::string> era5_provider_edit(std::string_view text, std::string_view provider) {
  if (!valid_provider(provider)) return Refusal(std::string(kChooseProvider));
  auto parsed = toml::parse(text);
  if (!parsed) return Refusal(std::string("Correct the TOML in Settings first."));
  toml::Document& doc = *parsed;
  toml::Item* fetch = doc.root().get("fetch");
  // A null is handed on from step to step, so a missing table, a missing key and a wrong type all
  // end in the one test below.
  toml::Table* fetch_table = fetch != nullptr ? fetch->as_table_like() : nullptr;
  const toml::Item* source = fetch_table != nullptr ? fetch_table->get("source") : nullptr;
  const toml::Value* source_value = source != nullptr ? source->as_value() : nullptr;
  if (source_value == nullptr || source_value->as_string() == nullptr || *source_value->as_string() != "era5")
    return Refusal(std::string("Provider selection needs [fetch].source = \"era5\"."));

  toml::Item* case_data = doc.root().get("case_data");
  toml::Table* case_table = case_data != nullptr ? case_data->as_table_like() : nullptr;
  toml::Item* forcing = case_table != nullptr ? case_table->get("forcing") : nullptr;
  toml::Value* forcing_value = forcing != nullptr ? forcing->as_value() : nullptr;
  toml::Array* forcing_array = forcing_value != nullptr ? forcing_value->as_array() : nullptr;
  // Exactly one path, and a string, is accepted; several forcing files count as custom inputs.
  if (forcing_array == nullptr || forcing_array->values.size() != 1 || forcing_array->values[0].as_string() == nullptr)
    return Refusal(std::string(kCustomInputs));
  const std::string& old_path = *forcing_array->values[0].as_string();
  // Both slash kinds separate folders. In "data/run1/era5-combined.nc" the last one is at 9, so
  // the name starts at 10 and the folder part is kept; "cds" gives "data/run1/era5-combined.grib".
  // Without a separator the name starts at 0.
  const std::size_t separator = old_path.find_last_of("/\\");
  const std::size_t name_start = separator == std::string::npos ? 0 : separator + 1;
  const std::string_view old_name = std::string_view(old_path).substr(name_start);
  if (old_name != era5_forcing_file_name("arco") && old_name != era5_forcing_file_name("cds"))
    return Refusal(std::string(kCustomInputs));
  std::string new_path = old_path.substr(0, name_start);
  new_path += era5_forcing_file_name(provider);

  if (fetch_table == nullptr) return Refusal(std::string("Correct [fetch] in Settings first."));
  // A value that replaces a value keeps its blanks and comment.
  fetch_table->set("era5_provider", toml::Item(toml::Value::string(std::string(provider))));
  // old_path and old_name refer to the value replaced here, so they must not be used afterwards.
  toml::replace_value(forcing_array->values[0], toml::Value::string(std::move(new_path)));
  return doc.to_text();
}

// No value means success; otherwise the text is the message to show, and the draft is unchanged.
std::optional<std::string> choose_era5_provider(ControllerApp& app, std::string_view provider,
                                                std::string_view opened_text) {
  if (!valid_provider(provider)) return std::string(kChooseProvider);
  if (!app.draft) return std::string("Open an ERA5 configuration first.");
  const std::string current = editor::editor_get_text(app.draft->editor);
  // The choice was offered for opened_text, so any edit since then refuses it.
  if (current != opened_text) return std::string("The draft changed. Reopen the ERA5 provider choice.");
  auto edited = era5_provider_edit(current, provider);
  if (!edited) return std::move(edited.error());
  editor::editor_set_text(app.draft->editor, *edited);
  return std::nullopt;
}

}  // namespace tessor_tui::main
