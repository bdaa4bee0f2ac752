/*
 * Finds which satellite scans a time window holds, reports them as JSON, and for a fetch downloads
 * the complete ones. Both commands check the options into one request, list the object store hour
 * by hour and product by product, and group the results by scan start. A product's index in the
 * request is also its slot index in a scan, and a scan is complete when its slots are all filled.
 * Listing reports gaps as they are; fetching skips incomplete scans or refuses the run, then
 * hashes and optionally republishes each cached file.
 */
#include "sk_goes/main/scans.hpp"

#include <map>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "json/writer.hpp"
#include "net/s3.hpp"
#include "sk_goes/main/whole_file.hpp"
#include "sk_goes/pack/file.hpp"

namespace sk_goes {
namespace {

using sk_sat::CloudProduct;

// Tried from first to last once RFC 3339 has failed, and the first that parses wins, so longer
// forms stand ahead of the shorter ones that begin like them.
constexpr std::string_view kTimeForms[] = {
    "%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%MZ", "%Y-%m-%dT%H:%M",
    "%Y%m%dT%H%M%SZ",     "%Y%m%dT%H%M%S",     "%Y%m%dT%H%MZ",      "%Y%m%dT%H%M",     "%Y%m%d%H%M",
};

// Rounds down to a full hour, also before 1970. Integer division truncates toward zero, so -1
// gives 0 with remainder -1; the correction makes h -1 and the result -3600. For 7300 the result
// is 2 * 3600 = 7200.
std::int64_t hour_floor(std::int64_t unix_s) {
  std::int64_t h = unix_s / 3600;
  if (unix_s % 3600 < 0) --h;
  return h * 3600;
}

// The option checks of list and fetch, in their order.
std::expected<ScanRequest, std::string> checked_request(const GoesToolOptions& o) {
  if (!o.satellite) return std::unexpected(std::string("--satellite is required"));
  ScanRequest r;
  r.satellite = sk_sat::parse_goes_satellite(*o.satellite);
  auto sector = sk_sat::require_sector_option(o.sector);
  if (!sector) return std::unexpected(std::move(sector.error()));
  r.sector = *sector;
  auto products = sk_sat::parse_products_option(o.products);
  if (!products) return std::unexpected(std::move(products.error()));
  r.products = std::move(*products);
  auto bucket = sk_sat::resolve_goes_bucket(o.bucket, *o.satellite);
  if (!bucket) return std::unexpected(std::move(bucket.error()));
  // The bucket goes into a host name and a cache path: it is taken as every
  // observation tool takes a bucket name (trimmed, lower-cased) and must then
  // be a well-formed one.
  auto checked = net::check_bucket_name(*bucket);
  if (!checked) return std::unexpected(std::move(checked.error()));
  r.bucket = std::move(*checked);
  if (!o.start) return std::unexpected(std::string("--start is required"));
  auto start = parse_goes_time(*o.start);
  if (!start) return std::unexpected(std::move(start.error()));
  if (!o.end) return std::unexpected(std::string("--end is required"));
  auto end = parse_goes_time(*o.end);
  if (!end) return std::unexpected(std::move(end.error()));
  // Equal times pass and give a window of a single instant, since list_goes_scans includes both
  // ends.
  if (*end < *start) {
    return std::unexpected("--end " + sk_sat::utc_time_text(*end) + " precedes --start " +
                           sk_sat::utc_time_text(*start));
  }
  r.start = *start;
  r.end = *end;
  r.mode = o.mode.value_or(6);
  return r;
}

std::vector<CloudProduct> missing_products(const GoesScan& s, const std::vector<CloudProduct>& products) {
  std::vector<CloudProduct> out;
  for (std::size_t i = 0; i < s.slots.size(); ++i)
    if (!s.slots[i]) out.push_back(products[i]);
  return out;
}

std::string joined_codes(const std::vector<CloudProduct>& products, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (i) out += sep;
    out += sk_sat::product_code(products[i]);
  }
  return out;
}

void write_codes(json::Writer& w, const std::vector<CloudProduct>& products) {
  w.begin_array();
  for (auto p : products) w.string(sk_sat::product_code(p));
  w.end_array();
}

// hours counts the clock hours touched, not the length of the window: 18:59 to 19:01 reports 2.
// prefixes lists what was queried, one per hour and product.
void write_window(json::Writer& w, const ScanRequest& r, const ScanListing& l) {
  w.begin_object();
  w.key("start");
  w.string(sk_sat::utc_time_text(r.start));
  w.key("end");
  w.string(sk_sat::utc_time_text(r.end));
  w.key("hours");
  w.u64(l.hours.size());
  w.key("prefixes");
  w.begin_array();
  for (const auto& p : l.prefixes) w.string(p);
  w.end_array();
  w.end_object();
}

// schema, status, satellite, sector, bucket, mode, products, window.
void write_request_head(json::Writer& w, std::string_view schema, std::string_view status, const ScanRequest& r,
                        const ScanListing& l) {
  // Opens the record's outer object and leaves it open; the caller adds its own members and must
  // close it with end_object.
  w.begin_object();
  w.key("schema");
  w.string(schema);
  w.key("status");
  w.string(status);
  w.key("satellite");
  w.string(r.satellite.code());
  w.key("sector");
  w.string(sk_sat::sector_code(r.sector));
  w.key("bucket");
  w.string(r.bucket);
  w.key("mode");
  w.u64(r.mode);
  w.key("products");
  write_codes(w, r.products);
  w.key("window");
  write_window(w, r, l);
}

void write_scan_entry(json::Writer& w, const GoesScan& s, const ScanRequest& r) {
  w.begin_object();
  w.key("scan_start");
  w.string(sk_sat::utc_time_text(s.start));
  w.key("complete");
  w.boolean(s.complete());
  w.key("missing_products");
  write_codes(w, missing_products(s, r.products));
  w.key("granules");
  w.begin_array();
  for (const auto& slot : s.slots) {
    // Empty slots are left out here and appear under missing_products instead.
    if (!slot) continue;
    w.begin_object();
    w.key("product");
    w.string(sk_sat::product_code(slot->product));
    w.key("key");
    w.string(slot->key);
    w.key("filename");
    w.string(object_file_name(slot->key));
    w.key("url");
    w.string(sk_sat::goes_object_url(r.bucket, slot->key));
    w.key("scan_start");
    w.string(sk_sat::utc_time_text(slot->scan_start));
    w.key("scan_end");
    w.string(sk_sat::utc_time_text(slot->scan_end));
    w.key("size_bytes");
    w.u64(slot->size);
    w.key("last_modified");
    w.string(slot->last_modified);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// "2026-08-04T18:01:17.100Z missing CPS+ACTP".
std::string scan_item(const GoesScan& s, const ScanRequest& r) {
  return sk_sat::utc_time_text(s.start) + " missing " + joined_codes(missing_products(s, r.products), "+");
}

std::string joined_items(const std::vector<const GoesScan*>& scans, const ScanRequest& r) {
  std::string out;
  for (std::size_t i = 0; i < scans.size(); ++i) out += (i ? "; " : "") + scan_item(*scans[i], r);
  return out;
}

// One downloaded granule. path is the published copy when --out was given, otherwise the same as
// cache_path. bytes and sha256 come from the file on disk, not from the listing.
struct FetchedFile {
  CloudProduct product;
  std::string key;
  std::string path;
  std::string cache_path;
  std::uint64_t bytes = 0;
  std::string sha256;
  bool cache_hit = false;
};

// What the fetch record reports.
struct FetchRecord {
  // These members are references, so the record must not outlive the locals of run_goes_fetch,
  // which builds it as a temporary for a single call. It is filled by position: complete,
  // incomplete and selected share one type, so swapping them would compile and misreport.
  const ScanRequest& request;
  const ScanListing& listing;
  const std::filesystem::path& cache_root;
  const std::optional<std::string>& out;
  const std::vector<const GoesScan*>& complete;
  const std::vector<const GoesScan*>& incomplete;
  const std::vector<const GoesScan*>& selected;
  const std::vector<std::vector<FetchedFile>>& fetched;
  std::uint64_t files = 0;
  std::uint64_t hits = 0;
  std::uint64_t total = 0;
};

// The fetch record, as indented JSON text.
std::string write_fetch_record(const FetchRecord& f) {
  const auto& r = f.request;
  const auto* listing = &f.listing;
  const auto& o_out = f.out;
  const auto& cache_root = f.cache_root;
  const auto& complete = f.complete;
  const auto& incomplete = f.incomplete;
  const auto& selected = f.selected;
  const auto& fetched = f.fetched;
  const auto files = f.files, hits = f.hits, total = f.total;
  json::Writer w = goes_record_writer();
  write_request_head(w, "nimbra-obs.goes-fetch.v1", "READY", r, *listing);
  w.key("cache_dir");
  w.string(base::fs::display_path(cache_root));
  w.key("out_dir");
  if (o_out)
    w.string(base::fs::display_path(*o_out));
  else
    w.null();
  w.key("skipped_scans");
  w.begin_array();
  // Complete scans cut off by --limit-scans are not listed here; they show up as complete_scans
  // exceeding fetched_scans, for example 5 against 2 with a limit of 2.
  for (const GoesScan* s : incomplete) write_scan_entry(w, *s, r);
  w.end_array();
  w.key("scans");
  w.begin_array();
  // fetched[i] holds the files of selected[i]; the download loop adds one entry per selected scan
  // in the same order.
  for (std::size_t i = 0; i < selected.size(); ++i) {
    w.begin_object();
    w.key("scan_start");
    w.string(sk_sat::utc_time_text(selected[i]->start));
    w.key("complete");
    w.boolean(true);
    w.key("files");
    w.begin_array();
    for (const auto& f : fetched[i]) {
      w.begin_object();
      w.key("product");
      w.string(sk_sat::product_code(f.product));
      w.key("key");
      w.string(f.key);
      w.key("filename");
      w.string(object_file_name(f.key));
      w.key("path");
      w.string(f.path);
      w.key("cache_path");
      w.string(f.cache_path);
      w.key("bytes");
      w.u64(f.bytes);
      w.key("sha256");
      w.string(f.sha256);
      w.key("cache_hit");
      w.boolean(f.cache_hit);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("counts");
  w.begin_object();
  w.key("matched_scans");
  w.u64(listing->scans.size());
  w.key("complete_scans");
  w.u64(complete.size());
  w.key("incomplete_scans");
  w.u64(incomplete.size());
  w.key("fetched_scans");
  w.u64(selected.size());
  w.key("files");
  w.u64(files);
  w.key("cache_hits");
  w.u64(hits);
  w.end_object();
  w.key("total_bytes");
  w.u64(total);
  w.end_object();
  return w.take(true);
}

}  // namespace

bool GoesScan::complete() const {
  for (const auto& s : slots)
    if (!s) return false;
  return true;
}

std::expected<Instant, std::string> parse_goes_time(std::string_view text) {
  // Blanks around the time are dropped for parsing, while the error quotes the text as it was
  // given.
  const std::string t = base::utf8::trim(text);
  if (auto r = base::time::parse_rfc3339(t)) return *r;
  for (std::string_view form : kTimeForms) {
    if (auto r = base::time::parse(t, form)) return *r;
  }
  return std::unexpected("cannot read " + quote_text(text) +
                         " as a UTC time; try 2026-08-04T18:00:00Z or 20260804T180000");
}

// Lists the start of each clock hour the window touches, because the store is listed by hour
// prefix. From 18:59:30 to 20:00:00 this gives 18:00, 19:00 and 20:00; the end hour is included
// even when the window ends exactly on it. There is at least one entry.
std::vector<Instant> window_hour_starts(Instant start, Instant end) {
  std::vector<Instant> out{Instant{hour_floor(start.unix_s), 0}};
  for (std::int64_t h = out.front().unix_s + 3600; h <= end.unix_s; h += 3600) out.push_back(Instant{h, 0});
  return out;
}

std::string object_file_name(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

std::expected<ScanListing, std::string> list_goes_scans(const ScanRequest& request, const net::Agent& agent,
                                                        const net::endpoints::ObjectStore& store) {
  // Product names are resolved before the first listing call, so a product without a name for this
  // sector fails before anything is listed.
  std::vector<std::string> names;
  for (auto p : request.products) {
    auto n = sk_sat::abi_product_name(p, request.sector);
    if (!n) return std::unexpected(std::move(n.error()));
    names.push_back(std::move(*n));
  }
  ScanListing out;
  // Ordered by start time, so out.scans ends up chronological and --limit-scans keeps the earliest
  // complete scans. Granules join a scan when their starts are exactly equal, the same test
  // check_one_scan makes on decoded files.
  std::map<Instant, GoesScan> scans;
  out.hours = window_hour_starts(request.start, request.end);
  for (const Instant hour : out.hours) {
    for (std::size_t slot = 0; slot < request.products.size(); ++slot) {
      std::string prefix = sk_sat::goes_key_prefix(names[slot], hour, request.mode, request.satellite);
      auto objects = sk_sat::list_s3_objects(agent, request.bucket, prefix, store);
      out.prefixes.push_back(std::move(prefix));
      // One failed listing fails the whole run, since a missing answer would otherwise look like a
      // missing granule.
      if (!objects) return std::unexpected(std::move(objects.error().text));
      out.listed_objects += objects->size();
      for (auto& o : *objects) {
        auto name = sk_sat::parse_goes_file_name(o.key);
        if (!name) continue;
        // The prefix covers a whole hour, so this cuts to the exact window by scan start; a scan
        // that starts inside the window and ends after it is kept.
        if (name->start < request.start || name->start > request.end) continue;
        // Counted before duplicates are settled, so this can exceed the number of filled slots.
        ++out.matched_granules;
        auto [it, fresh] = scans.try_emplace(name->start);
        if (fresh) {
          it->second.start = name->start;
          // A new scan gets an empty slot for each product, so a product that does not turn up
          // stays visible as missing.
          it->second.slots.resize(request.products.size());
        }
        auto& held = it->second.slots[slot];
        // When several objects share product and scan start, the greatest key wins, so the choice
        // does not depend on listing order.
        if (!held || o.key > held->key) {
          held = ListedGranule{std::move(o.key), std::move(o.last_modified), o.size, name->start,
                               name->end,        request.products[slot]};
        }
      }
    }
  }
  for (auto& [start, scan] : scans) out.scans.push_back(std::move(scan));
  return out;
}

// Finding nothing is no error here: the record then says EMPTY, whereas run_goes_fetch fails.
std::expected<std::string, std::string> run_goes_list(const GoesToolOptions& o) {
  auto request = checked_request(o);
  if (!request) return std::unexpected(std::move(request.error()));
  const auto agent = sk_sat::goes_http_agent();
  auto listing = list_goes_scans(*request, *agent, net::endpoints::object_store());
  if (!listing) return std::unexpected(std::move(listing.error()));
  return write_list_record(*request, *listing);
}

// total_bytes adds up the listed sizes, granules of incomplete scans included, so it can be larger
// than what a fetch would download.
std::string write_list_record(const ScanRequest& request, const ScanListing& listing) {
  std::uint64_t complete = 0;
  std::uint64_t total_bytes = 0;
  for (const auto& s : listing.scans) {
    complete += s.complete() ? 1 : 0;
    for (const auto& slot : s.slots)
      if (slot) total_bytes += slot->size;
  }
  json::Writer w = goes_record_writer();
  // READY needs at least one complete scan; scans with gaps alone give EMPTY although they are
  // listed below.
  write_request_head(w, "nimbra-obs.goes-list.v1", complete > 0 ? "READY" : "EMPTY", request, listing);
  w.key("scans");
  w.begin_array();
  for (const auto& s : listing.scans) write_scan_entry(w, s, request);
  w.end_array();
  w.key("counts");
  w.begin_object();
  w.key("listed_objects");
  w.u64(listing.listed_objects);
  w.key("matched_granules");
  w.u64(listing.matched_granules);
  w.key("scans");
  w.u64(listing.scans.size());
  w.key("complete_scans");
  w.u64(complete);
  w.key("incomplete_scans");
  w.u64(listing.scans.size() - complete);
  w.end_object();
  w.key("total_bytes");
  w.u64(total_bytes);
  w.end_object();
  return w.take(true);
}

std::expected<std::string, std::string> run_goes_fetch(const GoesToolOptions& o) {
  auto request = checked_request(o);
  if (!request) return std::unexpected(std::move(request.error()));
  // --cache wins over a place derived from --out: --out d alone gives d/.cache, and with neither
  // the cache lies under the working directory.
  const std::filesystem::path cache_root =
      o.cache ? std::filesystem::path(*o.cache)
              : (o.out ? std::filesystem::path(*o.out) / ".cache" : std::filesystem::path(".sk-goes-cache"));
  const bool use_cache = !o.no_cache;
  const auto& store = net::endpoints::object_store();
  auto listing = list_goes_scans(*request, *sk_sat::goes_http_agent(), store);
  if (!listing) return std::unexpected(std::move(listing.error()));
  const auto& r = *request;
  const std::string window_text = sk_sat::utc_time_text(r.start) + " and " + sk_sat::utc_time_text(r.end);

  std::vector<const GoesScan*> incomplete;
  std::vector<const GoesScan*> complete;
  // Both lists hold pointers into listing->scans, so that vector must not change until the record
  // is written. Time order carries over.
  for (const auto& s : listing->scans) (s.complete() ? complete : incomplete).push_back(&s);
  // Tested before --limit-scans, so one incomplete scan refuses the run even when there are enough
  // complete scans to meet the limit.
  if (o.complete_only && !incomplete.empty()) {
    return std::unexpected("--complete-only: " + std::to_string(incomplete.size()) + " of " +
                           std::to_string(listing->scans.size()) + " scan(s) between " + window_text +
                           " cannot be completed from s3://" + r.bucket + "/ -- " + joined_items(incomplete, r));
  }
  std::vector<const GoesScan*> selected = complete;
  if (o.limit_scans && selected.size() > *o.limit_scans) selected.resize(static_cast<std::size_t>(*o.limit_scans));
  // The limit is at least 1, so this means no complete scan exists. The message separates scans
  // with gaps from a window in which nothing matched.
  if (selected.empty()) {
    std::string detail;
    if (!listing->scans.empty()) {
      std::vector<const GoesScan*> all;
      for (const auto& s : listing->scans) all.push_back(&s);
      detail = std::to_string(all.size()) + " scan(s) matched, none complete: " + joined_items(all, r);
    } else {
      detail = "no " + joined_codes(r.products, "/") + " granule at all was published under s3://" + r.bucket +
               "/ in that window";
    }
    return std::unexpected("no complete " + joined_codes(r.products, "+") + " scan for " + r.satellite.code() +
                           " sector " + std::string(sk_sat::sector_code(r.sector)) + " between " + window_text + ": " +
                           detail);
  }

  const auto agent = sk_sat::goes_http_agent();
  std::vector<std::vector<FetchedFile>> fetched;
  std::uint64_t files = 0;
  std::uint64_t hits = 0;
  std::uint64_t total = 0;
  // A failure part-way returns without a record; files already cached or published stay where they
  // are.
  for (const GoesScan* s : selected) {
    auto& entries = fetched.emplace_back();
    for (const auto& slot : s->slots) {
      // slot needs no check, because selected holds complete scans.
      const sk_sat::S3Object object{slot->key, slot->last_modified, slot->size};
      auto cached = sk_sat::download_goes_object(*agent, r.bucket, cache_root, object, use_cache, store);
      if (!cached) return std::unexpected(std::move(cached.error().text));
      // One map serves both the hash and the published copy, so the recorded sha256 describes the
      // bytes written to --out.
      auto bytes = map_whole_file(cached->path);
      if (!bytes) {
        return std::unexpected("cannot re-read the fetched granule " + base::fs::display_path(cached->path) + ": " +
                               base::fs::os_error_text(bytes.error()));
      }
      FetchedFile f{slot->product,
                    slot->key,
                    base::fs::display_path(cached->path),
                    base::fs::display_path(cached->path),
                    bytes->size(),
                    goes_sha256_hex(bytes->bytes()),
                    cached->cache_hit};
      if (o.out) {
        // Publishing drops the key's directories, so the files land side by side in --out.
        const std::filesystem::path published = std::filesystem::path(*o.out) / object_file_name(slot->key);
        if (auto wr = base::fs::atomic_write_bytes(published, bytes->bytes(), base::fs::Parents::Create); !wr) {
          return std::unexpected("i/o error: " + wr.error().located());
        }
        f.path = base::fs::display_path(published);
      }
      ++files;
      hits += f.cache_hit ? 1 : 0;
      total += f.bytes;
      entries.push_back(std::move(f));
    }
  }

  return write_fetch_record(
      FetchRecord{r, *listing, cache_root, o.out, complete, incomplete, selected, fetched, files, hits, total});
}

}  // namespace sk_goes
