// The store's way to add one forecast hour to a run: input checks, the run
// lock, the run's single grid, encoding, the hour file and run.json.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "sk_store/error.hpp"
#include "sk_store/records.hpp"
#include "sk_store/run_lock.hpp"
#include "skarvel/grid.hpp"

namespace sk_store {

struct DerivedFieldInput {
  std::string_view name;
  std::string_view units;
  std::span<const float> values;
};

struct PressureVolumeInput {
  std::string_view name;
  std::string_view units;
  json::Value selector_template;
  // (hPa, nx * ny plane), in any order.
  std::vector<std::pair<std::uint16_t, std::span<const float>>> levels;
};

// A 2-D field under its store name.
using NamedField2D = std::pair<std::string_view, const skarvel::SelectedField2D*>;

struct WrittenHour {
  std::filesystem::path path;
  std::vector<std::string> vars;
  std::uint64_t encode_ms = 0;
  std::uint64_t bytes = 0;
};

// Everything one hour write needs.
struct HourWriteRequest {
  std::filesystem::path store_root;
  std::string_view model;
  std::string_view run;
  std::uint16_t slot = 0;
  std::optional<SksExactTime> exact_time;
  const skarvel::LatLonGrid* grid = nullptr;
  std::optional<skarvel::GridProjection> projection;
  std::span<const NamedField2D> fields;
  std::span<const DerivedFieldInput> derived;
  std::span<const PressureVolumeInput> volumes;
  std::string_view writer_build;
  std::uint64_t written_unix = 0;
  // How long to wait for a competing writer of the run.
  std::chrono::nanoseconds lock_timeout = RUN_LOCK_TIMEOUT;
};

std::expected<WrittenHour, SkStoreError> write_hour(const HourWriteRequest& request);

std::expected<WrittenHour, SkStoreError> write_hour_from_grid_with_derived(
    const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot,
    const skarvel::LatLonGrid& grid, const std::optional<skarvel::GridProjection>& projection,
    std::span<const NamedField2D> fields, std::span<const DerivedFieldInput> derived,
    std::span<const PressureVolumeInput> volumes, std::string_view writer_build, std::uint64_t written_unix);

std::expected<WrittenHour, SkStoreError> write_hour_from_grid_with_derived_exact(
    const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot,
    SksExactTime exact_time, const skarvel::LatLonGrid& grid, const std::optional<skarvel::GridProjection>& projection,
    std::span<const NamedField2D> fields, std::span<const DerivedFieldInput> derived,
    std::span<const PressureVolumeInput> volumes, std::string_view writer_build, std::uint64_t written_unix);

// The grid and projection are those of the first 2-D field; with no 2-D
// field the write is refused (Format).
std::expected<WrittenHour, SkStoreError> write_hour_from_fields_with_derived(
    const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot,
    std::span<const NamedField2D> fields, std::span<const DerivedFieldInput> derived,
    std::span<const PressureVolumeInput> volumes, std::string_view writer_build, std::uint64_t written_unix);

std::expected<WrittenHour, SkStoreError> write_hour_from_fields_with_derived_exact(
    const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot,
    SksExactTime exact_time, std::span<const NamedField2D> fields, std::span<const DerivedFieldInput> derived,
    std::span<const PressureVolumeInput> volumes, std::string_view writer_build, std::uint64_t written_unix);

}  // namespace sk_store
