// The domain of a direct render run: every loaded field cropped to the box
// with a margin (wrapping around the globe where the grid does), the box as
// a geographic map presents it, and the frames prepared ahead of the
// product renders.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/grid_crop.hpp"

namespace skarvel::products {

// Every field cut to the box with a margin; fields already inside it stay as
// they are (moved, not copied, from an rvalue). The fields of one grid share
// one crop window, worked out once in the call.
std::expected<LoadedFields, SkarvelError> resolve_direct_domain(const LoadedFields& fields, const GeoBounds& box);
std::expected<LoadedFields, SkarvelError> resolve_direct_domain(LoadedFields&& fields, const GeoBounds& box);
bool is_global_wrapping_grid(const SelectedField2D& field);
GeoBounds presented_domain_bounds(const GeoBounds& box, const SelectedField2D& field, std::uint8_t chrome_kind,
                                  std::uint32_t width, std::uint32_t height);
// Frames of the plans' fill grids (composite members at their panel size),
// built and put into `prepared` unless present.
std::expected<void, std::string> prepare_domain_frames(const DirectRenderContext& context,
                                                       const std::vector<RecipeFetchPlan>& plans,
                                                       const LoadedFields& fields, PreparedFrameMap& prepared);

}  // namespace skarvel::products
