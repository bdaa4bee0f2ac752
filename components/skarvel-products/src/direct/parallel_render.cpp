// Parallel direct rendering: plans taken one at a time from a shared counter
// by scoped worker threads with 2 MiB stacks; results in plan order.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <exception>

#include "base/result.hpp"
#include "base/env.hpp"
#include "fmt/format.h"
#include "par/pool.hpp"
#include "skarvel/products/direct_render.hpp"

namespace skarvel::products {
namespace {

// SKARVEL_RENDER_THREADS and SKARVEL_DIRECT_RENDER_CHUNK: an optional "+"
// and ASCII digits only, untrimmed, fitting 64 bits and not 0.
std::optional<std::uint64_t> count_from_env(const char* name) { return base::env::first_count({name}, {}); }

constexpr std::size_t kWorkerStack = 2u * 1024u * 1024u;

struct Shared {
  const DirectRenderContext* context;
  const DirectRunSource* run;
  const std::vector<RecipeFetchPlan>* plans;
  const LoadedFields* fields;
  const FetchRuntimeTruths* truths;
  RenderCaches* caches;
  const PreparedFrameMap* prepared;
  std::atomic<std::size_t> next{0};
};

// One worker's result: the records it produced with their plan indexes, in
// the order it produced them, or the error that stopped it.
struct DirectWorkerResult {
  std::vector<std::pair<std::size_t, DirectRenderedProduct>> records;
  std::optional<DirectError> error;
};

struct DirectWorker {
  Shared* shared = nullptr;
  DirectWorkerResult result;
};

// Takes plans from the shared counter until it passes the end or a plan
// fails; a failure stops this worker only.
void* direct_render_worker(void* arg) {
  auto* w = static_cast<DirectWorker*>(arg);
  Shared* s = w->shared;
  const std::size_t n = s->plans->size();
  try {
    for (;;) {
      const std::size_t i = s->next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return nullptr;
      const RecipeFetchPlan& plan = (*s->plans)[i];
      auto r = render_direct_product(*s->context, *s->run, plan, *s->fields, *s->truths, *s->caches, *s->prepared);
      if (!r) {
        const std::string slug = plan.recipe != nullptr ? plan.recipe->slug : std::string(plan.plan.slug);
        w->result.error =
            DirectError{DirectErrorKind::Failed, fmt::format("failed rendering recipe '{}': {}", slug, r.error().text)};
        return nullptr;
      }
      w->result.records.emplace_back(i, std::move(*r));
    }
  } catch (...) {
    w->result.records.clear();
    w->result.error = DirectError{DirectErrorKind::Failed, "parallel direct render worker panicked"};
  }
  return nullptr;
}

}  // namespace

std::size_t direct_render_threads() {
  const std::size_t p = par::logical_processor_count();
  if (p == 0) return 1;
  if (auto v = count_from_env("SKARVEL_RENDER_THREADS"))
    return static_cast<std::size_t>(std::min<std::uint64_t>(*v, 1u << 16));
  return std::max<std::size_t>(1, p / 2);
}

std::size_t direct_render_chunk_size() {
  return static_cast<std::size_t>(count_from_env("SKARVEL_DIRECT_RENDER_CHUNK").value_or(16));
}

std::expected<std::vector<DirectRenderedProduct>, DirectError> render_direct_products_parallel(
    const DirectRenderContext& context, const DirectRunSource& run, const std::vector<RecipeFetchPlan>& plans,
    const LoadedFields& fields, const FetchRuntimeTruths& truths, RenderCaches& caches,
    const PreparedFrameMap& prepared, std::size_t threads) {
  const std::size_t n = plans.size();
  std::vector<DirectRenderedProduct> out;
  const std::size_t workers = std::min(n, threads);
  if (workers < 2) {
    for (const RecipeFetchPlan& p : plans) {
      TESSOR_ASSIGN_OR_RETURN(auto r, render_direct_product(context, run, p, fields, truths, caches, prepared));
      out.push_back(std::move(r));
    }
    return out;
  }
  Shared s{&context, &run, &plans, &fields, &truths, &caches, &prepared, {}};
  std::vector<DirectWorker> pool(workers);
  std::vector<pthread_t> started;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStack);
  for (DirectWorker& w : pool) {
    w.shared = &s;
    pthread_t t;
    if (pthread_create(&t, &attr, direct_render_worker, &w) != 0) break;
    started.push_back(t);
  }
  pthread_attr_destroy(&attr);
  // No thread could start: this thread does the work.
  if (started.empty()) direct_render_worker(&pool.front());
  // Every worker is joined; the first error in start order is the call's.
  for (pthread_t t : started) pthread_join(t, nullptr);
  const std::size_t ran = started.empty() ? 1 : started.size();
  std::vector<std::optional<DirectRenderedProduct>> slots(n);
  for (std::size_t w = 0; w < ran; ++w) {
    if (pool[w].result.error) return std::unexpected(*pool[w].result.error);
    for (auto& [i, record] : pool[w].result.records) slots[i] = std::move(record);
  }
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!slots[i])
      return std::unexpected(
          DirectError{DirectErrorKind::Failed, "parallel direct render worker dropped a recipe result"});
    out.push_back(std::move(*slots[i]));
  }
  return out;
}

}  // namespace skarvel::products
