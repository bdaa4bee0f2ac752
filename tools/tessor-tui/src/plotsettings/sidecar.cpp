// The plot settings sidecar.
#include "tessor_tui/plotsettings/sidecar.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tessor_tui::plotsettings {

namespace {

// A nonzero code is rendered as the system's error text. Code 0 means the error has no errno, so
// its own text is shown.
std::string sidecar_save_failure(const std::filesystem::path& sidecar, const base::fs::SysError& e) {
  return "Could not save plot settings " + base::fs::display_path(sidecar) + ": " +
         (e.code != 0 ? base::fs::os_error_text(e.code) : e.text);
}

// The name joins the process id, the clock in nanoseconds and a random token, as in
// .tessor-plots-4242-1700-TOKEN.tmp, so two saves at once do not pick the same file. A clock
// before the epoch counts as 0. The file sits beside the sidecar, which keeps a rename between the
// two on one filesystem.
std::filesystem::path sidecar_temp_path(const std::filesystem::path& sidecar) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::string name = ".tessor-plots-" + std::to_string(::getpid()) + "-" + std::to_string(nanos < 0 ? 0 : nanos) +
                           "-" + base::fs::unguessable_token() + ".tmp";
  return sidecar.parent_path() / name;
}

}  // namespace

// The suffix is appended, not swapped for the extension: run.toml gives
// run.toml.tessor-plots.json. Configs that differ only in extension therefore keep separate
// sidecars.
std::filesystem::path plot_sidecar_path(const std::filesystem::path& config) {
  std::filesystem::path p = config;
  p += ".tessor-plots.json";
  return p;
}

// There are three outcomes: an error, an empty optional when no sidecar exists, and the text. A
// file of zero bytes is present text, not an absent sidecar, and save_plot_settings relies on that
// difference.
std::expected<std::optional<std::string>, std::string> read_plot_sidecar(const std::filesystem::path& sidecar) {
  struct stat st {};
  if (::stat(sidecar.c_str(), &st) != 0) {
    const int err = errno;
    // ENOTDIR means that a parent in the path is not a directory, so the sidecar cannot exist
    // there either and counts as absent.
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    return std::unexpected("Cannot read plot settings " + base::fs::display_path(sidecar) + ": " +
                           base::fs::os_error_text(err));
  }
  const std::string too_large = "Plot settings exceed 64 KiB. Open the sidecar to correct it.";
  // Refuses by length before anything is read. A file of exactly the limit still passes.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPlotSidecarBytes) return std::unexpected(too_large);
  // The file may have grown since: the read itself is bounded too.
  auto text = base::fs::read_bounded_text(sidecar, kMaxPlotSidecarBytes);
  if (!text) {
    // A file that outgrew the limit after the stat gets the same message as one that was too large
    // from the start.
    if (text.error().code == EFBIG) return std::unexpected(too_large);
    return std::unexpected(text.error().code != 0 ? base::fs::os_error_text(text.error().code) : text.error().text);
  }
  if (!base::utf8::is_valid(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*text));
}

// Needs an object with the known schema and a products string. Other keys are ignored, and the
// products kept are those returned by validate_plot_selection, not the raw string.
std::expected<PlotSettings, std::string> parse_plot_settings(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return std::unexpected("Invalid plot settings JSON: " + value.error().message());
  const json::Value* schema = value->find("schema");
  if (value->as_object() == nullptr || schema == nullptr || schema->as_string() == nullptr ||
      *schema->as_string() != kPlotSidecarSchema) {
    return std::unexpected(std::string("Unknown plot settings schema. Review Plots before launching."));
  }
  const json::Value* products = value->find("products");
  if (products == nullptr || products->as_string() == nullptr) {
    return std::unexpected(std::string("Plot settings need a products string."));
  }
  auto checked = validate_plot_selection(*products->as_string());
  if (!checked) return std::unexpected(std::move(checked.error()));
  // The label is optional: a missing or non-text one becomes "Custom" instead of an error.
  const json::Value* label = value->find("label");
  return PlotSettings{label != nullptr && label->as_string() != nullptr ? *label->as_string() : "Custom",
                      std::move(*checked)};
}

// Just an absent sidecar yields the defaults. One that is unreadable or malformed is an error, so
// the user's broken file is not silently passed over.
std::expected<PlotSettings, std::string> load_plot_settings(const std::filesystem::path& config) {
  auto text = read_plot_sidecar(plot_sidecar_path(config));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return default_plot_settings();
  return parse_plot_settings(**text);
}

std::string plot_settings_text(const PlotSettings& settings) {
  json::Value::Object doc;
  doc.emplace("label", json::Value(settings.label));
  doc.emplace("products", json::Value(settings.products));
  doc.emplace("schema", json::Value(std::string(kPlotSidecarSchema)));
  return json::to_text(json::Value(std::move(doc)), json::Layout::Pretty) + "\n";
}

// Saves only if the sidecar still holds the text in expected, where an empty optional means that
// no sidecar may exist yet. This keeps a dialog from overwriting an edit made elsewhere while it
// was open.
std::expected<void, std::string> save_plot_settings(const std::filesystem::path& config, const PlotSettings& settings,
                                                    const std::optional<std::string>& expected) {
  const auto sidecar = plot_sidecar_path(config);
  auto current = read_plot_sidecar(sidecar);
  if (!current) return std::unexpected(std::move(current.error()));
  // Refuses a file that appeared (present, none expected), changed (texts differ) or vanished
  // (absent, one expected). The comparison is by bytes, so a change of spacing alone also counts.
  if (*current ? (!expected || *expected != **current) : expected.has_value()) {
    return std::unexpected(
        std::string("Plot settings changed outside this dialog. Cancel and reopen Plots before saving."));
  }
  // The selection is validated again before any file is created, and the validated form is what
  // gets written.
  auto products = validate_plot_selection(settings.products);
  if (!products) return std::unexpected(std::move(products.error()));
  const std::string text = plot_settings_text(PlotSettings{settings.label, std::move(*products)});
  const auto temp = sidecar_temp_path(sidecar);
  auto writer = base::fs::AtomicFileWriter::open_with_temp(sidecar, temp);
  if (!writer) {
    // The name may belong to someone else's file when the create failed: only
    // a temporary file of ours is removed, and the writer does that itself.
    return std::unexpected(sidecar_save_failure(sidecar, writer.error()));
  }
  if (auto w = writer->write(text); !w) return std::unexpected(sidecar_save_failure(sidecar, w.error()));
  if (auto c = writer->commit(); !c) return std::unexpected(sidecar_save_failure(sidecar, c.error()));
  return {};
}

// Carries settings over to a new config without replacing any that are already there. Having
// nothing to copy is a success.
std::expected<void, std::string> copy_plot_settings(const std::filesystem::path& old_config,
                                                    const std::filesystem::path& new_config) {
  // The path comparison goes by components, so a//b and a/b count as the same config even though
  // their strings differ.
  if (old_config.native() == new_config.native() || old_config == new_config) return {};
  auto existing = read_plot_sidecar(plot_sidecar_path(new_config));
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing) return {};
  auto old_text = read_plot_sidecar(plot_sidecar_path(old_config));
  if (!old_text) return std::unexpected(std::move(old_text.error()));
  if (!*old_text) return {};
  // The old text is parsed and written anew, not copied as bytes. A malformed sidecar stops here,
  // and keys other than label, products and schema are dropped.
  auto settings = parse_plot_settings(**old_text);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // Passing nullopt makes the save refuse if a sidecar for the new config has turned up since the
  // check above.
  return save_plot_settings(new_config, *settings, std::nullopt);
}

}  // namespace tessor_tui::plotsettings
