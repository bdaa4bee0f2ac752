// The pool the grid kernels run on, and the split of a column range into
// contiguous pieces.
#pragma once

#include <cstddef>
#include <functional>

namespace par {
class Pool;
}

namespace thermo_detail {

// Runs fn(begin, end) over contiguous ranges covering [0, n) on the given
// pool; without one, on the pool of the calling worker thread, or on the
// process-wide pool of the kernels when the caller is no pool worker.
// Returns the number of items handed out, for the callers' slot check.
std::size_t for_each_range(par::Pool* pool, std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn);

}  // namespace thermo_detail
