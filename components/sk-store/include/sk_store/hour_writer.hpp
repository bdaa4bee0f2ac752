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

// When an hour file reaches the disk.
enum class HourSync : std::uint8_t {
  // Flushed (fsync) before it is renamed into place.
  Now,
  // Its writeback is only started and the rename is not flushed either: the
  // file goes into a staged run that is made visible later, and whoever
  // publishes that run flushes it first (sync_run_files), so nothing
  // unflushed is ever published.
  AtPublication,
};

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
  // step) and flushes the directory (HourSync::Now). On failure the temporary file is
  // removed and the previous file stays as it was.
  std::expected<void, SkStoreError> publish();

 private:
  friend std::expected<StagedHourFile, SkStoreError> stage_hour_file(HourBuilder builder,
                                                                     const std::filesystem::path& hour_path,
                                                                     HourSync sync);
  StagedHourFile(SksHourMeta meta, std::filesystem::path target, std::filesystem::path temp, std::uint64_t bytes,
                 HourSync sync)
      : meta_(std::move(meta)), target_(std::move(target)), temp_(std::move(temp)), bytes_(bytes), sync_(sync) {}
  SksHourMeta meta_;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::uint64_t bytes_ = 0;
  HourSync sync_ = HourSync::Now;
  bool pending_ = true;
};

// Builds the metadata and writes the whole file under a temporary sibling of
// hour_path. The builder is consumed and its spill file deleted.
std::expected<StagedHourFile, SkStoreError> stage_hour_file(HourBuilder builder, const std::filesystem::path& hour_path,
                                                            HourSync sync = HourSync::Now);

// Flushes every file of a run folder written with HourSync::AtPublication
// (hour files, grid.skg, run.json), then the folder itself.
std::expected<void, SkStoreError> sync_run_files(const std::filesystem::path& run_dir);

// stage_hour_file followed by publish(); returns the metadata written.
std::expected<SksHourMeta, SkStoreError> write_hour_file(HourBuilder builder, const std::filesystem::path& hour_path);

}  // namespace sk_store
