// Helpers shared by the lanes of one WRF time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvent/netcdf_backend.hpp"
#include "morvent/variables.hpp"
#include "process/cell_blocks.hpp"
#include "sk_reruraro/process/run.hpp"

namespace sk_reruraro {

// "[2, 3, 4]", as the WRF reader writes shapes.
using morvent::shape_text;
// ny * nx, or "horizontal dimensions [ny, nx] overflow the platform address space".
std::expected<std::size_t, std::string> checked_horizontal_cells(std::uint64_t ny, std::uint64_t nx);
// One library diagnostic, panics isolated under its name.
std::expected<morvent::VarOutput, std::string> compute_var(const morvent::WrfFile& file, std::string_view name,
                                                           std::size_t time_index,
                                                           std::optional<std::string_view> units);
// Appends (store name, field) or the note "{store} skipped: invalid field: ...".
void push_canonical_values(WrfHourFields& h, std::string_view store_name, const skarvel::FieldSelector& selector,
                           std::string_view units, std::vector<float> values);
// Composite and 1 km reflectivity from one dBZ volume.
void push_reflectivity_products(WrfHourFields& h, const morvent::WrfFile& file, std::size_t t,
                                const WrfProcessOptions& options, const WrfProgressSink& progress);

// The stored-plane pass over the file's metadata index.
void push_stored_planes(WrfHourFields& h, const morvent::WrfFile& file, const velloq::File* index, std::size_t t,
                        const WrfProcessOptions& options, const WrfProgressSink& progress);
bool is_raw_wrf_mass_grid_variable(const velloq::Variable& variable, std::size_t nx, std::size_t ny);
ImportResult<std::vector<RawField2D>> read_raw_wrf_mass_grid_fields_where(
    const PlaneSource& src, std::size_t nx, std::size_t ny, const WrfProgressSink& progress,
    const std::function<bool(std::string_view, std::string_view)>& accept);

}  // namespace sk_reruraro
