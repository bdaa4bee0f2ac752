// The MRMS archive: key segments, the day prefixes of a UTC window, object
// names and their valid times, the listing of a window, the nearest match,
// and the records of list, nearest and fetch.
//
// Keys are REGION/PRODUCT/YYYYMMDD/MRMS_PRODUCT_YYYYMMDD-HHMMSS.grib2[.gz].
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/http.hpp"
#include "sk_obs/time.hpp"

namespace sk_obs::mrms {

struct MrmsOptions;

using sk_obs::CalendarDate;
using sk_obs::utc_date;
using sk_obs::for_each_window_day;
using sk_obs::window_days;

// Refuses a value that is not one key segment, in this order:
//   "{option} may not be empty"
//   "{option} {value, quoted} may carry only letters, digits, '_', '.' and '-'; it is
//    concatenated into an archive prefix and a cache path"
//   "{option} {value, quoted} is not a name"   ("." and "..")
std::expected<void, ObsError> check_key_segment(std::string_view value, std::string_view option);

// "REGION/PRODUCT/YYYYMMDD/" (the year zero-padded to four characters).
std::string mrms_day_prefix(std::string_view region, std::string_view product, const CalendarDate& date);

struct ArchiveWindow {
  std::string bucket;
  std::string region;
  std::string product;
  std::string start;  // time text
  std::string end;
  std::vector<std::string> day_prefixes;
};

// Region and product (options or defaults) checked as key segments, region
// first; the bucket as chosen; the day prefixes of [start, end].
std::expected<ArchiveWindow, ObsError> build_archive_window(const MrmsOptions& o, std::string_view bucket,
                                                            Instant start, Instant end);

struct MrmsName {
  Instant valid_time;
  bool gzipped = false;
};
// "MRMS_" + product + "_" + YYYYMMDD-HHMMSS + ".grib2" or ".grib2.gz";
// none for any other name (no message).
std::optional<MrmsName> parse_mrms_valid_time(std::string_view file_name, std::string_view product);
// The product a file name of that form names, whichever it is: the text
// between "MRMS_" and the last "_" before the valid time; none for a name
// that parse_mrms_valid_time refuses under that product too.
std::optional<std::string> mrms_name_product(std::string_view file_name);

struct ListedMrmsObject {
  std::string key;
  std::string last_modified;
  std::uint64_t size_bytes = 0;
  Instant valid_time;
  bool gzipped = false;
};

// Valid time ascending, then key bytes ascending.
bool compare_listed_objects(const ListedMrmsObject& a, const ListedMrmsObject& b);

// Lists each day prefix of [start, end] (no delimiter), keeps the objects
// whose name gives a valid time inside the window (both ends included) and
// sorts them once. A listing error is returned unchanged.
std::expected<std::vector<ListedMrmsObject>, ObsError> list_mrms_objects(const HttpAgent& agent,
                                                                         std::string_view bucket,
                                                                         std::string_view region,
                                                                         std::string_view product, Instant start,
                                                                         Instant end);

struct ArchiveObjectEntry {
  std::string key;
  std::string filename;
  std::string valid_time;
  bool gzipped = false;
  std::uint64_t size_bytes = 0;
  std::string last_modified;
};
ArchiveObjectEntry archive_entry_from_listed(const ListedMrmsObject& o);
// The text after the key's last "/" (the whole key without one).
std::string_view key_file_name(std::string_view key);

// The member "window" (key and object) and one entry object.
void write_archive_window(json::Writer& w, const ArchiveWindow& window);
void write_archive_entry(json::Writer& w, const ArchiveObjectEntry& entry);

struct MrmsNearestRecord {
  ArchiveWindow window;
  Instant requested_valid_time;
  std::int64_t window_seconds = 0;
  std::int64_t offset_seconds = 0;
  std::uint64_t candidates = 0;
  ArchiveObjectEntry frame;
};
// The index of the object nearest t in whole seconds (the first of equals in
// listing order), or none for an empty list.
std::optional<std::size_t> nearest_object(const std::vector<ListedMrmsObject>& objects, Instant t);
std::string write_mrms_nearest_record(const MrmsNearestRecord& r);

struct FetchedMrmsFile {
  std::string key;
  std::string path;
  std::string valid_time;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string fetched_at;
  bool cache_hit = false;
};

struct MrmsFetchRecord {
  ArchiveWindow window;
  std::uint64_t matched_frames = 0;
  std::string cache_dir;
  std::vector<FetchedMrmsFile> files;
  std::uint64_t total_bytes = 0;
  std::uint64_t cache_hits = 0;
};
std::string write_mrms_fetch_record(const MrmsFetchRecord& r);

}  // namespace sk_obs::mrms
