// Loading the basemap and the fonts, and making the batch's frames, beside
// the import.
#include "sk_reruraro/cli/basemap_warm_up.hpp"

#include <new>
#include <system_error>
#include <utility>

#include "brindle_weather/batch_render.hpp"
#include "morvent/cache.hpp"
#include "morvent/file.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel_render/text/text.hpp"

namespace sk_reruraro {
namespace {

void load_for(const std::filesystem::path& input, const std::optional<BatchFramesAhead>& frames) {
  auto file = morvent::WrfFile::open(input);
  if (!file || !*file) return;
  const morvent::WrfFile& wrf = **file;
  const auto lat = morvent::wrf_get_xlat(wrf, 0);
  const auto lon = morvent::wrf_get_xlong(wrf, 0);
  if (!lat || !lon || !*lat || !*lon) return;
  // The coordinates as the import stores them.
  std::vector<float> lat_f((*lat)->begin(), (*lat)->end()), lon_f((*lon)->begin(), (*lon)->end());
  const auto domain = brindle_weather::native_grid_domain(lat_f, lon_f);
  if (!domain) return;
  const skarvel::products::GeoBounds bounds{domain->west, domain->east, domain->south, domain->north};
  (void)skarvel::products::direct_line_layers(bounds);
  (void)skarvel::products::direct_fill_layers(bounds);
  (void)skarvel::render::render_fonts();
  if (!frames) return;
  const auto model = brindle_weather::check_store_model_name("wrf");
  auto shape = skarvel::GridShape::create(static_cast<std::size_t>(wrf.nx), static_cast<std::size_t>(wrf.ny));
  if (!model || !shape) return;
  auto grid = skarvel::LatLonGrid::create(*shape, std::move(lat_f), std::move(lon_f));
  if (!grid) return;
  // A failure here is the first map's to meet and report.
  (void)brindle_weather::prepare_batch_frames(frames->request, *model, *grid, wrf_projection(wrf), frames->caches);
}

}  // namespace

std::optional<std::jthread> start_basemap_warm_up(const std::vector<std::filesystem::path>& inputs,
                                                  std::optional<BatchFramesAhead> frames) {
  if (inputs.empty()) return std::nullopt;
  try {
    return std::jthread([input = inputs.front(), frames = std::move(frames)] {
      // Memory that cannot be had here is left to the maps, which make what
      // they draw themselves and report what they cannot.
      try {
        load_for(input, frames);
      } catch (const std::bad_alloc&) {
      }
    });
  } catch (const std::system_error&) {
    return std::nullopt;  // the first map loads them
  }
}

}  // namespace sk_reruraro
