// The four commands of sk_asos and the whole run of the program. A command
// takes the parsed options and returns its record text followed by one line
// feed, or the one failure that ends the run; only the entry prints.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "sk_obs/asos/options.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/tool_run.hpp"

namespace sk_obs::asos {

inline constexpr std::string_view kFetchSchema = "nimbra-obs.asos-fetch.v1";
inline constexpr std::string_view kVerifySchema = "nimbra-obs.asos-verify.v1";

// stations: freezes a station table from the archive's network metadata and
// writes it to --out.
std::expected<std::string, ObsError> run_asos_stations(const AsosOptions& o);

// fetch: downloads the window for the stations of --stations in chunks of
// --stations-per-request, paced by --request-pause-ms, and writes the joined
// CSV to --out.
std::expected<std::string, ObsError> run_asos_fetch(const AsosOptions& o);

// decode: screens, converts and matches the CSV of --obs for the table of
// --stations and writes the surface record to --out.
std::expected<std::string, ObsError> run_asos_decode(const AsosOptions& o);

// verify: re-proves the surface record of --file (else --out) against the
// CSV it names.
std::expected<std::string, ObsError> run_asos_verify(const AsosOptions& o);

// What one run prints and how it ends.
using AsosOutcome = ToolOutcome;

// The whole run on the arguments after the program path: usage, version and
// interface words, the options, the dispatch; a failure becomes
// "sk_asos: {message}\n" on standard error with status 1 and nothing on
// standard output.
AsosOutcome asos_main(std::span<const std::string> args);

}  // namespace sk_obs::asos
