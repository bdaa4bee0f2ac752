// The plot settings sidecar beside a configuration file
// ("storm.toml.tessor-plots.json", schema "nimbra-tui-plots-v1"): bounded
// reading, parsing, the atomic save with its check against edits made
// elsewhere, and the copy made when a configuration is saved under a new name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessor_tui/plotsettings/presets.hpp"

namespace tessor_tui::plotsettings {

inline constexpr std::string_view kPlotSidecarSchema = "nimbra-tui-plots-v1";
inline constexpr std::uint64_t kMaxPlotSidecarBytes = 65'536;

// The configuration's full path with ".tessor-plots.json" appended to its name.
std::filesystem::path plot_sidecar_path(const std::filesystem::path& config);

// None when there is no sidecar (ENOENT or ENOTDIR), else its text, or the
// operator message: "Cannot read plot settings PATH: ERROR", "Plot settings
// exceed 64 KiB. Open the sidecar to correct it." (more than 65,536 bytes;
// never read further than one byte past the limit), or the system's error
// text alone when the read itself fails (invalid UTF-8 included).
std::expected<std::optional<std::string>, std::string> read_plot_sidecar(const std::filesystem::path& sidecar);

// The settings of a sidecar text: the schema must be exactly
// "nimbra-tui-plots-v1", `products` a valid selection; a missing or
// non-text `label` reads as "Custom".
std::expected<PlotSettings, std::string> parse_plot_settings(std::string_view text);

// The settings of a configuration's sidecar, the defaults without one.
std::expected<PlotSettings, std::string> load_plot_settings(const std::filesystem::path& config);

// The sidecar's bytes for these settings: label, products and schema,
// two-space indented, one line feed at the end.
std::string plot_settings_text(const PlotSettings& settings);

// Writes the configuration's sidecar. `expected` is the sidecar's text as the
// caller read it before editing (none: the caller found no sidecar); when the
// file on disk differs from it the save is refused with "Plot settings
// changed outside this dialog. Cancel and reopen Plots before saving." The
// products are validated and normalised; the label is kept as it is. The
// text goes to ".tessor-plots-PID-NANOS-R.tmp" (R: 16 random hexadecimal
// digits; created new, so nothing planted under a name another process could
// guess is written through) in the same folder, is flushed, renamed over the
// sidecar and the folder is flushed; a failure leaves the old sidecar and no
// temporary file.
std::expected<void, std::string> save_plot_settings(const std::filesystem::path& config, const PlotSettings& settings,
                                                    const std::optional<std::string>& expected);

// Saving a configuration under a new name: the old sidecar, re-serialised,
// becomes the new one's, unless both paths are the same, the new one has a
// sidecar already, or the old one has none.
std::expected<void, std::string> copy_plot_settings(const std::filesystem::path& old_config,
                                                    const std::filesystem::path& new_config);

}  // namespace tessor_tui::plotsettings
