// The AVX2 build of the lift kernels (this file alone is compiled with
// -mavx2; see lift_kernels_impl.hpp for what it may hold).
#include "lift_kernels_avx2.hpp"

#include "lift_kernels_impl.hpp"

namespace morvent::met::thermo {

const LiftKernels& avx2_lift_kernels() {
  static constexpr LiftKernels kTable = kernels::table<calcora::vm::WidePack>("avx2");
  return kTable;
}

}  // namespace morvent::met::thermo
