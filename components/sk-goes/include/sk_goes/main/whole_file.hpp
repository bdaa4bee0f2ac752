// A regular file read whole through a read-only map.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <filesystem>

#include "base/fs.hpp"

namespace sk_goes {

// The file's bytes, or the system error number (EISDIR for a directory,
// EINVAL for anything else that is no regular file).
inline std::expected<base::fs::MappedFile, int> map_whole_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  auto map = base::fs::MappedFile::open(p);
  if (!map) return std::unexpected(map.error().code);
  return std::move(*map);
}

}  // namespace sk_goes
