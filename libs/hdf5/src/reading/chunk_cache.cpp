// The per-file cache of decoded chunks, with single-flight loading.
#include "layra/internal/format.hpp"

namespace layra {

// Keeps decoded chunks within a byte budget and a slot count, dropping the least recently used
// first, and lets callers wanting the same chunk share one load. The list holds the chunks with
// the latest used in front, the map points into it, and both change with the byte total under the
// cache's mutex. A miss is entered in in_flight_, loaded without the lock, inserted, and only then
// announced to the waiters.
std::size_t ChunkCacheKeyHash::operator()(const ChunkCacheKey& k) const noexcept {
  std::uint64_t h = 1469598103934665603ULL ^ k.index_address;
  for (auto v : k.offsets) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return static_cast<std::size_t>(h);
}

ChunkCache::ChunkCache(std::uint64_t slots, std::uint64_t budget)
    : capacity_(slots == 0 ? 521 : slots), budget_(budget) {
  // The reservation is capped at 1 << 20 entries, so a huge slot count does not claim memory up
  // front.
  map_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, 1 << 20)));
}

// The caller must hold the mutex.
void ChunkCache::evict_lru_locked() {
  if (lru_.empty()) return;
  auto& back = lru_.back();
  const std::uint64_t len = back.second ? back.second->size() : 0;
  current_ = current_ >= len ? current_ - len : 0;
  // The map entry goes first, because back refers to the key inside the node that pop_back
  // destroys.
  map_.erase(back.first);
  lru_.pop_back();
}

std::shared_ptr<const Bytes> insert_chunk_with_budget(ChunkCache& cache, const ChunkCacheKey& key, Bytes bytes) {
  auto buf = std::make_shared<const Bytes>(std::move(bytes));
  const std::uint64_t s = buf->size();
  // With no budget, or a chunk larger than all of it, the caller still gets the bytes but nothing
  // is cached or evicted.
  if (cache.budget_ == 0 || s > cache.budget_) return buf;
  std::lock_guard lock(cache.mutex_);
  while (cache.budget_ < cache.current_ + s && !cache.lru_.empty()) cache.evict_lru_locked();
  // Looked up only after the evictions, which may have removed this very key. An old entry's bytes
  // are taken off the total before the new ones are added.
  if (auto it = cache.map_.find(key); it != cache.map_.end()) {
    const std::uint64_t old = it->second->second ? it->second->second->size() : 0;
    cache.current_ = cache.current_ >= old ? cache.current_ - old : 0;
    cache.lru_.erase(it->second);
    cache.map_.erase(it);
  } else if (cache.map_.size() >= cache.capacity_) {
    cache.evict_lru_locked();
  }
  cache.current_ += s;
  cache.lru_.emplace_front(key, buf);
  cache.map_[key] = cache.lru_.begin();
  return buf;
}

Result<std::shared_ptr<const Bytes>> chunk_cache_get_or_load(ChunkCache& cache, ChunkCacheKey key,
                                                             const std::function<Result<Bytes>()>& load) {
  std::shared_ptr<ChunkLoadSlot> slot;
  while (true) {
    std::unique_lock lock(cache.mutex_);
    if (auto it = cache.map_.find(key); it != cache.map_.end()) {
      // Splicing moves the node to the front without invalidating the iterators held in the map.
      cache.lru_.splice(cache.lru_.begin(), cache.lru_, it->second);
      return it->second->second;
    }
    if (auto it = cache.in_flight_.find(key); it != cache.in_flight_.end()) {
      auto waiting = it->second;
      lock.unlock();
      std::unique_lock sl(waiting->mutex);
      waiting->cv.wait(sl, [&] { return waiting->done; });
      // The slot carries no result, so a woken caller looks again; if the load failed or the chunk
      // was not cached, it may become the loader itself.
      continue;
    }
    slot = std::make_shared<ChunkLoadSlot>();
    cache.in_flight_.emplace(key, slot);
    break;
  }
  cache.loads_.fetch_add(1);
  Result<std::shared_ptr<const Bytes>> result = std::unexpected(Hdf5Error{});
  // This error stands if load runs out of memory, as the catch below leaves it in place.
  Result<Bytes> loaded = std::unexpected(invalid_data("decoded chunk cannot be allocated"));
  try {
    loaded = load();
  } catch (const std::bad_alloc&) {
  }
  if (loaded)
    result = insert_chunk_with_budget(cache, key, std::move(*loaded));
  else
    result = std::unexpected(std::move(loaded.error()));
  {
    std::lock_guard lock(cache.mutex_);
    // Comes after the insertion: in between, another caller would find the key in neither map and
    // load it twice.
    cache.in_flight_.erase(key);
    std::lock_guard sl(slot->mutex);
    slot->done = true;
    slot->cv.notify_all();
  }
  return result;
}

std::uint64_t ChunkCache::current_bytes() {
  std::lock_guard lock(mutex_);
  return current_;
}

std::uint64_t ChunkCache::entry_count() {
  std::lock_guard lock(mutex_);
  return map_.size();
}

// Does not count as a use: the eviction order stays as it is.
bool ChunkCache::contains(const ChunkCacheKey& key) {
  std::lock_guard lock(mutex_);
  return map_.count(key) != 0;
}

}  // namespace layra
