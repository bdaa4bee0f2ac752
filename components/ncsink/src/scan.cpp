/*
 * Reads a classic file back and returns the names of the float and double variables that hold an
 * infinity or NaN, one per line. The header is parsed in sequence through Reader, which keeps the
 * cursor and a buffered window; Scanner collects dimensions and variables from it, works out the
 * record size, then reads the data directly from the descriptor at computed offsets. The parsing
 * steps must run in file order, since each list starts where the previous one ended.
 */
#include "ncsink/scan.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <fmt/format.h>
#include <unistd.h>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "ncsink/types.hpp"
#include "utf8_reason.hpp"

namespace ncsink {
namespace {

constexpr std::size_t kHeaderBuffer = 65536;
// This must stay a multiple of 8, so that no float or double is split between two pieces.
constexpr std::size_t kDataPiece = 1048576;
const char* const kShortRead = "failed to fill whole buffer";

// What the data pass needs about one variable. The begin comes from the header, while the sizes
// are computed from the dimensions and, for a record variable, cover one record.
struct ScanVariable {
  std::string name;
  ClassicType type = ClassicType::Byte;
  bool is_record = false;
  std::uint64_t element_count = 0;
  std::uint64_t byte_size = 0;
  std::uint64_t begin = 0;
};

// Positional reads through a 64 KiB window; every read is checked against
// the file length first, so no size taken from the file is trusted.
class Reader {
 public:
  Reader(int fd, std::uint64_t file_len) : fd_(fd), len_(file_len), buf_(kHeaderBuffer) {}

  [[nodiscard]] std::uint64_t file_len() const { return len_; }
  // The cursor can lie past the end after a skip, where the plain subtraction would wrap to a huge
  // number.
  [[nodiscard]] std::uint64_t remaining() const { return cur_ >= len_ ? 0 : len_ - cur_; }

  std::expected<void, NcWriteError> read(std::byte* out, std::size_t n) {
    // Refusing up front means a read that cannot be completed moves neither the cursor nor any
    // bytes.
    if (n > remaining()) return std::unexpected(io_error(kShortRead));
    while (n > 0) {
      // The window starts with length 0, so the first read fills it. A read crossing its end takes
      // more than one pass: 8 bytes at offset 65532 of a full window copy 4, refill, and copy the
      // other 4.
      if (cur_ < win_start_ || cur_ >= win_start_ + win_len_) {
        TESSOR_TRY(fill());
      }
      const std::size_t at = static_cast<std::size_t>(cur_ - win_start_);
      const std::size_t k = std::min(n, win_len_ - at);
      std::memcpy(out, buf_.data() + at, k);
      out += k;
      n -= k;
      cur_ += k;
    }
    return {};
  }

  // Assembles a big-endian number, so 00 00 01 02 gives 258. The width must not exceed 8, the size
  // of the local buffer.
  std::expected<std::uint64_t, NcWriteError> read_uint(std::size_t width) {
    std::byte b[8];
    TESSOR_TRY(read(b, width));
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | std::to_integer<std::uint64_t>(b[i]);
    return v;
  }

  // Moves forward without reading; a skip past the end surfaces at the
  // next read as a short read.
  void skip(std::uint64_t n) {
    auto next = base::checked_add(cur_, n);
    // On overflow the cursor is pinned to the maximum, so remaining() is 0 and the next read
    // fails, where a wrapped cursor would land back inside the file.
    cur_ = next ? *next : std::numeric_limits<std::uint64_t>::max();
  }

 private:
  std::expected<void, NcWriteError> fill() {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderBuffer, remaining()));
    auto got = base::fs::read_at(fd_, cur_, std::span(buf_.data(), want));
    if (!got) return std::unexpected(os_error(got.error().code));
    // read() calls this only with bytes remaining, so getting none means the file ended before its
    // measured length. Fewer bytes than wanted are fine, because win_len_ records what arrived and
    // read() loops.
    if (*got == 0) return std::unexpected(io_error(kShortRead));
    win_start_ = cur_;
    win_len_ = *got;
    return {};
  }

  int fd_;
  std::uint64_t len_;
  std::vector<std::byte> buf_;
  std::uint64_t cur_ = 0;
  std::uint64_t win_start_ = 0;
  std::size_t win_len_ = 0;
};

// Use one Scanner for one run, as the dimension and variable lists are appended to and not reset.
// It keeps a view of the path and a reference to the reader, so both must outlive it.
class Scanner {
 public:
  Scanner(std::string_view path, Reader& r) : path_(path), r_(r) {}

  std::expected<std::string, NcWriteError> run(int fd) {
    std::byte magic[4];
    if (auto m = r_.read(magic, 4); !m)
      return fail_usage(fmt::format("cannot read the 4-byte magic: {}", m.error().text));
    const auto mb = [&](int i) { return std::to_integer<unsigned>(magic[i]); };
    if (mb(0) != 'C' || mb(1) != 'D' || mb(2) != 'F')
      return fail_usage(
          fmt::format("magic is [{}, {}, {}, {}], not a classic 'CDF' container -- the read-back reads what this crate "
                      "writes, so an HDF5/NetCDF-4 file belongs to sk_netcdf instead",
                      mb(0), mb(1), mb(2), mb(3)));
    switch (mb(3)) {
      case 1:
        format_ = NcFormat::Classic;
        break;
      case 2:
        format_ = NcFormat::Offset64;
        break;
      case 5:
        format_ = NcFormat::Cdf5;
        break;
      default:
        return fail_usage(fmt::format("container version byte {} is none of CDF-1/2/5", mb(3)));
    }
    // This width depends on the version byte and governs each count and length that follows, so it
    // must be set before the record count is read.
    nn_ = non_neg_width(format_);

    TESSOR_ASSIGN_OR_RETURN(auto numrecs, r_.read_uint(nn_));

    TESSOR_TRY(read_dimensions());
    TESSOR_TRY(skip_attributes());
    TESSOR_TRY(read_variables());

    std::uint64_t record_size = 0;
    std::size_t record_vars = 0;
    for (const auto& v : vars_) record_vars += v.is_record ? 1 : 0;
    for (const auto& v : vars_) {
      if (!v.is_record) continue;
      // Follows the layout rule for writing: slices are padded to four bytes unless there is
      // exactly one record variable. That needs the total first, hence the separate counting loop.
      // Slices of 3 and 6 bytes give a record size of 4 + 8 = 12.
      std::optional<std::uint64_t> step = v.byte_size;
      if (record_vars != 1)
        step = base::checked_add<std::uint64_t>(v.byte_size, 3).transform([](std::uint64_t x) {
          return x & ~std::uint64_t{3};
        });
      auto next = step.and_then([&](std::uint64_t s) { return base::checked_add(record_size, s); });
      if (!next) return fail_capacity("record size overflows 64 bits");
      record_size = *next;
    }
    return scan_data(fd, numrecs, record_size);
  }

 private:
  std::unexpected<NcWriteError> fail_usage(std::string m) const {
    return std::unexpected(usage_error(fmt::format("{}: {}", path_, m)));
  }
  std::unexpected<NcWriteError> fail_capacity(std::string m) const {
    return std::unexpected(capacity_error(fmt::format("{}: {}", path_, m)));
  }

  std::expected<std::string, NcWriteError> read_name() {
    TESSOR_ASSIGN_OR_RETURN(auto n, r_.read_uint(nn_));
    // Comparing with the bytes left before building the string keeps a damaged length from causing
    // a huge allocation.
    if (n > r_.remaining()) return std::unexpected(io_error(kShortRead));
    std::string name(static_cast<std::size_t>(n), '\0');
    TESSOR_TRY(r_.read(reinterpret_cast<std::byte*>(name.data()), name.size()));
    // The padding is 3 for a length of 5; the outer remainder turns the 4 that a length of 8 would
    // give into 0.
    r_.skip((4 - n % 4) % 4);
    if (auto why = utf8_error(name)) return fail_usage(fmt::format("a name is not UTF-8: {}", *why));
    return name;
  }

  std::expected<void, NcWriteError> read_dimensions() {
    TESSOR_ASSIGN_OR_RETURN(auto tag, r_.read_uint(4));
    TESSOR_ASSIGN_OR_RETURN(auto count, r_.read_uint(nn_));
    if (tag == 0 && count == 0) return {};
    if (tag != 10) return fail_usage(fmt::format("expected a dimension list, read tag 0x{:x} count {}", tag, count));
    // The count is not used to reserve memory. Every entry consumes header bytes, so a count
    // larger than the file can hold ends in a short read.
    for (std::uint64_t i = 0; i < count; ++i) {
      TESSOR_TRY(read_name());
      TESSOR_ASSIGN_OR_RETURN(auto len, r_.read_uint(nn_));
      // The size before push_back is the index this dimension is about to get, which is the id
      // variables use to refer to it.
      if (len == 0) record_dim_ = dims_.size();
      dims_.push_back(len);
    }
    return {};
  }

  std::expected<void, NcWriteError> skip_attributes() {
    TESSOR_ASSIGN_OR_RETURN(auto tag, r_.read_uint(4));
    TESSOR_ASSIGN_OR_RETURN(auto count, r_.read_uint(nn_));
    if (tag == 0) {
      if (count != 0) return fail_usage(fmt::format("an ABSENT attribute list declares {} entries", count));
      return {};
    }
    if (tag != 12) return fail_usage(fmt::format("expected an attribute list tag, read 0x{:x}", tag));
    for (std::uint64_t i = 0; i < count; ++i) {
      TESSOR_TRY(read_name());
      TESSOR_ASSIGN_OR_RETURN(auto code, r_.read_uint(4));
      const auto type = type_from_code(static_cast<std::int32_t>(code));
      if (!type || code > 11) return fail_usage(fmt::format("attribute type code {} is not a classic type", code));
      TESSOR_ASSIGN_OR_RETURN(auto nelems, r_.read_uint(nn_));
      // Adding 3 here and masking below rounds up to the padded size: three shorts are 6 bytes,
      // then 9, then 8. Both steps are checked, so a huge element count cannot wrap to a small
      // skip.
      auto bytes = base::checked_mul<std::uint64_t>(nelems, element_size(*type)).and_then([](std::uint64_t b) {
        return base::checked_add<std::uint64_t>(b, 3);
      });
      if (!bytes || (*bytes & ~std::uint64_t{3}) > r_.remaining()) return std::unexpected(io_error(kShortRead));
      r_.skip(*bytes & ~std::uint64_t{3});
    }
    return {};
  }

  std::expected<void, NcWriteError> read_variables() {
    TESSOR_ASSIGN_OR_RETURN(auto tag, r_.read_uint(4));
    TESSOR_ASSIGN_OR_RETURN(auto count, r_.read_uint(nn_));
    if (tag == 0 && count == 0) return {};
    if (tag != 11) return fail_usage(fmt::format("expected a variable list, read tag 0x{:x} count {}", tag, count));
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 0; i < count; ++i) {
      ScanVariable v;
      TESSOR_ASSIGN_OR_RETURN(auto name, read_name());
      v.name = std::move(name);
      TESSOR_ASSIGN_OR_RETURN(auto ndims, r_.read_uint(nn_));
      ids.clear();
      for (std::uint64_t k = 0; k < ndims; ++k) {
        TESSOR_ASSIGN_OR_RETURN(auto id, r_.read_uint(nn_));
        ids.push_back(id);
      }
      TESSOR_TRY(skip_attributes());
      TESSOR_ASSIGN_OR_RETURN(auto code, r_.read_uint(4));
      const auto type = code <= 11 ? type_from_code(static_cast<std::int32_t>(code)) : std::nullopt;
      if (!type) return fail_usage(fmt::format("variable '{}' has type code {}, not a classic type", v.name, code));
      v.type = *type;
      // The stored vsize is read to move past it and then dropped. CDF-1 and CDF-2 cap that field
      // for large variables, so the size is computed from the dimensions instead.
      TESSOR_TRY(r_.read_uint(nn_));
      TESSOR_ASSIGN_OR_RETURN(auto begin, r_.read_uint(offset_width(format_)));
      v.begin = begin;

      v.is_record = record_dim_ && !ids.empty() && ids.front() == *record_dim_;
      std::uint64_t elements = 1;
      // The record dimension is left out, since its stored length of 0 would make the product 0.
      // The same would happen if it appeared later in the list, which the second check refuses;
      // the first check must come before dims_ is indexed.
      for (std::size_t p = v.is_record ? 1 : 0; p < ids.size(); ++p) {
        const std::uint64_t id = ids[p];
        if (id >= dims_.size())
          return fail_usage(
              fmt::format("variable '{}' names dimension {}, which the header does not define", v.name, id));
        if (record_dim_ && id == *record_dim_)
          return fail_usage(
              fmt::format("variable '{}' uses the record dimension somewhere other than first, which the classic "
                          "format does not allow",
                          v.name));
        auto next = base::checked_mul(elements, dims_[id]);
        if (!next) return fail_capacity(fmt::format("variable '{}' element count overflows 64 bits", v.name));
        elements = *next;
      }
      v.element_count = elements;
      auto bytes = base::checked_mul<std::uint64_t>(elements, element_size(v.type));
      if (!bytes) return fail_capacity(fmt::format("variable '{}' byte size overflows 64 bits", v.name));
      v.byte_size = *bytes;
      vars_.push_back(std::move(v));
    }
    return {};
  }

  // True when the region holds a value with an all-ones exponent.
  std::expected<bool, NcWriteError> region_nonfinite(int fd, const ScanVariable& v, std::uint64_t start) {
    auto end = base::checked_add(start, v.byte_size);
    // The whole region is checked before any of it is read, so a truncated file is an error even
    // if an early value would already have settled the answer.
    if (!end || *end > r_.file_len())
      return fail_usage(fmt::format(
          "variable '{}' needs bytes up to {} but the file is {} bytes long; it is truncated, so the read-back "
          "cannot say whether its values are finite",
          v.name, end ? fmt::to_string(*end) : fmt::format("{} + {}", start, v.byte_size), r_.file_len()));
    // The buffer is allocated for the first region scanned and reused afterwards. It is left
    // uninitialised because the read fills the part that is examined.
    if (!data_) data_ = std::make_unique_for_overwrite<std::byte[]>(kDataPiece);
    const bool is_float = v.type == ClassicType::Float;
    const std::size_t w = is_float ? 4 : 8;
    std::uint64_t at = start;
    std::uint64_t left = v.byte_size;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kDataPiece));
      if (auto rd = base::fs::read_exact_at(fd, at, std::span(data_.get(), n)); !rd)
        return std::unexpected(rd.error().code == 0 ? io_error(kShortRead) : os_error(rd.error().code));
      const std::byte* p = data_.get();
      if (is_float) {
        for (std::size_t i = 0; i + w <= n; i += w) {
          std::uint32_t x;
          std::memcpy(&x, p + i, 4);
          // The word is swapped from the file's big-endian order and the mask drops the sign.
          // 0x7F7FFFFF is the largest finite float, so anything above it is an infinity or NaN:
          // negative infinity, FF800000, becomes 7F800000 and matches, while 1.0, 3F800000, does
          // not.
          if ((__builtin_bswap32(x) & 0x7FFFFFFFu) > 0x7F7FFFFFu) return true;
        }
      } else {
        for (std::size_t i = 0; i + w <= n; i += w) {
          std::uint64_t x;
          std::memcpy(&x, p + i, 8);
          // The same test for doubles, where infinity is 7FF0000000000000, one above the limit
          // used here.
          if ((__builtin_bswap64(x) & 0x7FFFFFFFFFFFFFFFull) > 0x7FEFFFFFFFFFFFFFull) return true;
        }
      }
      at += n;
      left -= n;
    }
    return false;
  }

  std::expected<std::string, NcWriteError> scan_data(int fd, std::uint64_t numrecs, std::uint64_t record_size) {
    std::string report;
    for (const auto& v : vars_) {
      // Variables without elements are skipped before their begin is looked at, so an empty one
      // cannot fail the bounds check.
      if ((v.type != ClassicType::Float && v.type != ClassicType::Double) || v.element_count == 0) continue;
      bool found = false;
      if (!v.is_record) {
        TESSOR_ASSIGN_OR_RETURN(auto r, region_nonfinite(fd, v, v.begin));
        found = r;
      } else {
        // The loop ends at the first record with a hit, so a name is reported once per variable.
        // If the record count promises more than the file holds, the first incomplete record
        // reached fails in region_nonfinite.
        for (std::uint64_t rec = 0; rec < numrecs && !found; ++rec) {
          // With a record size of 12 and a begin of 100, record 2 starts at 2 * 12 + 100 = 124.
          auto start = base::checked_mul(rec, record_size).and_then([&](std::uint64_t o) {
            return base::checked_add(o, v.begin);
          });
          if (!start)
            return fail_capacity(fmt::format("variable '{}' record {} offset overflows 64 bits", v.name, rec));
          TESSOR_ASSIGN_OR_RETURN(auto r, region_nonfinite(fd, v, *start));
          found = r;
        }
      }
      if (found) {
        // The newline goes between names, so the report has no trailing one and stays empty when
        // nothing is found.
        if (!report.empty()) report += '\n';
        report += v.name;
      }
    }
    return report;
  }

  std::string_view path_;
  Reader& r_;
  NcFormat format_ = NcFormat::Classic;
  std::size_t nn_ = 4;
  std::vector<std::uint64_t> dims_;
  std::optional<std::size_t> record_dim_;
  std::vector<ScanVariable> vars_;
  std::unique_ptr<std::byte[]> data_;
};

}  // namespace

std::expected<std::string, NcWriteError> scan_nonfinite(std::string_view path) {
  // An embedded NUL would end the path early at the system call and open a different file, so it
  // is refused first.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(io_error(kNulInPath));
  auto fd = base::fs::open_read(std::filesystem::path(std::string(path)));
  if (!fd) return std::unexpected(os_error(fd.error().code));
  // The length is taken once, and all bounds checks in the reader and the scanner rest on it.
  auto len = base::fs::file_size(fd->get());
  if (!len) return std::unexpected(os_error(len.error().code));
  Reader reader(fd->get(), *len);
  Scanner scanner(path, reader);
  // The reader and scanner borrow the raw descriptor, so fd must stay in scope until run()
  // returns.
  return scanner.run(fd->get());
}

}  // namespace ncsink
