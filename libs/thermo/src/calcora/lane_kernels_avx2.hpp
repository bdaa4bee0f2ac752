// The AVX2 table of the lane kernels; call only where the processor has AVX2.
#pragma once

#include "calcora/lane_kernels.hpp"

namespace calcora::lift {

const LaneKernels& avx2_lane_kernels();

}  // namespace calcora::lift
