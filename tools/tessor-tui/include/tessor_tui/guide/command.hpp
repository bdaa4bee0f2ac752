// The setup guide's answer checks, the runtime command built from a guide,
// the history file discovery and the command's display form.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/guide/guide.hpp"

namespace tessor_tui::guide {

// The runtime command a guide (or the case browser) produces: the program is
// the configured Python executable with "-m", "nimbra.cli", then the
// subcommand and the arguments, each one element of the argument list.
struct GuideCommand {
  std::string subcommand;
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> configuration_path;  // starts 0 to 3: the new configuration
  std::string title;
};

// The engine name that selects the runtime's native renderer.
inline constexpr std::string_view kNativeRenderEngine = "native";

// Limits of the history discovery and of the render command's size.
inline constexpr std::size_t kHistoryEntryLimit = 20'000;
inline constexpr std::size_t kHistoryFileLimit = 512;
inline constexpr std::size_t kCommandSizeBudget = 24'000;

inline constexpr std::string_view kExtraArgumentsMessage =
    "Advanced arguments need a list of quoted strings, for example [\"--projection\",\"lambert\"]. Clear this field "
    "to continue without them.";

// The check of the current answer before the walk moves on; nothing when it is accepted.
std::optional<std::string> check_guide_answer(const GuideState& guide);

// All answers checked together, then the subcommand and its arguments; the
// first refusal is returned as the operator's message. Reads the file system
// (the "--out" existence test, the history walk, and for a prepared bundle
// the plot settings sidecar of its configuration), changes nothing.
std::expected<GuideCommand, std::string> build_guide_command(const GuideState& guide,
                                                             const std::filesystem::path& working_folder,
                                                             const GuideCatalog& catalog);

// The trimmed answer as an absolute path: used as typed when absolute,
// joined to the working folder otherwise.
std::filesystem::path resolve_answer_path(std::string_view answer, const std::filesystem::path& working_folder);

// The WRF history files below a file or folder: bounded, regular files only,
// symbolic links never followed, sorted by their text.
std::expected<std::vector<std::string>, std::string> discover_history_files(const std::filesystem::path& path);

// The texts of a JSON array of strings, or nothing.
std::optional<std::vector<std::string>> read_string_list(std::string_view text);

// One argument in POSIX shell quoting: 'it'\''s'; the empty text is ''.
std::string quote_argument(std::string_view argument);

// Every element quoted and joined with one blank.
std::string quote_arguments(const std::vector<std::string>& elements);

// The command as one line for reading and copying; the job itself runs from
// the element list.
std::string guide_command_display(const std::filesystem::path& python, const GuideCommand& command);

// Size of an argument list against the command budget: 3 plus twice the
// UTF-16 length of every argument.
std::size_t command_size_units(const std::vector<std::string>& arguments);

}  // namespace tessor_tui::guide
