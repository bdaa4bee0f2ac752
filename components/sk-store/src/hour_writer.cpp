#include "sk_store/hour_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sk_store/hour_format.hpp"
#include "sk_store/hour_meta.hpp"
#include "sk_store/run_lock.hpp"
#include "base/result.hpp"

namespace sk_store {
namespace {

using std::to_string;

constexpr std::size_t kBufferSize = 1'048'576;
// The file's pages are sent on to the disk every so many bytes written, so
// that the disk writes while the rest is written and the closing fsync
// waits for the tail only.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// Output through one 1 MiB buffer; payloads of a buffer or more go straight
// to the file.
class BufferedOut {
 public:
  explicit BufferedOut(int fd) : fd_(fd) { buf_.reserve(kBufferSize); }
  std::expected<void, base::fs::SysError> write(std::span<const std::byte> b) {
    if (buf_.size() + b.size() > kBufferSize) {
      TESSOR_TRY(flush());
    }
    if (b.size() >= kBufferSize) return put(b);
    buf_.insert(buf_.end(), b.begin(), b.end());
    return {};
  }
  std::expected<void, base::fs::SysError> flush() {
    if (buf_.empty()) return {};
    auto r = put(buf_);
    buf_.clear();
    return r;
  }

 private:
  std::expected<void, base::fs::SysError> put(std::span<const std::byte> b) {
    TESSOR_TRY(base::fs::write_all(fd_, b));
    unsent_ += b.size();
    if (unsent_ >= kWritebackStep) {
      base::fs::start_writeback(fd_);
      unsent_ = 0;
    }
    return {};
  }
  int fd_;
  std::vector<std::byte> buf_;
  std::uint64_t unsent_ = 0;
};

// Copies len bytes from the start of `from` to the current end of `to` inside
// the kernel. False when the file system offers no such copy before any byte
// moved (the caller then copies through memory).
std::expected<bool, base::fs::SysError> copy_range(int from, int to, std::uint64_t len) {
  loff_t in_off = 0;
  std::uint64_t done = 0;
  while (done < len) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len - done, 1ull << 30));
    const ssize_t n = ::copy_file_range(from, &in_off, to, nullptr, want, 0);
    if (n < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      if (done == 0 && (e == EXDEV || e == ENOSYS || e == EOPNOTSUPP || e == EINVAL)) return false;
      return std::unexpected(base::fs::os_failure(e, "cannot copy the spilled chunks"));
    }
    if (n == 0) {
      return std::unexpected(base::fs::SysError{0, "cannot copy the spilled chunks: the spill file is short"});
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

StagedHourFile::StagedHourFile(StagedHourFile&& o) noexcept
    : meta_(std::move(o.meta_)),
      target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      held_(std::move(o.held_)),
      bytes_(o.bytes_),
      pending_(o.pending_) {
  o.pending_ = false;
}

StagedHourFile::~StagedHourFile() {
  if (pending_) ::unlink(temp_.c_str());
}

std::expected<void, SkStoreError> StagedHourFile::publish() {
  if (!pending_)
    return std::unexpected(
        SkStoreError::io(0, "hour file " + base::fs::display_path(target_) + " was already published"));
  pending_ = false;
  if (auto r = base::fs::rename_replace(temp_, target_); !r) {
    ::unlink(temp_.c_str());
    held_.release();
    return std::unexpected(SkStoreError::io(r.error()));
  }
  held_.release();
  if (auto s = base::fs::sync_directory(target_.parent_path().empty() ? "." : target_.parent_path()); !s) {
    return std::unexpected(SkStoreError::io(s.error()));
  }
  return {};
}

std::expected<StagedHourFile, SkStoreError> stage_hour_file(HourBuilder builder,
                                                            const std::filesystem::path& hour_path) {
  HourBuilder b = std::move(builder);
  if (b.nx == 0 || b.ny == 0) {
    return std::unexpected(SkStoreError::format("degenerate grid " + to_string(b.nx) + "x" + to_string(b.ny) +
                                                " (nx and ny must be nonzero)"));
  }
  if (b.exact_time && !b.exact_time->origin_unix()) {
    return std::unexpected(SkStoreError::meta("exact hour cannot represent valid_unix - lead_seconds"));
  }
  const std::size_t s = b.surface_variables.size();
  std::vector<SksVariableMeta> vars = std::move(b.surface_variables);
  for (std::size_t i = 0; i < b.deferred_variables.size(); ++i) {
    if (s + i > 65535) {
      return std::unexpected(
          SkStoreError::format("too many variables: var id for '" + b.deferred_variables[i].name + "' exceeds u16"));
    }
    SksVariableMeta v = std::move(b.deferred_variables[i]);
    v.id = static_cast<std::uint16_t>(s + i);
    vars.push_back(std::move(v));
  }
  for (auto& c : b.chunks) {
    if (c.deferred) c.var_id = static_cast<std::uint16_t>(s + c.deferred_index);
  }
  std::sort(b.chunks.begin(), b.chunks.end(), [](const EncodedChunk& x, const EncodedChunk& y) {
    return std::tie(x.var_id, x.kind, x.chunk_y, x.chunk_x) < std::tie(y.var_id, y.kind, y.chunk_y, y.chunk_x);
  });

  SksHourMeta meta;
  meta.schema = std::string(b.exact_time ? HOUR_SCHEMA_V2 : HOUR_SCHEMA_V1);
  meta.model = b.model;
  meta.run = b.run;
  meta.forecast_hour = b.slot;
  if (b.exact_time) {
    meta.lead_seconds = b.exact_time->lead_seconds;
    meta.valid_unix = b.exact_time->valid_unix;
  }
  meta.nx = b.nx;
  meta.ny = b.ny;
  meta.grid_hash = b.grid_hash;
  meta.variables = std::move(vars);
  meta.writer = SksWriterInfo{std::string(WRITER_NAME), std::string(WRITER_VERSION), b.writer_build};
  const std::string meta_text = encode_hour_meta(meta);
  if (meta_text.size() >= (std::uint64_t{1} << 32)) {
    return std::unexpected(SkStoreError::format("meta JSON too large: " + to_string(meta_text.size()) + " bytes"));
  }

  HourHeader h;
  h.meta_len = static_cast<std::uint32_t>(meta_text.size());
  h.index_count = b.chunks.size();
  h.index_offset = HOUR_HEADER_LEN + h.meta_len;
  h.payload_offset = h.index_offset + INDEX_RECORD_LEN * h.index_count;
  std::uint64_t pos = h.payload_offset;
  for (auto& c : b.chunks) {
    c.payload_offset = pos;
    pos += c.len;
  }
  const std::uint64_t total = pos;

  std::error_code ec;
  const std::filesystem::path dir = hour_path.parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      return std::unexpected(SkStoreError::io(ec.value()));
    }
  }
  const std::filesystem::path temp = temp_sibling_path(hour_path);
  auto created = base::fs::create_temporary(temp);
  if (!created) return std::unexpected(SkStoreError::io(created.error()));
  auto* fd = &created->fd;
  StagedHourFile staged(std::move(meta), hour_path, temp, total, std::move(created->held));

  BufferedOut out(fd->get());
  auto fail = [&](const base::fs::SysError& e) { return std::unexpected(SkStoreError::io(e)); };
  const auto header = encode_hour_header(h);
  if (auto w = out.write(header); !w) return fail(w.error());
  if (auto w = out.write(std::as_bytes(std::span(meta_text))); !w) return fail(w.error());
  std::vector<std::byte> index(static_cast<std::size_t>(INDEX_RECORD_LEN * h.index_count));
  for (std::size_t i = 0; i < b.chunks.size(); ++i) {
    const EncodedChunk& c = b.chunks[i];
    ParsedChunk rec{c.payload_offset, c.chunk_y, c.chunk_x, c.len,  c.raw_len, c.offset, c.scale, c.min, c.max,
                    c.valid_count,    c.var_id,  c.kind,    c.flags};
    encode_index_record(rec, index.data() + i * INDEX_RECORD_LEN);
  }
  if (auto w = out.write(index); !w) return fail(w.error());
  // Spilled chunks sit in the spill file in encoding order, which is the
  // sorted payload order; then the whole spill file is the payload and the
  // kernel copies it in one pass.
  bool whole_spill = b.spill.has_value();
  if (whole_spill) {
    std::uint64_t running = 0;
    for (const EncodedChunk& c : b.chunks) {
      if (c.len == 0) continue;
      if (!c.bytes.empty() || c.spill_offset != running) {
        whole_spill = false;
        break;
      }
      running += c.len;
    }
    whole_spill = whole_spill && running == b.spill->len;
  }
  bool copied = false;
  if (whole_spill) {
    if (auto f = out.flush(); !f) return fail(f.error());
    auto r = copy_range(b.spill->fd.get(), fd->get(), b.spill->len);
    if (!r) return fail(r.error());
    copied = *r;
  }
  if (!copied) {
    std::vector<std::byte> spill_buf;
    for (const EncodedChunk& c : b.chunks) {
      if (c.len == 0) continue;
      if (!c.bytes.empty()) {
        if (auto w = out.write(c.bytes); !w) return fail(w.error());
        continue;
      }
      if (!b.spill) return std::unexpected(SkStoreError::io(0, "chunk bytes are neither in memory nor spilled"));
      spill_buf.resize(c.len);
      if (auto r = base::fs::read_exact_at(b.spill->fd.get(), c.spill_offset, spill_buf); !r) return fail(r.error());
      if (auto w = out.write(spill_buf); !w) return fail(w.error());
    }
  }
  if (auto f = out.flush(); !f) return fail(f.error());
  if (auto f = base::fs::fsync_file(fd->get()); !f) return fail(f.error());
  if (::close(fd->release()) != 0) {
    const int e = errno;
    return std::unexpected(SkStoreError::io(e));
  }
  b.drop_spill();
  return staged;
}

std::expected<SksHourMeta, SkStoreError> write_hour_file(HourBuilder builder, const std::filesystem::path& hour_path) {
  TESSOR_ASSIGN_OR_RETURN(auto staged, stage_hour_file(std::move(builder), hour_path));
  TESSOR_TRY(staged.publish());
  return staged.meta();
}

}  // namespace sk_store
