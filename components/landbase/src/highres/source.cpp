// Checked high-resolution raster sources: size, SHA-256, then the GeoTIFF
// read, all through one open file descriptor.
#include "base/fs.hpp"
#include "landbase/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/result.hpp"
#include "base/hash/sha256.hpp"
#include "landbase/crs.hpp"

namespace landbase {

const json::Record<BoundRasterSpec>& json_record(json::Tag<BoundRasterSpec>) {
  using S = BoundRasterSpec;
  static const json::Record<S> r{"BoundRasterSpec",
                                 {json::field("path", &S::path), json::field("sha256", &S::sha256),
                                  // The array form may stop after any value from the path and digest on.
                                  json::field("expected_bytes", &S::expected_bytes, json::Presence::Default),
                                  json::field("crs_override", &S::crs_override, json::Presence::Default),
                                  json::field("nodata_override", &S::nodata_override, json::Presence::Default),
                                  json::field("scale_factor", &S::scale_factor, 1.0)}};
  return r;
}

std::expected<BoundRasterSpec, json::Error> parse_bound_raster_spec(json::Reader& r) {
  return json::read_record(r, json_record(json::Tag<BoundRasterSpec>{}));
}

namespace {

constexpr std::size_t kHashBuffer = 8 * 1024 * 1024;

// Streams the open file through SHA-256 with positioned reads.
Result<std::string> hash_fd(int fd) {
  std::vector<std::byte> buf(kHashBuffer);
  base::sha256::Hasher h;
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(base::fs::os_error_text(errno));
    }
    if (n == 0) break;
    h.update(std::span(buf.data(), static_cast<std::size_t>(n)));
    offset += static_cast<std::uint64_t>(n);
  }
  return h.finish_hex();
}

// Only a regular file is a raster source: opening a FIFO would wait for a
// writer without end, and a device such as /dev/zero would be hashed
// without end.
Result<void> require_regular(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return invalid("high-resolution raster is not a regular file: " + path);
  return {};
}

// Opens the file for hashing and reading. O_NONBLOCK keeps a FIFO swapped in
// after the check from blocking the open; it changes nothing for the reads
// of a regular file.
Result<FileHandle> open_regular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return missing(fmt::format("high-resolution raster missing: {} ({})", path, base::fs::os_error_text(errno)));
  FileHandle file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io_failure(base::fs::os_error_text(errno));
  TESSOR_TRY(require_regular(path, st));
  return file;
}

// Steps of the check on an already opened file; gives the file back.
Result<FileHandle> verify_open(const BoundRasterSpec& spec) {
  struct stat st {};
  if (::stat(spec.path.c_str(), &st) != 0) return missing("high-resolution raster missing: " + spec.path);
  TESSOR_TRY(require_regular(spec.path, st));
  TESSOR_ASSIGN_OR_RETURN(auto file, open_regular(spec.path));
  const int fd = file.fd();
  // The size is taken from the descriptor that is hashed and parsed, so a
  // file swapped after the path was listed is judged by what is read.
  struct stat fst {};
  if (::fstat(fd, &fst) != 0) return io_failure(base::fs::os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(fst.st_size);
  if (spec.expected_bytes && *spec.expected_bytes != size)
    return invalid(fmt::format("high-resolution raster size mismatch for {}: expected {}, observed {}", spec.path,
                               *spec.expected_bytes, size));
  TESSOR_ASSIGN_OR_RETURN(auto digest, hash_fd(fd));
  if (digest != spec.sha256)
    return invalid(fmt::format("high-resolution raster hash mismatch for {}: expected {}, observed {}", spec.path,
                               spec.sha256, digest));
  return file;
}

}  // namespace

Result<std::string> file_sha256_hex(const std::string& path) {
  TESSOR_ASSIGN_OR_RETURN(auto file, open_regular(path));
  return hash_fd(file.fd());
}

Result<void> verify_bound_raster(const BoundRasterSpec& spec) {
  TESSOR_TRY(verify_open(spec));
  return {};
}

Result<Raster> load_bound_raster(const BoundRasterSpec& spec) {
  TESSOR_ASSIGN_OR_RETURN(auto file, verify_open(spec));
  std::optional<RasterCrs> fallback;
  if (spec.crs_override) {
    auto crs = parse_raster_crs(*spec.crs_override);
    if (!crs) return invalid(crs.error());
    fallback = *crs;
  }
  return read_geotiff_raster_open(spec.path, read_geotiff_open(spec.path, std::move(file)), fallback,
                                  spec.nodata_override, spec.scale_factor);
}

Result<std::pair<Raster, std::optional<double>>> load_bound_raster_unmasked(const BoundRasterSpec& spec) {
  TESSOR_ASSIGN_OR_RETURN(auto file, verify_open(spec));
  std::optional<RasterCrs> fallback;
  if (spec.crs_override) {
    auto crs = parse_raster_crs(*spec.crs_override);
    if (!crs) return invalid(crs.error());
    fallback = *crs;
  }
  return read_geotiff_unmasked_open(spec.path, read_geotiff_open(spec.path, std::move(file)), fallback,
                                    spec.nodata_override);
}

}  // namespace landbase
