// Basemap linework and fills: the asset folder search, shapefile loading and
// the styled line and fill layers of each detail level and variant, each
// built once per process and handed out as copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skarvel_render/color/color.hpp"
#include "skarvel_render/map/shapefile.hpp"

namespace skarvel::render {

// Longitude, latitude in degrees as stored in the shapefile.
using LonLat = std::pair<double, double>;
using LonLatLine = std::vector<LonLat>;
using LonLatRing = std::vector<LonLat>;
using LonLatPolygon = std::vector<LonLatRing>;

// Named after the theme's `linework` keys.
enum class BasemapLineKind : std::uint8_t { coast = 0, lake = 1, international = 2, state = 3, county = 4 };
// Named after the theme's `surface` keys.
enum class BasemapFillKind : std::uint8_t { ocean = 0, land = 1, lake = 2 };
enum class BasemapDetail : std::uint8_t { full = 0, standard = 1, coarse = 2 };

struct BasemapLineLayer {
  std::vector<LonLatLine> lines;  // each with at least 2 points
  Rgba color;
  std::uint32_t width = 1;  // pixels, before the frame builder's own scaling
  BasemapLineKind kind = BasemapLineKind::coast;
};

struct BasemapFillLayer {
  std::vector<LonLatPolygon> polygons;  // rings of at least 3 points, in file order
  Rgba color;
  BasemapFillKind kind = BasemapFillKind::ocean;
};

// The first candidate folder K (see basemap.cpp for the order) under which an
// entry `name` exists, joined with `name`. Environment variables are read on
// every call.
std::optional<std::filesystem::path> find_asset_dir(std::string_view name);
// $HOME/.local/share/cartopy/shapefiles/natural_earth, when it exists.
std::optional<std::filesystem::path> cartopy_natural_earth_dir();

// None when coastline and border linework can be found; otherwise the one
// line a program prints before drawing maps without it, naming every folder
// it looked in (the candidate folders in search order, then cartopy's).
std::optional<std::string> basemap_missing_notice();

// Every part of the polyline and polygon records (rings as lines); parts of
// fewer than 2 points are dropped, other record types skipped.
std::expected<std::vector<LonLatLine>, ShapefileError> load_line_shapes(const std::filesystem::path& shp);
// Polygon records only, as rings of at least 3 points; records left without
// a ring are dropped.
std::expected<std::vector<LonLatPolygon>, ShapefileError> load_polygon_shapes(const std::filesystem::path& shp);

// The cached lists: built on first request (other askers of the same list
// wait for that build), then fixed for the life of the process.
const std::vector<BasemapLineLayer>& basemap_line_layers(bool plain, BasemapDetail detail);
const std::vector<BasemapFillLayer>& basemap_fill_layers(bool plain, BasemapDetail detail);

// Fresh builds, bypassing the cache (the cached accessors call these once).
std::vector<BasemapLineLayer> build_line_layers_full(bool plain);
std::vector<BasemapLineLayer> build_line_layers_standard(bool plain);
std::vector<BasemapLineLayer> build_line_layers_coarse(bool plain);
std::vector<BasemapFillLayer> build_fill_layers_full(bool plain);
std::vector<BasemapFillLayer> build_fill_layers_standard(bool plain);
std::vector<BasemapFillLayer> build_fill_layers_coarse(bool plain);

}  // namespace skarvel::render
