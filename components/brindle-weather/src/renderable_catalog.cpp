#include "brindle_weather/renderable_catalog.hpp"

#include <cstdio>

namespace brindle_weather {

std::string_view renderable_kind_name(RenderableKind k) noexcept {
  switch (k) {
    case RenderableKind::Direct: return "direct";
    case RenderableKind::Derived: return "derived";
    case RenderableKind::Heavy: return "heavy";
    case RenderableKind::Generic: return "generic";
    case RenderableKind::Windowed: return "windowed";
  }
  return "direct";
}

void stderr_diagnostic(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::expected<void, std::string> check_generic_store_name(std::string_view) {
  return std::unexpected(std::string("not built yet"));
}

std::expected<RenderableCatalog, std::string> inspect_renderable_products(const std::filesystem::path&,
                                                                          std::string_view, std::string_view,
                                                                          std::uint16_t, const DiagnosticSink&) {
  return std::unexpected(std::string("not built yet"));
}

}  // namespace brindle_weather
