// The commands of sk_opera that work from the coverage listing (coverage,
// nearest, fetch) and the whole run of the program: requests, options,
// dispatch, and what is printed with which exit status.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "sk_obs/error.hpp"
#include "sk_obs/opera/options.hpp"
#include "sk_obs/tool_run.hpp"

namespace sk_obs::opera {

// coverage: the frames of [--start, --end], at most --limit of them; status
// EMPTY when none is kept (no failure).
std::expected<std::string, ObsError> run_opera_coverage(const OperaOptions& o);

// nearest: the frame nearest --valid-time within --window-seconds (default
// 300) on either side, the earlier one on a tie; "no OPERA composite within
// {w} s of {t}; refusing rather than reaching further, because a distant
// frame scored as coincident is a wrong number that looks like a right one"
// when there is none.
std::expected<std::string, ObsError> run_opera_nearest(const OperaOptions& o);

// fetch: the frames of the window (at most --limit) downloaded into --out,
// each name checked before its download and each file published through
// "{stem}.tmp{pid}-{16 random hex digits}" in --out and a rename. Texts:
//   "--out is required (a directory for the downloaded frames)"
//   "cannot create {out}: {os}"
//   "the OPERA collection offered no composite for {start} .. {end}"
//   "the coverage document offered a frame named {quoted}, which is not one
//    ordinary file name; refusing rather than writing bytes outside {out}"
//   "cannot download {href}: {cause}", "cannot write {path}: {os}"
// Files written before a failure stay.
std::expected<std::string, ObsError> run_opera_fetch(const OperaOptions& o);

using OperaOutcome = ToolOutcome;

// The whole run on the arguments after the program path (see run_tool). A
// failure becomes "sk_opera: {message}\n" on standard error with status 1.
OperaOutcome opera_main(std::span<const std::string> args);

}  // namespace sk_obs::opera
