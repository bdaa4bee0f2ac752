// How a streamed NetCDF-4 variable best reaches its value file on this
// machine: written in order by the dump's thread (the dump command's way),
// written into space reserved while the first bands decode, or decoded
// straight into a shared mapping of the reserved file. Runs the three on the
// same input, in turn, and prints the best wall time of each and their
// ratios to the command's way.
//   dump_output_bench FILE VARIABLE OUTPUT_DIR [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sk_netcdf/files.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dump_output_bench FILE VARIABLE OUTPUT_DIR [RUNS]\n");
    return 2;
  }
  const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
  sk_netcdf::DumpOptions o;
  o.file = argv[1];
  o.variables = {argv[2]};
  const std::filesystem::path out = argv[3];
  struct Way {
    const char* name;
    sk_netcdf::DumpWriting writing;
  };
  const Way ways[] = {
      {"written", sk_netcdf::DumpWriting{false, nullptr}},
      {"reserved", sk_netcdf::DumpWriting{}},
      {"mapped", sk_netcdf::DumpWriting{true}},
  };
  constexpr std::size_t kWays = std::size(ways);
  double best[kWays] = {1e30, 1e30, 1e30};
  for (int r = 0; r < runs; ++r) {
    for (std::size_t w = 0; w < kWays; ++w) {
      const auto dir = out / ways[w].name;
      std::filesystem::remove_all(dir);
      o.output_dir = dir.string();
      const auto t0 = std::chrono::steady_clock::now();
      if (auto e = sk_netcdf::run_netcdf_dump_using(o, ways[w].writing)) {
        std::fprintf(stderr, "dump_output_bench: %s\n", e->c_str());
        return 1;
      }
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (s < best[w]) best[w] = s;
    }
  }
  // Every way must give the same bytes.
  const auto bytes = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  bool same = true;
  const auto first = out / ways[0].name;
  for (std::size_t w = 1; w < kWays; ++w) {
    const auto dir = out / ways[w].name;
    same = same && bytes(first / "0000.f64") == bytes(dir / "0000.f64") &&
           bytes(first / "metadata.json") == bytes(dir / "metadata.json");
  }
  std::filesystem::remove_all(out);
  std::printf(
      "dump value file: written %.3f s, reserved %.3f s (/ written %.2f), mapped %.3f s (/ written %.2f), "
      "outputs %s\n",
      best[0], best[1], best[1] / best[0], best[2], best[2] / best[0], same ? "identical" : "DIFFERENT");
  return same ? 0 : 1;
}
