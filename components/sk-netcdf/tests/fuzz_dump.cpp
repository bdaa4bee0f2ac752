// Fuzz target: `sk_netcdf dump` of every variable the file lists, into a
// fresh output folder, in the default and the raw decoding.
#include <string>

#include "sk_netcdf/files.hpp"
#include "test_support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  test_support::FuzzScratch scratch;
  if (!scratch.ok()) return 0;
  const std::string file = scratch.write("input", data, size).string();
  if (file.empty()) return 0;
  auto opened = sk_netcdf::open_netcdf_metadata(file);
  if (!opened) return 0;
  auto variables = opened->file.variables();
  if (!variables) return 0;
  sk_netcdf::DumpOptions o;
  o.file = file;
  for (const auto& v : *variables) o.variables.push_back(v.name());
  if (auto datasets = opened->file.hdf5_root_datasets()) {
    for (const auto& d : *datasets) o.variables.push_back(d.name());
  }
  if (o.variables.empty()) return 0;
  o.output_dir = (scratch.dir() / "cooked").string();
  (void)sk_netcdf::run_netcdf_dump(o);
  o.output_dir = (scratch.dir() / "raw").string();
  o.mask = false;
  o.unpack = false;
  (void)sk_netcdf::run_netcdf_dump(o);
  return 0;
}
