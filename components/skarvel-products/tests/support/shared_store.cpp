/*
 * Keys a shared store folder by its inputs and hands the filling to shared_fixture as a callback.
 */
#include "shared_store.hpp"

#include "test_support/shared_fixture.hpp"
#include "wrf_store_writer.hpp"

namespace skarvel::products::testing {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> shared_wrf_store(const fs::path& wrfout, const fs::path& cache_dir,
                                                      const std::string& run) {
  auto input = test_support::file_identity(wrfout);
  if (!input) return std::unexpected(input.error());
  // The run name is part of the key, so two runs filled from one file get separate stores.
  const std::string inputs = fs::absolute(wrfout).string() + "|" + *input + "|" + run;
  return test_support::shared_fixture(cache_dir, "store-", inputs,
                                      [&](const fs::path& dir) -> std::expected<void, std::string> {
                                        // Fills the folder passed in, not `cache_dir`, since
                                        // shared_fixture decides where the entry is built.
                                        auto fill = fill_wrf_store(wrfout, dir, run);
                                        if (!fill) return std::unexpected(fill.error());
                                        return {};
                                      });
}

}  // namespace skarvel::products::testing
