// Fuzz target: the input as a theme document, read strictly and, when it
// reads, resolved into a theme (colours, fonts, colour maps, footer
// templates). Paths the document names are resolved, never opened.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "skarvel_render/theme/theme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = skarvel::render::parse_theme_json(text);
  if (!file) return 0;
  if (auto theme = skarvel::render::resolve_theme(*file, std::nullopt)) {
    for (const auto& [key, colours] : theme->products) {
      (void)skarvel::render::theme_product_colormap(colours, 11);
    }
    (void)skarvel::render::theme_source_label_override(*theme, std::nullopt);
  }
  return 0;
}
