// The per-path shared state of a dataset.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "layra/dataset.hpp"

namespace layra {

// Whole-dataset reads of at most this many bytes go through the dataset cache.
inline constexpr std::uint64_t kWholeDataLimit = 33554432;

struct ChunkRecordMemo {
  struct Entry {
    std::vector<std::uint64_t> first;
    std::vector<std::uint64_t> last;
    std::uint64_t index_address = 0;
    std::shared_ptr<const std::vector<ChunkRecord>> records;
  };
  static constexpr std::size_t kCapacity = 32;
  std::mutex mutex;
  std::list<Entry> entries;  // front = most recently used
};

struct ChunkRecordSlot {
  std::mutex mutex;
  std::shared_ptr<const std::vector<ChunkRecord>> records;
};

struct WholeDataSlot {
  std::mutex mutex;
  std::shared_ptr<const Bytes> bytes;
};

}  // namespace layra
