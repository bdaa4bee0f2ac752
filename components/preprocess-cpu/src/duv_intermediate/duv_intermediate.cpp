// Reader of DUV intermediate files (format version 5). Every record is a
// big-endian Fortran sequential unformatted record: a signed 32-bit length
// marker, the payload and a trailer repeating the marker. Payload buffers
// grow only with bytes actually read, so a length marker never makes the
// reader allocate more than the file holds.
#include "preprocess_cpu/duv_intermediate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

#include <base/error.hpp>
#include <base/fs.hpp>
#include <base/result.hpp>
#include <base/text/utf8.hpp>

#include "preprocess_cpu/last_error.hpp"
#include "preprocess_cpu/status.hpp"

namespace nimbra_preprocess {
namespace {

// Walks a file field by field, counting in one pass and decoding in another. Both passes take the
// version and header from read_field_head; the scan then seeks over the other three records, while
// the reader decodes the projection and data and drops the fourth. The reading pass runs a scan
// first to size its vectors, then opens the file again from the start. Records must be consumed
// strictly in order, because nothing but the current position tells one from the next. The two
// export bodies turn errors into a status and a last-error text.
constexpr std::size_t kBufferSize = 8192;
// The last header value used occupies bytes 152 to 155, so 156 is the shortest payload that can be
// parsed; longer ones are accepted.
constexpr std::size_t kHeaderSize = 156;
// The last projection value used ends at byte 23; longer records pass as well.
constexpr std::size_t kProjectionSize = 24;
constexpr std::int32_t kVersion = 5;

DuvIntermediateError make_error(DuvErrorKind kind) { return DuvIntermediateError{kind, {}, 0}; }
DuvIntermediateError io_error(int code) {
  return DuvIntermediateError{DuvErrorKind::Io, base::fs::os_error_text(code), 0};
}

// Each byte is widened to 32 unsigned bits before shifting, so a high top byte never reaches a
// sign bit. The bytes 00 00 00 9C give 156.
std::uint32_t be_u32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}
std::int32_t be_i32(const unsigned char* p) { return static_cast<std::int32_t>(be_u32(p)); }
float be_f32(const unsigned char* p) { return std::bit_cast<float>(be_u32(p)); }

// Outcome of reading into a caller's span: how many bytes arrived before end
// of file, or the system error.
struct ReadOutcome {
  // A count below the request with error 0 means end of file. On an error it still tells how many
  // bytes arrived first.
  std::size_t got = 0;
  int error = 0;
};

// A forward-only reader over a file descriptor with an 8192-byte buffer.
class BufferedReader {
 public:
  explicit BufferedReader(base::fs::Fd fd) : fd_(std::move(fd)) {}

  // Reads up to out.size() bytes, taking as many reads as needed; stops
  // short only at end of file or on an error.
  ReadOutcome read(unsigned char* out, std::size_t n) {
    ReadOutcome r;
    while (r.got < n) {
      // The file is touched only once the buffer is used up, so bytes already buffered are always
      // handed out before newer ones.
      if (pos_ == len_) {
        if (n - r.got >= kBufferSize) {
          // Large requests bypass the buffer.
          const ssize_t k = sys_read(out + r.got, n - r.got);
          if (k < 0) {
            r.error = errno;
            return r;
          }
          if (k == 0) return r;
          r.got += static_cast<std::size_t>(k);
          offset_ += static_cast<std::uint64_t>(k);
          // One system read may deliver less than asked, so the loop goes on until the request is
          // met or a read returns 0.
          continue;
        }
        const ssize_t k = sys_read(buf_.data(), kBufferSize);
        if (k < 0) {
          r.error = errno;
          return r;
        }
        if (k == 0) return r;
        pos_ = 0;
        len_ = static_cast<std::size_t>(k);
      }
      const std::size_t take = std::min(n - r.got, len_ - pos_);
      std::memcpy(out + r.got, buf_.data() + pos_, take);
      pos_ += take;
      r.got += take;
      // Counts bytes handed out, not bytes fetched: the descriptor itself may already be almost a
      // whole buffer further on.
      offset_ += take;
    }
    return r;
  }

  // Moves the read position forward by n bytes, dropping the buffer.
  // Returns 0 or the system error.
  int skip(std::uint64_t n) {
    // The target is absolute because the descriptor runs ahead of the logical position. After a
    // 4-byte marker is taken from a full buffer, skip(24) must land on 28, whereas a relative seek
    // would land on 8216.
    const std::uint64_t target = offset_ + n;
    if (target > static_cast<std::uint64_t>(INT64_MAX)) return EOVERFLOW;
    // Seeking past the end of a regular file succeeds, so a payload that is cut short shows up
    // only when the trailer is read.
    if (::lseek(fd_.get(), static_cast<off_t>(target), SEEK_SET) < 0) return errno;
    // The buffered bytes belong to the old position; keeping them would return stale data as the
    // next trailer.
    pos_ = len_ = 0;
    offset_ = target;
    return 0;
  }

 private:
  // Repeats a read interrupted by a signal, so callers see only data, end of file or a real error.
  ssize_t sys_read(unsigned char* out, std::size_t n) {
    for (;;) {
      const ssize_t k = ::read(fd_.get(), out, n);
      if (k < 0 && errno == EINTR) continue;
      return k;
    }
  }

  base::fs::Fd fd_;
  std::array<unsigned char, kBufferSize> buf_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t offset_ = 0;  // logical position of the next byte handed out
};

using Marker = std::array<unsigned char, 4>;

// The length marker of the next record, or nullopt at a clean end of file.
std::expected<std::optional<Marker>, DuvIntermediateError> read_marker(BufferedReader& in) {
  Marker m{};
  const ReadOutcome r = in.read(m.data(), 4);
  if (r.error != 0) return std::unexpected(io_error(r.error));
  // No byte at all is a clean end between records; one to three bytes mean the file stops inside a
  // marker. Whether a clean end is acceptable here is left to the caller.
  if (r.got == 0) return std::optional<Marker>{};
  if (r.got < 4) return std::unexpected(make_error(DuvErrorKind::EndsMidRecord));
  // A negative length is refused, so later code can read the same four bytes as unsigned and get
  // at most 2147483647.
  if (be_i32(m.data()) < 0) return std::unexpected(make_error(DuvErrorKind::TrailerMismatch));
  return std::optional<Marker>{m};
}

std::expected<void, DuvIntermediateError> read_trailer(BufferedReader& in, const Marker& m) {
  Marker t{};
  const ReadOutcome r = in.read(t.data(), 4);
  // A system error is treated like a short file here, as it is in the payload loop, so the export
  // status is 9 rather than 8.
  if (r.error != 0 || r.got < 4) return std::unexpected(make_error(DuvErrorKind::EndsMidRecord));
  // Comparing the raw bytes is enough, since equal lengths have equal encodings.
  if (t != m) return std::unexpected(make_error(DuvErrorKind::TrailerMismatch));
  return {};
}

// Reads exactly L payload bytes, handing each chunk to sink(bytes, n).
template <class Sink>
std::expected<void, DuvIntermediateError> read_payload(BufferedReader& in, std::uint32_t L, Sink&& sink) {
  std::array<unsigned char, kBufferSize> chunk{};
  std::uint32_t left = L;
  while (left > 0) {
    // A 20000-byte payload arrives as chunks of 8192, 8192 and 3616. An empty payload never calls
    // the sink.
    const std::size_t want = std::min<std::size_t>(left, chunk.size());
    const ReadOutcome r = in.read(chunk.data(), want);
    if (r.error != 0 || r.got < want) return std::unexpected(make_error(DuvErrorKind::EndsMidRecord));
    sink(chunk.data(), want);
    left -= static_cast<std::uint32_t>(want);
  }
  return {};
}

// A record's payload, or nullopt at a clean end of file.
std::expected<std::optional<std::vector<unsigned char>>, DuvIntermediateError> read_sequential_record(
    BufferedReader& in) {
  TESSOR_ASSIGN_OR_RETURN(auto marker, read_marker(in));
  if (!marker) return std::optional<std::vector<unsigned char>>{};
  const std::uint32_t L = be_u32(marker.value().data());
  std::vector<unsigned char> payload;
  TESSOR_TRY(
      read_payload(in, L, [&](const unsigned char* p, std::size_t n) { payload.insert(payload.end(), p, p + n); }));
  // The payload is returned only once its trailer agrees, so callers never parse a record with
  // inconsistent framing.
  TESSOR_TRY(read_trailer(in, *marker));
  return std::optional<std::vector<unsigned char>>{std::move(payload)};
}

// A record's length after moving past it, or nullopt at a clean end of file.
std::expected<std::optional<std::uint32_t>, DuvIntermediateError> skip_sequential_record(BufferedReader& in) {
  TESSOR_ASSIGN_OR_RETURN(auto marker, read_marker(in));
  if (!marker) return std::optional<std::uint32_t>{};
  const std::uint32_t L = be_u32(marker.value().data());
  // Only the framing is checked on this path: the payload is never looked at, and its trailer must
  // be found exactly L bytes further on.
  if (const int e = in.skip(L); e != 0) return std::unexpected(io_error(e));
  TESSOR_TRY(read_trailer(in, *marker));
  return std::optional<std::uint32_t>{L};
}

struct DuvHeader {
  std::string name;
  float level = 0.0f;
  std::int32_t nx = 0;
  std::int32_t ny = 0;
  std::int32_t projection = 0;
};

// Besides the blank, this covers the control characters from tab to carriage return. The fixed set
// keeps trimming independent of the locale.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

std::expected<DuvHeader, DuvIntermediateError> parse_duv_header(const std::vector<unsigned char>& p) {
  // This must come first, because every offset below is fixed and read without a further bounds
  // check.
  if (p.size() < kHeaderSize) return std::unexpected(make_error(DuvErrorKind::HeaderTooShort));
  const unsigned char* name = p.data() + 60;
  // All nine bytes are tested before trimming, so a non-ASCII byte anywhere in the name rejects
  // the field.
  for (std::size_t i = 0; i < 9; ++i) {
    if (name[i] >= 0x80) return std::unexpected(make_error(DuvErrorKind::FieldNameNotAscii));
  }
  // Trims from both ends: "TT" followed by seven blanks becomes "TT". An entirely blank name is
  // accepted and comes out empty.
  std::size_t b = 0;
  std::size_t e = 9;
  while (b < e && is_ascii_space(name[b])) ++b;
  while (e > b && is_ascii_space(name[e - 1])) --e;
  DuvHeader h;
  h.name.assign(reinterpret_cast<const char*>(name + b), e - b);
  h.nx = be_i32(p.data() + 144);
  h.ny = be_i32(p.data() + 148);
  // Sizes must be positive, as callers convert them to unsigned 64-bit values, where a negative
  // one would become enormous. They share the error kind of a short header.
  if (h.nx <= 0 || h.ny <= 0) return std::unexpected(make_error(DuvErrorKind::HeaderTooShort));
  h.level = be_f32(p.data() + 140);
  h.projection = be_i32(p.data() + 152);
  return h;
}

std::expected<BufferedReader, DuvIntermediateError> open_file(const std::string& path) {
  // open() stops at the first NUL, so a path with one inside would silently name a different file.
  if (path.find('\0') != std::string::npos) return std::unexpected(io_error(EINVAL));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  return BufferedReader(base::fs::Fd(fd));
}

// Reads record 1 (the version) and record 2 (the header) of the next field;
// nullopt at a clean end of file before record 1.
std::expected<std::optional<DuvHeader>, DuvIntermediateError> read_field_head(BufferedReader& in) {
  TESSOR_ASSIGN_OR_RETURN(auto r1, read_sequential_record(in));
  // The only place where the file may end properly. Once record 1 has been read, a missing record
  // is an error.
  if (!r1) return std::optional<DuvHeader>{};
  // The version record must be exactly four bytes, not merely long enough.
  if (r1->size() != 4) return std::unexpected(make_error(DuvErrorKind::HeaderTooShort));
  const std::int32_t version = be_i32(r1->data());
  if (version != kVersion) {
    return std::unexpected(DuvIntermediateError{DuvErrorKind::UnsupportedVersion, {}, version});
  }
  TESSOR_ASSIGN_OR_RETURN(auto r2, read_sequential_record(in));
  if (!r2) return std::unexpected(make_error(DuvErrorKind::EndsMidRecord));
  TESSOR_ASSIGN_OR_RETURN(auto h, parse_duv_header(*r2));
  return std::optional<DuvHeader>{std::move(h)};
}

bool utf8_path(const std::uint8_t* path, std::size_t path_len) {
  // Tested before the view is built, so a NULL path is never dereferenced.
  if (path == nullptr || path_len == 0) return false;
  return base::utf8::is_valid(std::string_view(reinterpret_cast<const char*>(path), path_len));
}

constexpr std::string_view kBadPath = "the input path is empty or not valid UTF-8";

}  // namespace

std::string DuvIntermediateError::message() const {
  switch (kind) {
    case DuvErrorKind::Io:
      return "io error reading DUV intermediate file: " + os_text;
    case DuvErrorKind::EndsMidRecord:
      return "DUV intermediate file ends mid-record";
    case DuvErrorKind::TrailerMismatch:
      return "Fortran sequential record trailer disagrees with its header length";
    case DuvErrorKind::UnsupportedVersion:
      return "unsupported DUV intermediate version " + std::to_string(version) + "; this reader ports the IFV=5 layout";
    case DuvErrorKind::HeaderTooShort:
      return "DUV intermediate header record is too short";
    case DuvErrorKind::ProjectionTooShort:
      return "DUV intermediate projection record is too short";
    case DuvErrorKind::DataSizeMismatch:
      return "DUV intermediate data record does not match nx*ny";
    case DuvErrorKind::FieldNameNotAscii:
      return "DUV intermediate field name is not ASCII";
  }
  return "DUV intermediate file error";
}

std::int32_t duv_error_status(const DuvIntermediateError& e) noexcept {
  return e.kind == DuvErrorKind::Io ? status::kDuvIo : status::kDuvFormat;
}

std::expected<DuvIntermediateInventory, DuvIntermediateError> scan_duv_intermediate(const std::string& path) {
  TESSOR_ASSIGN_OR_RETURN(auto opened, open_file(path));
  BufferedReader& in = opened;
  DuvIntermediateInventory inv;
  for (;;) {
    TESSOR_ASSIGN_OR_RETURN(auto head, read_field_head(in));
    if (!head) return inv;
    std::uint32_t data_len = 0;
    for (int rec = 3; rec <= 5; ++rec) {
      TESSOR_ASSIGN_OR_RETURN(auto skipped, skip_sequential_record(in));
      if (!skipped) return std::unexpected(make_error(DuvErrorKind::EndsMidRecord));
      // Overwritten on each round, so after the loop it holds the length of record 5, the data.
      // The lengths of records 3 and 4 are not checked in this pass, so a projection record that
      // is too short is reported only when reading.
      data_len = *skipped;
    }
    const std::uint64_t points = static_cast<std::uint64_t>(head->nx) * static_cast<std::uint64_t>(head->ny);
    // A 100 x 50 field has 5000 points and needs a data record of 20000 bytes. Both sizes are
    // below 2^31, so even the product times 4 fits in 64 bits.
    if (points * 4 != data_len) return std::unexpected(make_error(DuvErrorKind::DataSizeMismatch));
    inv.records += 1;
    inv.points += points;
  }
}

std::expected<DuvIntermediateContents, DuvIntermediateError> read_duv_intermediate(const std::string& path) {
  // The scan rejects most malformed files before any value is stored. Its counts serve only to
  // reserve space: the second pass repeats the checks and stays correct if the file has changed
  // meanwhile.
  TESSOR_ASSIGN_OR_RETURN(auto inv, scan_duv_intermediate(path));
  TESSOR_ASSIGN_OR_RETURN(auto opened, open_file(path));
  BufferedReader& in = opened;
  DuvIntermediateContents out;
  // The counts were checked against record lengths present in the file.
  out.fields.reserve(static_cast<std::size_t>(inv.records));
  out.values.reserve(static_cast<std::size_t>(inv.points));
  for (;;) {
    TESSOR_ASSIGN_OR_RETURN(auto head, read_field_head(in));
    if (!head) return out;
    DuvFieldRecord f;
    f.name = std::move(head->name);
    f.nx = static_cast<std::uint64_t>(head->nx);
    f.ny = static_cast<std::uint64_t>(head->ny);
    f.level = head->level;
    f.projection = head->projection;

    TESSOR_ASSIGN_OR_RETURN(auto r3, read_sequential_record(in));
    if (!r3) return std::unexpected(make_error(DuvErrorKind::EndsMidRecord));
    // Checked before the fixed offsets below are used. The first eight payload bytes are not
    // decoded.
    if (r3->size() < kProjectionSize) return std::unexpected(make_error(DuvErrorKind::ProjectionTooShort));
    const unsigned char* pr = r3->data();
    f.start_lat = be_f32(pr + 8);
    f.start_lon = be_f32(pr + 12);
    f.proj3 = be_f32(pr + 16);
    f.proj4 = be_f32(pr + 20);

    // Record 4 is read in order and dropped.
    TESSOR_ASSIGN_OR_RETURN(auto m4, read_marker(in));
    if (!m4) return std::unexpected(make_error(DuvErrorKind::EndsMidRecord));
    TESSOR_TRY(read_payload(in, be_u32(m4.value().data()), [](const unsigned char*, std::size_t) {}));
    TESSOR_TRY(read_trailer(in, *m4));

    TESSOR_ASSIGN_OR_RETURN(auto m5, read_marker(in));
    if (!m5) return std::unexpected(make_error(DuvErrorKind::EndsMidRecord));
    const std::uint32_t L5 = be_u32(m5.value().data());
    // Compared before reading, so a mismatched record adds nothing to the values. The product
    // cannot overflow, as the header parser allows only positive 32-bit sizes.
    if (f.nx * f.ny * 4 != L5) return std::unexpected(make_error(DuvErrorKind::DataSizeMismatch));
    // L5 is a multiple of 4 and every chunk but the last is 8192 bytes, so
    // chunks always hold whole values.
    TESSOR_TRY(read_payload(in, L5, [&](const unsigned char* p, std::size_t n) {
      for (std::size_t i = 0; i + 4 <= n; i += 4) out.values.push_back(be_f32(p + i));
    }));
    TESSOR_TRY(read_trailer(in, *m5));
    // Values of all fields lie back to back in file order; a field's share is found by adding up
    // nx * ny of the fields before it. Any earlier error returns without the partial contents.
    out.fields.push_back(std::move(f));
  }
}

std::int32_t duv_intermediate_inventory(const std::uint8_t* path, std::size_t path_len, std::uint64_t* out_records,
                                        std::uint64_t* out_points) {
  // This return leaves the last-error text as it was, unlike a bad path, which gives the same
  // status but sets the text.
  if (out_records == nullptr || out_points == nullptr) return status::kNullPointer;
  if (!utf8_path(path, path_len)) {
    set_bridge_last_error(std::string(kBadPath));
    return status::kNullPointer;
  }
  const std::string p(reinterpret_cast<const char*>(path), path_len);
  auto inv = scan_duv_intermediate(p);
  // On failure neither output is written, so the caller's variables keep their former contents.
  if (!inv) {
    set_bridge_last_error(base::in_context(inv.error(), p).message());
    return duv_error_status(inv.error());
  }
  *out_records = inv->records;
  *out_points = inv->points;
  return status::kOk;
}

std::int32_t duv_intermediate_read(const std::uint8_t* path, std::size_t path_len, std::uint8_t* names, double* meta,
                                   float* values, std::size_t n_records, std::size_t n_points) {
  if (names == nullptr || meta == nullptr || values == nullptr) return status::kNullPointer;
  if (!utf8_path(path, path_len)) {
    set_bridge_last_error(std::string(kBadPath));
    return status::kNullPointer;
  }
  const std::string p(reinterpret_cast<const char*>(path), path_len);
  // The whole file is decoded into memory first, so no caller buffer is touched unless reading
  // succeeds.
  auto contents = read_duv_intermediate(p);
  if (!contents) {
    set_bridge_last_error(base::in_context(contents.error(), p).message());
    return duv_error_status(contents.error());
  }
  const std::uint64_t found_records = contents->fields.size();
  const std::uint64_t found_points = contents->values.size();
  // The caller's buffers were sized from these counts, 9 name bytes and 8 doubles per record and
  // one float per point, so they must match exactly; more records or points would overrun them.
  if (found_records != n_records || found_points != n_points) {
    set_bridge_last_error(p + ": the file changed between the inventory pass (" + std::to_string(n_records) +
                          " records, " + std::to_string(n_points) + " points) and the read pass (" +
                          std::to_string(found_records) + " records, " + std::to_string(found_points) + " points)");
    return status::kDuvFormat;
  }
  for (std::size_t i = 0; i < contents->fields.size(); ++i) {
    const DuvFieldRecord& f = contents->fields[i];
    std::uint8_t* slot = names + 9 * i;
    // Names are padded with blanks and carry no NUL: "TT" is stored with seven blanks after it,
    // and a nine-byte name fills its slot.
    std::memset(slot, ' ', 9);
    std::memcpy(slot, f.name.data(), std::min<std::size_t>(9, f.name.size()));
    // Eight doubles per field, so field 2 starts at index 16. The 32-bit integers and floats all
    // convert to double without loss.
    double* m = meta + 8 * i;
    m[0] = f.level;
    m[1] = static_cast<double>(f.nx);
    m[2] = static_cast<double>(f.ny);
    m[3] = f.projection;
    m[4] = f.start_lat;
    m[5] = f.start_lon;
    m[6] = f.proj3;
    m[7] = f.proj4;
  }
  if (!contents->values.empty()) std::memcpy(values, contents->values.data(), contents->values.size() * sizeof(float));
  return status::kOk;
}

}  // namespace nimbra_preprocess
