// The opening steps a stored hour and a run manifest share, with the path
// failures kept apart from the store failures.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "brindle_weather/run_manifest.hpp"
#include "sk_store/error.hpp"

namespace brindle_weather {

struct RunOpenFailure {
  enum class Kind : std::uint8_t { Store, Path };
  Kind kind = Kind::Path;
  std::optional<sk_store::SkStoreError> store;  // Store: component or manifest failure
  std::string path_text;                        // Path: root, run or member resolution failure

  [[nodiscard]] std::string message() const { return store ? store->message() : path_text; }
};
static_assert(base::ErrorRecord<RunOpenFailure>);

std::expected<OpenedRunManifest, RunOpenFailure> open_run_checked(const std::filesystem::path& store_root,
                                                                  std::string_view model, std::string_view run);

}  // namespace brindle_weather
