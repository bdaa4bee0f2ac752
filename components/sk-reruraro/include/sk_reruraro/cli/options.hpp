// The batch command line of sk_reruraro: its words, their checks, and the
// files it names (theme, section, overlays, annotations), loaded at parse time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sk_reruraro/sections/section.hpp"
#include "skarvel/products/overlays.hpp"
#include "skarvel_render/product/footer.hpp"
#include "skarvel_render/theme/theme.hpp"

namespace sk_reruraro {

// The wind overlay style handed to the map products.
enum class WindOverlayChoice : std::uint8_t { Barbs = 0, Streamlines = 1, Unset = 2 };

struct BatchOptions {
  std::vector<std::filesystem::path> inputs;
  std::filesystem::path store_root;
  std::filesystem::path out_dir;
  std::string products = "all";
  std::optional<std::uint64_t> frames;
  std::uint32_t width = 1200;
  std::uint32_t height = 900;
  bool heavy = false;
  WindOverlayChoice wind_overlay = WindOverlayChoice::Unset;
  std::string source_label = "Tessor";
  std::optional<skarvel::render::RenderTheme> theme;
  std::optional<SectionLine> section;
  std::optional<double> section_across_km;
  IsothermSetting isotherms = default_isotherms();
  double section_top_km = 14.0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> section_size;
  std::optional<double> section_reference_km;
  std::optional<std::filesystem::path> mesh_grid;
  std::optional<std::filesystem::path> mesh_reference;
  std::pair<std::string, std::string> mesh_labels{"TREATMENT", "CONTROL"};
  std::optional<std::array<double, 4>> mesh_bounds;  // west, east, south, north
  skarvel::render::FooterText footer;
  bool list_products = false;
  std::optional<skarvel::products::MapOverlays> overlays;
  std::optional<skarvel::products::PanelAnnotations> annotations;
};

struct BatchHelp {};
struct BatchUsage {
  std::string message;
};
struct BatchAbi {};
struct BatchListProducts {};
struct BatchRun {
  BatchOptions options;
};
using BatchCommand = std::variant<BatchHelp, BatchUsage, BatchAbi, BatchListProducts, BatchRun>;

// Parses the arguments that follow the program name. `theme_env` is the value
// of SKARVEL_THEME (none when unset or not valid UTF-8).
BatchCommand parse_batch_options(const std::vector<std::string>& args, const std::optional<std::string>& theme_env);

// The text of an unsigned parse failure: "cannot parse integer from empty
// string", "invalid digit found in string" or "number too large to fit in
// target type"; none when the text is a valid number of that width.
std::optional<std::string_view> unsigned_parse_error(std::string_view text, std::uint64_t max);

}  // namespace sk_reruraro
