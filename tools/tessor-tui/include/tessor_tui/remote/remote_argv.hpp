// The runtime's remote command line: the exact argument list of each node
// request after its checks, the viewer frame request checks, the default
// remote output folders, and the clean-up of the kept last read-only
// request folders.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/remote/node_profile.hpp"
#include "tessor_tui/remote/node_request.hpp"

namespace tessor_tui::remote {

// The arguments that follow the runtime's remote entry point, or the first
// refusal. Reads the clock and the process id for default output folders.
std::expected<std::vector<std::string>, std::string> build_remote_command(const NodeProfile& profile,
                                                                          const NodeRequestVerb& request);

// The viewer options of a companion frame request; a value that is no
// object, or an empty one, gives the defaults.
std::expected<ViewerRequest, std::string> validate_viewer_request(const json::Value& options);

void append_viewer_options(const ViewerRequest& viewer, std::vector<std::string>& args);
void append_review_bindings(const ExpectedHashes& pairs, std::vector<std::string>& args);

// The node output root without trailing "/", then "/tessor-" and a token.
std::string remote_output_folder(const NodeProfile& profile);
// The folder when not empty; else the node output root, then
// "/tessor-resume-" and a token.
std::string resume_output_folder(std::string_view folder, const NodeProfile& profile);

// Deletes every "remote-last-*" entry of BASE/.tessor-tui; reports nothing.
void remove_remote_last_files(const std::filesystem::path& base_folder);

}  // namespace tessor_tui::remote
