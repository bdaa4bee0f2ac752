/*
 * Splits a range of items into contiguous pieces and runs a worker on each piece in its own
 * thread. The split yields no empty piece, and none at all for zero items or threads, in which
 * case no worker runs. The caller blocks until the threads are joined, and then receives the first
 * exception a worker raised.
 */
#include "preprocess_cpu/fan_out.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

namespace nimbra_preprocess {

std::vector<RowRange> split_rows(std::size_t n_items, std::size_t n_threads) {
  std::vector<RowRange> ranges;
  if (n_items == 0 || n_threads == 0) return ranges;
  const std::size_t parts = std::min(n_items, n_threads);
  const std::size_t base = n_items / parts;
  const std::size_t extra = n_items % parts;
  ranges.reserve(parts);
  std::size_t begin = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    // The first extra pieces take one more item: 10 items on 4 threads give lengths 3, 3, 2 and 2.
    const std::size_t len = base + (i < extra ? 1 : 0);
    ranges.push_back({begin, begin + len});
    begin += len;
  }
  return ranges;
}

void fan_out_rows(std::size_t n_items, std::size_t n_threads,
                  const std::function<void(std::size_t, std::size_t)>& worker) {
  const std::vector<RowRange> ranges = split_rows(n_items, n_threads);
  std::mutex failure_mutex;
  std::exception_ptr failure;
  {
    std::vector<std::jthread> threads;
    threads.reserve(ranges.size());
    // If a thread cannot be started, the vector's destructor joins the ones
    // already running before the exception leaves this block.
    for (const RowRange r : ranges) {
      threads.emplace_back([&worker, &failure_mutex, &failure, r] {
        try {
          worker(r.begin, r.end);
        } catch (...) {
          std::lock_guard g(failure_mutex);
          if (!failure) failure = std::current_exception();
        }
      });
    }
  }
  // Read without the lock, which is sound because the threads were joined when the block above
  // ended.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace nimbra_preprocess
