// One stored forecast hour of one run, opened once, with its surface planes
// indexed by field selector and by name. The path and identity checks of a
// stored hour are made here for every reader.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brindle_weather/error.hpp"
#include "sk_store/grid_file.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/records.hpp"
#include "skarvel/field_selector.hpp"

namespace brindle_weather {

// "forecast hour f007" (the slot with at least three digits).
std::string forecast_hour_label(std::uint16_t slot);

// The canonical path of a member of the canonical run directory, or the
// text "cannot resolve {label} {member}: {reason}" / "{label} {member}
// resolves outside run directory {run_dir}".
std::expected<std::filesystem::path, std::string> resolve_run_member(const std::filesystem::path& run_dir,
                                                                     const std::filesystem::path& member,
                                                                     std::string_view label);

// True when `path` starts with `prefix` by whole path components.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

struct StoreFieldSource {
  sk_store::HourReader reader;
  std::optional<sk_store::SksExactTime> exact_time;
  std::filesystem::path hour_path;
  sk_store::GridFile grid;
  std::vector<std::string> derived_planes;
  std::vector<sk_store::SksVariableMeta> surface_planes;
  std::unordered_map<skarvel::FieldSelector, std::string> selector_index;
  // The identity the source was opened with.
  std::string model;
  std::string run;
  std::uint16_t slot = 0;

  // Opens slot `slot` of run `run` of model `model` below `store_root`.
  // Store errors keep their kind; path failures are plain texts.
  static std::expected<StoreFieldSource, BrindleError> open(const std::filesystem::path& store_root,
                                                            std::string_view model, std::string_view run,
                                                            std::uint16_t slot);

  // The plane stored under the selector (the first one stored), or none.
  [[nodiscard]] std::optional<std::string> resolve(const skarvel::FieldSelector& selector) const;
  // The first surface plane of that name (byte for byte), or null.
  [[nodiscard]] const sk_store::SksVariableMeta* surface_variable(std::string_view name) const;
};

}  // namespace brindle_weather
