// Source-set identity and source revisions.
#include "sk_reruraro/publish/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "sk_reruraro/import/local_import.hpp"

namespace sk_reruraro {

namespace fs = std::filesystem;

namespace {

// Reduces a list of input files to one SHA-256 identity plus a revision record per file, and can
// later test those records against the disk. capture_source_set_identity takes a revision on each
// side of the hashing of a file and keeps the second one in the snapshot.
// verify_source_set_unchanged works from that snapshot and repeats only the metadata lookup, so it
// reads no file content and does not recompute the identity.
constexpr std::size_t HASH_BLOCK = 1 << 20;

// Emits a fixed byte order so that the digest does not depend on the host. The value 0x0102 is
// hashed as 02 01 00 00 00 00 00 00.
void put_u64_le(base::sha256::Hasher& h, std::uint64_t v) {
  std::array<std::byte, 8> b{};
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::byte>((v >> (8 * i)) & 0xff);
  h.update(std::span<const std::byte>(b));
}

}  // namespace

std::expected<SourceFileRevision, std::string> inspect_source_file_revision(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("cannot resolve source file '{}': {}", shown(path), base::fs::os_error_text(ec.value())));
  }
  // Since canonical has already resolved links, the metadata describes the final target. Creation
  // time is requested but a filesystem may not supply it, so stx_mask decides below whether
  // created is set.
  struct statx sx {};
  if (::statx(AT_FDCWD, canonical.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return std::unexpected(
        fmt::format("cannot inspect source file '{}': {}", shown(canonical), base::fs::os_error_text(errno)));
  }
  if (!S_ISREG(sx.stx_mode)) return std::unexpected(fmt::format("source path '{}' is not a regular file", shown(path)));
  SourceFileRevision r;
  r.canonical_path = std::move(canonical);
  r.len = sx.stx_size;
  r.modified = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  if ((sx.stx_mask & STATX_BTIME) != 0) r.created = FileTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  // Packs both halves of the device number without overlap: major 8, minor 1 gives
  // 0x0000000800000001.
  r.dev = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  r.ino = sx.stx_ino;
  return r;
}

std::expected<SourceIdentitySnapshot, std::string> capture_source_set_identity(std::span<const fs::path> paths) {
  SourceIdentitySnapshot snap;
  std::vector<base::sha256::Digest> digests;
  std::vector<std::byte> buf(HASH_BLOCK);
  for (const fs::path& p : paths) {
    TESSOR_ASSIGN_OR_RETURN(auto before, inspect_source_file_revision(p));
    const std::string name = p.filename().native();
    if (name.empty() || !base::utf8::is_valid(name)) {
      return std::unexpected(fmt::format("source path '{}' has no UTF-8 filename", shown(p)));
    }
    int raw = ::open(before.canonical_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) {
      return std::unexpected(
          fmt::format("cannot open source identity file '{}': {}", shown(p), base::fs::os_error_text(errno)));
    }
    base::fs::Fd fd(raw);
    base::sha256::Hasher h;
    h.update(std::string_view("sk-source-file-v2\0", 18));
    // The lengths mark where name and content begin and end. Without them, name "ab" with content
    // "c" would feed the same bytes as name "a" with content "bc".
    put_u64_le(h, name.size());
    h.update(std::string_view(name));
    put_u64_le(h, before.len);
    // A short read is normal and simply hashes fewer bytes. Only a zero return ends the loop, and
    // an interrupted read is retried.
    for (;;) {
      ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(
            fmt::format("cannot hash source file '{}': {}", shown(p), base::fs::os_error_text(errno)));
      }
      if (n == 0) break;
      h.update(std::span<const std::byte>(buf.data(), static_cast<std::size_t>(n)));
    }
    // A differing second revision means the hashed bytes may mix two states of the file, so the
    // whole capture fails.
    TESSOR_ASSIGN_OR_RETURN(auto after, inspect_source_file_revision(p));
    if (after != before) {
      return std::unexpected(fmt::format(
          "source file '{}' changed while its identity was hashed; import an immutable snapshot", shown(p)));
    }
    digests.push_back(h.finish());
    snap.files.push_back({p, std::move(after)});
  }
  // Sorting makes the identity independent of argument order. Duplicates are kept and the count is
  // hashed too, so listing a file twice gives another identity than listing it once. An empty list
  // still yields an identity, built from the tag and a count of zero.
  std::sort(digests.begin(), digests.end());
  base::sha256::Hasher set;
  set.update(std::string_view("sk-source-set-v2\0", 17));
  put_u64_le(set, digests.size());
  for (const auto& d : digests) set.update(std::as_bytes(std::span(d)));
  snap.identity = sha256_hex(set.finish());
  return snap;
}

PublishResult verify_source_set_unchanged(const SourceIdentitySnapshot& snapshot) {
  for (const auto& entry : snapshot.files) {
    TESSOR_ASSIGN_OR_RETURN(auto now, inspect_source_file_revision(entry.path));
    if (now != entry.revision) {
      return std::unexpected(fmt::format(
          "source file '{}' changed after identity capture; refusing to publish a run under stale source provenance",
          shown(entry.path)));
    }
  }
  return {};
}

}  // namespace sk_reruraro
