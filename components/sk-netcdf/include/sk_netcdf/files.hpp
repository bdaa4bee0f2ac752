// The commands that read files through the access layer: metadata opening,
// inventory, dump, character and layer-water reads, and the soil recovery.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/mapped_output.hpp"
#include "sk_netcdf/cli.hpp"
#include "sk_netcdf/records.hpp"
#include "sk_netcdf/soil.hpp"
#include "sk_netcdf/soil_outputs.hpp"
#include "velloq/velloq.hpp"

namespace sk_netcdf {

enum class MetadataMode : std::uint8_t { Strict, SizeInferred };

struct OpenedMetadata {
  velloq::File file;
  MetadataMode mode = MetadataMode::Strict;
  std::optional<std::string> strict_error;
  bool dimension_lengths_ambiguous = false;
};

// Lists dimensions, then variables; the first access-layer error text.
std::optional<std::string> check_metadata_listable(const velloq::File& file);

// Strict open, else an open with size-inferred NetCDF-4 metadata.
std::expected<OpenedMetadata, std::string> open_netcdf_metadata(const std::string& path);

MetadataModeRecord metadata_mode_record(const OpenedMetadata& m);

// `inventory FILE`: the document and its line feed appended to out.
std::optional<std::string> run_netcdf_inventory(const std::string& file, std::string& out);

std::optional<std::string> run_netcdf_dump(const DumpOptions& options);

// How the dump puts a streamed NetCDF-4 variable into its value file.
// The dump command writes, without reserving space first: write(2) copies
// into the page cache through the kernel's own mapping, while filling a
// fresh shared mapping costs a page fault per 4 KiB page, which on virtual
// machines (shadow paging) makes it several times slower even when the
// faults are spread over every CPU. A reservation (fallocate) on tmpfs
// allocates and clears every page of the file before the first write, which
// then waits for it: the writes, which go one after another, no longer
// overlap the decoding, and a dump on six CPUs takes a third longer than
// without it (bench/sk-netcdf/dump_output_bench compares the three ways).
struct DumpWriting {
  // Fill the value file's temporary through a shared mapping, decoding
  // straight into it; a refused reservation falls back to writing.
  bool mapped = false;
  // Reserves the value file's space before it is filled: always for a
  // mapping; for writing, on a thread of its own while the first values
  // decode (a refusal there leaves plain writes).
  base::fs::ReserveSpace reserve = base::fs::reserve_with_fallocate;
};
std::optional<std::string> run_netcdf_dump_using(const DumpOptions& options, const DumpWriting& writing);

// A character variable as K slots of W bytes (zero padded).
std::expected<std::string, std::string> read_fixed_width_chars(const velloq::File& file,
                                                               const velloq::Variable& variable);

// Layer water mass or depth of `variable` to volume fraction, in place.
std::expected<WaterLayerConversionRecord, std::string> convert_layer_water(const velloq::File& file,
                                                                           const velloq::Variable& variable,
                                                                           std::vector<double>& values,
                                                                           const std::string& thickness_name);

// Recovery reads.
std::expected<RecoveryVariable, std::string> read_recovery_variable(const velloq::File& file, const std::string& name);
std::string variable_units_text(const velloq::File& file, const std::string& name);
std::expected<std::array<std::uint64_t, 3>, std::string> require_soil_grid(const RecoveryVariable& v,
                                                                           const std::string& name);
std::optional<std::string> global_text_attribute(const velloq::File& file, const std::string& name);
std::expected<std::string, std::string> read_wrf_time(const velloq::File& file);

std::expected<SourceLayers, std::string> resolve_source_depths(const velloq::File& met_em, const Source& source,
                                                               std::uint64_t ny, std::uint64_t nx,
                                                               std::span<const std::uint8_t> land_mask);

bool check_real_em_title(std::string_view title);

std::optional<std::string> run_recover_wrf_soil(const std::string& wrfinput, const std::string& met_em,
                                                const std::string& authority, const std::string& output_dir);

}  // namespace sk_netcdf
