// The library's work-stealing pool (width: the machine's parallelism).
#pragma once

#include "par/pool.hpp"

namespace landbase {

par::Pool& pool();

}  // namespace landbase
