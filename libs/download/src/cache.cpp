// The content-addressed download cache.
#include "nubis/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

#include "base/hash/fnv.hpp"
#include "base/folder_below.hpp"
#include "base/fs.hpp"
#include "nubis/download.hpp"
#include "settings_lines.hpp"

namespace nubis {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

std::uint64_t now_nanos() {
  const auto n =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

void report(const std::string& line) { std::fputs(("quorval cache: " + line + "\n").c_str(), stderr); }

std::string show(const fs::path& p) { return base::fs::display_path(p); }

// A folder of the cache, opened from the root one name at a time and never
// through a symbolic link (base::fs::open_folder_below), with its path.
struct Folder {
  base::fs::Fd fd;
  fs::path path;
};

// The folder `relative` below the root. A missing one is made with Create;
// when that fails (a link on the way included: "Too many levels of symbolic
// links"), "failed to create dir {folder}: {os text}" is reported and none.
// A folder only read is none without a word when it cannot be opened: a
// lookup that cannot read is a miss.
std::optional<Folder> cache_folder(const fs::path& root, const fs::path& relative, base::fs::MissingFolder missing) {
  auto fd = base::fs::open_folder_below(root, relative, missing);
  if (fd) return Folder{std::move(*fd), root / relative};
  if (missing == base::fs::MissingFolder::Create) {
    report(fmt::format("failed to create dir {}: {}", show(root / relative), base::fs::os_error_text(fd.error().code)));
  }
  return std::nullopt;
}

// The file `name` of an open cache folder, read whole; none when it cannot
// be read (absent, not a regular file, unreadable).
std::optional<std::vector<std::byte>> read_whole(const Folder& folder, const std::string& name) {
  auto bytes = base::fs::read_bounded_in(folder.fd, folder.path, name, std::numeric_limits<std::uint64_t>::max() - 1);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_text(const Folder& folder, const std::string& name) {
  auto b = read_whole(folder, name);
  if (!b) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

// The place of a canonical payload below the root: content/<2 chars>/<id>.blob.
fs::path payload_below_root(std::string_view id) {
  return fs::path("content") / std::string(id.substr(0, 2)) / (std::string(id) + ".blob");
}

// The file `relative` below the root, its folders walked as cache_folder
// walks them.
std::optional<std::vector<std::byte>> read_below(const fs::path& root, const fs::path& relative) {
  auto folder = cache_folder(root, relative.parent_path(), base::fs::MissingFolder::Fail);
  if (!folder) return std::nullopt;
  return read_whole(*folder, relative.filename().native());
}

std::string name_with_extension(const fs::path& p, const std::string& ext) {
  return fs::path(p).replace_extension(ext).filename().native();
}

// The value of a key; `first` keeps the first line of that key, else the last.
std::optional<std::string> key_value(std::string_view text, std::string_view wanted, bool first) {
  std::optional<std::string> found;
  detail::for_each_setting(text, [&](std::string_view key, std::string_view value) {
    if (key != wanted) return true;
    found = std::string(value);
    return !first;
  });
  return found;
}

fs::path with_extension(fs::path p, const std::string& ext) {
  p.replace_extension(ext);
  return p;
}

bool name_taken(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

fs::path rejected_name(const fs::path& p) {
  const std::uint64_t ns = now_nanos();
  fs::path candidate = with_extension(p, fmt::format("rejected-{}", ns));
  for (std::uint64_t n = 1; name_taken(candidate); ++n)
    candidate = with_extension(p, fmt::format("rejected-{}-{}", ns, n));
  return candidate;
}

std::string url_key(std::string_view url) {
  std::string k(url);
  for (char& c : k) {
    if (c == '\n') c = ' ';
  }
  return k;
}

bool is_hex16(std::string_view s) {
  if (s.size() != 16) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string digest_hex(std::span<const std::byte> b) {
  return base::fnv::hex16(base::fnv::update64(base::fnv::kOffset64, b));
}

bool try_rename(const fs::path& from, const fs::path& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace

std::string content_id(std::span<const std::byte> body) { return fmt::format("{}-{}", digest_hex(body), body.size()); }

fs::path cache_entry_path(const DownloadCache& cache, std::string_view url) {
  const std::string d = base::fnv::hex16(base::fnv::hash64(url));
  return cache.root() / d.substr(0, 2) / (d + ".grib2");
}

fs::path canonical_payload_path(const fs::path& root, std::string_view id) {
  return root / "content" / std::string(id.substr(0, 2)) / (std::string(id) + ".blob");
}

fs::path temporary_sibling_path(const fs::path& path) {
  const std::uint64_t n = g_temp_counter.fetch_add(1);
  return with_extension(path,
                        fmt::format("tmp-{}-{}-{}-{}", ::getpid(), now_nanos(), n, base::fs::unguessable_token()));
}

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::span<const std::byte> bytes) {
  const fs::path parent = path.parent_path();
  auto folder = base::fs::open_folder_below(parent, {}, base::fs::MissingFolder::Fail);
  if (!folder) return std::unexpected(base::fs::os_error_text(folder.error().code));
  return write_file_atomically(*folder, parent, path.filename().native(), bytes);
}

std::expected<void, std::string> write_file_atomically(const base::fs::Fd& folder, const fs::path& folder_path,
                                                       const std::string& name, std::span<const std::byte> bytes) {
  // Created new beside the target (never through a symbolic link), flushed
  // to disk, renamed over the target and the folder flushed: a reader sees
  // the old file or the whole new one, also after a crash. Any failure
  // removes the temporary file.
  auto writer = base::fs::AtomicFileWriter::open_in_with_temp(
      folder, folder_path, name, temporary_sibling_path(folder_path / name).filename().native());
  if (!writer) return std::unexpected(base::fs::os_error_text(writer.error().code));
  if (auto w = writer->write(bytes); !w) return std::unexpected(base::fs::os_error_text(w.error().code));
  if (auto c = writer->commit(); !c) return std::unexpected(base::fs::os_error_text(c.error().code));
  return {};
}

void set_aside_file(const fs::path& path, std::string_view reason) {
  const fs::path to = rejected_name(path);
  if (try_rename(path, to)) report(fmt::format("set {} aside as {} ({})", show(path), show(to), reason));
}

void set_aside_entry(const DownloadCache& cache, std::string_view url, std::string_view reason) {
  const fs::path entry = cache_entry_path(cache, url);
  const fs::path to = rejected_name(entry);
  bool any = try_rename(entry, to);
  any = try_rename(with_extension(entry, "ref"), fs::path(to.native() + ".ref")) || any;
  any = try_rename(with_extension(entry, "meta"), fs::path(to.native() + ".meta")) || any;
  if (any) report(fmt::format("set {} aside as {} ({})", show(entry), show(to), reason));
}

bool probe_hard_links(DownloadCache& cache) {
  // A name no other process knows beforehand: neither the probe nor its twin
  // can be a name someone planted (and the twin's removal below someone's file).
  const fs::path probe =
      cache.root() / fmt::format(".link-probe-{}-{}-{}", ::getpid(), now_nanos(), base::fs::unguessable_token());
  const fs::path twin = fs::path(probe.native() + ".link");
  constexpr std::string_view kText = "quorval cache hard-link probe\n";
  {
    // A new file of its own, never one a symbolic link points at.
    auto created = base::fs::create_temporary(probe);
    auto* fd = created ? &created->fd : nullptr;
    if (!fd || !base::fs::write_all(fd->get(), std::as_bytes(std::span(kText)))) {
      if (fd) ::unlink(probe.c_str());
      cache.hard_link_state = 2;
      return false;
    }
  }
  std::error_code ec, ignored;
  fs::create_hard_link(probe, twin, ec);
  fs::remove(twin, ignored);
  fs::remove(probe, ignored);
  cache.hard_link_state = ec ? 2 : 1;
  return !ec;
}

std::optional<std::vector<std::byte>> cache_lookup(DownloadCache& cache, std::string_view url) {
  const fs::path entry = cache_entry_path(cache, url);
  // The cache's folders are walked from the root without following a link:
  // nothing behind a planted link is ever taken for an entry or a payload.
  auto folder = cache_folder(cache.root(), entry.parent_path().filename(), base::fs::MissingFolder::Fail);
  if (!folder) return std::nullopt;
  std::optional<std::vector<std::byte>> candidate = read_whole(*folder, entry.filename().native());
  if (!candidate) {
    auto ref = read_text(*folder, name_with_extension(entry, "ref"));
    if (!ref) return std::nullopt;
    auto value = key_value(*ref, "canonical", true);
    std::optional<std::string_view> bad;
    fs::path payload;
    if (!value || value->empty()) {
      bad = "its reference does not name a payload";
    } else {
      std::string_view rest(*value);
      while (!bad) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") {
          bad = "its reference does not name a payload";
          break;
        }
        payload /= std::string(part);
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
      }
    }
    if (!bad) {
      candidate = read_below(cache.root(), payload);
      if (!candidate) bad = "its reference names a payload that is gone";
    }
    if (bad) {
      set_aside_entry(cache, url, *bad);
      return std::nullopt;
    }
  }
  auto sidecar = read_text(*folder, name_with_extension(entry, "meta"));
  if (!sidecar) {
    set_aside_entry(cache, url, "no sidecar to verify it against");
    return std::nullopt;
  }
  const auto key = key_value(*sidecar, "key", false);
  const auto bytes_text = key_value(*sidecar, "bytes", false);
  const auto digest = key_value(*sidecar, "fnv1a64", false);
  const std::optional<std::uint64_t> bytes = bytes_text ? parse_plain_u64(*bytes_text) : std::nullopt;
  const std::uint64_t length = bytes.value_or(0);
  if (key && bytes && digest && *key == url_key(url) && length == candidate->size() &&
      *digest == digest_hex(*candidate))
    return candidate;
  set_aside_entry(cache, url, "content does not match its sidecar");
  if (digest && bytes && is_hex16(*digest)) {
    const std::string id = fmt::format("{}-{}", *digest, length);
    const fs::path canonical = canonical_payload_path(cache.root(), id);
    if (auto payload = read_below(cache.root(), payload_below_root(id))) {
      if (content_id(*payload) != id)
        set_aside_file(canonical, "the canonical payload no longer matches its content id");
    }
  }
  return std::nullopt;
}

void cache_publish(DownloadCache& cache, std::string_view url, std::span<const std::byte> body) {
  const std::string id = content_id(body);
  const fs::path canonical = canonical_payload_path(cache.root(), id);
  // Both folders are reached from the root one name at a time, made where
  // missing, and never through a link; every file is written, linked and
  // renamed relative to the folder reached.
  auto content = cache_folder(cache.root(), payload_below_root(id).parent_path(), base::fs::MissingFolder::Create);
  if (!content) return;
  const std::string canonical_name = canonical.filename().native();
  struct stat st {};
  const bool present = ::fstatat(content->fd.get(), canonical_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == body.size();
  if (!present) {
    if (auto w = write_file_atomically(content->fd, content->path, canonical_name, body); !w)
      return report(fmt::format("failed to write {}: {}", show(canonical), w.error()));
    cache.bytes_written += body.size();
  }
  const fs::path entry = cache_entry_path(cache, url);
  auto folder = cache_folder(cache.root(), entry.parent_path().filename(), base::fs::MissingFolder::Create);
  if (!folder) return;
  const int at = folder->fd.get();
  const std::string entry_name = entry.filename().native();
  const std::string ref_name = name_with_extension(entry, "ref");
  const std::uint8_t state = cache.hard_link_state.load();
  bool linked = false;
  if (state == 1 || (state == 0 && probe_hard_links(cache))) {
    const std::string sibling = temporary_sibling_path(entry).filename().native();
    if (::linkat(content->fd.get(), canonical_name.c_str(), at, sibling.c_str(), 0) == 0) {
      if (::renameat(at, sibling.c_str(), at, entry_name.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(at, sibling.c_str(), 0);
        return report(fmt::format("failed to publish {}: {}", show(entry), base::fs::os_error_text(e)));
      }
      ::unlinkat(at, ref_name.c_str(), 0);
      linked = true;
    } else {
      // Nothing was made under the sibling's name: whatever stands there is
      // not ours to remove.
      const int e = errno;
      if (probe_hard_links(cache)) {
        report(fmt::format("could not link {}: {}", show(entry), base::fs::os_error_text(e)));
      } else {
        report(fmt::format("{} cannot hard-link ({}); entries will name the canonical payload instead",
                           show(cache.root()), base::fs::os_error_text(e)));
      }
    }
  }
  if (!linked) {
    if (::fstatat(at, entry_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      set_aside_file(entry, "a payload displaced by a reference entry");
    std::string relative;
    auto rel = canonical.lexically_relative(cache.root());
    const bool under = !rel.empty() && *rel.begin() != "..";
    if (under) {
      for (const auto& part : rel) {
        if (!relative.empty()) relative += '/';
        relative += part.string();
      }
    } else {
      relative = canonical.string();
    }
    const std::string text = "canonical=" + relative + "\n";
    if (auto w = write_file_atomically(folder->fd, folder->path, ref_name, std::as_bytes(std::span(text))); !w)
      return report(fmt::format("failed to write reference {}: {}", show(folder->path / ref_name), w.error()));
  }
  if (present) {
    cache.bytes_reused += body.size();
    cache.reuse_count += 1;
  }
  const std::string sidecar =
      fmt::format("key={}\nbytes={}\nfnv1a64={}\n", url_key(url), body.size(), digest_hex(body));
  if (auto w = write_file_atomically(folder->fd, folder->path, name_with_extension(entry, "meta"),
                                     std::as_bytes(std::span(sidecar)));
      !w)
    report(fmt::format("failed to write sidecar for {}: {}", show(entry), w.error()));
}

}  // namespace nubis
