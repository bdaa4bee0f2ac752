// NetCDF-4 entry points when the HDF5 reader is not part of the build.
#include "varlume/nc4.hpp"

namespace varlume {

// An empty but complete Nc4State lets the unique_ptr that NcFile takes be destroyed in this build,
// since its deleter needs a complete type. Opening fails with nc4_not_enabled before any state
// exists, and the reads and metadata calls give that same error.
struct Nc4State {};

NcFile::NcFile(NcFormat format, ClassicFile classic) : format_(format), classic_(std::move(classic)) {}
NcFile::NcFile(NcFormat format, std::unique_ptr<Nc4State> state) : format_(format), nc4_(std::move(state)) {}
NcFile::NcFile(NcFile&&) noexcept = default;
NcFile& NcFile::operator=(NcFile&&) noexcept = default;
NcFile::~NcFile() = default;

std::expected<NcFile, NcError> open_nc4_file(const std::filesystem::path&, const NcOpenOptions&) {
  return std::unexpected(NcError::nc4_not_enabled());
}
std::expected<const NcGroup*, NcError> nc4_metadata_tree(const Nc4State&) {
  return std::unexpected(NcError::nc4_not_enabled());
}
std::expected<const NcGroup*, NcError> nc4_root_metadata(const Nc4State&) {
  return std::unexpected(NcError::nc4_not_enabled());
}
// Returns a plain bool, so it has no way to report the disabled reader and answers no.
bool nc4_has_nc3_strict(const Nc4State&) { return false; }
// Reports success, unlike the reads around it: with no HDF5 file held there is no end of file to
// check.
std::expected<void, NcError> nc4_check_end_of_file(const Nc4State&) { return {}; }
std::expected<base::NdArray<double>, NcError> nc4_read_variable_f64(const Nc4State&, std::string_view) {
  return std::unexpected(NcError::nc4_not_enabled());
}
std::expected<base::NdArray<double>, NcError> nc4_read_variable_slice_f64(const Nc4State&, std::string_view,
                                                                          const NcSliceInfo&) {
  return std::unexpected(NcError::nc4_not_enabled());
}
std::expected<std::vector<std::string>, NcError> nc4_read_strings(const Nc4State&, std::string_view) {
  return std::unexpected(NcError::nc4_not_enabled());
}

}  // namespace varlume
