/*
 * Finds positions in rendered map images in two independent ways, so that a test can compare them.
 * One path rebuilds the projection from a panel's published georeference and scales the projected
 * point into the plot rectangle. The other decodes two PNG files and locates the marker from the
 * pixels that differ. Both give fractional pixel coordinates with y growing downwards, and report
 * failure as a text error.
 */
#include "label_marker.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/fs.hpp"
#include "image/png.hpp"
#include "skarvel_render/map/projection.hpp"

namespace skarvel::products::testing {
namespace {

std::expected<image::RgbaImage, std::string> read_rgba(const std::filesystem::path& path) {
  auto bytes = base::fs::read_bounded(path, 64u << 20);
  if (!bytes) return std::unexpected("cannot read " + path.string());
  auto img = image::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!img) return std::unexpected("cannot decode " + path.string());
  return std::move(*img);
}

}  // namespace

std::expected<PixelPoint, std::string> georeference_pixel(const render::PanelGeoreference& g,
                                                          std::span<const float> grid_lat,
                                                          std::span<const float> grid_lon, double lat, double lon) {
  render::ProjectedMapOptions o;
  o.projection = render::ProjectionTemplate{g.projection.kind, g.projection.flag, g.projection.params};
  auto t = render::build_projected_map(grid_lat, grid_lon, o);
  if (!t) return std::unexpected(t.error());
  // A geographic georeference publishes its central meridian.
  if (t->kind == render::ProjectionKind::Geographic) t->central_meridian = g.projection.params[0];
  const auto [x, y] = render::project_lat_lon(*t, lat, lon);
  // The extent holds x limits in 0 and 1 and y limits in 2 and 3. For x limits 0 to 10, a plot
  // starting at pixel 50 and 200 wide, x = 2.5 lands at 50 + 0.25 * 200 = 100. The y term is
  // measured from the upper limit because image rows run down.
  return PixelPoint{g.plot_rect_px.x + (x - g.extent[0]) / (g.extent[1] - g.extent[0]) * g.plot_rect_px.width,
                    g.plot_rect_px.y + (g.extent[3] - y) / (g.extent[3] - g.extent[2]) * g.plot_rect_px.height};
}

std::expected<PixelPoint, std::string> label_marker_centre(const std::filesystem::path& plain,
                                                           const std::filesystem::path& labelled) {
  auto a = read_rgba(plain);
  if (!a) return std::unexpected(a.error());
  auto m = read_rgba(labelled);
  if (!m) return std::unexpected(m.error());
  if (a->width != m->width || a->height != m->height) return std::unexpected("the images differ in size");
  const std::size_t w = m->width, h = m->height;
  auto changed = [&](std::size_t ix, std::size_t iy) {
    const std::size_t at = (iy * w + ix) * 4;
    return !std::equal(&a->pixels[at], &a->pixels[at] + 4, &m->pixels[at]);
  };
  // The image size serves as "nothing found", being one past the last valid index.
  std::size_t top = h, left = w;
  for (std::size_t iy = 0; iy < h; ++iy)
    for (std::size_t ix = 0; ix < w; ++ix)
      if (changed(ix, iy)) top = std::min(top, iy), left = std::min(left, ix);
  if (top == h) return std::unexpected("no label was drawn");
  // The marker's part of its top row: the first run of changed pixels.
  double sx = 0.0, sy = 0.0;
  std::size_t nx = 0, ny = 0;
  // This scan needs no bound, since the row `top` is known to hold a changed pixel.
  std::size_t ix = 0;
  while (!changed(ix, top)) ++ix;
  // Half is added to get pixel centres: changed columns 10, 11 and 12 average to 11.5. The run
  // stops at the first unchanged pixel, which keeps label text further right out of the mean.
  for (; ix < w && changed(ix, top); ++ix) sx += static_cast<double>(ix) + 0.5, ++nx;
  for (std::size_t iy = 0; iy < h; ++iy)
    if (changed(left, iy)) sy += static_cast<double>(iy) + 0.5, ++ny;
  return PixelPoint{sx / static_cast<double>(nx), sy / static_cast<double>(ny)};
}

}  // namespace skarvel::products::testing
