// The commands of sk_mrms and the whole run of the program. Each command
// takes the parsed options and returns its record text followed by one line
// feed, or the error that ends the run.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "sk_obs/error.hpp"
#include "sk_obs/mrms/options.hpp"
#include "sk_obs/tool_run.hpp"

namespace sk_obs::mrms {

// list: the objects of [--start, --end] (at most --limit), status EMPTY
// when none is reported.
std::expected<std::string, ObsError> run_mrms_list(const MrmsOptions& o);

// nearest: the object nearest --valid-time within --window-seconds (default
// 240) on either side; "no MRMS frame within {w} s of {t}; refusing rather
// than reaching further, because a distant frame scored as coincident is a
// wrong number that looks like a right one" when there is none.
std::expected<std::string, ObsError> run_mrms_nearest(const MrmsOptions& o);

// verify: the pack at --pack, else --file, else --out, re-proved; "verify
// needs the pack path in --pack (or --file/--out)" without one.
std::expected<std::string, ObsError> verify_obs_pack(const MrmsOptions& o);
// The same proof of a pack already in memory (`path` only names it in the
// record): the verify record text without its line feed.
std::expected<std::string, ObsError> verify_obs_pack_bytes(const std::string& path, std::span<const std::byte> file);

// One command word and what runs it.
using MrmsCommand = std::expected<std::string, ObsError> (*)(const MrmsOptions&);
struct MrmsCommandEntry {
  std::string_view name;
  MrmsCommand run;
};
// list, nearest, fetch, decode, grid, verify.
std::span<const MrmsCommandEntry> mrms_commands();

// What one run prints and how it ends.
using MrmsOutcome = ToolOutcome;

// The whole run on the arguments after the program path: help, version and
// interface words, the options, the dispatch; a failure becomes
// "sk_mrms: {message}\n" on standard error with status 1.
MrmsOutcome mrms_main(std::span<const std::string> args);

}  // namespace sk_obs::mrms
