// The engine's one process-wide worker pool and its pool sites. A site runs
// one task per item and returns the results in item order, whatever the
// width; a site reached from a worker of the pool runs on that same pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "par/pool.hpp"

namespace mapped_engine {

// The worker count from a value of NIMBRA_MAPPED_ENGINE_THREADS (none when
// unset) and the machine's processor count: a positive decimal (one "+"
// allowed, Unicode blanks trimmed), however large; otherwise min(machine, 8),
// at least 1.
std::size_t engine_worker_count_from(const std::optional<std::string>& value, std::size_t machine);
// Computed once per process.
std::size_t engine_worker_count();
// The name of the engine pool's worker of this index (from 0):
// "mapped-engine-" + index.
std::string engine_thread_name(std::uint64_t index);
// Holds every worker pool of the process to engine_worker_count() worker
// threads in all, beside the thread that waits for them, from the first call
// to exit: the engine's own pool, the readers' chunk decoding and any pool a
// library builds. Called by engine_worker_pool(); call it before work that
// may start threads first.
void hold_engine_thread_ceiling();
// The pool of engine_worker_count() workers, named engine_thread_name of 0,
// 1, ..., that run every task while a thread outside the pool that hands
// tasks in waits for them; null when it cannot be built (a count whose
// threads the system cannot start included).
std::unique_ptr<par::Pool> build_engine_worker_pool();
// build_engine_worker_pool's pool, built once, on first use, under the thread
// ceiling.
par::Pool* engine_worker_pool();
// The pool every site runs on: engine_worker_pool(), or, when that cannot be
// built, the runtime's default pool (one thread per processor, the thread
// that hands tasks in working beside them), built once; null only when
// neither can be built.
par::Pool* engine_site_pool();

// Runs f for every index on the site pool (one after another when there is
// none) and returns the results in index order.
template <class R>
std::vector<R> engine_pool_map(std::size_t n, const std::function<R(std::size_t)>& f) {
  if (n == 0) return {};
  if (par::Pool* pool = engine_site_pool()) return pool->map<R>(n, f);
  std::vector<R> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(f(i));
  return out;
}

// Runs f(begin, end) over disjoint consecutive blocks that cover [0, n), on
// the engine pool. Every block but the last is a whole multiple of
// kEngineBlockAlign elements and at least `grain` long, so a block never
// shares a machine word of packed flags with another; f may write its own
// part of a shared output.
inline constexpr std::size_t kEngineBlockAlign = 4096;
void engine_pool_blocks(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& f);

}  // namespace mapped_engine
