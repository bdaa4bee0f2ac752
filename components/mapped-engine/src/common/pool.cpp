/*
 * Chooses the number of worker threads, builds the shared pool on first use and splits index
 * ranges into blocks for it. Block work asks engine_site_pool for a pool, which tries the
 * configured one, then a default one, and may end with none. Counts and pools are function-local
 * statics, so the first outcome holds for the rest of the process.
 */
#include "mapped_engine/common/pool.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/env.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"

namespace mapped_engine {

// A setting of "12" gives 12 workers, as the cap of 8 applies only to the machine count. "0" or
// text that is not a number falls back to that count, held between 1 and 8.
std::size_t engine_worker_count_from(const std::optional<std::string>& value, std::size_t machine) {
  if (value) {
    const std::string trimmed = base::utf8::trim(*value);
    if (const auto n = base::num::parse_u64(trimmed); n && *n >= 1 && *n <= SIZE_MAX)
      return static_cast<std::size_t>(*n);
  }
  if (machine == 0) machine = 1;
  return std::min<std::size_t>(machine, 8);
}

std::size_t engine_worker_count() {
  static const std::size_t count =
      engine_worker_count_from(base::env::get("NIMBRA_MAPPED_ENGINE_THREADS"), par::available_parallelism());
  return count;
}

std::string engine_thread_name(std::uint64_t index) { return "mapped-engine-" + std::to_string(index); }

// The workers, and the thread that hands tasks in and waits for them.
void hold_engine_thread_ceiling() {
  // Adding one to SIZE_MAX would wrap the ceiling to zero, so that value is used as it is.
  const std::size_t workers = engine_worker_count();
  static const par::ThreadCeiling ceiling(workers == SIZE_MAX ? workers : workers + 1);
}

std::unique_ptr<par::Pool> build_engine_worker_pool() {
  // The ceiling is set before the pool starts any thread.
  hold_engine_thread_ceiling();
  try {
    return std::make_unique<par::Pool>(engine_worker_count(), engine_thread_name, par::Caller::Waits);
  } catch (...) {
    return nullptr;
  }
}

par::Pool* engine_worker_pool() {
  // Built once, by the first thread to reach a pool site; the others wait
  // for that build and see its outcome.
  static const std::unique_ptr<par::Pool> pool = build_engine_worker_pool();
  return pool.get();
}

par::Pool* engine_site_pool() {
  if (par::Pool* pool = engine_worker_pool()) return pool;
  static const std::unique_ptr<par::Pool> fallback = []() -> std::unique_ptr<par::Pool> {
    try {
      return std::make_unique<par::Pool>();
    } catch (...) {
      return nullptr;
    }
  }();
  return fallback.get();
}

void engine_pool_blocks(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& f) {
  if (n == 0) return;
  const par::Pool* pool = engine_site_pool();
  const std::size_t workers = pool ? pool->width() : 1;
  grain = std::max<std::size_t>(grain, 1);
  // Rounds n / grain up and allows at most four blocks per worker. For n = 1000000 and grain 65536
  // that is 16 blocks, cut to 8 with two workers.
  std::size_t blocks = std::min<std::size_t>((n + grain - 1) / grain, workers * 4);
  if (blocks <= 1) {
    f(0, n);
    return;
  }
  std::size_t size = (n + blocks - 1) / blocks;
  size = (size + kEngineBlockAlign - 1) / kEngineBlockAlign * kEngineBlockAlign;
  // Rounding the size up to the alignment can mean fewer blocks are needed. With the old count, a
  // last block could start beyond n.
  blocks = (n + size - 1) / size;
  engine_pool_map<int>(blocks, [&](std::size_t b) {
    f(b * size, std::min(n, (b + 1) * size));
    return 0;
  });
}

}  // namespace mapped_engine
