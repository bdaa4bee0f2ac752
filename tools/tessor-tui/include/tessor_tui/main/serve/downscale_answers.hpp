// A downscale request of the visual workspace as the setup guide's answers
// (so the command has exactly the form and checks of one the operator
// builds), and where the downscale leaves its child configuration and plan.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/companion/downscale_request.hpp"
#include "tessor_tui/guide/guide.hpp"

namespace tessor_tui::main {

// A real number in the shortest decimal form that reads back as the same
// value, never in exponent form: "6", "1.5", "0.25", "-97.25".
std::string shortest_decimal(double value);

// The downscale guide with every answer taken from the request, the
// product list text and the first key set to the request's reviewed child
// digest; every setting visible. The guide is not opened.
guide::GuideState downscale_guide_from_request(const companion::DownscaleRequest& request,
                                               const std::filesystem::path& working_dir,
                                               const std::filesystem::path& output_dir, std::string_view products);

// The path's parent joined with its last name followed by `suffix`; the
// suffix alone as the name when the path ends in no name (a root, "..").
std::filesystem::path sibling_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// {"child_config_path", "downscale_plan_path", "mode"}: beside the output
// folder for a plan, inside it for a run; a given child configuration is
// named as it is.
json::Value downscale_output_paths(const companion::DownscaleRequest& request);

}  // namespace tessor_tui::main
