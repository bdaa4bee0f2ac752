#include <set>

#include "sk_netcdf/files.hpp"
#include "varlume/file.hpp"

namespace sk_netcdf {

namespace {

varlume::NcOpenOptions open_options(bool size_inferred) {
  varlume::NcOpenOptions o;
  o.chunk_cache_bytes = 67'108'864;
  o.chunk_cache_slots = 521;
  o.lenient = size_inferred;
  return o;
}

// A file shorter than its header declares (a NetCDF-4 file cut before its
// superblock's end-of-file address, a classic file before its last
// variable's data) has lost what lay past the cut, and would list as if it
// never held it: it is refused as the other readers of these files refuse
// it (varlume::nc_check_data_extent).
velloq::Result<velloq::File> open_attempt(const std::string& path, const varlume::NcOpenOptions& options) {
  auto file = velloq::File::open_with_options(std::filesystem::path(path), options);
  if (!file) return file;
  if (auto whole = varlume::nc_check_data_extent(file->nc()); !whole)
    return std::unexpected(velloq::Error::from_netcdf(std::move(whole.error())));
  return file;
}

// "cannot open PATH: STRICT (and size-inferred metadata also failed: LENIENT)";
// a reason both attempts give is said once: "cannot open PATH: STRICT".
std::string both_attempts_failed(const char* verb, const std::string& path, const std::string& strict,
                                 const std::string& lenient) {
  return std::string(verb) + " " + path + ": " + varlume::both_metadata_attempts_failed(strict, lenient);
}

}  // namespace

std::optional<std::string> check_metadata_listable(const velloq::File& file) {
  if (auto d = file.dimensions(); !d) return d.error().message();
  if (auto v = file.variables(); !v) return v.error().message();
  return std::nullopt;
}

std::expected<OpenedMetadata, std::string> open_netcdf_metadata(const std::string& path) {
  std::string strict_error;
  {
    auto strict = open_attempt(path, open_options(false));
    if (!strict) {
      strict_error = strict.error().message();
    } else if (auto fault = check_metadata_listable(*strict)) {
      strict_error = std::move(*fault);
    } else {
      return OpenedMetadata{std::move(*strict), MetadataMode::Strict, std::nullopt, false};
    }
  }
  auto lenient = open_attempt(path, open_options(true));
  if (!lenient)
    return std::unexpected(both_attempts_failed("cannot open", path, strict_error, lenient.error().message()));
  if (auto fault = check_metadata_listable(*lenient))
    return std::unexpected(both_attempts_failed("cannot read", path, strict_error, *fault));
  bool ambiguous = false;
  if (auto dims = lenient->dimensions(); !dims) {
    ambiguous = true;
  } else {
    std::set<std::uint64_t> lengths;
    for (const auto& d : *dims) {
      if (!lengths.insert(d.len()).second) {
        ambiguous = true;
        break;
      }
    }
  }
  return OpenedMetadata{std::move(*lenient), MetadataMode::SizeInferred, std::move(strict_error), ambiguous};
}

MetadataModeRecord metadata_mode_record(const OpenedMetadata& m) {
  MetadataModeRecord r;
  r.mode = m.mode == MetadataMode::Strict ? "strict" : "size-inferred";
  r.strict_error = m.strict_error;
  r.dimension_lengths_ambiguous = m.dimension_lengths_ambiguous;
  return r;
}

}  // namespace sk_netcdf
