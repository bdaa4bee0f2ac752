// The product listing of a stored run: every product the tool knows, with
// whether the first stored frame can render it, and why not.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brindle_weather {

struct CatalogLine {
  std::string slug;
  std::string kind;    // "direct", "derived", "heavy", "generic" or "windowed"
  std::string status;  // "renderable", "excluded", "missing-fields" or "blocked"
  std::string detail;
  std::string reason;
};

// The lines of the listing, in order.
std::expected<std::vector<CatalogLine>, std::string> plot_recipe_catalog_lines(const std::filesystem::path& store_root,
                                                                               std::string_view model,
                                                                               std::string_view run,
                                                                               const std::vector<std::uint16_t>& slots,
                                                                               bool heavy);
// "PRODUCT\t..." lines and the "CATALOG total=..." line, each ended by "\n".
std::string format_catalog_listing(const std::vector<CatalogLine>& lines);
// Builds the listing and prints it on standard output.
std::expected<void, std::string> catalog_plot_recipes(const std::filesystem::path& store_root, std::string_view model,
                                                      std::string_view run, const std::vector<std::uint16_t>& slots,
                                                      bool heavy);

}  // namespace brindle_weather
