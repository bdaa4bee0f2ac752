// City label sets, density and selection rules, and the drawn markers of a
// Lambert CONUS map found where its published georeference puts the cities.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/fs.hpp"
#include "image/png.hpp"
#include "skarvel/products/city_labels.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel_render/map/projection.hpp"

namespace skarvel::products {
namespace {

// Domain names are case-sensitive: "CONUS" finds no set, "conus" the national one. Dense doubles
// its label limit from 16 to 32, and Off replaces the set with one that has no labels.
TEST(CityLabelSets, DomainsAndDensity) {
  EXPECT_EQ(city_label_set_for_domain("CONUS").kind, CityLabelSetKind::NoLabels);
  const auto conus = city_label_set_for_domain("conus");
  EXPECT_EQ(conus.kind, CityLabelSetKind::National);
  EXPECT_EQ(conus.max_labels, 16u);
  const auto dense = apply_city_label_density(conus, CityLabelDensity::Dense);
  EXPECT_EQ(dense.max_labels, 32u);
  EXPECT_DOUBLE_EQ(dense.min_spacing_km, 252.0);
  EXPECT_DOUBLE_EQ(dense.max_overlap, 0.38);
  EXPECT_EQ(apply_city_label_density(conus, CityLabelDensity::Off).kind, CityLabelSetKind::NoLabels);
  EXPECT_EQ(city_label_set_for_domain("co_denver").kind, CityLabelSetKind::CityFocus);
  EXPECT_EQ(city_label_set_for_domain("reno_square").max_labels, 4u);
}

TEST(CityLabelSets, Selection) {
  // The bounds are given as west, east, south, north.
  const CityDomain conus{"conus", GeoBounds{-125, -66, 24, 50}};
  // All 120 pairs of the 16 labels are compared below, so the 360 km spacing must hold between any
  // two of them and not just between neighbours in the list.
  auto labels = select_city_labels(conus, city_label_set_for_domain("conus"), {{}, CityLabelDensity::Major});
  EXPECT_EQ(labels.size(), 16u);
  for (std::size_t i = 0; i < labels.size(); ++i)
    for (std::size_t k = 0; k < i; ++k)
      EXPECT_GE(haversine_km(labels[i].lat, labels[i].lon, labels[k].lat, labels[k].lon), 360.0);
  // Only secondary cities named, at density Major: nothing.
  EXPECT_TRUE(
      select_city_labels(conus, city_label_set_for_domain("conus"), {{"ks_salina"}, CityLabelDensity::Major}).empty());
  // Denver first on its focus map.
  const CityDomain denver{"co_denver", GeoBounds{-106.5, -103.5, 38.5, 41}};
  // The set is passed as looked up, without apply_city_label_density; the density goes in through
  // the options alone.
  auto focus = select_city_labels(denver, city_label_set_for_domain("co_denver"), {{}, CityLabelDensity::Full});
  ASSERT_FALSE(focus.empty());
  EXPECT_EQ(focus.front().key, "co_denver");
  EXPECT_LE(focus.size(), 16u);
}

// The label items of a focus map at density Full: the focus city drawn at
// text scale 2, every other label at scale 1; display classes 0 for major
// cities, then 1 and 2 for the others in order; each marker ring in its own
// colour of the style table, not the text's.
TEST(CityLabelSets, ItemsCarryTheirScaleClassAndRingColour) {
  // The box is 7.5 by 5.5 degrees. At steps of 0.25, 31 columns and 23 rows end exactly on its
  // east and north edges: -109.5 + 30 * 0.25 = -102 and 36.5 + 22 * 0.25 = 42.
  const GeoBounds box{-109.5, -102.0, 36.5, 42.0};
  std::vector<float> lat, lon;
  for (int j = 0; j < 23; ++j)
    for (int i = 0; i < 31; ++i) {
      lat.push_back(static_cast<float>(box.south + 0.25 * j));
      lon.push_back(static_cast<float>(box.west + 0.25 * i));
    }
  render::RenderRequest req;
  // The projected domain is present but has no points. The test looks at the style of the labels
  // and not at their positions.
  req.projected_domain.emplace();
  const CityLabelOptions options{{}, CityLabelDensity::Full};
  ASSERT_TRUE(place_city_labels(req, options, CityDomain{"co_denver", box}, lat, lon, FrameSettingsChoice{}));
  // The selection is repeated here outside place_city_labels. Annotation i is then compared with
  // label i, so both must come out in the same order.
  const auto chosen =
      select_city_labels(CityDomain{"co_denver", box},
                         apply_city_label_density(city_label_set_for_domain("co_denver"), options.density), options);
  ASSERT_EQ(req.annotations.size(), chosen.size());
  // The expected style of one label, listed in selection order. The rings of class 2 labels have
  // alpha 0 and so do not show.
  struct Want {
    const char* key;
    std::uint8_t scale, tier;
    render::Rgba ring;
    bool bold;
  };
  // Four labels outside the major table: the first two of them class 1,
  // the last two class 2.
  const Want want[] = {
      {"co_denver", 2, 0, {23, 29, 37, 255}, true},    {"co_pueblo", 1, 1, {44, 54, 66, 205}, false},
      {"wy_cheyenne", 1, 0, {35, 44, 55, 235}, false}, {"co_grand_junction", 1, 1, {44, 54, 66, 205}, false},
      {"co_durango", 1, 2, {0, 0, 0, 0}, false},       {"nm_farmington", 1, 2, {0, 0, 0, 0}, false},
  };
  // This must stop the test on a mismatch, since the loop indexes both lists up to the size of
  // `want`.
  ASSERT_EQ(chosen.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Want& w = want[i];
    SCOPED_TRACE(w.key);
    ASSERT_EQ(chosen[i].key, w.key);
    const render::TextAnnotation& a = req.annotations[i];
    EXPECT_EQ(a.size_class, w.scale);
    EXPECT_EQ(a.tier, w.tier);
    EXPECT_EQ(a.marker_outline_color, w.ring);
    EXPECT_EQ(a.bold, w.bold);
  }
}

// A CONUS-like Lambert grid (spherical inverse, 33/45/-97).
SelectedField2D lambert_field(std::size_t nx, std::size_t ny) {
  constexpr double R = 6371000.0, d = std::numbers::pi / 180.0;
  // Standard parallels 33 and 45, and 39 as the latitude of y = 0. The last only shifts the plane
  // north or south, and is not among the parameters stored with the field.
  const double p1 = 33 * d, p2 = 45 * d, p0 = 39 * d;
  // The cone constant. The formula needs two different parallels; equal ones would give 0 / 0.
  const double n = std::log(std::cos(p1) / std::cos(p2)) /
                   std::log(std::tan(std::numbers::pi / 4 + p2 / 2) / std::tan(std::numbers::pi / 4 + p1 / 2));
  const double F = std::cos(p1) * std::pow(std::tan(std::numbers::pi / 4 + p1 / 2), n) / n;
  // Distance from the cone's apex to the origin latitude, on a sphere of radius 1. The x and y
  // below are divided by R to match.
  const double rho0 = F / std::pow(std::tan(std::numbers::pi / 4 + p0 / 2), n);
  std::vector<float> lat(nx * ny), lon(nx * ny), v(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      // The plane runs from -2600 to 2600 km in x and from -1500 to 1600 km in y, with row 0 in
      // the south.
      const double x = (-2.6e6 + 5.2e6 * static_cast<double>(i) / static_cast<double>(nx - 1)) / R;
      const double y = (-1.5e6 + 3.1e6 * static_cast<double>(j) / static_cast<double>(ny - 1)) / R;
      const double rho = std::sqrt(x * x + (rho0 - y) * (rho0 - y));
      // At x = 0 and y = 0, theta is 0 and rho equals rho0, which leads back to longitude -97 and
      // latitude 39.
      const double theta = std::atan2(x, rho0 - y);
      const std::size_t k = j * nx + i;
      lat[k] = static_cast<float>((2 * std::atan(std::pow(F / rho, 1 / n)) - std::numbers::pi / 2) / d);
      lon[k] = static_cast<float>(-97.0 + theta / n / d);
      // A wave along the columns between 282 and 298 K, so the fill is not one flat colour.
      v[k] = static_cast<float>(290.0 + 8.0 * std::sin(static_cast<double>(i) / 9.0));
    }
  auto shape = GridShape::create(nx, ny);
  auto grid = LatLonGrid::create(*shape, lat, lon);
  SelectedField2D f{FieldSelector::height_agl(CanonicalField::Temperature, 2), "K", std::move(*grid), std::move(v),
                    LambertConformal{33, 45, -97}};
  return f;
}

// Renders a map, projects each chosen city using only the georeference returned with it, and looks
// for a marker in the PNG at that pixel. An offset between the drawn frame and the published one
// makes the search miss.
TEST(CityLabelSets, MarkersSitWhereTheGeoreferencePutsThem) {
  const auto out = std::filesystem::path(TESSOR_BINARY_DIR) / "skarvel_products_city_markers";
  // Old output is removed first, so the PNG read below can only come from this run.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  LoadedFields fields;
  SelectedField2D f = lambert_field(160, 96);
  // The selector is copied before the field is moved, since it serves as the map key now and again
  // for the lookup further down.
  const FieldSelector sel = f.selector;
  fields.emplace(sel, std::move(f));
  auto plans = require_plot_recipe({"2m_temperature"}, ModelId::Hrrr);
  ASSERT_TRUE(plans);
  DirectRenderContext c;
  c.cycle_date = "20240601";
  c.domain_slug = "conus";
  c.domain_bounds = GeoBounds{-122, -73, 23, 50};
  c.output_folder = out;
  c.model = ModelId::Hrrr;
  c.city_labels = CityLabelOptions{{}, CityLabelDensity::Major};
  const DirectRunSource run{0, SourceId::Aws};
  const auto truths = build_fetch_runtime_truths(c, run, *plans, "k", "sk-store", "l");
  RenderCaches caches;
  auto p = render_direct_product(c, run, (*plans)[0], fields, truths, caches, {});
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE(p->georeference);
  const render::PanelGeoreference& g = *p->georeference;
  // Reading is limited to 64 MiB.
  auto bytes = base::fs::read_bounded(p->output_path, 64u << 20);
  ASSERT_TRUE(bytes);
  auto img = image::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  ASSERT_TRUE(img);
  // The georeference's projection, rebuilt as a reader of it would.
  render::ProjectedMapOptions o;
  o.projection = render::ProjectionTemplate{g.projection.kind, g.projection.flag, g.projection.params};
  const SelectedField2D& fill = fields.at(sel);
  auto t = render::build_projected_map(fill.grid.lat_deg, fill.grid.lon_deg, o);
  ASSERT_TRUE(t) << t.error();
  const auto chosen =
      select_city_labels(CityDomain{"conus", c.domain_bounds}, city_label_set_for_domain("conus"), *c.city_labels);
  // Without a minimum, an empty selection would pass the loop and the final count unnoticed.
  ASSERT_GE(chosen.size(), 8u);
  std::size_t found = 0;
  for (const CityLabel& l : chosen) {
    const auto [x, y] = render::project_lat_lon(*t, l.lat, l.lon);
    // The extent is x minimum, x maximum, y minimum, y maximum. A city halfway between the x
    // limits lands at the left edge of the plot plus half its width.
    const double px = g.plot_rect_px.x + (x - g.extent[0]) / (g.extent[1] - g.extent[0]) * g.plot_rect_px.width;
    // Map y grows northwards and pixel rows grow downwards, so the distance is taken from the
    // upper limit: a city at extent[3] falls on the plot's top row.
    const double py = g.plot_rect_px.y + (g.extent[3] - y) / (g.extent[3] - g.extent[2]) * g.plot_rect_px.height;
    bool hit = false;
    // Searches the 5 by 5 pixels around the rounded position, which allows for two pixels of
    // rounding and drawing differences each way.
    for (int dy = -2; dy <= 2 && !hit; ++dy)
      for (int dx = -2; dx <= 2 && !hit; ++dx) {
        const long ix = std::lround(px) + dx, iy = std::lround(py) + dy;
        // Positions outside the image are skipped before the index is formed; a negative one would
        // turn into a huge offset when cast to size_t.
        if (ix < 0 || iy < 0 || ix >= img->width || iy >= img->height) continue;
        const std::uint8_t* q =
            &img->pixels[(static_cast<std::size_t>(iy) * img->width + static_cast<std::size_t>(ix)) * 4];
        // The marker's near-white fill or its dark ring.
        if ((q[0] > 235 && q[1] > 235 && q[2] > 235) || (q[0] < 70 && q[1] < 80 && q[2] < 90)) hit = true;
      }
    if (hit) ++found;
    // Checked inside the loop so that every missed city is named with its pixel, rather than only
    // showing up in the count at the end.
    EXPECT_TRUE(hit) << l.key << " at " << px << "," << py;
  }
  EXPECT_EQ(found, chosen.size());
}

}  // namespace
}  // namespace skarvel::products

namespace skarvel::products {
namespace {

// A field without a single valid value must still give a PNG and not an error.
TEST(DirectRenderEdges, AllNanFieldRendersWithoutData) {
  const auto out = std::filesystem::path(TESSOR_BINARY_DIR) / "skarvel_products_all_nan";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  SelectedField2D f = lambert_field(40, 24);
  // Only the values become NaN. The coordinates stay valid, so the projection and frame can still
  // be built.
  std::fill(f.values.begin(), f.values.end(), NAN);
  LoadedFields fields;
  const FieldSelector sel = f.selector;
  fields.emplace(sel, std::move(f));
  auto plans = require_plot_recipe({"2m_temperature"}, ModelId::Hrrr);
  ASSERT_TRUE(plans);
  DirectRenderContext c;
  c.cycle_date = "20240601";
  c.domain_slug = "conus";
  c.domain_bounds = GeoBounds{-122, -73, 23, 50};
  c.output_folder = out;
  c.model = ModelId::Hrrr;
  // The tag ends up as the last part of the file name, after the product.
  c.file_tag = "nan";
  const DirectRunSource run{0, SourceId::Aws};
  const auto truths = build_fetch_runtime_truths(c, run, *plans, "k", "sk-store", "l");
  RenderCaches caches;
  auto p = render_direct_product(c, run, (*plans)[0], fields, truths, caches, {});
  ASSERT_TRUE(p) << p.error().message();
  // The name joins model, cycle date, hours, domain, product and tag. The cycle hour is written
  // without padding as 0z, the forecast hour with three digits as f000.
  EXPECT_EQ(p->output_path.filename(), "skarvel_hrrr_20240601_0z_f000_conus_2m_temperature_nan.png");
  EXPECT_GT(p->png_bytes, 0u);
}

}  // namespace
}  // namespace skarvel::products
