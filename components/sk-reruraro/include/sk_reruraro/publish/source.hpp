// Source-set identity and revisions: the digest that names an imported run,
// and the check that no source file changed before the run is published.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sk_reruraro/publish/fs.hpp"

namespace sk_reruraro {

// A moment as the file system reports it, at full precision.
struct FileTime {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct SourceFileRevision {
  std::filesystem::path canonical_path;
  std::uint64_t len = 0;
  FileTime modified;
  // Birth time where the file system reports one (statx).
  std::optional<FileTime> created;
  // The file's identity on its device: a copy renamed into place differs.
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  friend bool operator==(const SourceFileRevision&, const SourceFileRevision&) = default;
};

struct SourceIdentityEntry {
  std::filesystem::path path;  // as the caller gave it
  SourceFileRevision revision;
};

struct SourceIdentitySnapshot {
  std::string identity;  // 64 lower-case hexadecimal digits
  std::vector<SourceIdentityEntry> files;
};

std::expected<SourceFileRevision, std::string> inspect_source_file_revision(const std::filesystem::path& path);

// Hashes every selected file (at least one) into the set's identity and
// records each file's revision after hashing.
std::expected<SourceIdentitySnapshot, std::string> capture_source_set_identity(
    std::span<const std::filesystem::path> paths);

// Every file still has the revision recorded at capture.
PublishResult verify_source_set_unchanged(const SourceIdentitySnapshot& snapshot);

}  // namespace sk_reruraro
