/*
 * Turns one cloud-product file on disk into a decoded granule and tests whether several granules
 * may share a pack. Decoding runs in a fixed order: the file name is matched against the flag's
 * product, the whole file is hashed, the value and DQF planes are read, and the quality gate is
 * applied. check_one_scan then compares the granules with one another, and source_entry_of turns a
 * granule into the row that records its origin. Failures come back as finished message text.
 */
#include "sk_goes/main/decode.hpp"

#include "sk_goes/main/whole_file.hpp"

#include <cerrno>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"

namespace sk_goes {
namespace {

// Rows stand in the numeric order of CloudProduct, because product_info indexes with the
// enumerator's value; a row out of place would silently give a product another's names. Each row
// holds the family token expected in file names, the command-line flag, the variable to read, and
// whether the DQF is a bitfield.
constexpr ProductInfo kProducts[] = {
    {"ACHA", "acha", "HT", false}, {"ACM", "acm", "BCM", false}, {"ACTP", "actp", "Phase", false},
    {"COD", "cod", "COD", true},   {"CPS", "cps", "CPS", true},  {"CTP", "ctp", "PRES", false},
};

std::string file_name_text(const std::filesystem::path& p) {
  const auto name = p.filename();
  // filename() is empty for a path that ends in a separator, so the whole path stands in and
  // messages still name something.
  return base::fs::display_path(name.empty() ? p : name);
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The SHA-256 and length of a whole file; its map is released before the
// variables are read.
struct FileDigest {
  std::string sha256;
  std::uint64_t bytes = 0;
};
std::expected<FileDigest, int> digest_file(const std::filesystem::path& p) {
  auto map = map_whole_file(p);
  if (!map) return std::unexpected(map.error());
  return FileDigest{base::sha256::hex(map->bytes()), map->size()};
}

std::string label(const DecodedGranule& g) { return std::string(product_info(g.product).family) + " " + g.file_name; }

// Compares the common length and leaves in at the index of the first difference, or the common
// length if there is none. Differing sizes alone still give true, so check_one_scan tests the
// lengths separately. A NaN equals nothing, itself included, so a NaN on an axis counts as a
// difference.
bool same_grid_values(const std::vector<double>& a, const std::vector<double>& b, std::size_t& at) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!(a[i] == b[i])) {
      at = i;
      return false;
    }
  }
  at = n;
  return true;
}

}  // namespace

const ProductInfo& product_info(CloudProduct p) { return kProducts[static_cast<std::size_t>(p)]; }

std::string dqf_plane_name(CloudProduct p) { return std::string(product_info(p).flag) + "_dqf"; }

std::expected<DecodedGranule, std::string> decode_goes_granule(const std::filesystem::path& path, CloudProduct product,
                                                               const std::optional<PixelWindow>& window,
                                                               const sk_sat::PlaneTarget& target) {
  const ProductInfo& info = product_info(product);
  DecodedGranule g;
  g.path = path;
  g.file_name = file_name_text(path);
  g.product = product;
  auto name = sk_sat::parse_goes_file_name(g.file_name);
  if (!name) return std::unexpected(std::move(name.error().text));
  std::string id = ascii_upper(name->product_id);
  // ABI-L2-CODC becomes CODC, which starts with the family COD; testing the start leaves room for
  // the sector letter at the end.
  if (id.size() >= 7 && id.starts_with("ABI-L2-")) id.erase(0, 7);
  if (!id.starts_with(info.family)) {
    return std::unexpected(g.file_name + " is a " + name->product_id + " granule, but it was passed as --" +
                           std::string(info.flag) +
                           "; the pack's product rows are taken from the flag, so a swapped file would mislabel a "
                           "plane");
  }
  // Hashing after the name test spares reading a whole file that was passed under the wrong flag.
  auto digest = digest_file(path);
  if (!digest) {
    return std::unexpected("cannot read the " + std::string(info.family) + " granule " + base::fs::display_path(path) +
                           ": " + base::fs::os_error_text(digest.error()));
  }
  g.sha256 = std::move(digest->sha256);
  g.bytes = digest->bytes;
  // The order of names fixes planes[0] as the values and planes[1] as the flags below.
  const std::string_view names[] = {info.variable, "DQF"};
  auto planes =
      window ? sk_sat::read_abi_window(path, names, *window, target) : sk_sat::read_abi_variable(path, names, target);
  if (!planes) return std::unexpected(std::move(planes.error().text));
  g.granule = std::move(planes->granule);
  auto& primary = planes->planes[0];
  auto& flags = planes->planes[1];
  // The planes are moved, not copied, and must be in g before the gate, which reaches them through
  // values() and dqf().
  g.units = std::move(primary.units);
  g.values_store = std::move(primary.values);
  g.placed_values = primary.placed;
  g.dqf_store = std::move(flags.values);
  g.placed_dqf = flags.placed;
  // One DQF read serves both the gate and the per-pixel plane: the gate
  // leaves it as published.
  auto row = sk_sat::apply_dqf_gate(g.values(), g.dqf(), info.bitfield, sk_sat::kDcompCondemnMask);
  if (!row) return std::unexpected(std::move(row.error()));
  g.dqf_row = *row;
  if (g.dqf().size() != g.values().size()) {
    return std::unexpected(g.file_name + ": the DQF DQF plane holds " + std::to_string(g.dqf().size()) +
                           " values but its " + std::string(info.variable) + " plane holds " +
                           std::to_string(g.values().size()) +
                           "; the pack will not carry a quality flag that does not line up pixel for pixel with the "
                           "value it judges");
  }
  return g;
}

// Comparing each granule with the first is enough, because granules equal to a common one are
// equal to each other; a single granule passes. Time, satellite and sector come before the grid,
// so files from different scans are reported as such and not as a grid mismatch. hint is appended
// to the grid refusal alone.
std::expected<void, std::string> check_one_scan(std::span<const DecodedGranule* const> granules,
                                                std::string_view hint) {
  if (granules.empty()) return std::unexpected(std::string("no granules were decoded"));
  const DecodedGranule& a = *granules[0];
  const auto& ga = a.granule;
  for (std::size_t k = 1; k < granules.size(); ++k) {
    const DecodedGranule& b = *granules[k];
    const auto& gb = b.granule;
    if (ga.scan_start != gb.scan_start) {
      return std::unexpected("these granules are not one scan: " + label(a) + " starts " +
                             sk_sat::utc_time_text(ga.scan_start) + ", " + label(b) + " starts " +
                             sk_sat::utc_time_text(gb.scan_start) + "; a pack carries exactly one scan time");
    }
    if (!(ga.satellite == gb.satellite)) {
      return std::unexpected("these granules are not one satellite: " + label(a) + " is " + ga.satellite.code() + ", " +
                             label(b) + " is " + gb.satellite.code());
    }
    if (!(ga.sector == gb.sector)) {
      return std::unexpected("these granules are not one sector: " + label(a) + " is sector " +
                             sk_sat::sector_text(ga.sector) + ", " + label(b) + " is sector " +
                             sk_sat::sector_text(gb.sector));
    }
    // detail stays empty while the grids agree; the branches below go from shape to axis values to
    // axis lengths, and the first difference fills it. For example, 2500x1500 against 500x300
    // stops at the shape, before the axes are compared.
    std::string detail;
    std::size_t at = 0;
    auto angle = [](double v) { return base::num::fixed(v, 12); };
    if (ga.nx != gb.nx || ga.ny != gb.ny) {
      detail = std::to_string(ga.nx) + "x" + std::to_string(ga.ny) + " against " + std::to_string(gb.nx) + "x" +
               std::to_string(gb.ny) + " (nx x ny)";
    } else if (!same_grid_values(ga.x_scan_rad, gb.x_scan_rad, at)) {
      detail = "x_scan_rad[" + std::to_string(at) + "] " + angle(ga.x_scan_rad[at]) + " against " +
               angle(gb.x_scan_rad[at]) + " rad";
    } else if (!same_grid_values(ga.y_scan_rad, gb.y_scan_rad, at)) {
      detail = "y_scan_rad[" + std::to_string(at) + "] " + angle(ga.y_scan_rad[at]) + " against " +
               angle(gb.y_scan_rad[at]) + " rad";
    } else if (ga.x_scan_rad.size() != gb.x_scan_rad.size() || ga.y_scan_rad.size() != gb.y_scan_rad.size()) {
      detail = "axis lengths " + std::to_string(ga.x_scan_rad.size()) + "/" + std::to_string(ga.y_scan_rad.size()) +
               " against " + std::to_string(gb.x_scan_rad.size()) + "/" + std::to_string(gb.y_scan_rad.size());
    }
    if (!detail.empty()) {
      return std::unexpected(
          "the fixed grids are not bit-identical: " + label(a) + " against " + label(b) + " differ at " + detail +
          "; combining planes across two grids would be fabrication, so this pack is refused." + std::string(hint));
    }
    const auto& pa = ga.projection;
    const auto& pb = gb.projection;
    // These are compared exactly, without a tolerance, so a difference in the last digit of one
    // parameter refuses the pack.
    if (!(pa.perspective_point_height_m == pb.perspective_point_height_m &&
          pa.semi_major_axis_m == pb.semi_major_axis_m && pa.semi_minor_axis_m == pb.semi_minor_axis_m &&
          pa.longitude_of_projection_origin_deg == pb.longitude_of_projection_origin_deg &&
          pa.sweep_angle_axis == pb.sweep_angle_axis)) {
      return std::unexpected("the geostationary navigation differs: " + label(a) + " declares " +
                             sk_sat::projection_debug_text(pa) + ", " + label(b) + " declares " +
                             sk_sat::projection_debug_text(pb) +
                             "; the projection IS the pack's navigation of record, so this pack is refused");
    }
  }
  return {};
}

// Fields are filled by position, so the order here must follow the declaration of DqfRow; swapped
// counts could compile unnoticed.
DqfRow dqf_row_of(const sk_sat::DqfRow& r) {
  return DqfRow{r.total, r.primary_missing, r.dqf_missing, r.dqf_bad, r.masked, r.finite};
}

SourceEntry source_entry_of(const DecodedGranule& g) {
  const ProductInfo& info = product_info(g.product);
  SourceEntry s;
  s.product = std::string(info.family);
  s.filename = g.file_name;
  s.bytes = g.bytes;
  s.sha256 = g.sha256;
  s.dqf_rule = info.bitfield ? "bitfield" : "enumerated";
  // Enumerated products leave condemn_mask unset, since their rule tests for a value and not for
  // bits.
  if (info.bitfield) s.condemn_mask = sk_sat::kDcompCondemnMask;
  s.dqf = dqf_row_of(g.dqf_row);
  s.dqf_plane = dqf_plane_name(g.product);
  return s;
}

}  // namespace sk_goes
