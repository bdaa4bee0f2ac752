// Acquisition objects (plain or bzip2-wrapped GRIB bytes) and the framing
// walk over their GRIB2 envelopes.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/result.hpp"

#include "base/checked.hpp"
#include "mapped_engine/grib/grib.hpp"

namespace mapped_engine {

namespace {

// Reads input files into memory, unwraps bzip2 objects and checks that the content is an unbroken
// chain of GRIB2 envelopes. The usual path is read_input_bytes, then read_acquisition_object, then
// split_grib2_envelopes on the resulting bytes. Failures to read are refused as missing input, and
// failures in the content as failed decoding, each naming the file or label concerned.
Refusal decode_failed(std::string message) { return refuse(RefusalClass::DecodeFailed, std::move(message)); }

// Shifts in eight bytes, most significant first, whatever the byte order of the host. Bytes ending
// in 01 2C with zeros before them give 1 * 256 + 44 = 300. The caller must have checked that eight
// bytes are there.
std::uint64_t be64(const std::byte* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return v;
}

// Reads n bytes at p without a bound of its own, so each caller checks the remaining size first.
bool bytes_equal(const std::byte* p, const char* text, std::size_t n) { return std::memcmp(p, text, n) == 0; }

// None when the object is not bzip2, else its inflated content.
Outcome<std::optional<ByteBuffer>> inflate_acquisition_object(std::string_view label, std::span<const std::byte> bytes,
                                                              std::size_t ceiling) {
  // An empty optional tells the caller to keep its own buffer. The size test guards the three-byte
  // comparison.
  if (bytes.size() < 3 || !bytes_equal(bytes.data(), "BZh", 3)) return std::optional<ByteBuffer>{};
  auto inflated = codec::bzip2_decompress(bytes, ceiling, true);
  if (!inflated) {
    // Going over the ceiling has its own message, so it is not mistaken for damaged data. Content
    // that starts with the magic but fails to inflate is refused, not passed on as plain bytes.
    if (inflated.error().kind == codec::CodecErrorKind::TooLarge)
      return std::unexpected(decode_failed(codec::acquisition_ceiling_text(label, ceiling)));
    return std::unexpected(decode_failed("acquisition object " + std::string(label) +
                                         " carries the bz2 magic but does not decompress: " + inflated.error().text));
  }
  return std::optional<ByteBuffer>{std::move(*inflated)};
}

}  // namespace

// Plain bytes pass through unchanged. For a bzip2 object the result holds only the inflated buffer
// and its flag; the stored data and size are not carried over, so a caller that needs them must
// take them beforehand.
Outcome<InputBytes> read_acquisition_object(std::string_view label, InputBytes bytes, std::size_t ceiling) {
  TESSOR_ASSIGN_OR_RETURN(auto inflated, inflate_acquisition_object(label, bytes.bytes(), ceiling));
  if (!inflated) return bytes;
  InputBytes out;
  out.inflated = std::move(*inflated);
  out.is_inflated = true;
  return out;
}

Outcome<ByteBuffer> read_acquisition_object(std::string_view label, ByteBuffer bytes, std::size_t ceiling) {
  TESSOR_ASSIGN_OR_RETURN(auto inflated, inflate_acquisition_object(label, bytes, ceiling));
  if (!inflated) return bytes;
  // Swapping with a temporary releases the compressed bytes at once. This is possible because the
  // inflated content lives in a buffer of its own.
  ByteBuffer().swap(bytes);
  return std::move(*inflated);
}

// Walks from envelope to envelope by declared length and returns how many there are. They must
// start at byte 0, touch one another and end exactly at the end of the input, so padding or
// trailing bytes are refused. In a 300-byte input with lengths 100 and 200 the ends are 100 and
// 300, and the count is 2.
Outcome<std::uint64_t> split_grib2_envelopes(std::span<const std::byte> bytes, std::string_view label) {
  const std::string lab(label);
  if (bytes.empty()) return std::unexpected(decode_failed("GRIB2 input " + lab + " is empty"));
  const std::uint64_t size = bytes.size();
  std::uint64_t offset = 0;
  std::uint64_t index = 0;
  for (;;) {
    const std::string where = std::to_string(index) + " at byte " + std::to_string(offset) + " of " + lab;
    // The subtraction cannot wrap, since offset is always below size here. Twenty bytes are the
    // 16-byte header plus the four-byte terminator, the least an envelope can hold, and they cover
    // all the header reads below.
    if (size - offset < 20)
      return std::unexpected(decode_failed("truncated GRIB2 envelope " + where + ": fewer than 20 bytes"));
    const std::byte* p = bytes.data() + offset;
    if (!bytes_equal(p, "GRIB", 4))
      return std::unexpected(decode_failed("invalid GRIB2 envelope " + where + ": missing GRIB marker"));
    // The edition is checked before the length because the eight-byte length field exists only in
    // the edition 2 header.
    const unsigned edition = static_cast<std::uint8_t>(p[7]);
    if (edition != 2)
      return std::unexpected(
          decode_failed("envelope " + where + " is GRIB edition " + std::to_string(edition) + ", expected 2"));
    const std::uint64_t length = be64(p + 8);
    // A length of zero would otherwise leave the offset where it is and repeat the loop forever,
    // and a very short one would put the terminator check inside the header.
    if (length < 20)
      return std::unexpected(
          decode_failed("invalid GRIB2 envelope " + where + ": length " + std::to_string(length) + " is too short"));
    // The length comes from the file and can be close to 2^64, so the addition is checked; a
    // wrapped sum could look like a valid end.
    const auto end = base::checked_add(offset, length);
    if (!end || *end > size)
      return std::unexpected(decode_failed("truncated GRIB2 envelope " + where + ": declared length " +
                                           std::to_string(length) + " runs past the file's " + std::to_string(size) +
                                           " bytes"));
    if (!bytes_equal(bytes.data() + *end - 4, "7777", 4))
      return std::unexpected(decode_failed("invalid GRIB2 envelope " + where + ": missing 7777 terminator"));
    ++index;
    if (*end == size) return index;
    offset = *end;
  }
}

Refusal refuse_cannot_read_input(std::string_view path, std::string_view error) {
  return refuse(RefusalClass::MissingInput, "cannot read " + std::string(path) + ": " + std::string(error));
}

Refusal refuse_grib2_parse_failed(std::string_view path, const packel::GribError& error) {
  return decode_failed("GRIB2 parse failed for " + std::string(path) + ": " + error.message());
}

// Reads until end of file instead of relying on the reported size, so it also serves pipes and
// files that change while being read. The checks use the open descriptor, so they concern the same
// file that is read.
Outcome<InputBytes> read_input_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(refuse_cannot_read_input(path, base::fs::os_error_text(errno)));
  base::fs::Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(refuse_cannot_read_input(path, base::fs::os_error_text(errno)));
  // Opening a directory for reading succeeds, so it is refused here with the system's own text for
  // that case.
  if (S_ISDIR(st.st_mode)) return std::unexpected(refuse_cannot_read_input(path, base::fs::os_error_text(EISDIR)));
  InputBytes out;
  // The extra byte leaves room for the read that reports the end of the file. A 1000-byte file
  // gets 1001 bytes: after 1000 are filled, the last read returns 0, and the buffer need not be
  // doubled. It also keeps the capacity above zero for an empty file, as doubling requires.
  std::size_t capacity = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
  out.data = std::make_unique_for_overwrite<std::byte[]>(capacity);
  for (;;) {
    if (out.size == capacity) {
      // The file grew while it was read: keep going in a larger buffer.
      const std::size_t larger = capacity * 2;
      auto grown = std::make_unique_for_overwrite<std::byte[]>(larger);
      std::memcpy(grown.get(), out.data.get(), out.size);
      out.data = std::move(grown);
      capacity = larger;
    }
    const ssize_t n = ::read(fd, out.data.get() + out.size, capacity - out.size);
    if (n < 0) {
      // A signal may interrupt a read before any data arrives; that is no failure, so the read is
      // repeated.
      if (errno == EINTR) continue;
      return std::unexpected(refuse_cannot_read_input(path, base::fs::os_error_text(errno)));
    }
    if (n == 0) break;
    // A read may return fewer bytes than asked for, so only the count really delivered is added.
    out.size += static_cast<std::size_t>(n);
  }
  return out;
}

// Passes a bound of 2^40 bytes to the shared reader and turns its error into the same refusal that
// read_input_bytes gives.
Outcome<ByteBuffer> read_input_file(const std::string& path) {
  auto bytes = read_file_bytes(path, std::uint64_t{1} << 40);
  if (!bytes) return std::unexpected(refuse_cannot_read_input(path, bytes.error()));
  return std::move(*bytes);
}

}  // namespace mapped_engine
