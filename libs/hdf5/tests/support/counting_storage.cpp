/*
 * Passes reads on to a wrapped byte source and tallies them under one mutex, by starting offset
 * and by bytes asked for. The tally comes before the inner read, so a read that fails counts too.
 */
#include "layra_testing/counting_storage.hpp"

namespace layra_test {

CountingStorage::CountingStorage(std::shared_ptr<layra::StorageBackend> inner) : inner_(std::move(inner)) {}

std::uint64_t CountingStorage::len() const { return inner_->len(); }

layra::Result<layra::StorageBytes> CountingStorage::read_range(std::uint64_t offset, std::uint64_t length) const {
  {
    // Released before the inner read, so slow reads don't block one another.
    std::lock_guard lock(mutex_);
    ++reads_[offset];
    bytes_ += length;
  }
  return inner_->read_range(offset, length);
}

std::uint64_t CountingStorage::reads_at(std::uint64_t offset) const {
  std::lock_guard lock(mutex_);
  auto it = reads_.find(offset);
  return it == reads_.end() ? 0 : it->second;
}

std::uint64_t CountingStorage::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void CountingStorage::reset() {
  std::lock_guard lock(mutex_);
  reads_.clear();
  bytes_ = 0;
}

}  // namespace layra_test
