// Switching an ERA5 configuration draft between the two ERA5 download
// providers, "arco" (Google ARCO, era5-combined.nc) and "cds" (Copernicus
// CDS, era5-combined.grib), as an edit of the draft's TOML text that keeps
// its formatting and comments.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// The managed forcing file name of a provider key; empty for other keys.
std::string_view era5_forcing_file_name(std::string_view provider) noexcept;

// The draft text with [fetch].era5_provider set to `provider` and the file
// name of the single [case_data].forcing path replaced by the provider's
// managed name, or the refusal. Pure: checks the provider key, then the text.
std::expected<std::string, std::string> era5_provider_edit(std::string_view text, std::string_view provider);

// Applies the edit to the open draft as one undoable edit; `opened_text` is
// the draft text when the chooser opened. Returns the refusal, if any; the
// draft is untouched then.
std::optional<std::string> choose_era5_provider(ControllerApp& app, std::string_view provider,
                                                std::string_view opened_text);

}  // namespace tessor_tui::main
