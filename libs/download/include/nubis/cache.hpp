// A content-addressed cache of downloaded bodies keyed by URL: entries are
// hard links to (or references naming) one canonical payload per content,
// every hit is checked against a sidecar, and bad files are set aside under
// "rejected-" names, never deleted. The cache's folders are reached from the
// root one name at a time and never through a symbolic link: a link below
// the root (an entry's folder, "content" or a payload's folder) fails a
// publication as a folder that cannot be made ("failed to create dir
// {folder}: Too many levels of symbolic links (os error 40)") and makes a
// lookup a miss without a word, so nothing is published behind it and
// nothing behind it is a hit. The root itself may be a link.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"

namespace nubis {

class DownloadCache {
 public:
  explicit DownloadCache(std::filesystem::path root) : root_(std::move(root)) {}

  [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

  std::atomic<std::uint64_t> bytes_written{0};
  std::atomic<std::uint64_t> bytes_reused{0};
  std::atomic<std::uint64_t> reuse_count{0};
  // 0 untested, 1 hard links work in the root, 2 they do not.
  std::atomic<std::uint8_t> hard_link_state{0};

 private:
  std::filesystem::path root_;
};

// "{fnv1a64 hex}-{length}".
std::string content_id(std::span<const std::byte> body);

std::optional<std::vector<std::byte>> cache_lookup(DownloadCache& cache, std::string_view url);
void cache_publish(DownloadCache& cache, std::string_view url, std::span<const std::byte> body);

// root/<2 digits>/<16 digits>.grib2
std::filesystem::path cache_entry_path(const DownloadCache& cache, std::string_view url);
// root/content/<2 chars>/<id>.blob
std::filesystem::path canonical_payload_path(const std::filesystem::path& root, std::string_view id);

// Through a temporary sibling and a rename; the temporary is removed on
// failure. The target's folder is opened as the path names it, and the file
// is then written as the overload below writes it.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::span<const std::byte> bytes);
// The file `name` of a folder already open (the cache's folders, reached from
// the root without following a link; `folder_path` serves the temporary's
// name and the messages): a new temporary of temporary_sibling_path's name is
// created in that folder (never through a link), written, flushed and renamed
// over `name` relative to the folder, and the folder flushed. The failure is
// the operating system's error text.
std::expected<void, std::string> write_file_atomically(const base::fs::Fd& folder,
                                                       const std::filesystem::path& folder_path,
                                                       const std::string& name, std::span<const std::byte> bytes);
// The path with its extension replaced by
// "tmp-{pid}-{nanoseconds}-{counter}-{base::fs::unguessable_token()}".
std::filesystem::path temporary_sibling_path(const std::filesystem::path& path);

void set_aside_file(const std::filesystem::path& path, std::string_view reason);
void set_aside_entry(const DownloadCache& cache, std::string_view url, std::string_view reason);
bool probe_hard_links(DownloadCache& cache);

}  // namespace nubis
