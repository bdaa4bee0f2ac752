// One open WRF output file: the reader behind it, the grid dimensions learnt
// at open, variables, global attributes, the Times labels, and the
// per-time derived-field cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "morvent/error.hpp"

namespace morvent {

// Hdf5: the built-in reader of NetCDF-4 files; NetCdf: the classic NetCDF
// reader; AccessLayer: the NetCDF access layer, for a NetCDF-4 file whose
// storage forms, filters or element types the built-in reader does not read.
enum class WrfBackendKind : std::uint8_t { Hdf5, NetCdf, AccessLayer };

// The operations a reader behind a WRF file answers. Names are passed exactly
// as the caller gives them. Several threads may call them at once (the
// cache reads independent variables side by side).
class BackendOps {
 public:
  virtual ~BackendOps() = default;
  virtual bool has_var(std::string_view name) const = 0;
  // The full shape, time dimension included.
  virtual WrfResult<std::vector<std::uint64_t>> var_shape(std::string_view name) const = 0;
  // One time record in row-major order, as f64.
  virtual WrfResult<std::vector<double>> read_var(std::string_view name, std::uint64_t t) const = 0;
  virtual WrfResult<std::vector<std::uint8_t>> read_raw_bytes(std::string_view name) const = 0;
  virtual WrfResult<double> global_attr_f64(std::string_view name) const = 0;
  virtual WrfResult<std::int32_t> global_attr_i32(std::string_view name) const = 0;
  virtual WrfResult<std::string> global_attr_str(std::string_view name) const = 0;
  // The variable's "units" attribute text, or empty when it has none.
  virtual std::string var_units(std::string_view name) const = 0;
};

struct WrfBackend {
  WrfBackendKind kind;
  std::unique_ptr<const BackendOps> ops;
  // AccessLayer: what the built-in reader does not read in the file.
  std::string reason{};
};

using SharedField = std::shared_ptr<const std::vector<double>>;

struct WrfFile {
  std::filesystem::path path;
  WrfBackend backend;
  std::uint64_t nx = 0, ny = 0, nz = 0, nt = 0;
  std::uint64_t nx_stag = 0, ny_stag = 0, nz_stag = 0;
  double dx = 1000.0, dy = 1000.0;
  // Derived-field cache; the time lock is always taken before the cache lock.
  mutable std::mutex cache_mutex;
  mutable std::unordered_map<std::string, SharedField> cache;
  mutable std::mutex cache_time_mutex;
  mutable std::optional<std::uint64_t> cache_time;

  // Detects the format from the first bytes, opens the reader and learns the
  // grid. No variable data is read.
  static WrfResult<std::unique_ptr<WrfFile>> open(const std::filesystem::path& path);
  // Builds a handle over an already-open reader (grid discovery as in open).
  static WrfResult<std::unique_ptr<WrfFile>> open_with_backend(const std::filesystem::path& path, WrfBackend backend);
};

// The refusal of a grid spacing that cannot be differentiated across: DX,
// then DY, must be a finite number above 0, else "grid spacing 'DX' is not a
// finite positive number (NaN)" (the value as display_float writes it).
// None for a usable pair; a file without DX or DY has 1000 m, which passes.
std::optional<std::string> grid_spacing_refusal(const WrfFile& f);
// grid_spacing_refusal as an InvalidParam error: the check of every
// diagnostic that divides by the spacing.
WrfResult<void> check_grid_spacing(const WrfFile& f);

bool has_var(const WrfFile& f, std::string_view name);
WrfResult<std::vector<double>> read_var(const WrfFile& f, std::string_view name, std::uint64_t t);
WrfResult<std::vector<std::uint64_t>> reader_var_shape(const WrfFile& f, std::string_view name);
// The shape without its leading time dimension (recognised by its size).
WrfResult<std::vector<std::uint64_t>> var_shape_no_time(const WrfFile& f, std::string_view name);
WrfResult<std::vector<std::string>> times(const WrfFile& f);
WrfResult<double> global_attr_f64(const WrfFile& f, std::string_view name);
WrfResult<std::int32_t> global_attr_i32(const WrfFile& f, std::string_view name);
WrfResult<std::string> global_attr_str(const WrfFile& f, std::string_view name);

// The reader behind a path: the classic NetCDF reader for "CDF" files, the
// HDF5 reader for files with the HDF5 signature at offset 0.
WrfResult<WrfBackend> open_backend(const std::filesystem::path& path);

// Backend constructors (defined by each backend's unit). The HDF5 one
// decides at open which path reads the file: the built-in reader when it
// serves every dataset, else the NetCDF access layer (when that opens it;
// otherwise the built-in reader, whose reads then refuse what it does not
// serve).
WrfResult<WrfBackend> open_netcdf_backend(const std::filesystem::path& path);
WrfResult<WrfBackend> open_hdf5_backend(const std::filesystem::path& path);
// The built-in reader alone, whatever the file holds.
WrfResult<WrfBackend> open_built_in_hdf5_backend(const std::filesystem::path& path);
// Variables through the access layer; global attributes through
// `attributes` when given (the built-in reader's answers), else through it.
// Character variables are read through the access layer's NetCDF view: a
// file whose view lacks one of `text_variables` is refused.
WrfResult<WrfBackend> open_access_layer_backend(const std::filesystem::path& path, std::string reason,
                                                std::unique_ptr<const BackendOps> attributes = nullptr,
                                                std::span<const std::string> text_variables = {});

// The path that reads a NetCDF-4 file, as a sentence for notes: "read by the
// built-in HDF5 reader" or "read through the NetCDF access layer: " and the
// reason; nothing for a classic file.
std::optional<std::string> reader_path_note(const WrfFile& f);

}  // namespace morvent
