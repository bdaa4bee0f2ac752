// Volume to sweeps: selection, limits, plane layout and the pack metadata.
#include "sk_nexrad/volume/decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "sk_nexrad/pack/payload.hpp"
#include "sk_obs/common.hpp"
#include "sk_nexrad/site/resolve.hpp"

namespace sk_nexrad {
namespace {

using beamly::MomentKind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Linear search over the short list of requested kinds; an empty selection matches nothing.
bool selected(std::span<const MomentKind> selection, MomentKind kind) {
  return std::find(selection.begin(), selection.end(), kind) != selection.end();
}

// ["REF", "VEL"]
std::string moment_list(std::span<const MomentKind> kinds) {
  std::string out = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) out += ", ";
    out += base::debug_quote(beamly::moment_kind_name(kinds[i]));
  }
  return out + "]";
}

// Absent, NaN, infinite, zero and negative values all count as no Nyquist velocity. The planning
// loop and the plane layout share this test, so they agree on which radials have one.
bool usable_nyquist(const std::optional<float>& n) { return n && std::isfinite(*n) && *n > 0.0F; }

// The file name of the volume as text; the whole path when it names no file.
std::string volume_file_name(const std::filesystem::path& p) {
  // A path ending in a separator has an empty file name, and "." or ".." names a directory, so
  // those cases fall back to the whole path.
  const std::filesystem::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return base::utf8::lossy(p.native());
  return base::utf8::lossy(name.native());
}

// The first block of a kind in a radial, if any.
const beamly::MomentData* first_block(const beamly::Level2Radial& radial, MomentKind kind) {
  for (const auto& m : radial.moments) {
    if (m.kind == kind) return &m;
  }
  return nullptr;
}

// A kept sweep with everything decided before its planes are laid out.
struct KeptSweep {
  const beamly::Level2Sweep* sweep = nullptr;
  SweepPlan plan;
  bool any_nyquist = false;
  float smallest_nyquist = 0.0F;
};

// The per-radial values of a sweep's azimuth, elevation and (when any) Nyquist arrays.
std::uint64_t sweep_radial_values(const KeptSweep& k) { return k.sweep->radials.size() * (k.any_nyquist ? 3 : 2); }

// Lays out one sweep's planes as pieces: per-radial values go to the end of
// `radial_values` (reserved by the caller, so the pieces stay valid), gate
// rows stay in the volume's store, and radials without a moment take the
// fill rows.
SweepEntry lay_out_sweep(const KeptSweep& k, bool censor, DecodedPack& plan) {
  SweepPackPayload& payload = plan.payload;
  const beamly::Level2Sweep& s = *k.sweep;
  const std::uint64_t radials = s.radials.size();
  SweepEntry e;
  e.sweep_index = s.sweep_index;
  e.elevation_number = s.elevation_number;
  e.elevation_angle_deg = static_cast<double>(s.elevation_angle_deg);
  e.nyquist_radials_disagree = s.nyquist_radials_disagree;
  e.start_status = s.start_status;
  e.end_status = s.end_status;
  e.cut_sector = s.cut_sector;
  // Both ends must qualify: start status 3 with end status 4 is complete, while start status 1
  // with end status 2 is not.
  e.complete =
      (s.start_status == 0 || s.start_status == 3 || s.start_status == 5) && (s.end_status == 2 || s.end_status == 4);
  e.radial_count = radials;

  // Pieces refer to memory owned elsewhere instead of copying it, so the source must outlive the
  // payload.
  auto append = [&payload](const void* data, std::size_t n) {
    append_radar_piece(payload, std::span<const std::byte>(static_cast<const std::byte*>(data), n));
  };
  auto per_radial = [&](auto value_of) {
    std::vector<float>& values = plan.radial_values;
    // The start index is taken before the values are added, so the subspan covers just this
    // sweep's new values and not those of earlier sweeps or planes.
    const std::size_t first = values.size();
    for (const auto& r : s.radials) values.push_back(value_of(r));
    return push_f32_plane(payload, std::span<const float>(values).subspan(first), {radials});
  };
  e.azimuth_array = per_radial([](const beamly::Level2Radial& r) { return r.azimuth_deg; });
  e.elevation_array = per_radial([](const beamly::Level2Radial& r) { return r.elevation_deg; });
  // The array exists only when some radial has a usable value; the other radials then hold NaN,
  // which keeps one entry per radial. The scalar field holds the smallest usable value of the
  // sweep.
  if (k.any_nyquist) {
    e.nyquist_by_radial_array = per_radial([](const beamly::Level2Radial& r) {
      return usable_nyquist(r.nyquist_velocity_ms) ? *r.nyquist_velocity_ms : kNaN;
    });
    e.nyquist_velocity_ms = static_cast<double>(k.smallest_nyquist);
  }

  for (const MomentPlan& m : k.plan.moments) {
    MomentEntry me;
    me.product = std::string(beamly::moment_kind_name(m.kind));
    me.unit = std::string(moment_unit(m.kind));
    me.gate_count = m.kept;
    me.first_gate_range_m = m.first_gate_range_m;
    me.gate_size_m = m.gate_size_m;
    const std::uint64_t cells = radials * m.kept;
    // The plane is opened with its full byte size first, and the rows appended below must add up
    // to it. For 720 radials of 1000 kept gates that is 720000 cells and 2880000 bytes.
    me.array = open_radar_plane(payload, kDtypeF32, {radials, m.kept}, 4 * cells);
    for (const auto& radial : s.radials) {
      const auto* block = first_block(radial, m.kind);
      // Trimming happens here by taking only the first m.kept samples of the row. The planner has
      // checked that each selected block holds its declared gate count, and kept never exceeds
      // that. A radial without the moment points at the shared NaN row, so the rectangle has no
      // holes.
      append(block != nullptr ? block->values.data() : plan.missing_values.data(), m.kept * 4);
    }
    // The flag plane repeats the shape and row order of the value plane with one byte per gate, so
    // the same indices address both. The cast gives the two branches a common pointer type.
    if (censor) {
      me.censor_array = open_radar_plane(payload, kDtypeU8, {radials, m.kept}, cells);
      for (const auto& radial : s.radials) {
        const auto* block = first_block(radial, m.kind);
        append(block != nullptr ? static_cast<const void*>(block->flags.data()) : plan.missing_flags.data(), m.kept);
      }
    }
    e.moments.push_back(std::move(me));
  }
  return e;
}

}  // namespace

std::expected<std::vector<MomentKind>, NexradError> parse_moments_option(std::string_view text) {
  std::vector<MomentKind> kinds;
  // The bound is inclusive so that empty text and a trailing comma still get one pass, which
  // yields an empty piece and is skipped. Because at moves to end + 1, the last piece pushes it
  // past the size and ends the loop. "ref,,VEL,ref" gives REF, VEL: case is ignored, gaps are
  // skipped and repeats are dropped while the first order is kept.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t comma = text.find(',', at);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    const std::string piece = base::utf8::trim(text.substr(at, end - at));
    at = end + 1;
    if (piece.empty()) continue;
    std::string upper = piece;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const MomentKind kind = beamly::parse_moment_kind(upper);
    if (kind == MomentKind::UNK) {
      // The token as typed, in double quotes with string-literal escapes.
      return std::unexpected(invalid_data_error("unknown moment " + base::echo_quote(piece) +
                                                ": expected REF, VEL, SW, ZDR, RHO, PHI or KDP"));
    }
    if (!selected(kinds, kind)) kinds.push_back(kind);
  }
  // Reached for text made only of commas and blanks, as well as for empty text.
  if (kinds.empty()) {
    return std::unexpected(
        invalid_data_error("--moments selected nothing; give at least one of REF, VEL, SW, ZDR, RHO, PHI, KDP"));
  }
  return kinds;
}

std::string_view moment_unit(MomentKind kind) noexcept {
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a newly added kind. The return after it covers values outside the enumeration.
  switch (kind) {
    case MomentKind::REF:
    case MomentKind::CREF:
      return "dBZ";
    case MomentKind::VEL:
    case MomentKind::SW:
    case MomentKind::SRV:
      return "m/s";
    case MomentKind::ZDR:
      return "dB";
    case MomentKind::KDP:
      return "deg/km";
    case MomentKind::PHI:
      return "deg";
    case MomentKind::VIL:
      return "kg/m^2";
    case MomentKind::ET:
      return "km";
    case MomentKind::RHO:
    case MomentKind::HCA:
    case MomentKind::UNK:
      return "";
  }
  return "";
}

std::string level2_valid_time(std::uint16_t volume_date, std::uint32_t volume_time_ms) {
  // Day 1 is 1970-01-01; whole seconds of the time of day, milliseconds
  // dropped. A time of a day or more rolls into the following days.
  const std::int64_t seconds =
      (static_cast<std::int64_t>(volume_date) - 1) * 86400 + static_cast<std::int64_t>(volume_time_ms / 1000);
  return base::time::format_z(base::time::Instant{seconds, 0}).value_or("");
}

// Runs before anything is derived from the volume. Lower-case ids pass unchanged, and gates are
// counted over all moments, so a volume that merely lacks the selected ones gets past this check
// and is handled by the later filter.
std::expected<void, NexradError> check_decoded_volume(const beamly::Level2Volume& volume) {
  const std::string& id = volume.station_id;
  const bool four = id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
                      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                    });
  if (!four) {
    return std::unexpected(invalid_data_error("corrupt Level-II volume: station id " + base::debug_quote(id) +
                                              " is not a four-character site"));
  }
  if (volume.volume_date == 0)
    return std::unexpected(invalid_data_error("corrupt Level-II volume: volume date is zero"));
  std::uint64_t gates = 0;
  for (const auto& s : volume.sweeps) {
    for (const auto& r : s.radials) {
      for (const auto& m : r.moments) gates += m.values.size();
    }
  }
  if (gates == 0) {
    return std::unexpected(invalid_data_error(
        fmt::format("corrupt Level-II volume: {} sweeps decoded but not one range gate", volume.sweeps.size())));
  }
  return {};
}

// Works in two passes: the first checks each selected block and records the geometry of each kind
// where it first appears, the second applies the range limit. Moments therefore come out in order
// of first appearance in the sweep, not in the order of the selection.
std::expected<SweepPlan, NexradError> plan_sweep_moments(const beamly::Level2Sweep& sweep,
                                                         std::span<const MomentKind> selection, double max_range_km) {
  // Geometry of a kind as first seen, with the radial it came from so that the error can name both
  // sides of a mismatch.
  struct Seen {
    MomentKind kind;
    std::size_t radial;
    std::uint16_t gates, first, size;
  };
  std::vector<Seen> seen;
  for (std::size_t r = 0; r < sweep.radials.size(); ++r) {
    for (const auto& m : sweep.radials[r].moments) {
      if (!selected(selection, m.kind)) continue;
      const std::string_view name = beamly::moment_kind_name(m.kind);
      // The layout later reads rows by gate count straight from the sample buffer, so a shorter
      // buffer would be read past its end.
      if (m.values.size() != m.gate_count) {
        return std::unexpected(invalid_data_error(fmt::format(
            "corrupt Level-II volume: sweep {} radial {} moment {} declares {} gates but decoded {} samples",
            sweep.sweep_index, r, name, m.gate_count, m.values.size())));
      }
      auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.kind == m.kind; });
      if (it == seen.end()) {
        seen.push_back({m.kind, r, m.gate_count, m.first_gate_range_m, m.gate_size_m});
      } else if (it->gates != m.gate_count || it->first != m.first_gate_range_m || it->size != m.gate_size_m) {
        return std::unexpected(invalid_data_error(fmt::format(
            "sweep {} moment {} changes gate geometry mid-sweep: radial {} declares {} gates from {} m by {} m, radial "
            "{} declares {} gates from {} m by {} m. The pack stores a sweep as one rectangle, so the later radial's "
            "gates could only be published at the earlier radial's ranges -- refusing the volume rather than "
            "misplacing them",
            sweep.sweep_index, name, it->radial, it->gates, it->first, it->size, r, m.gate_count, m.first_gate_range_m,
            m.gate_size_m)));
      }
    }
  }
  SweepPlan plan;
  const std::uint64_t radials = sweep.radials.size();
  const double limit = 1000.0 * max_range_km;
  for (const Seen& s : seen) {
    // A moment that declares no gates has nothing to store and is not counted as trimmed.
    if (s.gates == 0) continue;
    MomentPlan m{s.gates, s.gates, static_cast<double>(s.first), static_cast<double>(s.size), s.kind};
    if (s.size != 0) {
      // No gate lies below the limit, so the whole moment is left out. Its trimmed count covers
      // the full rectangle, including radials that lacked the moment.
      if (static_cast<double>(s.first) >= limit) {
        plan.trimmed_gates += std::uint64_t{s.gates} * radials;
        continue;
      }
      // Gate i lies at first + i * size; keep those not beyond the limit.
      const double steps = std::floor((limit - s.first) / s.size);
      // With the first gate at 2000 m, 250 m spacing, 1832 gates and a 100 km limit, steps is 392
      // and keep is 393; the last gate lies exactly at 100000 m. Comparing as doubles first means
      // an infinite limit keeps all gates and is never cast to an integer. The two loops below
      // correct a result that rounding put one gate off, and never go below 1 or above the gate
      // count.
      std::uint64_t keep =
          steps + 1.0 >= static_cast<double>(s.gates) ? s.gates : static_cast<std::uint64_t>(steps) + 1;
      while (keep > 1 && s.first + static_cast<double>(keep - 1) * s.size > limit) --keep;
      while (keep < s.gates && s.first + static_cast<double>(keep) * s.size <= limit) ++keep;
      m.kept = keep;
      plan.trimmed_gates += (s.gates - keep) * radials;
    }
    plan.moments.push_back(m);
  }
  return plan;
}

// Decodes, checks, plans every sweep, then lays out the planes and fills in the metadata. Planning
// is finished first because the shared buffers must have their final size before pieces point into
// them.
std::expected<DecodedPack, NexradError> decode_volume_to_sweeps(const DecodeRequest& request) {
  beamly::DecodeOptions options;
  options.pool = request.pool;
  DecodedPack plan;
  auto decoded = beamly::decode_level2_volume(request.volume_bytes, options);
  if (!decoded) return std::unexpected(invalid_data_error(std::move(decoded.error().text)));
  // The volume moves into the plan before any sweep pointer or piece is taken, so these refer to
  // storage the result owns.
  plan.volume = std::move(*decoded);
  const beamly::Level2Volume& volume = plan.volume;
  TESSOR_TRY(check_decoded_volume(volume));
  TESSOR_ASSIGN_OR_RETURN(SiteEntry site, resolve_site(volume.station_id, request.site_latlon, *volume.site));

  PackMeta& meta = plan.meta;
  std::vector<KeptSweep> kept;
  for (const beamly::Level2Sweep& s : volume.sweeps) {
    // A sweep above the limit, or whose elevation is not a number, is left
    // out: a non-finite angle could not be written into the metadata.
    const double elevation = static_cast<double>(s.elevation_angle_deg);
    // The finite test is needed on its own because NaN compares false with the limit and would
    // otherwise pass.
    if (!std::isfinite(elevation) || elevation > request.max_elevation_deg) {
      ++meta.dropped_sweeps;
      continue;
    }
    KeptSweep k;
    k.sweep = &s;
    for (const auto& r : s.radials) {
      if (!usable_nyquist(r.nyquist_velocity_ms)) continue;
      // The any_nyquist test lets the first usable value replace the 0.0 start value, which would
      // otherwise always be the minimum.
      if (!k.any_nyquist || *r.nyquist_velocity_ms < k.smallest_nyquist) k.smallest_nyquist = *r.nyquist_velocity_ms;
      k.any_nyquist = true;
    }
    TESSOR_ASSIGN_OR_RETURN(k.plan, plan_sweep_moments(s, request.moments, request.max_range_km));
    // Added before the check for an empty plan, so gates of a sweep dropped because the range
    // limit removed all its moments still count as trimmed.
    meta.trimmed_gates += k.plan.trimmed_gates;
    for (const auto& r : s.radials) {
      // Counts unselected blocks per radial: one unwanted moment present in 720 radials adds 720.
      // Sweeps already dropped for their elevation add nothing.
      for (const auto& m : r.moments) meta.dropped_moments += selected(request.moments, m.kind) ? 0 : 1;
    }
    if (k.plan.moments.empty()) {
      ++meta.dropped_sweeps;
      continue;
    }
    kept.push_back(std::move(k));
  }
  if (kept.empty()) {
    return std::unexpected(invalid_data_error(fmt::format(
        "volume decoded to {} sweeps but none survived the filter (moments {}, max elevation {} deg, max range {} km)",
        volume.sweeps.size(), moment_list(request.moments), base::num::display_float(request.max_elevation_deg),
        base::num::display_float(request.max_range_km))));
  }

  // Totals over all kept sweeps, so that one buffer holds every per-radial value and one fill row
  // is long enough for the widest moment.
  std::uint64_t radial_values = 0, widest = 0;
  for (const KeptSweep& k : kept) {
    radial_values += sweep_radial_values(k);
    for (const MomentPlan& m : k.plan.moments) widest = std::max(widest, m.kept);
  }
  // Must come before the layout loop: a reallocation while values are being appended would leave
  // earlier pieces pointing at freed memory.
  plan.radial_values.reserve(radial_values);
  plan.missing_values.assign(widest, kNaN);
  plan.missing_flags.assign(widest, kCensorNotCollected);
  // Sweeps are laid out in volume order, which makes the metadata and the payload follow the same
  // order.
  for (const KeptSweep& k : kept) meta.sweeps.push_back(lay_out_sweep(k, request.censor_flags, plan));

  // The schema name depends on whether censor planes were requested, so it has to agree with
  // params.censor_flags below.
  meta.schema = std::string(request.censor_flags ? kSweepsSchemaV2 : kSweepsSchemaV1);
  meta.status = "READY";
  meta.site = std::move(site);
  VolumeEntry& v = meta.volume;
  v.file = volume_file_name(request.volume_path);
  v.bytes = request.file_bytes.size();
  v.sha256 = sk_obs::digest_sha256_hex(request.file_bytes);
  v.station_id = volume.station_id;
  v.valid_time = level2_valid_time(volume.volume_date, volume.volume_time_ms);
  v.volume_date = volume.volume_date;
  v.volume_time_ms = volume.volume_time_ms;
  v.framing = request.framing;
  for (MomentKind kind : request.moments) meta.params.moments.emplace_back(beamly::moment_kind_name(kind));
  meta.params.max_range_km = request.max_range_km;
  meta.params.max_elevation_deg = request.max_elevation_deg;
  meta.params.censor_flags = request.censor_flags;
  // The array table and byte total are final only once all sweeps are laid out. The digest is
  // started last for the same reason, and goes into the plan rather than into the metadata.
  meta.arrays = plan.payload.arrays;
  meta.payload_bytes = plan.payload.bytes;
  plan.content_digest = start_radar_payload_sha256(plan.payload);
  // Moving the plan out keeps the heap buffers of its vectors in place, so the payload pieces
  // remain valid in the caller's object.
  return plan;
}

}  // namespace sk_nexrad
