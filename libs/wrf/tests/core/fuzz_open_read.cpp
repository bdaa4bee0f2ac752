// Fuzz target: open the input as a WRF output file (NetCDF-4 or classic
// NetCDF, by its first bytes, then with each reader in turn), learn its grid
// and read the model's own variables, their shapes and units, the times and
// the global attributes, and a few derived fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "morvent/compute_opts.hpp"
#include "morvent/file.hpp"
#include "morvent/variables.hpp"
#include "par/pool.hpp"
#include "test_support/fuzz_input.hpp"

namespace {

constexpr std::array<std::string_view, 16> kVariables{"T", "P",  "PB",   "PH",  "PHB",  "QVAPOR", "U",     "V",
                                                      "W", "T2", "PSFC", "HGT", "XLAT", "XLONG",  "XTIME", "ZNU"};
constexpr std::array<std::string_view, 6> kAttributes{"DX", "DY", "MAP_PROJ", "TRUELAT1", "STAND_LON", "TITLE"};
constexpr std::array<std::string_view, 4> kDerived{"tk", "slp", "td2", "z"};

void exercise(const morvent::WrfFile& f) {
  (void)morvent::times(f);
  for (const auto name : kAttributes) {
    (void)morvent::global_attr_f64(f, name);
    (void)morvent::global_attr_i32(f, name);
    (void)morvent::global_attr_str(f, name);
  }
  for (const auto name : kVariables) {
    if (!morvent::has_var(f, name)) continue;
    (void)morvent::reader_var_shape(f, name);
    (void)morvent::var_shape_no_time(f, name);
    (void)morvent::read_var(f, name, 0);
    (void)morvent::read_var(f, name, 1);
    (void)f.backend.ops->read_raw_bytes(name);
    (void)f.backend.ops->var_units(name);
  }
  (void)f.backend.ops->read_raw_bytes("Times");
  for (const auto name : kDerived) (void)morvent::getvar(f, name, 0, morvent::ComputeOpts{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The library's pools run their tasks on this thread: no hand-over to
  // workers per input, and the same coverage for the same input.
  static const par::ThreadCeiling one_thread(1);
  test_support::FuzzScratch scratch;
  if (!scratch.ok()) return 0;
  const auto path = scratch.write("wrfout_d01", data, size);
  if (path.empty()) return 0;
  if (auto f = morvent::WrfFile::open(path)) exercise(**f);
  for (const bool hdf5 : {true, false}) {
    auto backend = hdf5 ? morvent::open_hdf5_backend(path) : morvent::open_netcdf_backend(path);
    if (!backend) continue;
    if (auto f = morvent::WrfFile::open_with_backend(path, std::move(*backend))) exercise(**f);
  }
  return 0;
}
