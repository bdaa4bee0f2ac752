// The baseline build of the lane kernels and the choice between it and the
// AVX2 build.
#include "calcora/lane_kernels.hpp"

#include <cstdlib>
#include <string_view>

#include "lane_kernels_avx2.hpp"
#include "lane_kernels_impl.hpp"

namespace calcora::lift {

namespace {

// AVX2 where the processor has it, unless TESSOR_LANE_KERNELS=baseline asks
// for the baseline build (for tools that do not decode AVX2, such as
// valgrind; the results are the same).
bool use_avx2() {
  const char* asked = std::getenv("TESSOR_LANE_KERNELS");
  if (asked != nullptr && std::string_view(asked) == "baseline") return false;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace

const LaneKernels& baseline_lane_kernels() {
  static constexpr LaneKernels kTable = kernels::table<vm::Pack>("baseline");
  return kTable;
}

const LaneKernels* wide_lane_kernels() {
  static const LaneKernels* const kWide = use_avx2() ? &avx2_lane_kernels() : nullptr;
  return kWide;
}

const LaneKernels& lane_kernels() {
  static const LaneKernels& kChosen = wide_lane_kernels() != nullptr ? *wide_lane_kernels() : baseline_lane_kernels();
  return kChosen;
}

}  // namespace calcora::lift
