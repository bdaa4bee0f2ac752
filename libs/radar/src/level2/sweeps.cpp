// Moment names, the position's record-debug form, and the grouping of
// radials into sweeps.
#include <fmt/format.h>

#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "beamly/level2.hpp"
#include "level2/stream.hpp"

namespace beamly {
namespace {

// Collects walked radials into sweeps and converts moment kinds to and from their names.
// group_radials_into_sweeps gathers radials in stream order and hands each finished group to
// close_sweep, which summarises it, moves the radials out and leaves the group empty for reuse.
// The group must not be empty, since its first and last radials are read.
Level2Sweep close_sweep(std::vector<WalkedRadial>& group, std::uint16_t index) {
  Level2Sweep sweep;
  sweep.sweep_index = index;
  sweep.elevation_number = group.back().elevation_number;
  sweep.cut_sector = group.back().cut_sector;
  sweep.elevation_angle_deg = group.front().radial.elevation_deg;
  sweep.start_status = group.front().radial.radial_status;
  sweep.end_status = group.back().radial.radial_status;
  bool some_missing = false;
  std::optional<float> smallest;
  for (const WalkedRadial& w : group) {
    const auto& n = w.radial.nyquist_velocity_ms;
    if (!n) {
      some_missing = true;
    } else if (!smallest || *n < *smallest) {
      smallest = *n;
    }
  }
  bool differ = false;
  for (const WalkedRadial& w : group) {
    // Dereferencing smallest is sound here: a radial with a velocity has already set it in the
    // loop above.
    if (w.radial.nyquist_velocity_ms && *w.radial.nyquist_velocity_ms != *smallest) differ = true;
  }
  sweep.nyquist_velocity_ms = smallest;
  // Also true when no radial has a velocity. Velocities 8.5, none, 8.5 give 8.5 with the mark set.
  sweep.nyquist_radials_disagree = !smallest || some_missing || differ;
  sweep.radials.reserve(group.size());
  for (WalkedRadial& w : group) sweep.radials.push_back(std::move(w.radial));
  group.clear();
  return sweep;
}

// These codes open a new sweep even when the elevation number stays the same.
bool starts_elevation(std::uint8_t status) noexcept { return status == 0 || status == 3 || status == 5; }

}  // namespace

std::string_view moment_kind_name(MomentKind kind) noexcept {
  switch (kind) {
    case MomentKind::REF:
      return "REF";
    case MomentKind::VEL:
      return "VEL";
    case MomentKind::SW:
      return "SW";
    case MomentKind::ZDR:
      return "ZDR";
    case MomentKind::RHO:
      return "RHO";
    case MomentKind::KDP:
      return "KDP";
    case MomentKind::PHI:
      return "PHI";
    case MomentKind::CREF:
      return "CREF";
    case MomentKind::SRV:
      return "SRV";
    case MomentKind::VIL:
      return "VIL";
    case MomentKind::ET:
      return "ET";
    case MomentKind::HCA:
      return "HCA";
    case MomentKind::UNK:
      return "UNK";
  }
  // Reached only for a value outside the enumerators.
  return "UNK";
}

// Case matters, and several names share a kind. CREF, SRV, VIL and ET are not recognised, so those
// names from moment_kind_name come back as UNK.
MomentKind parse_moment_kind(std::string_view name) {
  const std::string trimmed = base::utf8::trim(name);
  if (trimmed == "REF" || trimmed == "DREF") return MomentKind::REF;
  if (trimmed == "VEL" || trimmed == "DVEL") return MomentKind::VEL;
  if (trimmed == "SW" || trimmed == "DSW") return MomentKind::SW;
  if (trimmed == "ZDR") return MomentKind::ZDR;
  if (trimmed == "RHO" || trimmed == "CC") return MomentKind::RHO;
  if (trimmed == "KDP") return MomentKind::KDP;
  if (trimmed == "PHI") return MomentKind::PHI;
  if (trimmed == "HCA" || trimmed == "HHC") return MomentKind::HCA;
  return MomentKind::UNK;
}

std::string vol_site_debug(const VolSite& site) {
  return fmt::format("VolSite {{ latitude_deg: {}, longitude_deg: {}, site_height_m: {}, feedhorn_height_m: {} }}",
                     base::num::debug_float(site.latitude_deg), base::num::debug_float(site.longitude_deg),
                     site.site_height_m, site.feedhorn_height_m);
}

std::expected<std::vector<Level2Sweep>, Level2Error> group_radials_into_sweeps(std::vector<WalkedRadial> radials) {
  std::vector<Level2Sweep> sweeps;
  std::vector<WalkedRadial> group;
  // Wider than the 16-bit index so that it can reach 65536 and be refused instead of wrapping to
  // 0.
  std::uint32_t next_index = 0;
  auto close = [&]() -> std::expected<void, Level2Error> {
    if (next_index > 0xFFFF) {
      return std::unexpected(level2::refused(
          "corrupt Level-II volume: the radials group into more than 65536 sweeps; a sweep index is 16 bits wide, and "
          "numbering past it would give two sweeps one index"));
    }
    sweeps.push_back(close_sweep(group, static_cast<std::uint16_t>(next_index++)));
    return {};
  };
  std::uint8_t previous_elevation = 0;
  for (WalkedRadial& w : radials) {
    const std::uint8_t status = w.radial.radial_status;
    // Statuses 0, 1, 0 at one elevation make sweeps of two radials and one. The empty test comes
    // first, so the initial previous_elevation is never compared.
    if (!group.empty() && (starts_elevation(status) || w.elevation_number != previous_elevation)) {
      if (auto r = close(); !r) return std::unexpected(r.error());
    }
    // Must precede the move of w.
    previous_elevation = w.elevation_number;
    group.push_back(std::move(w));
  }
  // The last group has no following radial to close it; empty input skips this and returns no
  // sweeps.
  if (!group.empty()) {
    if (auto r = close(); !r) return std::unexpected(r.error());
  }
  return sweeps;
}

}  // namespace beamly
