#include "shared_pool.hpp"

#include <algorithm>
#include <vector>

#include "par/pool.hpp"

namespace thermo_detail {

par::Pool& pool_or_shared(par::Pool* pool) {
  if (pool != nullptr) return *pool;
  static par::Pool shared(0, "thermo");
  return shared;
}

std::size_t for_each_range(par::Pool& pool, std::size_t n,
                           const std::function<void(std::size_t, std::size_t)>& fn) {
  if (n == 0) return 0;
  // Many more pieces than threads, so that work stealing evens out columns
  // of unequal cost; each piece is a contiguous run of indices.
  const std::size_t pieces_wanted = std::max<std::size_t>(1, pool.width() * 16);
  const std::size_t piece = std::max<std::size_t>(1, (n + pieces_wanted - 1) / pieces_wanted);
  const std::size_t pieces = (n + piece - 1) / piece;
  std::vector<std::size_t> done(pieces, 0);
  pool.for_each_index(pieces, [&](std::size_t k) {
    const std::size_t begin = k * piece;
    const std::size_t end = std::min(n, begin + piece);
    fn(begin, end);
    done[k] = end - begin;
  });
  std::size_t total = 0;
  for (std::size_t d : done) total += d;
  return total;
}

}  // namespace thermo_detail
