// The sites command: the site table, or one row of it, as a record.
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "beamly/sites.hpp"
#include "json/writer.hpp"
#include "sk_nexrad/commands/handlers.hpp"
#include "sk_nexrad/site/site_id.hpp"
#include "sk_obs/common.hpp"

namespace sk_nexrad {

// Writes a JSON record of radar sites, either the whole built-in table or the single row that a
// given id names. The id is normalized before the lookup, and a bad or unknown one returns an
// error before any output is begun. Both cases fill the same row list, so the counting and writing
// that follow serve either, and a single site still comes out as an array of one.
std::expected<std::string, NexradError> run_sites_command(const std::optional<std::string>& site) {
  std::vector<beamly::NexradSite> rows;
  if (!site) {
    const auto all = beamly::nexrad_sites();
    rows.assign(all.begin(), all.end());
  } else {
    TESSOR_ASSIGN_OR_RETURN(const std::string id, normalize_site_id(*site));
    const auto row = beamly::lookup_site(id);
    if (!row) {
      return std::unexpected(
          invalid_data_error("site " + base::debug_quote(id) + " is not in the vendored operational NEXRAD table"));
    }
    rows.push_back(*row);
  }
  std::uint64_t without_elevation = 0;
  // An altitude of exactly 0.0 stands for an unknown elevation. The elevation_known member below
  // uses the same test, so this count equals the number of rows where it is false.
  for (const auto& r : rows) without_elevation += r.alt_m == 0.0 ? 1 : 0;
  json::Writer w = sk_obs::record_writer();
  w.begin_object();
  w.key("schema");
  w.string("nimbra-obs.nexrad-sites.v1");
  w.key("status");
  w.string("READY");
  w.key("source");
  w.string("beamly-site-table");
  w.key("count");
  w.u64(rows.size());
  w.key("sites_without_elevation");
  w.u64(without_elevation);
  w.key("sites");
  w.begin_array();
  for (const auto& r : rows) {
    w.begin_object();
    w.key("id");
    w.string(r.id);
    w.key("name");
    w.string(r.name);
    w.key("lat_deg");
    w.f64(r.lat_deg);
    w.key("lon_deg");
    w.f64(r.lon_deg);
    w.key("alt_m");
    w.f64(r.alt_m);
    w.key("elevation_known");
    w.boolean(r.alt_m != 0.0);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take(true);
}

}  // namespace sk_nexrad
