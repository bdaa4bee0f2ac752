/*
 * Keeps downloaded objects as files below a cache root. A read has three outcomes: the bytes, an
 * empty optional for a miss, or a storage error, so a caller can tell an object it has to fetch
 * from a cache that failed.
 */
#include "sk_obs/object_cache.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/folder_below.hpp"
#include "base/fs.hpp"
#include "sk_obs/http.hpp"

namespace sk_obs {
namespace {

// The walk's own refusal of a link keeps its text; the system's failures
// are told by their text alone.
ObsError storage_error(const base::fs::SysError& e) {
  return obs_error(ObsErrorKind::Storage, e.code == ELOOP ? e.text : base::fs::os_error_text(e.code));
}

}  // namespace

std::expected<std::optional<std::vector<std::byte>>, ObsError> read_cached_object(
    const std::filesystem::path& root, const std::filesystem::path& below, std::optional<std::uint64_t> listed_size) {
  auto found = base::fs::find_file_below(root, below);
  if (!found) return std::unexpected(storage_error(found.error()));
  // An absent file and anything that is not a regular file both count as a miss, not as an error.
  if (!*found || !S_ISREG((*found)->status.st_mode)) return std::optional<std::vector<std::byte>>{};
  const base::fs::FileBelow& file = **found;
  // A file whose size differs from the listing is a miss: 600 bytes on disk against 1000 listed
  // means fetching again. Without a listed size this test is skipped.
  if (listed_size && static_cast<std::uint64_t>(file.status.st_size) != *listed_size)
    return std::optional<std::vector<std::byte>>{};
  // Reads from the folder that the walk found, under the same ceiling that http_get_bytes sets for
  // a body.
  auto bytes = base::fs::read_bounded_in(file.folder, file.folder_path, file.name, kHttpBodyCeiling);
  if (!bytes) return std::unexpected(obs_error(ObsErrorKind::Storage, base::fs::os_error_text(bytes.error().code)));
  return std::optional<std::vector<std::byte>>(std::move(*bytes));
}

std::expected<void, ObsError> store_cached_object(const std::filesystem::path& root, const std::filesystem::path& below,
                                                  std::span<const std::byte> bytes) {
  auto stored = base::fs::write_file_below(root, below, bytes, base::fs::TempName::PidSibling);
  if (!stored) return std::unexpected(storage_error(stored.error()));
  return {};
}

}  // namespace sk_obs
