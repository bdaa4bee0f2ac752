// The content-addressed download cache.
#include "nubis/cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/hash/fnv.hpp"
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

std::string os_text(const std::error_code& ec) { return base::fs::os_error_text(ec.value()); }

std::optional<std::vector<std::byte>> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::vector<std::byte> out(data.size());
  if (!data.empty()) std::memcpy(out.data(), data.data(), data.size());
  return out;
}

std::optional<std::string> read_text(const fs::path& p) {
  auto b = read_whole(p);
  if (!b) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(b->data()), b->size());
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
  // Created new beside the target (never through a symbolic link), flushed
  // to disk, renamed over the target and the directory flushed: a reader
  // sees the old file or the whole new one, also after a crash. Any failure
  // removes the temporary file.
  auto writer = base::fs::AtomicFileWriter::open_with_temp(path, temporary_sibling_path(path));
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
    auto fd = base::fs::create_new(probe);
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
  std::optional<std::vector<std::byte>> candidate = read_whole(entry);
  if (!candidate) {
    auto ref = read_text(with_extension(entry, "ref"));
    if (!ref) return std::nullopt;
    auto value = key_value(*ref, "canonical", true);
    std::optional<std::string_view> bad;
    fs::path payload = cache.root();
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
      candidate = read_whole(payload);
      if (!candidate) bad = "its reference names a payload that is gone";
    }
    if (bad) {
      set_aside_entry(cache, url, *bad);
      return std::nullopt;
    }
  }
  auto sidecar = read_text(with_extension(entry, "meta"));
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
    if (auto payload = read_whole(canonical)) {
      if (content_id(*payload) != id)
        set_aside_file(canonical, "the canonical payload no longer matches its content id");
    }
  }
  return std::nullopt;
}

void cache_publish(DownloadCache& cache, std::string_view url, std::span<const std::byte> body) {
  const std::string id = content_id(body);
  const fs::path canonical = canonical_payload_path(cache.root(), id);
  std::error_code ec;
  struct stat st {};
  const bool present = ::lstat(canonical.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       static_cast<std::uint64_t>(st.st_size) == body.size();
  if (!present) {
    fs::create_directories(canonical.parent_path(), ec);
    if (ec) return report(fmt::format("failed to create dir {}: {}", show(canonical.parent_path()), os_text(ec)));
    if (auto w = write_file_atomically(canonical, body); !w)
      return report(fmt::format("failed to write {}: {}", show(canonical), w.error()));
    cache.bytes_written += body.size();
  }
  const fs::path entry = cache_entry_path(cache, url);
  const fs::path ref = with_extension(entry, "ref");
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return report(fmt::format("failed to create dir {}: {}", show(entry.parent_path()), os_text(ec)));
  const std::uint8_t state = cache.hard_link_state.load();
  bool linked = false;
  if (state == 1 || (state == 0 && probe_hard_links(cache))) {
    const fs::path sibling = temporary_sibling_path(entry);
    fs::create_hard_link(canonical, sibling, ec);
    if (!ec) {
      std::error_code rec;
      fs::rename(sibling, entry, rec);
      if (rec) {
        std::error_code ignored;
        fs::remove(sibling, ignored);
        return report(fmt::format("failed to publish {}: {}", show(entry), os_text(rec)));
      }
      std::error_code ignored;
      fs::remove(ref, ignored);
      linked = true;
    } else {
      std::error_code ignored;
      fs::remove(sibling, ignored);
      if (probe_hard_links(cache)) {
        report(fmt::format("could not link {}: {}", show(entry), os_text(ec)));
      } else {
        report(fmt::format("{} cannot hard-link ({}); entries will name the canonical payload instead",
                           show(cache.root()), os_text(ec)));
      }
    }
  }
  if (!linked) {
    if (name_taken(entry)) set_aside_file(entry, "a payload displaced by a reference entry");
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
    if (auto w = write_file_atomically(ref, std::as_bytes(std::span(text))); !w)
      return report(fmt::format("failed to write reference {}: {}", show(ref), w.error()));
  }
  if (present) {
    cache.bytes_reused += body.size();
    cache.reuse_count += 1;
  }
  const std::string sidecar =
      fmt::format("key={}\nbytes={}\nfnv1a64={}\n", url_key(url), body.size(), digest_hex(body));
  if (auto w = write_file_atomically(with_extension(entry, "meta"), std::as_bytes(std::span(sidecar))); !w)
    report(fmt::format("failed to write sidecar for {}: {}", show(entry), w.error()));
}

}  // namespace nubis
