// The direct recipes as catalogue entries (slug, title, units, family,
// style, notes and classification codes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skarvel/field_selector.hpp"
#include "skarvel/models/plot_recipe.hpp"

namespace skarvel::models {

struct ProductIdentity {
  std::string slug;
  // 0 direct, 1 derived, 2 windowed.
  std::uint8_t lane = 0;
  std::vector<std::string> aliases;
};

struct ProductDescriptor {
  std::optional<FieldSelector> selector;
  // Empty, or one code: 1 composite panel, 2 windowed (1h_qpf), 3 ensemble family.
  std::vector<std::uint8_t> tags;
  std::uint16_t code_a = 2;
  std::uint16_t code_b = 0;
  std::uint16_t code_c = 1;
  bool opt_in = false;
  // 0 direct, 1 derived lane, 2 windowed lane.
  std::uint8_t lane_hint = 0;
  std::string title;
  std::optional<std::string> extra_text;
  std::optional<std::string> units;
  std::optional<std::string> family_text;
  std::optional<ProductIdentity> identity;
};

struct LegacyRecipeAlias {
  std::string legacy_slug;
  std::string slug;
  std::uint8_t lane = 0;
  std::string title;
  std::string note;
};

struct DirectRecipeEntry {
  ProductDescriptor descriptor;
  std::string slug;
  std::uint64_t word = 0;
  std::string key;
  std::string title;
  std::string subtitle;
  std::vector<LegacyRecipeAlias> legacy_aliases;
  std::vector<std::string> notes;
  std::vector<std::string> extra;
  std::string style;
  bool flag_a = false;
  bool flag_b = false;
};

// True for the slugs of the ensemble-statistic families that are offered
// only when asked for by name.
bool is_ensemble_family_slug(std::string_view slug) noexcept;

DirectRecipeEntry direct_recipe_entry(const PlotRecipe& recipe);

// Every recipe the direct lane offers (228), in table order.
std::vector<DirectRecipeEntry> direct_recipe_catalog();

ProductDescriptor with_identity(ProductDescriptor descriptor, ProductIdentity identity);

// The legacy rows of one lane and product slug.
std::vector<LegacyRecipeAlias> legacy_aliases_for(std::uint8_t lane, std::string_view slug);

}  // namespace skarvel::models
