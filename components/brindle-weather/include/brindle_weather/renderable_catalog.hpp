// Which products one stored hour can render, and from which stored planes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle_weather {

enum class RenderableKind : std::uint8_t { Direct, Derived, Heavy, Generic, Windowed };

std::string_view renderable_kind_name(RenderableKind k) noexcept;  // "direct", ...

struct RenderableProduct {
  std::string slug;
  RenderableKind kind = RenderableKind::Direct;
  std::vector<std::string> store_fields;
  std::optional<std::string> units;
  friend bool operator==(const RenderableProduct&, const RenderableProduct&) = default;
};

struct RenderableCatalog {
  std::vector<RenderableProduct> products;  // by kind, then slug
  std::vector<std::uint16_t> stored_hours;  // ascending
};

// Empty when "var:" + name may be requested, else the refusal text.
std::expected<void, std::string> check_generic_store_name(std::string_view name);

// Where GENERIC_EXCLUDED lines go (one call per line, without its line end).
using DiagnosticSink = std::function<void(std::string_view line)>;
// Writes the line and a line feed to the standard error stream.
void stderr_diagnostic(std::string_view line);

std::expected<RenderableCatalog, std::string> inspect_renderable_products(
    const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot,
    const DiagnosticSink& diagnostics = stderr_diagnostic);

}  // namespace brindle_weather
