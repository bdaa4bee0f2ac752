// A run found below a store root with the same containment rules as a
// stored hour, its run.json loaded, and two queries on it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "brindle_weather/error.hpp"
#include "sk_store/error.hpp"
#include "sk_store/records.hpp"

namespace brindle_weather {

struct OpenedRunManifest {
  std::filesystem::path run_dir;  // canonical
  sk_store::SksRunManifest manifest;
};

// resolve_run_member with its two failures as store metadata errors.
std::expected<std::filesystem::path, sk_store::SkStoreError> resolve_run_member_store(
    const std::filesystem::path& run_dir, const std::filesystem::path& member, std::string_view label);

std::expected<OpenedRunManifest, sk_store::SkStoreError> open_run_manifest(const std::filesystem::path& store_root,
                                                                           std::string_view model,
                                                                           std::string_view run);

// The stored slots, ascending, each once.
std::expected<std::vector<std::uint16_t>, BrindleError> stored_run_slots(const std::filesystem::path& store_root,
                                                                         std::string_view model, std::string_view run);

// Yes when the run has two or more slots and is not an exact-time run.
std::expected<bool, BrindleError> run_allows_windowed_products(const std::filesystem::path& store_root,
                                                               std::string_view model, std::string_view run);

}  // namespace brindle_weather
