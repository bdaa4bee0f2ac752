// The records of a probed ODIM_H5 polar volume or scan (file, source, sweeps,
// moments, Nyquist) and the readers that build them from an HDF5 file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "layra/file.hpp"
#include "sk_odim/read/attributes.hpp"
#include "sk_odim/read/error.hpp"
#include "sk_odim/read/plane_arena.hpp"

namespace sk_odim {

enum class NyquistSource : std::uint8_t { Declared, DerivedSinglePrf, Unavailable };
std::string_view nyquist_source_name(NyquistSource s);

struct SweepNyquist {
  std::optional<double> nyquist_ms;
  std::optional<double> highprf_hz;
  std::optional<double> lowprf_hz;
  bool dual_prf = false;
  NyquistSource source = NyquistSource::Unavailable;
};

// Censor codes of a gate.
inline constexpr std::uint8_t kCensorMeasured = 0;
inline constexpr std::uint8_t kCensorUndetect = 1;
inline constexpr std::uint8_t kCensorNodata = 4;
inline constexpr std::uint8_t kCensorAmbiguous = 5;

// The most rays a sweep may declare.
inline constexpr std::uint64_t kOdimMaxSweepRays = 65536;

struct OdimMoment {
  std::string quantity;
  std::string group_path;
  std::string unit;
  std::uint8_t quantity_class = 6;
  double gain = 1.0;
  double offset = 0.0;
  std::optional<double> nodata;
  std::optional<double> undetect;
  bool nodata_is_undetect = false;
  std::uint64_t nrays = 0;
  std::uint64_t nbins = 0;
  std::vector<double> values;        // nrays x nbins, NaN where censored; empty for metadata only
  PlaneVector<std::uint8_t> censor;  // one code per gate
  // Read with OdimReadOptions::f32_values: the values narrowed to f32 in
  // place of `values` (then empty), and the measured gates whose finite f64
  // value is out of f32 range (infinite in `values_f32`), by gate index
  // ascending, with that f64 value. The packing relies on what the reader
  // guarantees: NaN exactly at the censored gates, and a measured gate not
  // finite only where f32_overflows lists it.
  PlaneVector<float> values_f32;
  std::vector<std::pair<std::uint64_t, double>> f32_overflows;
};

struct OdimSweep {
  std::uint64_t dataset_number = 0;
  std::string dataset_path;
  double elangle_deg = 0.0;
  std::uint64_t nrays = 0;
  std::uint64_t nbins = 0;
  double rscale_m = 0.0;
  double rstart_m = 0.0;
  std::optional<std::uint64_t> a1gate;
  std::optional<OdimTime> start;
  std::optional<OdimTime> end;
  SweepNyquist nyquist;
  std::vector<double> azimuths_deg;
  bool azimuths_synthesized = false;
  double astart_deg = 0.0;
  std::optional<std::vector<double>> elevations_deg;
  std::vector<OdimMoment> moments;
};

struct OdimSource {
  std::string raw;
  std::optional<std::string> nod;
  std::optional<std::string> wmo;
  std::optional<std::string> wigos;
  std::optional<std::string> plc;
  // Every "type:value" pair of the string, the type in upper case and the
  // value trimmed, in order of first appearance; a later pair of a type
  // replaces the earlier value.
  std::vector<std::pair<std::string, std::string>> identifiers;
};

struct OdimFile {
  std::string object;
  OdimSource source;
  std::optional<OdimTime> nominal_time;
  double lat = 0.0;
  double lon = 0.0;
  double height = 0.0;
  std::vector<OdimSweep> sweeps;
};

// Probes the file at `path`: existence, HDF5, object, source, time, antenna,
// /how, and every /datasetN through read_odim_sweep. When `bytes` is given
// the file is decoded from those bytes (the caller read them once, to hash
// exactly what is decoded).
std::expected<OdimFile, OdimError> probe_odim_file(const std::filesystem::path& path, const OdimReadOptions& options);
// The first step of the probe: Io "no such file" for an absent path (ENOENT,
// ENOTDIR); any other failure keeps the system's text.
std::expected<void, OdimError> probe_odim_file_exists(const std::filesystem::path& path);
std::expected<OdimFile, OdimError> probe_odim_bytes(const std::filesystem::path& path, std::vector<std::uint8_t> bytes,
                                                    const OdimReadOptions& options);
// A file read whole once (base::fs::FileImage), probed while its SHA-256 is
// taken beside the decoding: the digest describes exactly the bytes decoded.
struct HashedOdimFile {
  OdimFile file;
  std::uint64_t bytes = 0;
  std::string sha256;
};
std::expected<HashedOdimFile, OdimError> probe_odim_image(const std::filesystem::path& path, base::fs::FileImage image,
                                                          const OdimReadOptions& options);

std::expected<std::vector<std::uint64_t>, OdimError> list_dataset_numbers(const layra::Hdf5Group& root);
OdimSource parse_odim_source(std::string_view text);
std::string site_key(const OdimSource& source);
// Whether two /what/source strings name one radar: they share at least one
// radar identifier (WMO other than the placeholder 00000, RAD, NOD, PLC,
// WIGOS) with equal values, and no identifier type but the comment CMT has
// two different values. Two strings without a radar identifier between them
// name one radar when their site keys are equal.
bool same_radar(const OdimSource& a, const OdimSource& b);
std::vector<std::string> file_quantities(const OdimFile& file);

// The planes of the sweep's moments are drawn from `arena` when one is given
// (the probe shares one among the sweeps of a volume), else from the free store.
// The root /how values a sweep falls back to when its own /datasetN/how does
// not carry them: ODIM attributes of the root hold for every dataset.
struct OdimRootHow {
  std::optional<double> ni;
  std::optional<double> highprf;
  std::optional<double> lowprf;
  std::optional<double> wavelength;
};

std::expected<OdimSweep, OdimError> read_odim_sweep(const layra::Hdf5File& file, const std::string& file_path,
                                                    std::uint64_t dataset_number, const OdimRootHow& root_how,
                                                    const OdimReadOptions& options,
                                                    const std::shared_ptr<PlaneArena>& arena = nullptr);
SweepNyquist resolve_nyquist(std::optional<double> ni, std::optional<double> highprf, std::optional<double> lowprf,
                             std::optional<double> wavelength);
struct QuantityInfo {
  std::string_view unit;
  std::uint8_t quantity_class = 6;
};
QuantityInfo quantity_catalogue(std::string_view quantity);

struct RayAzimuths {
  std::vector<double> azimuths_deg;
  bool synthesized = false;
  double astart_deg = 0.0;
};
std::expected<RayAzimuths, OdimError> ray_azimuths(std::uint64_t nrays, const AttributeSet& how);
std::expected<std::optional<std::vector<double>>, OdimError> ray_elevations(std::uint64_t nrays,
                                                                            const AttributeSet& how);

// "name" followed by one or more ASCII digits whose value fits 64 bits.
std::optional<std::uint64_t> numbered_member(std::string_view member, std::string_view stem);

}  // namespace sk_odim
