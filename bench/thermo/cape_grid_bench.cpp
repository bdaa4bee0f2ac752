// Columns per second of the parcel kernels on the fields of one wrfout, the
// file NCL's rip_cape_2d, wrf_cape_2d and wrf_cape_3d read in the same run
// (run_bench.sh):
//  - the grid CAPE/CIN of the thermodynamics library (most-unstable,
//    surface-based and mixed-layer parcels) and the CAPE stacks of the WRF
//    diagnostics, each on a pool of one thread;
//  - the three-parcel entraining CAPE on one thread;
//  - the level-by-level CAPE row (cape3d, on the calling thread as its
//    definition asks);
//  - the speed-up of the most-unstable grid CAPE on pools of 1, 2, 4 and 8
//    threads, with the CPU seconds they took, and a check that every pool
//    gave the same bits.
// One line per measurement: "NAME columns COLUMNS seconds S cpu C".
//   cape_grid_bench WRFOUT [--skip-3d] [--calcora-only] [--dump DIR]
// --calcora-only times the thermodynamics library's three grids and nothing
// else (for paired timings of two builds); --dump DIR also writes those
// grids (CAPE, CIN, LCL and LFC of each parcel) as DIR/NAME.f64 files of
// native doubles listed in DIR/manifest.txt as "NAME KIND COUNT", the form
// bench/parcel-compare/compare_parcel_outputs.py sets side by side.
#include <bit>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash/sha256.hpp"
#include "calcora/composite.hpp"
#include "morvent/cache.hpp"
#include "morvent/file.hpp"
#include "morvent/met/composite.hpp"
#include "morvent/variables.hpp"
#include "par/pool.hpp"
#include "plane_dump.hpp"
#include "quorval/ecape_grids.hpp"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::string digest(const std::vector<double>& v) {
  return base::sha256::hex(std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double)));
}

template <class F>
void timed(const std::string& name, std::size_t columns, F&& f) {
  const double t0 = now(), c0 = cpu_now();
  f();
  std::printf("%-28s columns %zu seconds %.4f cpu %.4f\n", name.c_str(), columns, now() - t0, cpu_now() - c0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool skip_3d = false, calcora_only = false, usage = argc < 2;
  const char* dump_dir = nullptr;
  for (int a = 2; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--skip-3d") {
      skip_3d = true;
    } else if (arg == "--calcora-only") {
      calcora_only = true;
    } else if (arg == "--dump" && a + 1 < argc) {
      dump_dir = argv[++a];
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr, "usage: %s WRFOUT [--skip-3d] [--calcora-only] [--dump DIR]\n", argv[0]);
    return 2;
  }
  PlaneDump dump;
  if (dump_dir != nullptr) {
    if (!dump.open(dump_dir)) {
      std::fprintf(stderr, "cannot write %s/manifest.txt\n", dump_dir);
      return 1;
    }
  }
  auto opened = morvent::WrfFile::open(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const morvent::WrfFile& f = **opened;
  const std::size_t nx = f.nx, ny = f.ny, nz = f.nz, n = nx * ny;
  morvent::prepare_cache_for_time(f, 0);
  auto p = morvent::wrf_get_pressure(f, 0);
  auto tc = morvent::wrf_get_temp_c(f, 0);
  auto qv = morvent::wrf_get_qvapor(f, 0);
  auto h = morvent::wrf_get_height_agl(f, 0);
  auto ps = morvent::wrf_get_psfc(f, 0);
  auto t2 = morvent::wrf_get_t2(f, 0);
  auto q2 = morvent::wrf_get_q2(f, 0);
  auto u = morvent::wrf_get_u_destag(f, 0);
  auto v = morvent::wrf_get_v_destag(f, 0);
  auto u10 = morvent::wrf_get_u10(f, 0);
  auto v10 = morvent::wrf_get_v10(f, 0);
  if (!p || !tc || !qv || !h || !ps || !t2 || !q2 || !u || !v || !u10 || !v10) {
    std::fprintf(stderr, "an input field cannot be read\n");
    return 1;
  }
  std::printf("grid %zu x %zu x %zu\n", nx, ny, nz);
  par::Pool one(1);

  // The grid CAPE of the thermodynamics library.
  bool written = true;
  for (const char* parcel : {"mu", "sb", "ml"}) {
    std::optional<calcora::CapeCinGrids> grids;
    timed(std::string("calcora_") + parcel, n, [&] {
      auto r = calcora::grid_cape_cin(**p, **tc, **qv, **h, **ps, **t2, **q2, nx, ny, nz, parcel, std::nullopt, &one);
      if (!r) std::fprintf(stderr, "grid_cape_cin failed\n");
      if (r) grids = std::move(*r);
    });
    if (dump_dir != nullptr && grids) {
      const std::string stem = std::string("calcora_") + parcel;
      written = dump.put(stem + "_cape", "energy", grids->cape_jkg) && written;
      written = dump.put(stem + "_cin", "energy", grids->cin_jkg) && written;
      written = dump.put(stem + "_lcl", "height", grids->lcl_height_m) && written;
      written = dump.put(stem + "_lfc", "height", grids->lfc_height_m) && written;
    }
  }
  if (!written) {
    std::fprintf(stderr, "cannot write the grids to %s\n", dump_dir);
    return 1;
  }
  if (calcora_only) return 0;
  // The CAPE stacks of the WRF diagnostics.
  for (const char* parcel : {"mu", "sb", "ml"}) {
    timed(std::string("wrf_") + parcel, n, [&] {
      auto r =
          morvent::met::composite::compute_cape_cin(**p, **tc, **qv, **h, **ps, **t2, **q2, nx, ny, nz, parcel, &one);
      if (!r) std::fprintf(stderr, "compute_cape_cin failed\n");
    });
  }
  // Entraining CAPE of the three parcels.
  timed("ecape_3_parcels", n, [&] {
    auto r =
        quorval::parcel_ecape_grids_3d(**p, **tc, **qv, **h, **u, **v, **ps, **t2, **q2, **u10, **v10, nx, ny, nz,
                                       "right_moving", std::nullopt, std::nullopt, std::nullopt, std::nullopt, &one);
    if (!r) std::fprintf(stderr, "ECAPE failed\n");
  });
  // The level-by-level CAPE row.
  if (!skip_3d) {
    timed("cape3d", n, [&] {
      auto r = morvent::getvar(f, "cape3d", 0, morvent::ComputeOpts{});
      if (!r) std::fprintf(stderr, "cape3d failed\n");
    });
  }

  // Speed-up over pool widths, and the same bits at every width.
  std::string first;
  bool same = true;
  for (const std::size_t threads : {1, 2, 4, 8}) {
    par::Pool pool(threads);
    std::vector<double> mu;
    timed("scaling_mu_" + std::to_string(threads), n, [&] {
      auto r = calcora::grid_cape_cin(**p, **tc, **qv, **h, **ps, **t2, **q2, nx, ny, nz, "mu", std::nullopt, &pool);
      if (r) mu = std::move(r->cape_jkg);
    });
    if (first.empty()) first = digest(mu);
    same = same && digest(mu) == first;
  }
  std::printf("same bits at every pool width: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
