/*
 * Opens a WRF file and answers questions about its variables and attributes. The first bytes of
 * the file, not its name, choose the backend; the grid sizes are then read through that backend
 * and stored in the WrfFile. The free functions pass their work to the operations of the stored
 * backend, so callers need not know which reader is in use. Failures come back as WrfResult
 * errors.
 */
#include "morvent/file.hpp"

#include <array>
#include <cstring>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"

namespace morvent {
namespace {

constexpr std::array<unsigned char, 8> kHdf5Signature = {0x89, 0x48, 0x44, 0x46, 0x0D, 0x0A, 0x1A, 0x0A};

struct GridDims {
  std::uint64_t nx, ny, nz, nt;
};

// Takes the sizes from the shape of T, outermost dimension first, so index 3 is nx and index 0 is
// nt. A shape with fewer than four entries is refused before it is indexed.
WrfResult<GridDims> wrf_grid_dims(const WrfFile& f) {
  auto shape = reader_var_shape(f, "T");
  if (!shape) {
    return wrf_error(WrfErrorKind::VarNotFound, "Cannot determine grid dimensions: variable 'T' not found");
  }
  if (shape->size() <= 3) {
    return wrf_error(WrfErrorKind::DimMismatch,
                     "T has " + std::to_string(shape->size()) + "-D shape, expected 4-D [Time, nz, ny, nx]");
  }
  return GridDims{(*shape)[3], (*shape)[2], (*shape)[1], (*shape)[0]};
}

// A missing variable or one with too few dimensions is not an error: the caller's fallback is
// used. The axis index counts Time as axis 0.
std::uint64_t staggered(const WrfFile& f, std::string_view name, std::size_t axis, std::uint64_t fallback) {
  auto shape = reader_var_shape(f, name);
  if (!shape || shape->size() <= 3) return fallback;
  return (*shape)[axis];
}

}  // namespace

WrfResult<WrfBackend> open_backend(const std::filesystem::path& path) {
  auto fd = base::fs::open_read(path);
  if (!fd) return wrf_error(WrfErrorKind::NetCdf, fd.error().text);
  std::array<std::byte, 8> head{};
  auto n = base::fs::read_at(fd->get(), 0, head);
  if (!n) return wrf_error(WrfErrorKind::NetCdf, n.error().text);
  fd = base::fs::Fd{};  // closed before either reader opens the path again
  // The count read is tested first, as a file shorter than the signature leaves zeros in the rest
  // of head.
  if (*n >= 4 && std::memcmp(head.data(), "CDF", 3) == 0) return open_netcdf_backend(path);
  if (*n >= 8 && std::memcmp(head.data(), kHdf5Signature.data(), 8) == 0) return open_hdf5_backend(path);
  return wrf_error(WrfErrorKind::NetCdf, "unsupported WRF file format for pure-C++ reader");
}

WrfResult<std::unique_ptr<WrfFile>> WrfFile::open(const std::filesystem::path& path) {
  TESSOR_ASSIGN_OR_RETURN(auto backend, open_backend(path));
  return open_with_backend(path, std::move(backend));
}

WrfResult<std::unique_ptr<WrfFile>> WrfFile::open_with_backend(const std::filesystem::path& path, WrfBackend backend) {
  auto f = std::make_unique<WrfFile>();
  f->path = path;
  // The backend must be in place before wrf_grid_dims, which reads the shape through it. The mass
  // sizes must likewise be set before the staggered fallbacks use them.
  f->backend = std::move(backend);
  TESSOR_ASSIGN_OR_RETURN(auto dims, wrf_grid_dims(*f));
  f->nx = dims.nx;
  f->ny = dims.ny;
  f->nz = dims.nz;
  f->nt = dims.nt;
  f->nx_stag = staggered(*f, "U", 3, f->nx + 1);
  f->ny_stag = staggered(*f, "V", 2, f->ny + 1);
  f->nz_stag = staggered(*f, "PH", 1, f->nz + 1);
  // A missing DX or DY does not fail the open; the member keeps its initial value.
  if (auto dx = global_attr_f64(*f, "DX")) f->dx = *dx;
  if (auto dy = global_attr_f64(*f, "DY")) f->dy = *dy;
  return f;
}

bool has_var(const WrfFile& f, std::string_view name) { return f.backend.ops->has_var(name); }

WrfResult<std::vector<double>> read_var(const WrfFile& f, std::string_view name, std::uint64_t t) {
  return f.backend.ops->read_var(name, t);
}

WrfResult<std::vector<std::uint64_t>> reader_var_shape(const WrfFile& f, std::string_view name) {
  return f.backend.ops->var_shape(name);
}

WrfResult<std::vector<std::uint64_t>> var_shape_no_time(const WrfFile& f, std::string_view name) {
  auto shape = reader_var_shape(f, name);
  if (!shape) return shape;
  // A variable with a single dimension keeps it, even if it equals nt. With nt = 2, [2, 50, 99]
  // becomes [50, 99] and [2] stays [2].
  if (shape->size() > 1 && (*shape)[0] == f.nt) shape->erase(shape->begin());
  return shape;
}

WrfResult<std::vector<std::string>> times(const WrfFile& f) {
  TESSOR_ASSIGN_OR_RETURN(auto shape, reader_var_shape(f, "Times"));
  TESSOR_ASSIGN_OR_RETURN(auto bytes, f.backend.ops->read_raw_bytes("Times"));
  if (shape.size() != 2) return wrf_error(WrfErrorKind::DimMismatch, "Times variable has unexpected shape");
  const std::uint64_t n = shape[0], w = shape[1];
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The division comes first so that i * w cannot overflow. With w = 19 and 40 bytes, two labels
    // fit and the third ends the loop, without an error.
    if (w != 0 && (i > bytes.size() / w || i * w + w > bytes.size())) break;
    std::string label(reinterpret_cast<const char*>(bytes.data()) + i * w, static_cast<std::size_t>(w));
    label = base::utf8::lossy(label);
    while (!label.empty() && label.back() == '\0') label.pop_back();
    out.push_back(std::move(label));
  }
  return out;
}

// A file read by the NetCdf backend gets no note.
std::optional<std::string> reader_path_note(const WrfFile& f) {
  switch (f.backend.kind) {
    case WrfBackendKind::Hdf5:
      return std::string("read by the built-in HDF5 reader");
    case WrfBackendKind::AccessLayer:
      return "read through the NetCDF access layer: " + f.backend.reason;
    case WrfBackendKind::NetCdf:
      break;
  }
  return std::nullopt;
}

WrfResult<double> global_attr_f64(const WrfFile& f, std::string_view name) {
  return f.backend.ops->global_attr_f64(name);
}
WrfResult<std::int32_t> global_attr_i32(const WrfFile& f, std::string_view name) {
  return f.backend.ops->global_attr_i32(name);
}
WrfResult<std::string> global_attr_str(const WrfFile& f, std::string_view name) {
  return f.backend.ops->global_attr_str(name);
}

}  // namespace morvent
