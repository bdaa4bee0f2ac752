// The width of the batch render pool: the memory the host and the process's
// cgroup still allow, the thread-count settings, and the advisory shown when
// memory narrows the pool below the cores.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/env.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "brindle_weather/batch_render.hpp"
#include "par/pool.hpp"

namespace brindle_weather {

namespace batch_detail {

constexpr std::uint64_t kMiB = 1024u * 1024u;
constexpr std::uint64_t kReserveBytes = 470u * kMiB;
constexpr std::uint64_t kPerWorkerBytes = 96u * kMiB;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The batch pool's count variables: the first present decides, its value
// trimmed, at least 1.
constexpr base::env::CountRule kBatchThreadRule{.trim = true};

// Present with any value, UTF-8 or not: the advisory stays quiet whenever
// the user set a width.
std::optional<std::string> env_raw(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The processors of the affinity mask (the cgroup's CPU quota does not narrow
// them).
std::uint64_t logical_processors() { return static_cast<std::uint64_t>(par::logical_processor_count()); }

std::uint64_t core_bound_width(std::uint64_t n, std::uint64_t processors) {
  return std::min<std::uint64_t>(n, std::max<std::uint64_t>(1, processors / 2));
}

std::uint64_t saturating_u64(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(v);
}

}  // namespace batch_detail

namespace {

std::optional<std::uint64_t> meminfo_available() {
  std::ifstream in("/proc/meminfo");
  if (!in) return std::nullopt;
  std::string key;
  std::uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") {
      std::uint64_t bytes = 0;
      if (__builtin_mul_overflow(value, std::uint64_t{1024}, &bytes)) return batch_detail::kU64Max;
      return bytes;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_cgroup_number(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string text;
  if (!in || !(in >> text)) return std::nullopt;
  return base::num::parse_u64(text);  // "max" gives none
}

// What the process's cgroup v2 still allows: memory.max - memory.current.
std::optional<std::uint64_t> cgroup_memory_room() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::optional<std::string> rel;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) == 0) rel = line.substr(3);
  }
  if (!rel) return std::nullopt;
  const std::filesystem::path dir =
      std::filesystem::path("/sys/fs/cgroup") / std::filesystem::path(*rel).relative_path();
  const auto max = read_cgroup_number(dir / "memory.max");
  const auto current = read_cgroup_number(dir / "memory.current");
  if (!max || !current) return std::nullopt;
  return *max > *current ? *max - *current : 0;
}

}  // namespace

std::optional<std::uint64_t> available_physical_memory() {
  auto available = meminfo_available();
  if (!available) return std::nullopt;
  if (auto room = cgroup_memory_room()) available = std::min(*available, *room);
  return available;
}

std::uint64_t render_pool_size_with(std::uint64_t n, std::optional<std::uint64_t> memory,
                                    std::uint64_t logical_processors, const EnvLookup& env) {
  if (n < 2) return 1;
  if (auto v = base::env::first_count({"SKARVEL_BATCH_RENDER_THREADS", "SKARVEL_RENDER_THREADS"},
                                      batch_detail::kBatchThreadRule, env))
    return std::min(n, *v);
  std::uint64_t width = batch_detail::core_bound_width(n, logical_processors);
  if (memory) {
    const std::uint64_t budget = batch_detail::saturating_u64(static_cast<double>(*memory) * 0.5);
    std::uint64_t workers = budget > batch_detail::kReserveBytes
                                ? (budget - batch_detail::kReserveBytes) / batch_detail::kPerWorkerBytes
                                : 0;
    workers = std::max<std::uint64_t>(workers, 1);
    width = std::min(width, workers);
  }
  return width;
}

std::uint64_t render_pool_size(std::uint64_t n, std::optional<std::uint64_t> memory) {
  return render_pool_size_with(n, memory, batch_detail::logical_processors(), base::env::get);
}

std::size_t batch_pool_threads(std::uint64_t width, std::uint64_t items, std::uint64_t processors) {
  if (width >= 2) return static_cast<std::size_t>(width);
  return items >= 2 && processors >= 2 ? 2 : 0;
}

std::unique_ptr<par::Pool> batch_render_pool(std::uint64_t width, std::uint64_t items, std::uint64_t processors) {
  const std::size_t threads = batch_pool_threads(width, items, processors);
  if (threads == 0) return nullptr;
  // The second thread of a width of one draws or encodes beside the
  // dispatcher, which takes the other part.
  if (width < 2) {
    // The helper is not needed: without it the calling thread renders all.
    try {
      return std::make_unique<par::Pool>(threads, batch_render_thread_name, par::Caller::Joins);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  return std::make_unique<par::Pool>(threads, batch_render_thread_name, par::Caller::Waits);
}

std::optional<skarvel::render::Advisory> render_width_advisory_for(std::uint64_t width, std::uint64_t n,
                                                                   std::optional<std::uint64_t> memory,
                                                                   std::uint64_t logical_processors,
                                                                   const EnvLookup& env) {
  if (n < 2 || env("SKARVEL_BATCH_RENDER_THREADS") || env("SKARVEL_RENDER_THREADS")) return std::nullopt;
  const std::uint64_t cores = batch_detail::core_bound_width(n, logical_processors);
  if (width >= cores) return std::nullopt;
  const std::uint64_t mib = memory ? *memory / batch_detail::kMiB : 0;
  return skarvel::render::render_width_advisory(width, mib, cores);
}

void render_width_advisory(std::uint64_t width, std::uint64_t n, std::optional<std::uint64_t> memory) {
  if (auto a = render_width_advisory_for(width, n, memory, batch_detail::logical_processors(), batch_detail::env_raw)) {
    skarvel::render::emit_advisory(std::move(*a));
  }
}

}  // namespace brindle_weather
