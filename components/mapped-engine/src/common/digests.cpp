/*
 * Computes SHA-256 hex digests of files, byte ranges and arrays of doubles, and builds the JSON
 * record that summarises a field. Data is fed to a hasher piece by piece or digested in one call,
 * and each result becomes text through hex_digest. The array digest covers the shape as well as
 * the values and is the one stored in the field record, while the coordinate digest covers values
 * alone.
 */
#include "mapped_engine/common/digests.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"

namespace mapped_engine {

std::expected<std::string, std::string> file_sha256_hex(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::fs::os_error_text(errno));
  base::fs::Fd guard(fd);
  // The 8 MiB buffer is reused for each read, so memory use does not grow with the file.
  std::vector<std::byte> buffer(8u << 20);
  base::sha256::Hasher h;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so the same read is tried again
      // instead of failing the digest.
      if (errno == EINTR) continue;
      return std::unexpected(base::fs::os_error_text(errno));
    }
    if (n == 0) break;
    h.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hex_digest(h.finish());
}

// Shape (2, 3) gives "[2, 3]" and an empty shape gives "[]". This text is hashed by
// array_values_sha256, so even a change in spacing would change its digests.
std::string format_shape_list(std::span<const std::uint64_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(shape[i]);
  }
  out += ']';
  return out;
}

std::string array_values_sha256(std::span<const std::uint64_t> shape, std::span<const double> values) {
  base::sha256::Hasher h;
  // The explicit length 4 includes the trailing zero byte; built from the literal alone, the view
  // would stop before it.
  h.update(std::string_view("<f8\0", 4));
  h.update(format_shape_list(shape));
  h.update(std::string_view("\0", 1));
  // The values are hashed as they lie in memory, so the build stops on a host whose byte order
  // would give other digests.
  static_assert(std::endian::native == std::endian::little);
  // Stream in bounded pieces: the bytes of each double as stored.
  constexpr std::size_t kPiece = 1u << 16;
  for (std::size_t i = 0; i < values.size(); i += kPiece) {
    // The last piece may be shorter: 70000 values are hashed as 65536 and then 4464.
    const std::size_t n = std::min(kPiece, values.size() - i);
    h.update(std::span(reinterpret_cast<const std::byte*>(values.data() + i), n * sizeof(double)));
  }
  return hex_digest(h.finish());
}

std::string bytes_sha256_hex(std::span<const std::byte> bytes) { return hex_digest(base::sha256::digest(bytes)); }
std::string bytes_sha256_hex(std::string_view bytes) { return hex_digest(base::sha256::digest(bytes)); }

std::string hex_digest(const std::array<std::uint8_t, 32>& digest) { return base::sha256::to_hex(digest); }

}  // namespace mapped_engine

#include <cmath>

namespace mapped_engine {

// The extremes cover finite values only, and an empty Value stands in when there are none. The
// missing count is taken from the input as given, not recounted from the values.
json::Value source_reference_record(const FieldSummaryInput& field) {
  using json::Value;
  std::optional<double> lo, hi;
  for (const double v : field.values) {
    if (!std::isfinite(v)) continue;
    if (!lo || v < *lo) lo = v;
    if (!hi || v > *hi) hi = v;
  }
  Value::Array axes, shape, refs;
  for (const auto& a : field.axes) axes.emplace_back(a);
  for (const auto n : field.shape) shape.emplace_back(n);
  for (const auto& r : field.source_references) refs.emplace_back(r);
  Value::Object o;
  o.emplace("axes", Value(std::move(axes)));
  o.emplace("maximum", hi ? Value(*hi) : Value());
  o.emplace("minimum", lo ? Value(*lo) : Value());
  o.emplace("missing", Value(field.missing));
  o.emplace("sha256", Value(array_values_sha256(field.shape, field.values)));
  o.emplace("shape", Value(std::move(shape)));
  o.emplace("source_references", Value(std::move(refs)));
  return Value(std::move(o));
}

// Hashes the values of all arrays as one sequence, so how they are split across arrays does not
// affect the digest.
std::string coordinate_arrays_sha256(std::span<const std::vector<double>> arrays) {
  base::sha256::Hasher h;
  for (const auto& a : arrays)
    for (const double x : a) {
      const auto bits = std::bit_cast<std::uint64_t>(x);
      std::array<std::uint8_t, 8> le{};
      // Shifting puts the low byte first on any host. The exact bits count, so 0.0 and -0.0 give
      // different digests.
      for (int k = 0; k < 8; ++k) le[k] = static_cast<std::uint8_t>(bits >> (8 * k));
      h.update(std::string_view(reinterpret_cast<const char*>(le.data()), le.size()));
    }
  return hex_digest(h.finish());
}

}  // namespace mapped_engine
