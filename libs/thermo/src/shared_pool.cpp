#include "shared_pool.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "par/pool.hpp"

namespace thermo_detail {
namespace {

par::Pool& shared_pool() {
  static par::Pool shared(0, "thermo");
  return shared;
}

struct Pieces {
  std::size_t size = 1;
  std::size_t count = 0;
};

// Many more pieces than threads, so that work stealing evens out columns of
// unequal cost; each piece is a contiguous run of indices.
Pieces split(std::size_t n, std::size_t width) {
  const std::size_t wanted = std::max<std::size_t>(1, width * 16);
  Pieces p;
  p.size = std::max<std::size_t>(1, (n + wanted - 1) / wanted);
  p.count = (n + p.size - 1) / p.size;
  return p;
}

}  // namespace

std::size_t for_each_range(par::Pool* pool, std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn) {
  if (n == 0) return 0;
  const bool in_worker = pool == nullptr && tbb::this_task_arena::current_thread_index() >= 0;
  const std::size_t width = pool != nullptr ? pool->width()
                            : in_worker     ? static_cast<std::size_t>(tbb::this_task_arena::max_concurrency())
                                            : shared_pool().width();
  const Pieces pieces = split(n, width);
  std::vector<std::size_t> done(pieces.count, 0);
  auto piece = [&](std::size_t k) {
    const std::size_t begin = k * pieces.size;
    const std::size_t end = std::min(n, begin + pieces.size);
    fn(begin, end);
    done[k] = end - begin;
  };
  if (in_worker) {
    // What a piece throws is kept here and passed on once every piece has
    // ended, never through the scheduler, which needs memory to pass it on.
    std::mutex mutex;
    std::exception_ptr failure;
    tbb::parallel_for(std::size_t{0}, pieces.count, [&](std::size_t k) {
      try {
        piece(k);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
  } else {
    (pool != nullptr ? *pool : shared_pool()).for_each_index(pieces.count, piece);
  }
  std::size_t total = 0;
  for (std::size_t d : done) total += d;
  return total;
}

}  // namespace thermo_detail
