/*
 * Writes a NetCDF classic file into a temporary file and renames it to its final path once the
 * data is complete. create computes the layout and queues a header with a record count of zero;
 * the write calls then place payloads, in any order, at offsets taken from that layout. They share
 * one buffer that holds a single contiguous run of bytes, and bookkeeping that refuses a second
 * write of the same data. finish checks that nothing is missing, patches the real record count
 * into the header, syncs and publishes. A writer that goes away before that discards its temporary
 * file.
 */
#include "ncsink/writer.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <fmt/format.h>
#include <unistd.h>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "ncsink/header.hpp"

namespace ncsink {

namespace {

// Which record variables of one record have been written.
struct RecordEntry {
  std::vector<std::uint8_t> written;  // indexed by record ordinal
  // Number of flags set in written; the record is complete when it equals the layout's
  // record_variable_count.
  std::uint64_t count = 0;
};

// Loops because pwrite may store fewer bytes than asked: with 100 requested and 60 written, the
// next round sends 40 from offset + 60. On failure, part of the data may already be in the file.
std::expected<void, NcWriteError> pwrite_all(int fd, const std::byte* data, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    // Checked before the cast, since a larger value would become a negative off_t.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::unexpected(os_error(EFBIG));
    const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0) {
      // A signal interrupted the call before it wrote anything, so the same range is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // No progress and no errno: reported as an error, as looping on could spin forever.
    if (w == 0) return std::unexpected(os_error(EIO));
    data += w;
    n -= static_cast<std::size_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
  return {};
}

// Big-endian copy of n values of width W from src into dst.
template <std::size_t W>
void to_big_endian(std::byte* dst, const std::byte* src, std::size_t n) {
  using U = std::conditional_t<W == 2, std::uint16_t, std::conditional_t<W == 4, std::uint32_t, std::uint64_t>>;
  // The swap is unconditional, so the output is big-endian only on a little-endian host. memcpy
  // moves each value because neither pointer has to be aligned for U.
  for (std::size_t i = 0; i < n; ++i) {
    U v;
    std::memcpy(&v, src + i * W, W);
    if constexpr (W == 2)
      v = __builtin_bswap16(v);
    else if constexpr (W == 4)
      v = __builtin_bswap32(v);
    else
      v = __builtin_bswap64(v);
    std::memcpy(dst + i * W, &v, W);
  }
}

std::string join_names(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

// Everything a writer owns, held behind one pointer so that a move leaves the source empty. The
// buffered bytes belong at file offsets position - buf_len up to position, and each method below
// keeps that true.
struct ClassicWriter::State {
  ClassicSchema schema;
  std::string path;
  std::filesystem::path target;
  base::fs::StagedFile temp;  // the file being written, removed unless published
  Publish publish = Publish::Replace;
  ClassicLayout layout;
  std::unique_ptr<std::byte[]> buf;
  std::size_t buf_len = 0;
  std::uint64_t position = 0;  // where the next buffered byte lands
  // Indexed by variable id. Entries of record variables stay 0, and finish skips them.
  std::vector<std::uint8_t> fixed_written;
  // Records below complete_prefix are all complete and hold no entry; the
  // map only holds records written out of order, so its size follows the
  // number of records written, never the highest index.
  std::uint64_t complete_prefix = 0;
  std::map<std::uint64_t, RecordEntry> records;
  // Highest record index written so far plus one, even if earlier records are still missing.
  std::uint64_t record_count = 0;

  explicit State(ClassicSchema s) : schema(std::move(s)) {}

  // buf_len is cleared only after the write succeeded, so after an error the bytes remain buffered
  // and a later flush sends them again.
  std::expected<void, NcWriteError> flush() {
    if (buf_len == 0) return {};
    TESSOR_TRY(pwrite_all(temp.fd(), buf.get(), buf_len, position - buf_len));
    buf_len = 0;
    return {};
  }

  std::expected<void, NcWriteError> seek(std::uint64_t offset) {
    // Writes that continue where the last one ended stay in the buffer, so sequential output is
    // merged into large writes.
    if (offset == position) return {};
    // The old bytes must leave before position changes, because flush derives their file offset
    // from it.
    TESSOR_TRY(flush());
    position = offset;
    return {};
  }

  std::expected<void, NcWriteError> append(const std::byte* data, std::size_t n) {
    // After this step either the data fits behind what is buffered or the buffer is empty.
    if (buf_len + n > kWriteBufferSize) {
      TESSOR_TRY(flush());
    }
    if (n >= kWriteBufferSize) {
      // Large data bypasses the buffer. This keeps file order intact because the check above has
      // already emptied it.
      TESSOR_TRY(pwrite_all(temp.fd(), data, n, position));
    } else {
      std::memcpy(buf.get() + buf_len, data, n);
      buf_len += n;
    }
    position += n;
    return {};
  }

  // Converts values to the file's big-endian order directly inside the buffer, one bufferful at a
  // time, so a large payload needs no second full-size copy.
  std::expected<void, NcWriteError> write_payload_at(std::uint64_t offset, const Payload& p) {
    TESSOR_TRY(seek(offset));
    const std::size_t w = element_size(p.type);
    // Single-byte values have no byte order and take the plain path.
    if (w == 1) return append(p.bytes.data(), p.bytes.size());
    const std::byte* src = p.bytes.data();
    std::size_t remaining = p.bytes.size() / w;
    while (remaining > 0) {
      // Values are not split across two flushes: with 8-byte values and 5 bytes free, the buffer
      // is flushed first. This also makes n below at least 1, without which the loop would not
      // advance.
      if (kWriteBufferSize - buf_len < w) {
        TESSOR_TRY(flush());
      }
      const std::size_t n = std::min(remaining, (kWriteBufferSize - buf_len) / w);
      std::byte* dst = buf.get() + buf_len;
      switch (w) {
        case 2:
          to_big_endian<2>(dst, src, n);
          break;
        case 4:
          to_big_endian<4>(dst, src, n);
          break;
        default:
          to_big_endian<8>(dst, src, n);
          break;
      }
      buf_len += n * w;
      position += n * w;
      src += n * w;
      remaining -= n;
    }
    return {};
  }

  // n must not exceed 4, the size of the zero array.
  std::expected<void, NcWriteError> write_zero_padding(std::uint64_t offset, std::uint64_t n) {
    if (n == 0) return {};
    TESSOR_TRY(seek(offset));
    const std::byte zeros[4] = {};
    return append(zeros, static_cast<std::size_t>(n));
  }

  // Dropped without a successful finish: the temporary file goes away, so no
  // incomplete file is left behind and the path is as it was; the warning
  // says so.
  void release_unfinished() noexcept {
    // Building the text can throw, and this function is noexcept and runs from destructors. The
    // exception is swallowed, so the removal below still happens.
    try {
      const std::string line = "ncsink: " + path +
                               " was dropped without finish(); its data was discarded and nothing was written to " +
                               path + "\n";
      [[maybe_unused]] auto ignored = ::write(2, line.data(), line.size());
    } catch (...) {
    }
    temp.remove();
  }

  std::expected<void, NcWriteError> check_varid(std::uint64_t id) const {
    if (id >= schema.variables().size())
      return std::unexpected(usage_error(
          fmt::format("varid {} does not exist; the file defines {} variable(s)", id, schema.variables().size())));
    return {};
  }

  // Needs an id that check_varid has accepted, since it indexes the schema and the slots directly.
  // An exact count keeps a payload from spilling into the neighbouring data or leaving a gap.
  std::expected<void, NcWriteError> check_payload(std::uint64_t id, const Payload& p, bool record) const {
    const VariableDef& v = schema.variables()[id];
    if (p.type != v.type)
      return std::unexpected(usage_error(
          fmt::format("variable '{}' is {} but the payload is {}; writing it would change every value's byte width and "
                      "shift the whole data section",
                      v.name, type_name(v.type), type_name(p.type))));
    const std::uint64_t expected = layout.slots[id].element_count;
    if (p.count() != expected)
      return std::unexpected(
          usage_error(fmt::format("{} '{}' expects {} value(s) but got {}",
                                  record ? "one record of variable" : "variable", v.name, expected, p.count())));
    return {};
  }
};

ClassicWriter::ClassicWriter(std::unique_ptr<State> s) noexcept : s_(std::move(s)) {}
ClassicWriter::ClassicWriter(ClassicWriter&&) noexcept = default;
ClassicWriter& ClassicWriter::operator=(ClassicWriter&& o) noexcept {
  if (this != &o) {
    // The file this writer was still building is discarded before it takes over the other one. The
    // self-assignment test keeps a writer from discarding its own.
    if (s_) s_->release_unfinished();
    s_ = std::move(o.s_);
  }
  return *this;
}
ClassicWriter::~ClassicWriter() {
  // The pointer is null after a move or after finish, and then there is nothing to discard.
  if (s_) s_->release_unfinished();
}

std::expected<ClassicWriter, NcWriteError> ClassicWriter::create(std::string path, ClassicSchema schema,
                                                                 Publish publish) {
  TESSOR_ASSIGN_OR_RETURN(auto layout, compute_classic_layout(schema));
  // Encoded while schema is still intact, as it is moved into the state below. The count of 0 is a
  // placeholder that finish overwrites.
  const Bytes header = encode_classic_header(schema, layout.slots, 0);

  auto s = std::make_unique<State>(std::move(schema));
  s->path = std::move(path);
  s->target = std::filesystem::path(s->path);
  s->publish = publish;
  s->layout = std::move(layout);
  if (s->path.empty()) return std::unexpected(os_error(ENOENT));
  // The operating system would silently cut the name at a NUL byte.
  if (s->path.find('\0') != std::string::npos) return std::unexpected(io_error(kNulInPath));
  // The error_code overload does not throw and yields false if the path cannot be examined, for
  // instance because it does not exist yet.
  if (std::error_code ec; std::filesystem::is_directory(s->target, ec)) return std::unexpected(os_error(EISDIR));
  // Memory the writer needs is had before the temporary file is made, so
  // that running out of it leaves no file behind.
  s->buf = std::make_unique_for_overwrite<std::byte[]>(kWriteBufferSize);
  s->fixed_written.assign(s->schema.variables().size(), 0);
  auto created = base::fs::StagedFile::create(s->target, 0666);
  if (!created) return std::unexpected(os_error(created.error().code));
  s->temp = std::move(*created);
  ClassicWriter w(std::move(s));
  // position starts at 0, so this puts the header at the start of the file; it may stay in the
  // buffer until a later flush.
  if (auto r = w.s_->append(reinterpret_cast<const std::byte*>(header.data()), header.size()); !r) {
    // The temporary file never held a usable header: it goes quietly with
    // the state.
    w.s_.reset();
    // The reset above comes first so that the destructor of w finds no state and prints no
    // warning.
    return std::unexpected(std::move(r.error()));
  }
  return w;
}

// Writes the whole of a non-record variable in one call. All checks precede the first byte, so a
// refused call changes neither the file nor the bookkeeping.
std::expected<void, NcWriteError> ClassicWriter::write_fixed_var_data(std::uint64_t id, const Payload& p) {
  State& s = *s_;
  TESSOR_TRY(s.check_varid(id));
  const VariableDef& v = s.schema.variables()[id];
  const VariableSlot& slot = s.layout.slots[id];
  if (slot.is_record)
    return std::unexpected(
        usage_error(fmt::format("variable '{}' rides the record dimension; use write_record", v.name)));
  TESSOR_TRY(s.check_payload(id, p, false));
  if (s.fixed_written[id])
    return std::unexpected(usage_error(fmt::format("variable '{}' was already written", v.name)));
  TESSOR_TRY(s.write_payload_at(slot.begin, p));
  // Fills the slot up to its vsize: a byte_size of 6 with a vsize of 8 puts two zero bytes at
  // begin + 6.
  TESSOR_TRY(s.write_zero_padding(slot.begin + slot.byte_size, slot.vsize - slot.byte_size));
  // Set only after data and padding were accepted, so a variable whose write failed can be written
  // again.
  s.fixed_written[id] = 1;
  return {};
}

// Writes one variable's slice of one record. Records and variables may come in any order, with
// gaps left to be filled before finish.
std::expected<void, NcWriteError> ClassicWriter::write_record(std::uint64_t record, std::uint64_t id,
                                                              const Payload& p) {
  State& s = *s_;
  TESSOR_TRY(s.check_varid(id));
  const VariableDef& v = s.schema.variables()[id];
  const VariableSlot& slot = s.layout.slots[id];
  if (!slot.is_record)
    return std::unexpected(
        usage_error(fmt::format("variable '{}' does not ride the record dimension; use write_var", v.name)));
  TESSOR_TRY(s.check_payload(id, p, true));

  // The record count must fit the header's numrecs field; in CDF-1 and CDF-2
  // its all-ones value means "streaming" and cannot be a count.
  const NcFormat f = s.schema.format();
  const std::uint64_t max_count =
      f == NcFormat::Cdf5 ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) : 4294967294ULL;
  // record is an index and the limit is a count, so in CDF-1 and CDF-2 the last usable index is
  // 4294967293. The bound also keeps record + 1 below from overflowing.
  if (record >= max_count)
    return std::unexpected(
        capacity_error(fmt::format("record {} does not fit {}'s numrecs field, which counts at most {} records", record,
                                   format_name(f), max_count)));

  const auto entry = s.records.find(record);
  // A record below complete_prefix has no map entry any more, so the prefix has to be tested as
  // well as the map.
  const bool written =
      record < s.complete_prefix || (entry != s.records.end() && entry->second.written[slot.record_ordinal]);
  if (written)
    return std::unexpected(usage_error(fmt::format("record {} of variable '{}' was already written", record, v.name)));

  const std::uint64_t pad = s.layout.pad_record_slices ? slot.vsize - slot.byte_size : 0;
  // The slice starts at record * record_size + begin: record 3 with a record_size of 16 and a
  // begin of 200 lands at 248. Both steps are checked, and a failed one carries through to end.
  auto offset = base::checked_mul(record, s.layout.record_size).and_then([&](std::uint64_t o) {
    return base::checked_add(o, slot.begin);
  });
  auto end = offset.and_then([&](std::uint64_t o) { return base::checked_add(o, slot.byte_size + pad); });
  // The limit is the signed 64-bit maximum because file offsets are signed. Dereferencing offset
  // below relies on this test, since end has a value only if offset has one.
  if (!end || *end > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(capacity_error(fmt::format("record {} offset overflows 64 bits", record)));

  TESSOR_TRY(s.write_payload_at(*offset, p));
  TESSOR_TRY(s.write_zero_padding(*offset + slot.byte_size, pad));

  // Creates the entry on the first write to this record; the empty flag list tells a new entry
  // from an existing one. It happens after the writes, so a failed one is not recorded.
  RecordEntry& e = s.records[record];
  if (e.written.empty()) e.written.assign(s.layout.record_variable_count, 0);
  e.written[slot.record_ordinal] = 1;
  ++e.count;
  // Advances over every record that is now complete, not just this one. With two record variables,
  // if record 1 was completed first and record 0 is completed now, the prefix jumps from 0 to 2
  // and both entries are erased.
  while (true) {
    auto it = s.records.find(s.complete_prefix);
    if (it == s.records.end() || it->second.count != s.layout.record_variable_count) break;
    s.records.erase(it);
    ++s.complete_prefix;
  }
  s.record_count = std::max(s.record_count, record + 1);
  return {};
}

std::uint64_t ClassicWriter::num_records() const noexcept { return s_ ? s_->record_count : 0; }
// Unlike num_records, this and the two accessors below need a writer that still holds its state,
// so not one that was moved from or finished.
const ClassicSchema& ClassicWriter::schema() const noexcept { return s_->schema; }
const ClassicLayout& ClassicWriter::layout() const noexcept { return s_->layout; }
const std::filesystem::path& ClassicWriter::temp_path() const noexcept { return s_->temp.path(); }

std::expected<void, NcWriteError> ClassicWriter::finish() && {
  // Taking the state out leaves the writer empty whatever the outcome, so finish cannot be retried
  // after an error.
  std::unique_ptr<State> owned = std::move(s_);
  State& s = *owned;
  // Until the file is published, every way out, a failure or a throw (no
  // memory for a text), drops it.
  struct Unpublished {
    State* state;
    ~Unpublished() {
      if (state != nullptr) state->release_unfinished();
    }
  } unpublished{&s};

  const auto& vars = s.schema.variables();
  // The views point at names inside the schema, which owned keeps alive until the messages are
  // built.
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < vars.size(); ++i)
    if (!s.layout.slots[i].is_record && !s.fixed_written[i]) missing.push_back(vars[i].name);
  if (!missing.empty())
    return std::unexpected(usage_error(
        fmt::format("finish called with {} variable(s) never written: {}", missing.size(), join_names(missing))));

  // If records 0 and 2 are complete and 1 was never touched, complete_prefix is 1 and record_count
  // is 3, so record 1 is reported. Having no entry means all its record variables are missing.
  // Only the first incomplete record is named.
  if (s.complete_prefix < s.record_count) {
    const std::uint64_t r = s.complete_prefix;
    const auto it = s.records.find(r);
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const VariableSlot& slot = s.layout.slots[i];
      if (slot.is_record && (it == s.records.end() || !it->second.written[slot.record_ordinal]))
        missing.push_back(vars[i].name);
    }
    return std::unexpected(
        usage_error(fmt::format("finish called with record {} incomplete; never written: {}", r, join_names(missing))));
  }

  // Must precede the numrecs write below, which bypasses the buffer: a header still buffered would
  // otherwise land later and put the zero count back.
  if (auto r = s.flush(); !r) return std::unexpected(std::move(r.error()));
  std::byte numrecs[8];
  const std::size_t width = non_neg_width(s.schema.format());
  // Stores the count most significant byte first: 3 in a 4-byte field becomes 00 00 00 03.
  for (std::size_t i = 0; i < width; ++i) numrecs[i] = static_cast<std::byte>(s.record_count >> (8 * (width - 1 - i)));
  // Offset 4 is where numrecs starts, right after the three letters 'CDF' and the version byte.
  if (auto r = pwrite_all(s.temp.fd(), numrecs, width, 4); !r) return std::unexpected(std::move(r.error()));
  // The data is synced before the rename, so that after a crash the final name does not refer to
  // contents that never reached the disk.
  if (auto r = base::fs::fsync_file(s.temp.fd()); !r) return std::unexpected(os_error(r.error().code));
  // With Publish::Replace an existing target is replaced; otherwise the no-replace rename is used.
  auto renamed = s.publish == Publish::Replace ? base::fs::rename_replace(s.temp.path(), s.target)
                                               : base::fs::rename_noreplace(s.temp.path(), s.target);
  if (!renamed) return std::unexpected(os_error(renamed.error().code));
  // From here the file lives under its final name, so both the staged file and the guard must give
  // up removing it.
  s.temp.published();
  unpublished.state = nullptr;
  std::filesystem::path parent = s.target.parent_path();
  // A bare file name such as 'out.nc' has an empty parent path, which stands for the current
  // directory.
  if (parent.empty()) parent = ".";
  // Syncs the directory so the new name itself survives a crash. An error here is still returned,
  // although the file is already in place under its final name.
  if (auto r = base::fs::sync_directory(parent); !r) return std::unexpected(os_error(r.error().code));
  return {};
}

}  // namespace ncsink
