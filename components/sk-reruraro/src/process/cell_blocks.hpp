// Splitting a run of grid cells into blocks for the WRF reader's shared pool.
#pragma once

#include <cstddef>
#include <functional>

namespace sk_reruraro {

// Runs fn(begin, end) over consecutive blocks of the cells [first, last) on
// the WRF reader's shared pool. Every cell writes only its own slots of the
// outputs, so the results do not depend on the pool's width.
void for_cell_blocks(std::size_t first, std::size_t last, const std::function<void(std::size_t, std::size_t)>& fn);

}  // namespace sk_reruraro
