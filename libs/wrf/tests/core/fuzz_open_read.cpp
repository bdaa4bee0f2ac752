// Fuzz target: open the input as a WRF output file (NetCDF-4 or classic
// NetCDF, by its first bytes, then with each reader in turn), learn its grid
// and read the model's own variables, their shapes and units, the times and
// the global attributes, and a few derived fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Damaged dimensions can declare variables of many megabytes of fill
// values; reading those proves nothing about the parsers, and each read
// below would fill that much. 2^16 values hold every fixture's variables
// and reach the same read code.
constexpr std::uint64_t kMostValues = std::uint64_t{1} << 16;

bool small(const morvent::WrfFile& f, std::string_view name) {
  const auto shape = morvent::reader_var_shape(f, name);
  if (!shape) return true;  // the reads refuse it as cheaply
  std::uint64_t n = 1;
  for (const std::uint64_t d : *shape) {
    if (__builtin_mul_overflow(n, d, &n)) return false;
  }
  return n <= kMostValues;
}

void exercise(const morvent::WrfFile& f) {
  (void)morvent::times(f);
  for (const auto name : kAttributes) {
    (void)morvent::global_attr_f64(f, name);
    (void)morvent::global_attr_i32(f, name);
    (void)morvent::global_attr_str(f, name);
  }
  bool all_small = true;
  for (const auto name : kVariables) {
    if (!morvent::has_var(f, name)) continue;
    (void)morvent::var_shape_no_time(f, name);
    (void)f.backend.ops->var_units(name);
    if (!small(f, name)) {
      all_small = false;
      continue;
    }
    (void)morvent::read_var(f, name, 0);
    (void)morvent::read_var(f, name, 1);
    (void)f.backend.ops->read_raw_bytes(name);
  }
  if (small(f, "Times")) (void)f.backend.ops->read_raw_bytes("Times");
  // The derived fields read the model's fields of the grid.
  if (!all_small) return;
  for (const auto name : kDerived) (void)morvent::getvar(f, name, 0, morvent::ComputeOpts{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The library's pools run their tasks on this thread: no hand-over to
  // workers per input, and the same coverage for the same input.
  static const par::ThreadCeiling one_thread(1);
  // One folder for every input: each input's files are written anew, and the
  // readers write nothing there.
  const auto& scratch = test_support::FuzzScratch::reused();
  if (!scratch.ok()) return 0;
  const auto path = scratch.write("wrfout_d01", data, size);
  if (path.empty()) return 0;
  if (auto f = morvent::WrfFile::open(path)) exercise(**f);
  // The opening by first bytes took the classic reader for "CDF" and the
  // HDF5 reader for the HDF5 signature; each reader is also run on what
  // the other would take, but not a second time on the same bytes.
  const bool classic = size >= 4 && std::memcmp(data, "CDF", 3) == 0;
  const bool hdf5_signature = size >= 8 && std::memcmp(data, "\x89HDF\r\n\x1a\n", 8) == 0;
  for (const bool hdf5 : {true, false}) {
    if (hdf5 ? hdf5_signature : classic) continue;
    auto backend = hdf5 ? morvent::open_hdf5_backend(path) : morvent::open_netcdf_backend(path);
    if (!backend) continue;
    if (auto f = morvent::WrfFile::open_with_backend(path, std::move(*backend))) exercise(**f);
  }
  return 0;
}
