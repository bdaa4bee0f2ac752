// The approximate severe suite of post-processed WRF hours.
#include "sk_reruraro/process/postproc_severe.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/checked.hpp"
#include "morvent/met/composite.hpp"
#include "par/pool.hpp"
#include "sk_reruraro/shared/small_services.hpp"
#include "sk_reruraro/process/wrf_process.hpp"
#include "sk_reruraro/process/run.hpp"

namespace sk_reruraro {

namespace {

namespace composite = morvent::met::composite;

// Computes the approximate severe-weather fields of one hour from model-level columns: CAPE and
// CIN for three parcels, an equilibrium level and, when the winds are usable, helicity, bulk shear
// and the composites made from them. compute() checks the shapes first, then runs its stages one
// after another on a shared pool, with the parallel work inside the stages. The composites come
// last because they take CAPE, LCL, helicity and shear from the earlier stages. Input of an
// unusable size gives an empty list, while a kernel error is thrown and left to the caller.
constexpr std::size_t kMinLevels = 5;
// Scratch buffers are set up once per task, so a larger value spreads that cost over more columns
// and a smaller one evens out the load between threads.
constexpr std::size_t kElChunk = 256;  // columns per equilibrium-level task

// Takes the result by value so that the fields can be moved out instead of copied; `what` goes in
// front of the kernel's message in the thrown text.
template <class T>
T must(morvent::WrfResult<T> r, const char* what) {
  // A kernel refusal after the shape check is an internal fault of the
  // suite; the caller's isolation reports it and the hour goes on.
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message());
  return std::move(*r);
}

// Runs the work on the private pool when there is one, else on the default
// pool of the kernels; either way the kernels parallelise inside it.
template <class Work>
auto in_pool(par::Pool* pool, Work&& work) {
  // Both branches name an existing pool, so the work gets a reference and no pool is copied.
  return std::forward<Work>(work)(pool != nullptr ? *pool : composite::default_pool());
}

// `parcel` selects the lifted parcel; compute() passes "sb", "ml" and "mu" and uses the LCL and
// LFC of the "sb" run alone.
composite::CapeCinFields cape_cin(const SevereInputs& in, const char* parcel, par::Pool& pool) {
  return must(composite::compute_cape_cin(in.pressure_pa, in.temperature_c, in.qvapor, in.height_agl_m, in.psfc_pa,
                                          in.t2_k, in.q2_kgkg, in.nx, in.ny, in.nz, parcel, &pool),
              "CAPE/CIN");
}

// Helicity to 1000 m, then to 3000 m.
std::pair<std::vector<double>, std::vector<double>> srh_pair(const SevereInputs& in, par::Pool& pool) {
  auto srh = [&](double depth_m) {
    return must(composite::compute_srh_with_pressure(in.u_ms, in.v_ms, in.height_agl_m, in.pressure_hpa, in.nx, in.ny,
                                                     in.nz, depth_m, &pool),
                "helicity");
  };
  auto first = srh(1000.0);
  // The two depths run one after the other, since each call is already handed the whole pool.
  return {std::move(first), srh(3000.0)};
}

// Bulk shear over 0 to 1000 m, then 0 to 6000 m.
std::pair<std::vector<double>, std::vector<double>> shear_pair(const SevereInputs& in, par::Pool& pool) {
  // The layer bottom stays at 0.0 m, so the two results differ only in their top.
  auto shear = [&](double top_m) {
    return must(composite::compute_shear(in.u_ms, in.v_ms, in.height_agl_m, in.nx, in.ny, in.nz, 0.0, top_m, &pool),
                "shear");
  };
  auto first = shear(1000.0);
  return {std::move(first), shear(6000.0)};
}

// A 64-bit plane narrowed to the stored 32-bit floats by the rule of
// clean_values.
std::vector<float> clean_plane(const std::vector<double>& values) { return clean_values(values); }

// The private pool's threads run below normal priority: each lowers its own
// once, on the first task it takes.
void lower_once() {
  // The flag belongs to the thread, so further tasks on the same thread skip the priority call.
  thread_local bool lowered = false;
  if (!lowered) {
    lower_import_thread_priority();
    lowered = true;
  }
}

}  // namespace

namespace postproc_severe {

// Handing out four short tasks per thread, 32 for a width of 8, raises the chance that each thread
// takes at least one and lowers itself before the real work starts. A failure at any step gives
// null, which in_pool reads as a request for the default pool.
std::unique_ptr<par::Pool> severe_suite_pool() {
  try {
    auto pool = std::make_unique<par::Pool>(0, severe_suite_thread_name, par::Caller::Waits);
    pool->for_each_index(pool->width() * 4, [](std::size_t) { lower_once(); });
    return pool;
  } catch (...) {
    return nullptr;  // the default pool serves instead
  }
}

}  // namespace postproc_severe

// The names and their order match the add() calls in compute(); a field added or renamed there has
// to change here too, or wants_postproc_severe decides on the wrong names.
const std::array<std::string_view, 16> APPROX_SEVERE_SLUGS{"approx_sbcape",
                                                           "approx_sbcin",
                                                           "approx_mlcape",
                                                           "approx_mlcin",
                                                           "approx_mucape",
                                                           "approx_mucin",
                                                           "approx_lcl",
                                                           "approx_lfc",
                                                           "approx_el",
                                                           "approx_srh_0_1km",
                                                           "approx_srh_0_3km",
                                                           "approx_bulk_shear_0_1km",
                                                           "approx_bulk_shear_0_6km",
                                                           "approx_stp",
                                                           "approx_scp",
                                                           "approx_ehi_0_1km"};

// One wanted field is enough, because compute() has no selection by field and works through the
// suite as a whole.
bool wants_postproc_severe(const WrfProcessOptions& options) {
  for (auto name : APPROX_SEVERE_SLUGS)
    if (should_process(options, name, name, WrfProductGroup::Diagnostic)) return true;
  return false;
}

namespace postproc_severe {

std::string severe_elapsed_text(double seconds) {
  // Written as a negated comparison so that NaN lands here together with zero and negative times.
  if (!(seconds > 0.0)) return "0ns";
  // The first unit that gives at least 1 is used, rounded to a whole number: 2.6 becomes "3s" and
  // 0.0123 becomes "12ms".
  if (seconds >= 1.0) return std::to_string(std::llround(seconds)) + "s";
  if (seconds >= 1e-3) return std::to_string(std::llround(seconds * 1e3)) + "ms";
  // The two escaped bytes are the micro sign in UTF-8; the s after them is not a hex digit, so it
  // ends the escape and stays a letter.
  if (seconds >= 1e-6) return std::to_string(std::llround(seconds * 1e6)) + "\xC2\xB5s";
  return std::to_string(std::llround(seconds * 1e9)) + "ns";
}

// Volumes must hold nz * cells values and surface planes exactly cells; 40 levels of 10000 cells
// need 400000. A product that overflows counts as a mismatch.
bool shapes_ok(const SevereInputs& in, std::size_t cells) {
  const auto n3 = base::checked_mul(in.nz, cells);
  if (!n3) return false;
  for (auto v : {in.pressure_pa, in.pressure_hpa, in.temperature_c, in.qvapor, in.height_agl_m, in.u_ms, in.v_ms})
    if (v.size() != *n3) return false;
  for (auto v : {in.psfc_pa, in.t2_k, in.q2_kgkg})
    if (v.size() != cells) return false;
  return true;
}

std::vector<double> compute_el_grid(const SevereInputs& in, std::size_t cells, par::Pool* pool) {
  std::vector<double> out(cells, std::numeric_limits<double>::quiet_NaN());
  // Rounds up so that a partial chunk still gets a task: 1000 cells make 4 chunks, the last one
  // covering 768 to 999.
  const std::size_t chunks = (cells + kElChunk - 1) / kElChunk;
  auto run = [&](std::size_t c) {
    // Each task has its own scratch and writes its own range of `out`, so the tasks need no lock.
    ElScratch scratch;
    scratch.reserve(in.nz);
    const std::size_t end = std::min(cells, (c + 1) * kElChunk);
    for (std::size_t ij = c * kElChunk; ij < end; ++ij) out[ij] = column_el_height(scratch, in, ij);
  };
  par::Pool& p = pool != nullptr ? *pool : composite::default_pool();
  p.for_each_index(chunks, run);
  return out;
}

std::vector<SevereField> compute(const SevereInputs& inputs, bool include_kinematics, const SevereProgress& progress) {
  const auto cells_checked = base::checked_mul(inputs.nx, inputs.ny);
  // The overflow test comes first because the dereference after it needs a value.
  if (!cells_checked || *cells_checked == 0 || inputs.nz < kMinLevels) return {};
  const std::size_t cells = *cells_checked;
  if (!shapes_ok(inputs, cells)) return {};
  // Works on a copy so that `cells` can be set from nx * ny, whatever the caller left in it.
  SevereInputs in = inputs;
  in.cells = cells;

  const auto start = std::chrono::steady_clock::now();
  // Each message names the stage about to begin, with the time elapsed since the suite started.
  auto stage = [&](std::string_view text) {
    if (!progress) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    progress("severe suite [" + severe_elapsed_text(elapsed.count()) + "]: " + std::string(text));
  };
  auto pool = severe_suite_pool();
  par::Pool* p = pool.get();

  stage("surface-based CAPE/CIN/LCL/LFC");
  auto sb = in_pool(p, [&](par::Pool& q) { return cape_cin(in, "sb", q); });
  stage("mixed-layer CAPE/CIN");
  auto ml = in_pool(p, [&](par::Pool& q) { return cape_cin(in, "ml", q); });
  stage("most-unstable CAPE/CIN");
  auto mu = in_pool(p, [&](par::Pool& q) { return cape_cin(in, "mu", q); });
  stage("equilibrium level");
  const std::vector<double> el = in_pool(p, [&](par::Pool& q) { return compute_el_grid(in, cells, &q); });

  std::vector<SevereField> out;
  out.reserve(16);
  auto add = [&](const char* name, const char* units, const std::vector<double>& v) {
    out.push_back({name, units, clean_plane(v)});
  };
  // Shared by both exits, so these nine fields come first and in the same order with or without
  // winds.
  auto thermodynamic = [&] {
    add("approx_sbcape", "J/kg", sb.cape);
    add("approx_sbcin", "J/kg", sb.cin);
    add("approx_mlcape", "J/kg", ml.cape);
    add("approx_mlcin", "J/kg", ml.cin);
    add("approx_mucape", "J/kg", mu.cape);
    add("approx_mucin", "J/kg", mu.cin);
    add("approx_lcl", "m", sb.lcl);
    add("approx_lfc", "m", sb.lfc);
    add("approx_el", "m", el);
  };
  if (!include_kinematics) {
    stage("wind rotation unavailable; omitting kinematic/composite products");
    thermodynamic();
    return out;
  }
  stage("storm-relative helicity 0-1 km / 0-3 km");
  auto [srh1, srh3] = in_pool(p, [&](par::Pool& q) { return srh_pair(in, q); });
  stage("bulk shear 0-1 km / 0-6 km");
  auto [shear1, shear6] = in_pool(p, [&](par::Pool& q) { return shear_pair(in, q); });
  stage("composites STP/SCP/EHI");
  // The arguments are all plain double vectors, so the compiler can't catch a swap. STP takes
  // surface-based CAPE with 0-1 km helicity, SCP takes most-unstable CAPE with 0-3 km helicity,
  // and both use the 0-6 km shear.
  auto stp = must(composite::compute_stp(sb.cape, sb.lcl, srh1, shear6), "STP");
  auto scp = must(composite::compute_scp(mu.cape, srh3, shear6), "SCP");
  auto ehi = must(composite::compute_ehi(sb.cape, srh1), "EHI");
  stage("done");
  thermodynamic();
  add("approx_srh_0_1km", "m2/s2", srh1);
  add("approx_srh_0_3km", "m2/s2", srh3);
  add("approx_bulk_shear_0_1km", "m/s", shear1);
  add("approx_bulk_shear_0_6km", "m/s", shear6);
  add("approx_stp", "dimensionless", stp);
  add("approx_scp", "dimensionless", scp);
  add("approx_ehi_0_1km", "dimensionless", ehi);
  return out;
}

}  // namespace postproc_severe

}  // namespace sk_reruraro
