// Opening a NetCDF file of any of the five formats, and the lookups by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "varlume/error.hpp"
#include "varlume/model.hpp"

namespace layra {
struct FilterRegistry;
}

namespace varlume {

struct Nc4State;

struct NcOpenOptions {
  std::uint64_t chunk_cache_bytes = 67'108'864;
  std::uint64_t chunk_cache_slots = 521;
  std::shared_ptr<const layra::FilterRegistry> filters;
  bool lenient = false;
  // The most threads a NetCDF-4 read decodes chunks on; 0 means every
  // usable CPU.
  std::size_t decode_threads = 0;
  // The most bytes one read of a NetCDF-4 variable may hold
  // (layra::OpenOptions::max_read_bytes); 0 keeps the HDF5 reader's default.
  std::uint64_t max_read_bytes = 0;
};

// The classic form: the read-only map of the whole file and its header.
struct ClassicFile {
  base::fs::MappedFile map;
  NcGroup root;
  std::uint64_t numrecs = 0;
  bool numrecs_unknown = false;

  [[nodiscard]] std::span<const std::byte> bytes() const noexcept { return map.bytes(); }
};

// An open file: classic (`classic` set) or NetCDF-4 (`nc4` set). Not changed
// after open, except for the once-built NetCDF-4 metadata cells.
class NcFile {
 public:
  NcFile(NcFormat format, ClassicFile classic);
  NcFile(NcFormat format, std::unique_ptr<Nc4State> state);
  NcFile(NcFile&&) noexcept;
  NcFile& operator=(NcFile&&) noexcept;
  ~NcFile();

  [[nodiscard]] NcFormat format() const noexcept { return format_; }
  [[nodiscard]] bool is_nc4() const noexcept { return nc4_ != nullptr; }
  // Set for the classic formats only.
  [[nodiscard]] const ClassicFile* classic() const noexcept { return classic_ ? &*classic_ : nullptr; }
  // Set for Nc4 and Nc4Classic only.
  [[nodiscard]] const Nc4State* nc4() const noexcept { return nc4_.get(); }

 private:
  NcFormat format_;
  std::optional<ClassicFile> classic_;
  std::unique_ptr<Nc4State> nc4_;
};

// Classifies up to the first 8 bytes of a file: Classic, Offset64, Cdf5 or
// Nc4, else InvalidMagic or UnsupportedVersion.
std::expected<NcFormat, NcError> detect_nc_format(std::span<const std::byte> leading);
// The format of a file from its signature: its first eight bytes only (an
// HDF5 superblock behind a user block is not looked for). Reads nothing
// else; an unreadable file gives its I/O error.
std::expected<NcFormat, NcError> detect_nc_file_format(const std::filesystem::path& path);

std::expected<NcFile, NcError> open_netcdf_by_magic(const std::filesystem::path& path);
std::expected<NcFile, NcError> open_netcdf_with_options(const std::filesystem::path& path,
                                                        const NcOpenOptions& options);

// Why a file opens (or lists) under neither the strict NetCDF-4 metadata
// rules nor the size-inferred ones (NcOpenOptions::lenient): "STRICT (and
// size-inferred metadata also failed: LENIENT)", or "STRICT" alone when
// both attempts give the same reason, so that each reason is said once.
std::string both_metadata_attempts_failed(std::string_view strict, std::string_view lenient);
// Parses the classic header over a map of the whole file; format is Classic,
// Offset64 or Cdf5. The map is released when parsing fails.
std::expected<NcFile, NcError> open_classic_mapped(base::fs::MappedFile view, NcFormat format);

// Whether the file holds everything its header declares: for the classic
// formats the data of every variable (classic_check_data_extent), for
// NetCDF-4 every byte up to its superblock's end-of-file address
// (layra::check_end_of_file, as an Hdf5 error). A file that fails is cut
// short. The open functions do not call it: such a file still opens, and
// each read fails where its data is missing.
std::expected<void, NcError> nc_check_data_extent(const NcFile& file);

// Lookups by name or group path; the NetCDF-4 form searches the whole tree.
std::expected<const NcVariable*, NcError> nc_variable(const NcFile& file, std::string_view name);
std::expected<const NcDimension*, NcError> nc_dimension(const NcFile& file, std::string_view name);
std::expected<const NcAttribute*, NcError> nc_global_attribute(const NcFile& file, std::string_view name);

// The root group without subgroups: the classic header's, or the NetCDF-4
// root metadata (built once).
std::expected<const NcGroup*, NcError> nc_root_group(const NcFile& file);

}  // namespace varlume
