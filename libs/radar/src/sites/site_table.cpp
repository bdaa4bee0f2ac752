// The site table and its lookup.
#include <string>

#include "base/text/utf8.hpp"
#include "beamly/sites.hpp"

namespace beamly {
namespace {

constexpr NexradSite kSites[] = {
#include "sites/nexrad_sites.inc"
};

}  // namespace

std::span<const NexradSite> nexrad_sites() noexcept { return kSites; }

// The id is upper-cased but not trimmed before an exact comparison, so "ktlx" finds KTLX and "
// KTLX" finds nothing; an unknown id gives nullopt.
std::optional<NexradSite> lookup_site(std::string_view id) {
  const std::string wanted = base::utf8::to_upper(id);
  for (const NexradSite& site : kSites) {
    if (site.id == wanted) return site;
  }
  return std::nullopt;
}

}  // namespace beamly
