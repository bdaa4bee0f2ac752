// Test support: fills a store run of model "wrf" from a WRF output file,
// hour by hour, with the stored fields the direct recipes read. It stands in
// for the WRF processing of the product pipeline and holds no product logic:
// fields come from the WRF reader's named diagnostics, isobaric planes are
// interpolated linearly in log-pressure, values are stored in SI units.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "skarvel/field_selector.hpp"

namespace skarvel::products::testing {

struct WrfStoreFill {
  std::filesystem::path run_dir;
  std::vector<std::filesystem::path> hour_files;
  // Selectors written to every hour, by store name (the selector key).
  std::vector<FieldSelector> written;
  // Selectors the recipes name but the file cannot provide.
  std::vector<FieldSelector> missing;
};

// The selectors that the direct recipes served for "wrf" read.
std::vector<FieldSelector> wrf_recipe_selectors();

std::expected<WrfStoreFill, std::string> fill_wrf_store(const std::filesystem::path& wrfout,
                                                        const std::filesystem::path& store_root,
                                                        const std::string& run);

}  // namespace skarvel::products::testing
