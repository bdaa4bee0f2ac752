#include "generic_presentation.hpp"

#include <cmath>

#include "base/utf8.hpp"
#include "skarvel_render/color.hpp"
#include "skarvel_render/plot_style.hpp"

namespace brindle_weather {

std::optional<PlanePresentation> curated_plane_presentation(const sk_store::SksVariableMeta&, skarvel::ModelId) {
  return std::nullopt;
}

PlanePresentation generic_range_presentation(std::string_view name, std::string_view units,
                                             std::optional<std::pair<float, float>> range) {
  double lo = 0.0, hi = 1.0;
  if (range && std::isfinite(range->first)) {
    const double mn = range->first;
    const double mx = range->second;
    if (std::isfinite(mx) && mx > mn) {
      lo = mn;
      hi = mx;
    } else if (mx == mn) {
      const double e = mn == 0.0 ? 1.0 : std::max(std::fabs(mn) * 0.05, 1e-6);
      lo = mn - e;
      hi = mn + e;
    }
  }
  PlanePresentation p;
  for (int k = 0; k <= 9; ++k) p.color_scale.levels.push_back(lo + k * (hi - lo) / 9.0);
  static constexpr std::uint32_t kRamp[9] = {0x440154, 0x482878, 0x3e4a89, 0x31688e, 0x26828e,
                                             0x1f9e89, 0x35b779, 0x6dcd59, 0xfde725};
  for (std::uint32_t c : kRamp) {
    p.color_scale.colors.push_back(skarvel::render::Rgba{static_cast<std::uint8_t>(c >> 16),
                                                         static_cast<std::uint8_t>((c >> 8) & 0xff),
                                                         static_cast<std::uint8_t>(c & 0xff), 255});
  }
  p.color_scale.extend = skarvel::render::Extend::Neither;
  const std::string trimmed = base::utf8::trim(units);
  p.title = trimmed.empty() ? std::string(name) : std::string(name) + " [" + std::string(units) + "]";
  p.units = std::string(units);
  // The styles named "default", "clean" and "reference" keep the coarser
  // subdivision.
  const skarvel::render::PlotStyle style = skarvel::render::plot_style_from_env();
  const bool plain = style == skarvel::render::PlotStyle::Default || style == skarvel::render::PlotStyle::Clean ||
                     style == skarvel::render::PlotStyle::Operational;
  p.subdivision_factor = plain ? 8 : 16;
  p.color_interpolation = plain ? 8 : 16;
  p.subdivision_min_levels = 5;
  p.conversion = 0;
  return p;
}

}  // namespace brindle_weather
