// The NetCDF-4 (HDF5) reader behind a WRF file.
#include "morvent/file.hpp"

namespace morvent {

WrfResult<WrfBackend> open_hdf5_backend(const std::filesystem::path&) {
  return wrf_error(WrfErrorKind::NetCdf, "NetCDF-4 WRF files cannot be read by this build yet");
}

}  // namespace morvent
