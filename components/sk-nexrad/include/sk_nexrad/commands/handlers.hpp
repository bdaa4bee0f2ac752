// The subcommand handlers: each takes the finished options, read only, and
// returns the complete record text to print (JSON, two-space indentation,
// one final newline) or the refusal.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "sk_nexrad/commands/options.hpp"
#include "sk_nexrad/common/error.hpp"

namespace sk_nexrad {

// decode: one Level II volume file to a radar sweep pack.
std::expected<std::string, NexradError> run_nexrad_decode(const NexradOptions& options);
// verify: re-read a pack and re-prove it.
std::expected<std::string, NexradError> run_nexrad_verify(const NexradOptions& options);
// sites: the site table, or the one row of --site.
std::expected<std::string, NexradError> run_sites_command(const std::optional<std::string>& site);

// list: the archive volumes of --site in [--start, --end] ("READY", or
// "EMPTY" when none is kept); no volume data moves.
std::expected<std::string, NexradError> run_archive_list(const NexradOptions& options);
// fetch: the same volumes through the cache (and copies in --out); refused
// when none is kept.
std::expected<std::string, NexradError> run_archive_fetch(const NexradOptions& options);
// live-list (fetch false) and live-fetch (fetch true): the newest real-time
// volumes of --site, and with fetch those admitted, joined from their chunks.
std::expected<std::string, NexradError> run_live_command(const NexradOptions& options, bool fetch);

}  // namespace sk_nexrad
