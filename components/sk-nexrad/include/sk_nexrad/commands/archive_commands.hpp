// What the archive commands share: the site and window of the options, the
// checked bucket and the "window" object of their records.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "sk_nexrad/acquisition/archive.hpp"
#include "sk_nexrad/commands/options.hpp"
#include "sk_nexrad/common/error.hpp"

namespace sk_nexrad {

struct SiteWindow {
  std::string site;  // normalised
  Instant start;
  Instant end;  // not before start
};

// In this order: "--site is required", the site id's refusal, "--start is
// required", the start's parse refusal, "--end is required", the end's,
// "--end {end} precedes --start {start}". Equal ends are a window of one
// instant.
std::expected<SiteWindow, NexradError> parse_site_window(const NexradOptions& options);

// The given bucket, else the fallback, through the bucket name check (an
// empty --bucket is refused, not replaced by the fallback).
std::expected<std::string, NexradError> checked_bucket(const std::optional<std::string>& given,
                                                       std::string_view fallback);
// --bucket, else the archive mirror, checked.
std::expected<std::string, NexradError> archive_bucket(const NexradOptions& options);

// The "window" object of the list and fetch records.
struct ArchiveWindow {
  std::string site;
  std::string start;  // format_utc_time
  std::string end;
  std::string bucket;
  std::vector<std::string> day_prefixes;  // one per UTC date of the window
};

ArchiveWindow build_archive_window(std::string_view bucket, std::string_view site, Instant start, Instant end);
// Writes the "window" key and its object.
void write_archive_window(json::Writer& w, const ArchiveWindow& window);

}  // namespace sk_nexrad
