// The read of one WRF variable for the selected isobaric chart planes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "morvent/file.hpp"
#include "morvent/variables.hpp"

namespace sk_reruraro {

// getvar of the variable at that time with the default options; a failure
// reads "read WRF {name} for chart planes: {error}".
std::expected<morvent::VarOutput, std::string> read_chart_plane(const morvent::WrfFile& file, std::string_view name,
                                                                std::uint64_t time_index);
// The same read with the values behind getvar_shared's read-only handle: a
// field the reader's per-time cache holds comes as that array, not a copy.
std::expected<morvent::SharedVarOutput, std::string> read_chart_plane_shared(const morvent::WrfFile& file,
                                                                             std::string_view name,
                                                                             std::uint64_t time_index);

}  // namespace sk_reruraro
