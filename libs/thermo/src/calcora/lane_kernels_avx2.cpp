// The AVX2 build of the lane kernels (this file alone is compiled with
// -mavx2; see lane_kernels_impl.hpp for what it may hold).
#include "lane_kernels_avx2.hpp"

#include "lane_kernels_impl.hpp"

namespace calcora::lift {

const LaneKernels& avx2_lane_kernels() {
  static constexpr LaneKernels kTable = kernels::table<vm::WidePack>("avx2");
  return kTable;
}

}  // namespace calcora::lift
