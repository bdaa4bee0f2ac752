/*
 * Builds one worker pool on first request and returns the same raw pointer afterwards. Its size is
 * computed once, from an environment variable or else the machine's parallelism, so later changes
 * to the variable have no effect.
 */
#include "mapped_engine/pool.hpp"

#include <mutex>
#include <memory>

#include "base/env.hpp"
#include "base/num.hpp"
#include "base/utf8.hpp"

namespace mapped_engine {

std::size_t engine_worker_count_from(const std::optional<std::string>& value, std::size_t machine) {
  if (value) {
    const std::string trimmed = base::utf8::trim(*value);
    // A value of 0 or unparsable text falls through to the machine count, and a large one is
    // clamped to the ceiling.
    if (const auto n = base::num::parse_u64(trimmed); n && *n >= 1)
      return static_cast<std::size_t>(std::min<std::uint64_t>(*n, kEngineThreadCeiling));
  }
  if (machine == 0) machine = 1;
  return std::min<std::size_t>(machine, 8);
}

std::size_t engine_worker_count() {
  static const std::size_t count =
      engine_worker_count_from(base::env::get("NIMBRA_MAPPED_ENGINE_THREADS"), par::available_parallelism());
  return count;
}

std::string engine_thread_name(std::size_t index) { return "mapped-engine-" + std::to_string(index); }

par::Pool* engine_worker_pool() {
  static std::once_flag once;
  static std::unique_ptr<par::Pool> pool;
  std::call_once(once, [] {
    try {
      pool = std::make_unique<par::Pool>(engine_worker_count(), "mapped-engine-");
    } catch (...) {
      // Swallowing the exception completes the once flag, so a failed construction is not retried
      // and callers get null from then on.
      pool.reset();
    }
  });
  return pool.get();
}

}  // namespace mapped_engine
