// Output files filled through a shared writable mapping: a temporary sibling
// of the target whose space is reserved up front, written in place (from
// several threads at once if the caller likes), then flushed and renamed
// over the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "base/fs.hpp"

namespace base::fs {

// Reserves the first `size` bytes of an open file, extending it to that
// length: 0, or the errno of the failure.
using ReserveSpace = int (*)(int fd, std::uint64_t size);

// fallocate(2) with mode 0. A file system that cannot reserve space answers
// EOPNOTSUPP; there is no emulation that writes zeros.
int reserve_with_fallocate(int fd, std::uint64_t size);

class MappedOutput {
 public:
  MappedOutput() = default;
  MappedOutput(MappedOutput&& o) noexcept;
  MappedOutput& operator=(MappedOutput&& o) noexcept;
  MappedOutput(const MappedOutput&) = delete;
  MappedOutput& operator=(const MappedOutput&) = delete;
  // Discards the temporary unless it was published.
  ~MappedOutput();

  // Creates a new temporary sibling of target (temp_sibling), reserves
  // `size` bytes for it and maps them shared and writable. On failure
  // nothing is left behind, nor when a signal ends the program before
  // publication (SignalLeftover).
  static std::expected<MappedOutput, SysError> create(const std::filesystem::path& target, std::uint64_t size,
                                                      ReserveSpace reserve = reserve_with_fallocate);

  // The mapped bytes, all present in the file; they start as zeros.
  [[nodiscard]] std::span<std::byte> bytes() const noexcept { return {static_cast<std::byte*>(data_), size_}; }
  [[nodiscard]] const std::filesystem::path& temp_path() const noexcept { return temp_; }
  // Whether publish() has renamed the temporary over the target.
  [[nodiscard]] bool published() const noexcept { return published_; }

  // Flushes the mapping and the file, unmaps and closes it, renames it over
  // the target and flushes the directory (forgiving, as sync_directory). A
  // failure before the rename discards the temporary and leaves the target
  // untouched; a failure of the directory flush comes after the rename
  // (published() is then true).
  std::expected<void, SysError> publish();

  // Unmaps, closes and removes the temporary; nothing after publication.
  void discard() noexcept;

 private:
  void unmap() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  Fd fd_;
  SignalLeftover leftover_;  // the temporary, while a signal must remove it
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool published_ = false;
  bool active_ = false;
};

}  // namespace base::fs
