// How a streamed NetCDF-4 variable best reaches its value file on this
// machine: written in order by the dump's thread (the default), or decoded
// straight into a shared mapping of the reserved file. Runs both on the same
// input, alternately, and prints the best wall time of each and their ratio.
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
  double best[2] = {1e30, 1e30};
  const std::filesystem::path dirs[2] = {out / "written", out / "mapped"};
  for (int r = 0; r < runs; ++r) {
    for (int mapped = 0; mapped < 2; ++mapped) {
      std::filesystem::remove_all(dirs[mapped]);
      o.output_dir = dirs[mapped].string();
      const auto t0 = std::chrono::steady_clock::now();
      if (auto e = sk_netcdf::run_netcdf_dump_using(o, sk_netcdf::DumpWriting{mapped == 1})) {
        std::fprintf(stderr, "dump_output_bench: %s\n", e->c_str());
        return 1;
      }
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (s < best[mapped]) best[mapped] = s;
    }
  }
  // Both ways must give the same bytes.
  const auto bytes = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const bool same = bytes(dirs[0] / "0000.f64") == bytes(dirs[1] / "0000.f64") &&
                    bytes(dirs[0] / "metadata.json") == bytes(dirs[1] / "metadata.json");
  std::filesystem::remove_all(out);
  std::printf("dump value file: written %.3f s, mapped %.3f s (mapped / written %.2f), outputs %s\n", best[0], best[1],
              best[1] / best[0], same ? "identical" : "DIFFERENT");
  return same ? 0 : 1;
}
