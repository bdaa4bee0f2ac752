// Loading the basemap and the fonts beside the import.
#include "sk_reruraro/cli/basemap_warm_up.hpp"

#include <system_error>

#include "brindle_weather/batch_request.hpp"
#include "morvent/cache.hpp"
#include "morvent/file.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel_render/text/text.hpp"

namespace sk_reruraro {
namespace {

std::vector<float> as_floats(const std::vector<double>& v) { return {v.begin(), v.end()}; }

void load_for(const std::filesystem::path& input) {
  auto file = morvent::WrfFile::open(input);
  if (!file || !*file) return;
  const auto lat = morvent::wrf_get_xlat(**file, 0);
  const auto lon = morvent::wrf_get_xlong(**file, 0);
  if (!lat || !lon || !*lat || !*lon) return;
  const std::vector<float> lat_f = as_floats(**lat), lon_f = as_floats(**lon);
  const auto domain = brindle_weather::native_grid_domain(lat_f, lon_f);
  if (!domain) return;
  const skarvel::products::GeoBounds bounds{domain->west, domain->east, domain->south, domain->north};
  (void)skarvel::products::direct_line_layers(bounds);
  (void)skarvel::products::direct_fill_layers(bounds);
  (void)skarvel::render::render_fonts();
}

}  // namespace

std::optional<std::jthread> start_basemap_warm_up(const std::vector<std::filesystem::path>& inputs) {
  if (inputs.empty()) return std::nullopt;
  try {
    return std::jthread([input = inputs.front()] { load_for(input); });
  } catch (const std::system_error&) {
    return std::nullopt;  // the first map loads them
  }
}

}  // namespace sk_reruraro
