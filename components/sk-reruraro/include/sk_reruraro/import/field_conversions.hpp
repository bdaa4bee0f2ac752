// The plane selection of post-processed surface archives, time records from
// labels and the pressure and moisture conversions shared by the processing
// and the import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sk_reruraro/import/local_import.hpp"
#include "velloq/velloq.hpp"

namespace sk_reruraro {

// A single-plane data variable of an ny x nx surface archive: an allowed,
// non-coordinate name whose shape is [ny, nx], or [t, ny, nx] with t 1 or a
// time dimension first.
bool is_postproc_2d_data_plane(std::string_view name, const std::vector<std::string>& dimension_names,
                               const std::vector<std::size_t>& shape, std::size_t ny, std::size_t nx);
bool is_postproc_2d_data_plane(const velloq::Variable& variable, std::size_t ny, std::size_t nx);
std::vector<std::string> postproc_2d_plane_names(const std::vector<velloq::Variable>& variables, std::size_t ny,
                                                 std::size_t nx);

ImportResult<SourceTimeRecord> source_record_from_label(std::string_view context, std::size_t time_index,
                                                        std::string_view label);

// Dewpoint (K) from water-vapour mixing ratio (kg/kg) and pressure (Pa), as
// long as the shorter input.
std::vector<double> dewpoint_k_from_q_p(const std::vector<double>& q, const std::vector<double>& p_pa);
std::vector<double> pascals_to_hpa(const std::vector<double>& pa);

// The levels (hPa) of a list of (level, plane) pairs, in stored order.
template <class Levels>
std::vector<std::uint16_t> plane_levels(const Levels& levels) {
  std::vector<std::uint16_t> out;
  out.reserve(levels.size());
  for (const auto& entry : levels) out.push_back(entry.first);
  return out;
}

}  // namespace sk_reruraro
