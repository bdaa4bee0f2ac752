// The command line of sk_stage4 and its five commands: list (the objects a
// window resolves to, from the archive's day index pages), fetch (those
// objects into the object cache), decode (one object into a grid pack of
// millimetres), grid (the HRAP latitudes and longitudes into a geolocation
// pack) and verify (re-prove a pack). Every command returns its record text
// and a line feed, or the error that ends the run.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sk_obs/archived_object.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/stage4/naming.hpp"
#include "sk_obs/time.hpp"
#include "sk_obs/tool_run.hpp"

namespace sk_obs::stage4 {

inline constexpr std::string_view kVersion = "0.1.0";

// Every field starts absent or off; the last occurrence of an option wins.
struct Stage4Options {
  std::optional<std::uint64_t> limit;
  std::optional<std::string> archive;
  std::optional<std::string> accumulation;
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::filesystem::path> cache;
  std::optional<std::filesystem::path> out;
  std::optional<std::filesystem::path> file;
  std::optional<std::filesystem::path> pack;
  bool no_cache = false;
  bool allow_missing_value_management = false;
};

// The usage text (34 lines), "sk_stage4 0.1.0\n" and the ten interface fields.
std::string usage_text();
std::string version_text();
std::string abi_text();

// The arguments after the command word:
//   "unknown option {arg}\n\n{usage}", "{option} needs a value",
//   "--limit expects a count, got {value}"
std::expected<Stage4Options, ObsError> parse_stage4_options(std::span<const std::string> args);

// --archive, else NIMBRA_OBS_IEM_ARCHIVE, else the IEM archive data root;
// every trailing "/" removed.
std::string archive_root(const Stage4Options& o);
// "01h" when absent; "--accumulation {t} is not one the archive publishes;
// expected one of 01h, 06h, 24h".
std::expected<Stage4Accumulation, ObsError> parse_accumulation_option(const Stage4Options& o);
// The window of --start and --end (parse_window_options); every UTC day it
// touches is read, however many.
std::expected<TimeWindow, ObsError> stage4_window(const Stage4Options& o);

std::expected<std::string, ObsError> run_stage4_list(const Stage4Options& o);
// The object cache: {cache}/stage4/ST4.YYYYMMDDHH.{token}.grib, cache root
// --cache or ".sk-obs-cache". Failures of the cache carry the system's text
// alone; "no {token} Stage-IV instant lies in {start} .. {end}".
std::expected<std::string, ObsError> run_stage4_fetch(const Stage4Options& o);
// The --file object read whole with its digest ("--file is required (one
// archived object on disk)"; "cannot read {path}: {system text}").
std::expected<ArchivedObject, ObsError> read_stage4_input(const Stage4Options& o);
// The --out pack path ("--out is required (the pack destination)"; "--out
// {path} is a directory; give the pack file path").
std::expected<std::filesystem::path, ObsError> stage4_output_path(const Stage4Options& o);
std::expected<std::string, ObsError> decode_stage4_object(const Stage4Options& o);
std::expected<std::string, ObsError> write_stage4_geo_pack(const Stage4Options& o);
// --pack, else --file, else --out.
std::expected<std::string, ObsError> verify_obs_pack(const Stage4Options& o);

using Stage4Outcome = ToolOutcome;

// The whole run on the arguments after the program path.
Stage4Outcome stage4_main(std::span<const std::string> args);

}  // namespace sk_obs::stage4
