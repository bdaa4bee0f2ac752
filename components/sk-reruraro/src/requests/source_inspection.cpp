// Proving that a committed WRF source holds exactly the requested frame.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "morvent/file.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "sk_reruraro/requests/process_request.hpp"
#include "velloq/velloq.hpp"

namespace sk_reruraro {

namespace {

// Reads the time axis and grid id of a source and turns them into an exact time, or an error if
// the source is not the single frame asked for. read_axis prefers the WRF reader and falls back to
// the generic one, and both fill the same struct. inspect_source then checks valid time, domain
// and lead in that order, taking the grid id from the file name when the attribute gave none.
struct InspectedAxis {
  SourceTimeAxis axis;
  std::optional<std::int64_t> grid_id;
};

std::expected<InspectedAxis, std::string> read_axis(const std::filesystem::path& source) {
  // The fallback applies when this open fails. Once the file opens as WRF, an error from its time
  // axis is returned and the other reader is not tried.
  if (auto wrf = morvent::WrfFile::open(source)) {
    InspectedAxis out;
    TESSOR_ASSIGN_OR_RETURN(auto axis, wrf_source_times(**wrf, source));
    out.axis = std::move(axis);
    if (auto id = morvent::global_attr_i32(**wrf, "GRID_ID")) out.grid_id = static_cast<std::int64_t>(*id);
    return out;
  }
  auto file = velloq::open(source);
  if (!file) return std::unexpected(file.error().message());
  InspectedAxis out;
  if (auto attr = file->attribute("GRID_ID")) {
    // NaN, infinity and fractions such as 2.5 leave grid_id unset, so the file name can still
    // supply it.
    if (auto v = attr->as_f64(); v && std::isfinite(*v) && std::trunc(*v) == *v) {
      constexpr double kTwo63 = 9223372036854775808.0;
      // Converting a double outside the int64 range is undefined, so such values are clamped
      // first. The upper test uses >= because 2^63 itself does not fit, while -2^63 does.
      if (*v >= kTwo63) {
        out.grid_id = std::numeric_limits<std::int64_t>::max();
      } else if (*v < -kTwo63) {
        out.grid_id = std::numeric_limits<std::int64_t>::min();
      } else {
        out.grid_id = static_cast<std::int64_t>(*v);
      }
    }
  }
  auto axis = netcdf_source_times(*file, source);
  if (!axis) return std::unexpected(axis.error().message());
  out.axis = std::move(*axis);
  return out;
}

}  // namespace

std::optional<std::int64_t> grid_id_from_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (!base::utf8::is_valid(name)) return std::nullopt;
  std::string_view rest = name;
  for (;;) {
    const auto cut = rest.find('_');
    const std::string_view piece = rest.substr(0, cut);
    // For "wrfout_d02_x" the piece "wrfout" is passed over and "d02" supplies the id. A piece like
    // "data" also starts with "d", but "ata" is no number, so the search goes on.
    if (piece.starts_with('d')) {
      if (auto id = base::num::parse_i64(piece.substr(1))) return id;
    }
    if (cut == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(cut + 1);
  }
}

std::expected<sk_store::SksExactTime, std::string> inspect_source(const std::filesystem::path& source,
                                                                  std::string_view domain, std::int64_t valid_unix,
                                                                  std::optional<std::uint64_t> expected_lead) {
  TESSOR_ASSIGN_OR_RETURN(auto inspected, read_axis(source));
  const SourceTimeAxis& axis = inspected.axis;
  if (axis.records.size() != 1 || axis.records[0].valid_unix != valid_unix)
    return std::unexpected(std::string("Committed WRF frame must contain exactly the requested native valid time"));
  std::optional<std::int64_t> grid_id = inspected.grid_id;
  if (!grid_id) grid_id = grid_id_from_file_name(source);
  if (!grid_id)
    return std::unexpected(std::string("WRF source provides neither GRID_ID nor a domain-bearing filename"));
  // Two digits is a minimum width: id 2 gives "d02" and id 100 gives "d100".
  const std::string source_domain = fmt::format("d{:02}", *grid_id);
  if (source_domain != domain)
    return std::unexpected(fmt::format("WRF source domain {} differs from requested {}", source_domain, domain));
  if (!axis.reference_unix) return std::unexpected(std::string("WRF source has no authoritative initialization time"));
  std::int64_t lead = 0;
  // The subtraction is checked for overflow, and a negative lead is refused, so the casts to
  // unsigned below keep the value.
  if (__builtin_sub_overflow(valid_unix, *axis.reference_unix, &lead) || lead < 0)
    return std::unexpected(std::string("WRF source valid time precedes initialization"));
  if (expected_lead && *expected_lead != static_cast<std::uint64_t>(lead))
    return std::unexpected(std::string("WRF source lead time differs from requested lead_seconds"));
  return sk_store::SksExactTime::create(static_cast<std::uint64_t>(lead), valid_unix);
}

}  // namespace sk_reruraro
