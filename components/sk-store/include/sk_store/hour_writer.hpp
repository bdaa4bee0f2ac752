// Writing a finished hour to its file: ids for the volumes, the sorted chunk
// index, the metadata, every offset, a flushed temporary sibling and one
// rename.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "sk_store/error.hpp"
#include "sk_store/hour_encode.hpp"
#include "sk_store/records.hpp"

namespace sk_store {

// An hour file written and flushed under its temporary name, not yet
// published. Dropping it unpublished deletes the temporary file.
class StagedHourFile {
 public:
  StagedHourFile(StagedHourFile&& o) noexcept;
  StagedHourFile& operator=(StagedHourFile&&) = delete;
  StagedHourFile(const StagedHourFile&) = delete;
  StagedHourFile& operator=(const StagedHourFile&) = delete;
  ~StagedHourFile();

  [[nodiscard]] const SksHourMeta& meta() const noexcept { return meta_; }
  // The size of the file that publish() puts in place.
  [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }
  [[nodiscard]] const std::filesystem::path& target() const noexcept { return target_; }
  [[nodiscard]] const std::filesystem::path& temp_path() const noexcept { return temp_; }

  // Renames the file over its target (replacing an earlier file in one
  // step) and flushes the directory. On failure the temporary file is
  // removed and the previous file stays as it was.
  std::expected<void, SkStoreError> publish();

 private:
  friend std::expected<StagedHourFile, SkStoreError> stage_hour_file(HourBuilder builder,
                                                                     const std::filesystem::path& hour_path);
  StagedHourFile(SksHourMeta meta, std::filesystem::path target, std::filesystem::path temp, std::uint64_t bytes,
                 base::SignalLeftover held)
      : meta_(std::move(meta)),
        target_(std::move(target)),
        temp_(std::move(temp)),
        held_(std::move(held)),
        bytes_(bytes) {}
  SksHourMeta meta_;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  base::SignalLeftover held_;  // the temporary, while a signal must remove it
  std::uint64_t bytes_ = 0;
  bool pending_ = true;
};

// Builds the metadata and writes the whole file under a temporary sibling of
// hour_path. The builder is consumed and its spill file deleted.
std::expected<StagedHourFile, SkStoreError> stage_hour_file(HourBuilder builder,
                                                            const std::filesystem::path& hour_path);

// stage_hour_file followed by publish(); returns the metadata written.
std::expected<SksHourMeta, SkStoreError> write_hour_file(HourBuilder builder, const std::filesystem::path& hour_path);

}  // namespace sk_store
