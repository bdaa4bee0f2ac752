// The MPAS mesh grid file: cell centres, one ring per cell in map degrees
// (with copies of cells that straddle the 180th meridian), the optional
// limited-area mask and the cell spacing; and the mesh description.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velloq/velloq.hpp"

namespace sk_reruraro {

struct MeshGrid {
  bool has_nominal_spacing = false;
  double nominal_spacing_km = 0.0;
  std::vector<float> cell_lat_deg;
  std::vector<float> cell_lon_deg;
  std::vector<std::vector<std::pair<double, double>>> rings;  // (lat, lon)
  std::vector<std::uint64_t> ring_cells;
  std::optional<std::vector<std::int32_t>> boundary_mask;
  std::uint64_t cell_count = 0;
  double smallest_spacing_km = 0.0;
  double largest_spacing_km = 0.0;
};

std::expected<MeshGrid, std::string> read_mpas_mesh(const std::filesystem::path& path);
std::string describe_mesh(const MeshGrid& mesh);
std::string format_spacing(double km);
std::string format_compact_number(double value);

// Reads a whole variable after checking that its value count fits the file:
// at most one value per byte of a classic file, and at most 1024 per byte of
// a NetCDF-4 file (the most deflate can pack). Bad counts read as errors.
velloq::Result<std::vector<double>> read_bounded_variable(const velloq::File& file, std::string_view name);

}  // namespace sk_reruraro
