// The isobaric chart planes that the live 2-D viewer's selectors name.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "sk_reruraro/process/wrf_volumes.hpp"
#include "skarvel/field_selector.hpp"

namespace sk_reruraro {

namespace wrf_chart_planes {

// Sorted, distinct hPa levels of plain isobaric selectors of one field.
std::vector<std::uint16_t> levels(const std::vector<skarvel::FieldSelector>& selectors, skarvel::CanonicalField field);

}  // namespace wrf_chart_planes

std::expected<std::vector<IsoVolume>, std::string> build_chart_planes(
    const morvent::WrfFile& file, std::size_t timeidx, std::size_t cells,
    const std::vector<skarvel::FieldSelector>& selectors, const IsoProgress& progress);

}  // namespace sk_reruraro
