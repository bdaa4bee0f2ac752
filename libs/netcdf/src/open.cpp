// Opening by signature and the lookups by name.
#include <array>

#include "base/result.hpp"
#include "varlume/classic.hpp"
#include "varlume/file.hpp"
#include "varlume/nc4.hpp"

namespace varlume {

namespace {
// Held as unsigned char because 0x89 is above 127 and would not fit a signed char without a
// narrowing error.
constexpr std::array<unsigned char, 8> kHdf5Signature = {0x89, 'H', 'D', 'F', 0x0D, 0x0A, 0x1A, 0x0A};

// The length test comes first, so a buffer of four to seven bytes gives false and b[i] stays in
// range.
bool is_hdf5_signature(std::span<const std::byte> b) {
  if (b.size() < kHdf5Signature.size()) return false;
  for (std::size_t i = 0; i < kHdf5Signature.size(); ++i) {
    if (static_cast<unsigned char>(b[i]) != kHdf5Signature[i]) return false;
  }
  return true;
}

}  // namespace

// Needs the four bytes of the classic signature, 'CDF' and a version. That prefix settles the
// matter: 'CDF' with 5 gives Cdf5, 'CDF' with 3 gives unsupported_version(3), and neither goes on
// to the HDF5 test.
std::expected<NcFormat, NcError> detect_nc_format(std::span<const std::byte> b) {
  if (b.size() < 4) return std::unexpected(NcError::invalid_magic());
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (at(0) == 'C' && at(1) == 'D' && at(2) == 'F') {
    switch (at(3)) {
      case 1:
        return NcFormat::Classic;
      case 2:
        return NcFormat::Offset64;
      case 5:
        return NcFormat::Cdf5;
      default:
        return std::unexpected(NcError::unsupported_version(at(3)));
    }
  }
  if (is_hdf5_signature(b)) return NcFormat::Nc4;
  return std::unexpected(NcError::invalid_magic());
}

// Takes the mapping by value and stores it in the ClassicFile, so the bytes stay mapped as long as
// the file object does. The format is used as given; open_netcdf_with_options passes the one read
// from the signature.
std::expected<NcFile, NcError> open_classic_mapped(base::fs::MappedFile view, NcFormat format) {
  TESSOR_ASSIGN_OR_RETURN(auto header, parse_classic_header(view.bytes(), format));  // the view is released here
  ClassicFile cf;
  // Moved only after the parse, which reads through this view.
  cf.map = std::move(view);
  cf.root.name.assign(1, '/');
  cf.root.dimensions = std::move(header.dimensions);
  cf.root.variables = std::move(header.variables);
  cf.root.attributes = std::move(header.attributes);
  cf.numrecs = header.numrecs;
  // Kept beside the count because File::open_with_options needs both to tell a real zero from an
  // unknown count.
  cf.numrecs_unknown = header.numrecs_unknown;
  return NcFile(format, std::move(cf));
}

std::expected<NcFormat, NcError> detect_nc_file_format(const std::filesystem::path& path) {
  // A FIFO or a device is refused at once ("not a regular file"),
  // never waited on or read without end.
  auto fd = base::fs::open_read_document(path);
  if (!fd) return std::unexpected(NcError::from_io(fd.error()));
  std::array<std::byte, 8> buf{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so each one resumes at offset got. A five-byte file
  // ends with got at 5, and only those five bytes are judged, not the zero-filled rest of buf.
  while (got < buf.size()) {
    auto n = base::fs::read_at(fd->get(), got, std::span(buf).subspan(got));
    if (!n) return std::unexpected(NcError::from_io(n.error()));
    // A read of nothing is the end of the file; without this break a file under eight bytes would
    // loop forever.
    if (*n == 0) break;
    got += *n;
  }
  // Only the first bytes decide: an HDF5 file whose superblock sits behind a
  // user block is not taken for a NetCDF file.
  return detect_nc_format(std::span(buf).first(got));
}

// The file is opened once to probe the signature and again by the chosen reader. The options reach
// only the NetCDF-4 reader.
std::expected<NcFile, NcError> open_netcdf_with_options(const std::filesystem::path& path,
                                                        const NcOpenOptions& options) {
  TESSOR_ASSIGN_OR_RETURN(const NcFormat format, detect_nc_file_format(path));
  // Detection returns Nc4 for HDF5 files and never Nc4Classic, so this one comparison is enough.
  if (format == NcFormat::Nc4) return open_nc4_file(path, options);
  auto map = base::fs::MappedFile::open(path);
  if (!map) return std::unexpected(NcError::from_io(map.error()));
  return open_classic_mapped(std::move(*map), format);
}

std::expected<NcFile, NcError> open_netcdf_by_magic(const std::filesystem::path& path) {
  return open_netcdf_with_options(path, NcOpenOptions{});
}

// A null classic() is taken to mean that nc4() is set, which is why nc4() is dereferenced
// untested.
std::expected<void, NcError> nc_check_data_extent(const NcFile& file) {
  if (file.classic()) return classic_check_data_extent(file);
  return nc4_check_end_of_file(*file.nc4());
}

// For a classic file the pointer leads into the file object itself, so it must not outlive it.
std::expected<const NcGroup*, NcError> nc_root_group(const NcFile& file) {
  if (const auto* c = file.classic()) return &c->root;
  return nc4_root_metadata(*file.nc4());
}

namespace {
// Differs from nc_root_group for NetCDF-4 files, where it asks for the metadata tree; the lookups
// below may walk through nested groups.
std::expected<const NcGroup*, NcError> lookup_root(const NcFile& file) {
  if (const auto* c = file.classic()) return &c->root;
  return nc4_metadata_tree(*file.nc4());
}
}  // namespace

// The name may be a path such as "g/t". An error from loading the metadata is passed on as it is,
// apart from the not-found error, which carries the name as the caller wrote it.
std::expected<const NcVariable*, NcError> nc_variable(const NcFile& file, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(auto root, lookup_root(file));
  if (const auto* v = find_variable(*root, name)) return v;
  return std::unexpected(NcError::variable_not_found(std::string(name)));
}

std::expected<const NcDimension*, NcError> nc_dimension(const NcFile& file, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(auto root, lookup_root(file));
  if (const auto* d = find_dimension(*root, name)) return d;
  return std::unexpected(NcError::dimension_not_found(std::string(name)));
}

std::expected<const NcAttribute*, NcError> nc_global_attribute(const NcFile& file, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(auto root, lookup_root(file));
  if (const auto* a = find_attribute(*root, name)) return a;
  return std::unexpected(NcError::attribute_not_found(std::string(name)));
}

// Equal texts are reported once. Strict "a" and lenient "b" give "a (and size-inferred metadata
// also failed: b)".
std::string both_metadata_attempts_failed(std::string_view strict, std::string_view lenient) {
  std::string text(strict);
  if (lenient != strict) {
    text += " (and size-inferred metadata also failed: ";
    text += lenient;
    text += ")";
  }
  return text;
}

}  // namespace varlume
