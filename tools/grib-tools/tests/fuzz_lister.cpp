// Fuzz target: `grib2_lister` on any bytes, picking the first fields, into a
// fresh output folder each run (the tool refuses an existing one).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "gdt101/lister.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string pattern = (std::filesystem::temp_directory_path() / "grib2-lister-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 0;
  const std::filesystem::path dir(pattern);
  const std::string input = (dir / "input.grib2").string();
  {
    std::ofstream out(input, std::ios::binary);
    if (size > 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string err;
  (void)gdt101::run_grib2_lister({input, (dir / "out").string(), "0", "1", "2"}, err);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
