// The compact 2-D viewer profile "viewer-2d-v1": product slugs turned into
// processing options before a frame is processed, and the availability of
// each product in the committed frame afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sk_reruraro/requests/process_records.hpp"
#include "sk_reruraro/process/wrf_process.hpp"
#include "skarvel/field_selector.hpp"

namespace sk_reruraro {

inline constexpr std::array<std::string_view, 20> DEFAULT_VIEWER_PRODUCTS = {
    "composite_reflectivity",
    "1km_reflectivity",
    "2m_temperature",
    "2m_dewpoint",
    "2m_relative_humidity",
    "10m_wind_speed_and_direction",
    "mslp_10m_winds",
    "total_qpf",
    "precipitable_water",
    "850mb_temperature_height_winds",
    "850mb_height_winds",
    "700mb_rh_height_winds",
    "500mb_height_winds",
    "300mb_height_winds",
    "sbcape",
    "mlcape",
    "sbcin",
    "bulk_shear_0_6km",
    "srh_0_1km",
    "uh_2to5km",
};

struct RequirementSelector {
  skarvel::FieldSelector selector;
};
struct RequirementDerived {
  std::string name;
};
struct RequirementUnsupported {
  std::string reason;
};
using Requirement = std::variant<RequirementSelector, RequirementDerived, RequirementUnsupported>;

// What the profile learns about product slugs from the product catalogues:
// plot recipes (store requirements: field key and optional selector),
// derived recipes computable from stored fields, and windowed products.
struct ViewerProductSources {
  struct RecipeField {
    std::string field_key;
    std::optional<skarvel::FieldSelector> selector;
  };
  std::function<std::optional<std::vector<RecipeField>>(std::string_view)> recipe_requirements;
  std::function<std::vector<std::string>()> derived_slugs;
  std::function<std::optional<std::vector<skarvel::FieldSelector>>(std::string_view)> windowed_inputs;
};
// Plot recipes of the model catalogue, derived recipes computable from
// stored fields, and the windowed products.
const ViewerProductSources& default_viewer_product_sources();

// The stored frame as availability sees it: a field index and the slugs of
// the products the production renderer lists for the frame.
struct ViewerFrameIndex {
  std::function<std::optional<std::string>(const skarvel::FieldSelector&)> resolve;
  std::function<std::optional<std::string>(std::string_view)> surface_variable;
  std::function<bool(std::string_view)> listed;
};
using ViewerFrameOpener = std::function<std::expected<ViewerFrameIndex, std::string>(
    const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot)>;
// The renderable catalogue and the field index of the stored hour.
const ViewerFrameOpener& default_viewer_frame_opener();

struct ViewerProfile {
  std::vector<std::string> products;
  WrfProcessOptions options;
  std::vector<std::vector<Requirement>> requirements;
  std::set<std::string> windowed;

  static std::expected<ViewerProfile, std::string> create(
      std::span<const std::string> requested, const ViewerProductSources& sources = default_viewer_product_sources());

  std::expected<std::vector<ProductAvailability>, std::string> availability(
      const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot,
      const ViewerFrameOpener& opener = default_viewer_frame_opener()) const;
};

// The WRF processor's filter name of one selector.
std::string processing_name(const skarvel::FieldSelector& selector);

// One product's availability in an opened frame.
ProductAvailability viewer_product_availability(std::string_view slug, std::span<const Requirement> requirements,
                                                const std::set<std::string>& windowed, const ViewerFrameIndex& frame);

}  // namespace sk_reruraro
