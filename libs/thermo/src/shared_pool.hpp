// The pool the grid kernels run on, and the split of a column range into
// contiguous pieces.
#pragma once

#include <cstddef>
#include <functional>

namespace par {
class Pool;
}

namespace thermo_detail {

// The caller's pool, or the process-wide pool of the kernels when none is given.
par::Pool& pool_or_shared(par::Pool* pool);

// Runs fn(begin, end) over contiguous ranges covering [0, n), spread over the
// pool. Returns the number of items handed out, for the callers' slot check.
std::size_t for_each_range(par::Pool& pool, std::size_t n,
                           const std::function<void(std::size_t, std::size_t)>& fn);

}  // namespace thermo_detail
