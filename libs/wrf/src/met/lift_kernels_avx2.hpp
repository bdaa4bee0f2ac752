// The AVX2 table of the lift kernels; call only where the processor has AVX2.
#pragma once

#include "lift_kernels.hpp"

namespace morvent::met::thermo {

const LiftKernels& avx2_lift_kernels();

}  // namespace morvent::met::thermo
