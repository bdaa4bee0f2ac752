// City labels of a map: the label set of a domain, candidates from the
// built-in city tables, scoring, thinning and the label items of a render
// request.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skarvel/grid.hpp"
#include "skarvel/products/map_frame.hpp"
#include "skarvel/products/projection_choice.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::products {

enum class CityLabelSetKind : std::uint8_t { National, Regional, CityFocus, NoLabels };
enum class CityLabelDensity : std::uint8_t { Off = 0, Major = 1, Dense = 2, Full = 3 };

struct CityLabelSet {
  CityLabelSetKind kind = CityLabelSetKind::NoLabels;
  std::uint64_t max_labels = 0;
  double min_spacing_km = 0.0;
  double max_overlap = 0.0;
  std::string focus_key;
};

struct CityLabelOptions {
  std::vector<std::string> cities;
  CityLabelDensity density = CityLabelDensity::Major;
};

struct CityLabel {
  std::string key;
  std::string label;
  double lon = 0.0;
  double lat = 0.0;
  double box_lon_min = 0.0, box_lon_max = 0.0, box_lat_min = 0.0, box_lat_max = 0.0;
  std::size_t candidate_index = 0;
  double center_distance_km = 0.0;
  double edge_clearance_km = 0.0;
  double score = 0.0;
};

struct CityDomain {
  std::string slug;
  GeoBounds bounds;
};

// Great-circle distance on a sphere of 6371 km.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

CityLabelSet city_label_set_for_domain(std::string_view slug);
// The label set after the density rule (Off gives NoLabels).
CityLabelSet apply_city_label_density(CityLabelSet set, CityLabelDensity density);
std::vector<CityLabel> select_city_labels(const CityDomain& domain, const CityLabelSet& set,
                                          const CityLabelOptions& options);

// Appends one label item per chosen city, projected with the frame settings
// the panel is drawn in over its grid, so each label lands where the map
// puts its city; the request without a projected domain, a domain without
// labels or no chosen city change nothing.
std::expected<void, std::string> place_city_labels(render::RenderRequest& request, const CityLabelOptions& options,
                                                   const CityDomain& domain, std::span<const float> grid_lat,
                                                   std::span<const float> grid_lon, const FrameSettingsChoice& frame);

}  // namespace skarvel::products
