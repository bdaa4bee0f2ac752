// The downscale members of a "launch_downscale" control request: reading
// them into a DownscaleRequest, or the first refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "json/value.hpp"

namespace tessor_tui::companion {

struct GeoPoint {
  double lat = 0.0;
  double lon = 0.0;

  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

struct ChildSize {
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;

  friend bool operator==(const ChildSize&, const ChildSize&) = default;
};

// A nested child run inside one domain of a finished local parent run.
// Exactly one of `point` and `child_config` is set; with `child_config` so
// are its reviewed digest and both parent indices, and `hours`,
// `output_interval_seconds` and `child_size` are not.
struct DownscaleRequest {
  std::filesystem::path parent_run_dir;
  std::filesystem::path out_dir;
  std::uint32_t ratio = 3;
  std::uint32_t parent_domain = 1;
  std::optional<double> hours;
  std::optional<double> output_interval_seconds;
  std::optional<double> max_boundary_interval_seconds;
  std::optional<double> vram_gib;
  std::optional<std::filesystem::path> parent_restart;
  std::optional<std::filesystem::path> child_config;
  // Lower case.
  std::optional<std::string> child_config_sha256;
  std::optional<GeoPoint> point;
  std::optional<std::uint32_t> i_parent_start;
  std::optional<std::uint32_t> j_parent_start;
  std::optional<ChildSize> child_size;
  bool auto_vram = true;
  bool accept_parent_cadence = true;
  // "on" or "auto".
  std::optional<std::string> tiles;
  // Trimmed of surrounding white space.
  std::optional<std::string> render_products;
  bool plan_only = false;

  friend bool operator==(const DownscaleRequest&, const DownscaleRequest&) = default;
};

// The 20 member names a downscale request may carry, in ascending byte order.
inline constexpr std::string_view kDownscaleMembers[] = {
    "accept_parent_cadence",
    "auto_vram",
    "child_config",
    "child_config_sha256",
    "child_size",
    "hours",
    "i_parent_start",
    "j_parent_start",
    "max_boundary_interval_seconds",
    "mode",
    "out_dir",
    "output_interval_seconds",
    "parent_domain",
    "parent_restart",
    "parent_run_dir",
    "point",
    "ratio",
    "render_products",
    "tiles",
    "vram_gib",
};

// Reads the downscale members of a request document. The only file access
// is the check that the parent run folder exists (links followed).
std::expected<DownscaleRequest, std::string> parse_downscale_request(const json::Value& request);

}  // namespace tessor_tui::companion
