// Columns per second of grid_cape_cin and of the three-parcel ECAPE grids on
// a synthetic nx x ny x nz grid of Weisman-Klemp soundings (moisture and
// temperature varying from cell to cell), with one thread and with every
// thread of the pool. Results are checked to be identical between the two.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "calcora/composite.hpp"
#include "par/pool.hpp"
#include "quorval/ecape_grids.hpp"
#include "grids.hpp"

namespace {

using Grid = thermo_test::Grid;

Grid make_grid(std::size_t nx, std::size_t ny, std::size_t nz) { return thermo_test::bench_grid(nx, ny, nz); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void write_doubles(const std::string& path, const std::vector<double>& v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
}

// --dump DIR nx ny nz: writes the grid as native doubles for the NCL
// comparison (p hPa, t K, q kg/kg, z m, psfc hPa, level-major) and our
// most-unstable and surface-based planes with their timing.
int dump(const std::string& dir, std::size_t nx, std::size_t ny, std::size_t nz) {
  const Grid g = make_grid(nx, ny, nz);
  std::vector<double> p_hpa(g.pressure_pa.size()), t_k(g.temperature_c.size()), ps_hpa(g.psfc_pa.size());
  for (std::size_t i = 0; i < g.pressure_pa.size(); ++i) {
    p_hpa[i] = g.pressure_pa[i] / 100;
    t_k[i] = g.temperature_c[i] + 273.15;
  }
  for (std::size_t i = 0; i < g.psfc_pa.size(); ++i) ps_hpa[i] = g.psfc_pa[i] / 100;
  write_doubles(dir + "/p.bin", p_hpa);
  write_doubles(dir + "/t.bin", t_k);
  write_doubles(dir + "/q.bin", g.qvapor_kgkg);
  write_doubles(dir + "/z.bin", g.height_agl_m);
  write_doubles(dir + "/psfc.bin", ps_hpa);
  write_doubles(dir + "/t2.bin", g.t2_k);
  write_doubles(dir + "/q2.bin", g.q2_kgkg);
  par::Pool one(1);
  for (const char* type : {"mu", "sb"}) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = calcora::grid_cape_cin(g.pressure_pa, g.temperature_c, g.qvapor_kgkg, g.height_agl_m, g.psfc_pa, g.t2_k,
                                    g.q2_kgkg, nx, ny, nz, type, std::nullopt, &one);
    const double secs = seconds_since(t0);
    if (!r) return 1;
    std::printf("ours %s: %.3f s one thread, %.0f columns/s\n", type, secs, static_cast<double>(nx * ny) / secs);
    write_doubles(dir + "/ours_" + type + "_cape.bin", r->cape_jkg);
    write_doubles(dir + "/ours_" + type + "_cin.bin", r->cin_jkg);
    write_doubles(dir + "/ours_" + type + "_lcl.bin", r->lcl_height_m);
    write_doubles(dir + "/ours_" + type + "_lfc.bin", r->lfc_height_m);
  }
  return 0;
}

// --once TYPE nx ny nz: one grid_cape_cin run of parcel TYPE on one thread,
// for instruction counts under callgrind (timings on a loaded machine say
// little). Prints the CAPE sum so the run cannot be optimised away.
int once(const char* type, std::size_t nx, std::size_t ny, std::size_t nz) {
  const Grid g = make_grid(nx, ny, nz);
  par::Pool one(1);
  auto r = calcora::grid_cape_cin(g.pressure_pa, g.temperature_c, g.qvapor_kgkg, g.height_agl_m, g.psfc_pa, g.t2_k,
                                  g.q2_kgkg, nx, ny, nz, type, std::nullopt, &one);
  if (!r) return 1;
  double sum = 0;
  for (double x : r->cape_jkg) sum += x;
  std::printf("%s cape sum %.6e\n", type, sum);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--once")
    return once(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10),
                std::strtoul(argv[5], nullptr, 10));
  if (argc == 6 && std::string(argv[1]) == "--dump")
    return dump(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10),
                std::strtoul(argv[5], nullptr, 10));
  const std::size_t nx = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  const std::size_t ny = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 300;
  const std::size_t nz = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 50;
  std::size_t threads = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0;
  if (threads == 0) threads = par::available_parallelism();
  // The one-thread runs time a slice of rows (the same kernel per column).
  const std::size_t ny_one = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : ny;
  const Grid g = make_grid(nx, ny, nz);
  const Grid g1 = make_grid(nx, ny_one, nz);
  const double n = static_cast<double>(nx * ny), n1 = static_cast<double>(nx * ny_one);
  std::printf("grid %zu x %zu x %zu (%zu columns), pool %zu threads; one-thread runs on %zu x %zu\n", nx, ny, nz,
              nx * ny, threads, nx, ny_one);

  par::Pool one(1), all(threads);
  for (auto [name, run] :
       {std::pair<const char*, int>{"grid_cape_cin (ml)", 0}, std::pair<const char*, int>{"ECAPE, 3 parcels", 1}}) {
    double t_one = 0, t_all = 0;
    double checksum_one = 0, checksum_all = 0;
    double cpu_one = 0, cpu_all = 0;
    for (int pass = 0; pass < 2; ++pass) {
      par::Pool& pool = pass == 0 ? one : all;
      const Grid& grid = pass == 0 ? g1 : g;
      const auto t0 = std::chrono::steady_clock::now();
      const std::clock_t c0 = std::clock();
      double sum = 0;
      if (run == 0) {
        auto r = calcora::grid_cape_cin(grid.pressure_pa, grid.temperature_c, grid.qvapor_kgkg, grid.height_agl_m,
                                        grid.psfc_pa, grid.t2_k, grid.q2_kgkg, grid.nx, grid.ny, grid.nz, "ml",
                                        std::nullopt, &pool);
        if (!r) return 1;
        for (std::size_t c = 0; c < grid.nx * std::min(grid.ny, ny_one); ++c) sum += r->cape_jkg[c];
      } else {
        auto r = quorval::parcel_ecape_grids_3d(
            grid.pressure_pa, grid.temperature_c, grid.qvapor_kgkg, grid.height_agl_m, grid.u_ms, grid.v_ms,
            grid.psfc_pa, grid.t2_k, grid.q2_kgkg, grid.u10_ms, grid.v10_ms, grid.nx, grid.ny, grid.nz, "right_moving",
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, &pool);
        if (!r) return 1;
        for (std::size_t c = 0; c < grid.nx * std::min(grid.ny, ny_one); ++c)
          sum += (*r)[0].ecape[c] + (*r)[1].ecape[c] + (*r)[2].ecape[c];
      }
      (pass == 0 ? t_one : t_all) = seconds_since(t0);
      (pass == 0 ? cpu_one : cpu_all) = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
      (pass == 0 ? checksum_one : checksum_all) = sum;
    }
    const double rate_one = n1 / t_one, rate_all = n / t_all;
    std::printf(
        "%-20s 1 thread: %9.0f columns/s | %zu threads: %9.0f columns/s (%6.0f per thread) | "
        "speedup %.2f | per CPU-second: %.0f vs %.0f | same results on the shared rows: %s\n",
        name, rate_one, threads, rate_all, rate_all / static_cast<double>(threads), rate_all / rate_one, n1 / cpu_one,
        n / cpu_all, checksum_one == checksum_all ? "yes" : "NO");
  }
  return 0;
}
