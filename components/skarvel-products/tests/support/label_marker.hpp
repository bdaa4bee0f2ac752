// Test support: where a panel's georeference puts a position, and where a
// city label's marker was drawn, in image pixels.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "skarvel_render/panel/panel_render.hpp"

namespace skarvel::products::testing {

struct PixelPoint {
  double x = 0.0;
  double y = 0.0;
};

// The pixel a reader of the georeference gives (lat, lon), with the
// projection rebuilt from what it publishes over the panel's grid.
std::expected<PixelPoint, std::string> georeference_pixel(const render::PanelGeoreference& g,
                                                          std::span<const float> grid_lat,
                                                          std::span<const float> grid_lon, double lat, double lon);

// The centre of the one label marker that `labelled` adds to `plain` (two
// PNG files of one size), for a label whose text is drawn below and to the
// right of its marker: the marker's leftmost column and the first run of
// its top row hold only the marker and are symmetric about its centre.
std::expected<PixelPoint, std::string> label_marker_centre(const std::filesystem::path& plain,
                                                           const std::filesystem::path& labelled);

}  // namespace skarvel::products::testing
