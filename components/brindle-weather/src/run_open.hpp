// The opening steps a stored hour and a run manifest share, with the path
// failures kept apart from the store failures.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brindle_weather/run_manifest.hpp"
#include "sk_store/error.hpp"

namespace brindle_weather {

struct RunOpenFailure {
  std::optional<sk_store::SkStoreError> store;  // component or manifest failure
  std::string path_text;                        // root, run or member resolution failure
};

std::expected<OpenedRunManifest, RunOpenFailure> open_run_checked(const std::filesystem::path& store_root,
                                                                  std::string_view model, std::string_view run);

}  // namespace brindle_weather
