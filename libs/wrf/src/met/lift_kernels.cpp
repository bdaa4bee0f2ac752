// The baseline build of the lift kernels and the choice between it and the
// AVX2 build (the same choice as the thermodynamics library's).
#include "lift_kernels.hpp"

#include "calcora/lane_kernels.hpp"
#include "lift_kernels_avx2.hpp"
#include "lift_kernels_impl.hpp"

namespace morvent::met::thermo {

const LiftKernels& baseline_lift_kernels() {
  static constexpr LiftKernels kTable = kernels::table<calcora::vm::Pack>("baseline");
  return kTable;
}

const LiftKernels* wide_lift_kernels() {
  static const LiftKernels* const kWide =
      calcora::lift::wide_lane_kernels() != nullptr ? &avx2_lift_kernels() : nullptr;
  return kWide;
}

const LiftKernels& lift_kernels() {
  static const LiftKernels& kChosen = wide_lift_kernels() != nullptr ? *wide_lift_kernels() : baseline_lift_kernels();
  return kChosen;
}

}  // namespace morvent::met::thermo
