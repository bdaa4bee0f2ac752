// The list and fetch commands: the object-store prefixes of a (satellite,
// sector, product set, UTC window), the granules they hold grouped into
// scans (one slot per product, the latest product generation winning a
// slot), and the download of every complete scan into the object cache.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/endpoints.hpp"
#include "sk_goes/main/options.hpp"
#include "sk_sat/goes/identities.hpp"
#include "sk_sat/s3/client.hpp"

namespace sk_goes {

using sk_sat::Instant;

// Trims Unicode white space, then the first reading that takes the whole
// text: RFC 3339 (offsets applied, fraction kept), then
// "%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S",
// "%Y-%m-%dT%H:%MZ", "%Y-%m-%dT%H:%M", "%Y%m%dT%H%M%SZ", "%Y%m%dT%H%M%S",
// "%Y%m%dT%H%MZ", "%Y%m%dT%H%M", "%Y%m%d%H%M" as UTC. Otherwise "cannot read
// {text as given, quoted} as a UTC time; try 2026-08-04T18:00:00Z or
// 20260804T180000".
std::expected<Instant, std::string> parse_goes_time(std::string_view text);

// The UTC hour starts to list: the start cut down to its hour, then every
// following hour start not later than the end (the first always).
std::vector<Instant> window_hour_starts(Instant start, Instant end);

// The text after the last "/" of a key (the whole key without one).
std::string object_file_name(std::string_view key);

struct ListedGranule {
  std::string key;
  std::string last_modified;
  std::uint64_t size = 0;
  Instant scan_start;
  Instant scan_end;
  sk_sat::CloudProduct product = sk_sat::CloudProduct::Cod;
};

struct GoesScan {
  Instant start;
  std::vector<std::optional<ListedGranule>> slots;  // one per product of the set, in its order
  [[nodiscard]] bool complete() const;
};

struct ScanListing {
  std::vector<GoesScan> scans;  // ascending by start
  std::vector<std::string> prefixes;
  std::vector<Instant> hours;  // window_hour_starts of the request
  std::uint64_t listed_objects = 0;
  std::uint64_t matched_granules = 0;
};

struct ScanRequest {
  sk_sat::GoesSatellite satellite;
  sk_sat::AbiSector sector = sk_sat::AbiSector::Conus;
  std::vector<sk_sat::CloudProduct> products;
  std::string bucket;
  std::uint8_t mode = 6;
  Instant start;
  Instant end;
};

// Lists every prefix, hour by hour and product by product within the hour.
std::expected<ScanListing, std::string> list_goes_scans(const ScanRequest& request, const net::Agent& agent,
                                                        const net::endpoints::ObjectStore& store);

// The commands; the record text (ends with a line feed) or the message.
std::expected<std::string, std::string> run_goes_list(const GoesToolOptions& o);
// The list record of a listing, as indented JSON text.
std::string write_list_record(const ScanRequest& request, const ScanListing& listing);
std::expected<std::string, std::string> run_goes_fetch(const GoesToolOptions& o);

}  // namespace sk_goes
