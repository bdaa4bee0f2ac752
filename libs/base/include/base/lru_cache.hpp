// A least-recently-used cache bounded by an entry count and a byte budget.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace base {

// Not synchronised: callers that share one cache across threads guard it.
// Every entry carries the byte size its inserter gives; an insert evicts the
// least recently used entries until both the count and the byte budget hold
// (an entry larger than the whole budget is not kept). A hit counts as a use.
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class LruCache {
 public:
  LruCache(std::size_t max_entries, std::size_t max_bytes) : max_entries_(max_entries), max_bytes_(max_bytes) {}

  // The stored value, made the most recently used one; none on a miss.
  const Value* find(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->value;
  }

  // Stores (or replaces) the value for `key`; false when it is too large to keep.
  bool insert(const Key& key, Value value, std::size_t bytes) {
    erase(key);
    if (bytes > max_bytes_ || max_entries_ == 0) return false;
    while (!order_.empty() && (order_.size() + 1 > max_entries_ || bytes_ + bytes > max_bytes_)) {
      bytes_ -= order_.back().bytes;
      index_.erase(order_.back().key);
      order_.pop_back();
    }
    order_.push_front(Entry{key, std::move(value), bytes});
    index_.emplace(key, order_.begin());
    bytes_ += bytes;
    return true;
  }

  // Drops the entry for `key`, if there is one.
  void erase(const Key& key) {
    if (auto it = index_.find(key); it != index_.end()) {
      bytes_ -= it->second->bytes;
      order_.erase(it->second);
      index_.erase(it);
    }
  }

  [[nodiscard]] std::size_t size() const noexcept { return order_.size(); }
  [[nodiscard]] std::size_t bytes() const noexcept { return bytes_; }

 private:
  struct Entry {
    Key key;
    Value value;
    std::size_t bytes;
  };
  std::size_t max_entries_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::list<Entry> order_;
  std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace base
