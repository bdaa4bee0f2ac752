// Writes every output of the parcel kernels on a fixed set of inputs, for
// compare_parcel_outputs.py to set the outputs of two builds side by side:
//  - the grid CAPE/CIN/LCL/LFC planes of the synthetic grids of the digest
//    tests and of the benchmarks' grid, for the surface-based, mixed-layer
//    and most-unstable parcels (with and without a top height);
//  - the three-parcel entraining-CAPE grids of two synthetic grids;
//  - the CAPE-family, effective-layer, entraining-CAPE, composite and
//    wet-bulb rows of the WRF files given;
//  - the column lifts of the reference soundings.
// Every output is a plane of the folder DIR (plane_dump.hpp).
//   parcel_outputs DIR [WRFOUT...]
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "calcora/composite.hpp"
#include "calcora/thermo.hpp"
#include "grids.hpp"
#include "morvent/file.hpp"
#include "morvent/met/thermo.hpp"
#include "plane_dump.hpp"
#include "morvent/variables.hpp"
#include "quorval/ecape_grids.hpp"
#include "soundings.hpp"

namespace {

// Runs three parcels, each without and with a top height, and writes four planes per run, so at
// most 24 planes per grid. A name such as digest_4x3_mu_top3000_cape tells grid, parcel, top and
// quantity.
void grid_planes(PlaneDump& out, const std::string& name, const thermo_test::Grid& g) {
  for (const char* parcel : {"sb", "ml", "mu"}) {
    for (const std::optional<double> top : {std::optional<double>{}, std::optional<double>{3000.0}}) {
      auto r = calcora::grid_cape_cin(g.pressure_pa, g.temperature_c, g.qvapor_kgkg, g.height_agl_m, g.psfc_pa, g.t2_k,
                                      g.q2_kgkg, g.nx, g.ny, g.nz, parcel, top);
      // A combination that fails writes no plane and gets no manifest line; the remaining ones
      // still run.
      if (!r) continue;
      // This tests whether a top is set, not its value. The suffix keeps the two runs of a parcel
      // from writing to the same file.
      const std::string stem = name + "_" + parcel + (top ? "_top3000" : "");
      out.put(stem + "_cape", "energy", r->cape_jkg);
      out.put(stem + "_cin", "energy", r->cin_jkg);
      out.put(stem + "_lcl", "height", r->lcl_height_m);
      out.put(stem + "_lfc", "height", r->lfc_height_m);
    }
  }
}

// One call returns the results of all three parcels for a right-moving storm, with the four
// optional settings left unset. On failure the grid gets no entraining-CAPE planes.
void ecape_planes(PlaneDump& out, const std::string& name, const thermo_test::Grid& g) {
  auto r = quorval::parcel_ecape_grids_3d(g.pressure_pa, g.temperature_c, g.qvapor_kgkg, g.height_agl_m, g.u_ms, g.v_ms,
                                          g.psfc_pa, g.t2_k, g.q2_kgkg, g.u10_ms, g.v10_ms, g.nx, g.ny, g.nz,
                                          "right_moving", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  if (!r) return;
  const char* parcels[] = {"sb", "ml", "mu"};
  // The results are labelled by position, so they must come in the order of parcels. The bound of
  // 3 keeps the index inside that array.
  for (std::size_t i = 0; i < r->size() && i < 3; ++i) {
    const auto& p = (*r)[i];
    const std::string stem = name + "_ecape_" + parcels[i];
    out.put(stem + "_ecape", "energy", p.ecape);
    out.put(stem + "_ncape", "energy", p.ncape);
    out.put(stem + "_cape", "energy", p.cape);
    out.put(stem + "_cin", "energy", p.cin);
    out.put(stem + "_lfc", "height", p.lfc);
    out.put(stem + "_el", "height", p.el);
  }
}

// Writes one plane for each row of the table that can be computed from one file. A file that does
// not open is reported and skipped, so the others are still handled.
void wrf_rows(PlaneDump& out, const std::string& path, const std::string& name) {
  auto opened = morvent::WrfFile::open(path);
  if (!opened) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return;
  }
  // This reference points into what opened holds, so opened has to live until the rows are done.
  const morvent::WrfFile& f = **opened;
  // One request to getvar. An empty parcel means that no parcel type is set, an empty top_m means
  // no top height, and kind is the word written to the manifest.
  struct Row {
    const char* row;
    const char* parcel;
    std::optional<double> top_m;
    const char* kind;
  };
  // A row name may occur several times with different parcels, as ecape does. A new entry must
  // differ from the others in name, parcel or the presence of a top, because the plane's name is
  // built from these.
  const Row rows[] = {
      {"sbcape", "", {}, "energy"},
      {"sbcin", "", {}, "energy"},
      {"mlcape", "", {}, "energy"},
      {"mlcin", "", {}, "energy"},
      {"mucape", "", {}, "energy"},
      {"mucin", "", {}, "energy"},
      {"lcl", "sb", {}, "height"},
      {"lfc", "sb", {}, "height"},
      {"el", "sb", {}, "height"},
      {"lcl", "ml", {}, "height"},
      {"lfc", "ml", {}, "height"},
      {"el", "ml", {}, "height"},
      {"lcl", "mu", {}, "height"},
      {"lfc", "mu", {}, "height"},
      {"el", "mu", {}, "height"},
      {"cape", "sb", 3000.0, "energy"},
      {"cin", "mu", 3000.0, "energy"},
      {"cape3d", "", {}, "energy"},
      {"effective_inflow", "", {}, "height"},
      {"effective_cape", "", {}, "energy"},
      {"effective_srh", "", {}, "index"},
      {"stp_effective", "", {}, "index"},
      {"stp", "", {}, "index"},
      {"scp", "", {}, "index"},
      {"ehi", "", {}, "index"},
      {"ship", "", {}, "index"},
      {"vtp_mod", "", {}, "index"},
      {"tehi", "", {}, "index"},
      {"tts", "", {}, "index"},
      {"ecape", "", {}, "energy"},
      {"ncape", "", {}, "energy"},
      {"ecape_cape", "", {}, "energy"},
      {"ecape_cin", "", {}, "energy"},
      {"ecape_lfc", "", {}, "height"},
      {"ecape_el", "", {}, "height"},
      {"ecape", "mu", {}, "energy"},
      {"ecape", "ml", {}, "energy"},
      {"wet_bulb_0", "", {}, "height"},
      {"twb", "", {}, "temperature"},
      {"theta_w", "", {}, "temperature"},
  };
  for (const Row& r : rows) {
    morvent::ComputeOpts opts;
    // The option is left unset for an empty parcel, so getvar sees no choice at all and not an
    // empty string.
    if (*r.parcel != '\0') opts.parcel_type = std::string(r.parcel);
    opts.top_m = r.top_m;
    auto v = morvent::getvar(f, r.row, 0, opts);
    // A diagnostic that this file cannot supply is reported and left out, without ending the run.
    if (!v) {
      std::fprintf(stderr, "%s: %s unavailable\n", name.c_str(), r.row);
      continue;
    }
    std::string stem = name + "_" + r.row;
    if (*r.parcel != '\0') stem += std::string("_") + r.parcel;
    // The suffix is fixed text that relies on 3000 being the only top height in the table.
    if (r.top_m) stem += "_top3000";
    out.put(stem, r.kind, v->data);
  }
}

// Column lifts of the reference soundings: the sounding of the WRF
// diagnostics' tests and the analytic soundings of the kernel tests.
void soundings(PlaneDump& out) {
  // Ten levels from the ground up, matched by index across the four lists: pressure in hPa, height
  // in m, then temperature and dew point in degrees Celsius. The surface is not among them; it is
  // passed separately as 1000 hPa, 30 and 23.
  const std::vector<double> p{925, 850, 700, 500, 400, 300, 250, 200, 150, 100};
  const std::vector<double> h{700, 1400, 3100, 5800, 7500, 9600, 10800, 12300, 14100, 16500};
  const std::vector<double> t{24, 20, 9, -8, -20, -38, -48, -55, -58, -58};
  const std::vector<double> td{20, 17, 4, -18, -32, -50, -62, -70, -78, -82};
  // Each list collects six values, one per lift, in the order sb, sb with top, ml, ml with top,
  // mu, mu with top. A plane here is thus a list of cases and not a map.
  std::vector<double> cape, cin, lcl, lfc;
  for (const char* type : {"sb", "ml", "mu"}) {
    for (const std::optional<double> top : {std::optional<double>{}, std::optional<double>{3000.0}}) {
      const auto r = morvent::met::thermo::parcel_cape_cin(p, t, td, h, 1000, 30, 23, type, 100, 300, top);
      cape.push_back(r.cape);
      cin.push_back(r.cin);
      lcl.push_back(r.lcl_height);
      lfc.push_back(r.lfc_height);
    }
  }
  std::vector<double> el;
  // The call for el has no separate surface arguments, so the surface values go in front of the
  // levels and make eleven entries.
  std::vector<double> ep{1000}, et{30}, ed{23};
  ep.insert(ep.end(), p.begin(), p.end());
  et.insert(et.end(), t.begin(), t.end());
  ed.insert(ed.end(), td.begin(), td.end());
  // Without a result el stays empty, and its plane is still written and listed with a count of 0.
  if (const auto e = morvent::met::thermo::el(ep, et, ed)) el = {e->first, e->second};
  out.put("reference_sounding_cape", "energy", cape);
  out.put("reference_sounding_cin", "energy", cin);
  out.put("reference_sounding_lcl", "height", lcl);
  out.put("reference_sounding_lfc", "height", lfc);
  out.put("reference_sounding_el", "height", el);
  // These four lists gather the analytic soundings: three moisture values, two level spacings and
  // three parcels, so at most 18 values each.
  std::vector<double> kc, kn, kl, kf;
  for (const double qv0 : {0.011, 0.014, 0.016}) {
    for (const double dz : {250.0, 500.0}) {
      const auto s = thermo_test::weisman_klemp(qv0, dz);
      std::vector<double> lp, lt, ld, lh;
      // Level 0 is the surface and goes to the lift as separate arguments, so the column starts at
      // level 1. The lift takes hPa and degrees Celsius, so 100000 Pa becomes 1000 and 300 K
      // becomes 26.85.
      for (std::size_t k = 1; k < s.z.size(); ++k) {
        lp.push_back(s.p_pa[k] / 100);
        lt.push_back(s.t_k[k] - 273.15);
        ld.push_back(s.td_k[k] - 273.15);
        lh.push_back(s.z[k]);
      }
      for (const char* type : {"sb", "ml", "mu"}) {
        const auto r = calcora::column_cape_cin(lp, lt, ld, lh, s.p_pa[0] / 100, s.t_k[0] - 273.15, s.td_k[0] - 273.15,
                                                type, 100, 300, std::nullopt);
        // A failed lift adds to none of the four lists, so an index still means the same case in
        // each of them.
        if (!r) continue;
        kc.push_back(r->cape_jkg);
        kn.push_back(r->cin_jkg);
        kl.push_back(r->lcl_height_m);
        kf.push_back(r->lfc_height_m);
      }
    }
  }
  out.put("wk_sounding_cape", "energy", kc);
  out.put("wk_sounding_cin", "energy", kn);
  out.put("wk_sounding_lcl", "height", kl);
  out.put("wk_sounding_lfc", "height", kf);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [WRFOUT...]\n", argv[0]);
    return 2;
  }
  PlaneDump out;
  // Opening creates the manifest but not the folder, so DIR must already exist.
  if (!out.open(argv[1])) {
    std::fprintf(stderr, "cannot write %s/manifest.txt\n", argv[1]);
    return 1;
  }
  // The labels become the first part of the file names, so each grid needs its own within
  // grid_planes and within ecape_planes.
  grid_planes(out, "digest_4x3", thermo_test::digest_grid(4, 3, 500, 14000, false));
  grid_planes(out, "digest_3x3_top_first", thermo_test::digest_grid(3, 3, 250, 16000, true));
  grid_planes(out, "digest_5x2", thermo_test::digest_grid(5, 2, 400, 15000, false));
  grid_planes(out, "bench_60x60x50", thermo_test::bench_grid(60, 60, 50));
  ecape_planes(out, "digest_3x2", thermo_test::digest_grid(3, 2, 500, 14000, false));
  ecape_planes(out, "bench_24x24x50", thermo_test::bench_grid(24, 24, 50));
  for (int i = 2; i < argc; ++i) {
    // The label is the file name up to its first dot: runs/wrfout_d01.nc gives wrfout_d01. Without
    // a slash, find_last_of returns npos, and adding 1 wraps to 0, which keeps the whole string.
    // Inputs need names that differ before the first dot, or their planes would share files.
    std::string path = argv[i], name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    wrf_rows(out, path, name);
  }
  soundings(out);
  return 0;
}
