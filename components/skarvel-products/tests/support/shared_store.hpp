// Test support: a store run filled from a WRF output file once per build of
// the test program and shared, read only, by all of its test processes
// (test_support::shared_fixture: one process fills it under a lock, the
// others use the published folder). The folder is named after the test
// program's own file and the input file, so a rebuilt program or a changed
// sample fills a new one; the entries of older builds are removed then.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace skarvel::products::testing {

// The root of a store holding run `run` filled by fill_wrf_store from
// `wrfout`, below `cache_dir`. Callers must not change the store.
std::expected<std::filesystem::path, std::string> shared_wrf_store(const std::filesystem::path& wrfout,
                                                                   const std::filesystem::path& cache_dir,
                                                                   const std::string& run);

}  // namespace skarvel::products::testing
