// A byte source for tests that counts the reads made of it, by offset.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "layra/file.hpp"

namespace layra_test {

class CountingStorage final : public layra::StorageBackend {
 public:
  explicit CountingStorage(std::shared_ptr<layra::StorageBackend> inner);
  [[nodiscard]] std::uint64_t len() const override;
  [[nodiscard]] layra::Result<layra::StorageBytes> read_range(std::uint64_t offset,
                                                              std::uint64_t length) const override;
  // How many reads started at the offset, and how many bytes all reads asked
  // for, since construction or the last reset.
  [[nodiscard]] std::uint64_t reads_at(std::uint64_t offset) const;
  [[nodiscard]] std::uint64_t bytes() const;
  void reset();

 private:
  std::shared_ptr<layra::StorageBackend> inner_;
  mutable std::mutex mutex_;
  mutable std::map<std::uint64_t, std::uint64_t> reads_;
  mutable std::uint64_t bytes_ = 0;
};

}  // namespace layra_test
