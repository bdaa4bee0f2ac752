// The approximate severe-weather suite of post-processed WRF hours: CAPE and
// CIN of three parcels, LCL/LFC/EL heights, helicity, bulk shear and the
// STP/SCP/EHI composites, rebuilt from the archive's model-level state with
// the diagnostics library's kernels and stored under "approx_" names.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sk_reruraro/process/wrf_process.hpp"
#include "sk_reruraro/shared/severe_inputs.hpp"

namespace par {
class Pool;
}

namespace sk_reruraro {

extern const std::array<std::string_view, 16> APPROX_SEVERE_SLUGS;
// True when any approximate severe field passes the options' filters.
bool wants_postproc_severe(const WrfProcessOptions& options);

struct SevereField {
  std::string name;
  std::string units;
  std::vector<float> values;  // NaN where missing
};

using SevereProgress = std::function<void(std::string)>;

// The suite's operations.
namespace postproc_severe {

// The 16 fields in table order with kinematics, the first 9 without, none on
// a degenerate grid (overflowing or empty, fewer than 5 levels, a view of the
// wrong length).
std::vector<SevereField> compute(const SevereInputs& inputs, bool include_kinematics, const SevereProgress& progress);

// The suite's private pool: one thread per processor the process may run
// on, named severe_suite_thread_name of 0 to width - 1, that lower their own
// priority and run every pass while the calling thread waits; null when it
// cannot be built (the default pool serves instead).
std::unique_ptr<par::Pool> severe_suite_pool();

// nz * cells fits and every view holds exactly its count of values.
bool shapes_ok(const SevereInputs& inputs, std::size_t cells);

// One equilibrium-level height per column (m above ground, 0 where none).
std::vector<double> compute_el_grid(const SevereInputs& inputs, std::size_t cells, par::Pool* pool);

// The elapsed-time text of the progress lines: whole units of the largest of
// s, ms, µs, ns that the duration reaches ("41s", "850ms").
std::string severe_elapsed_text(double seconds);

}  // namespace postproc_severe

}  // namespace sk_reruraro
