/*
 * Turns an ODIM volume into a pack: a metadata record plus a payload of angle, moment and censor
 * arrays. pack_odim_moments walks the sweeps, counts what the filters drop, decides which moments
 * take the REF and VEL names, and checks the planes before they join the payload. Arrays either
 * stay in the volume's own buffers or are held in PackedVolume, so the volume has to outlive any
 * use of the payload. The byte total, array list and digest come last, since they depend on every
 * array having been added.
 */
#include "sk_odim/pack/pack.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <type_traits>

#include "base/text/debug_quote.hpp"
#include "base/text/utf8.hpp"
#include "sk_nexrad/pack/payload.hpp"

namespace sk_odim {

// Maps a quantity to a product and a rank, its position in the list, where lower is preferred:
// DBZH gives REF 0, TH gives REF 3 and VRADDH gives VEL 3. The match is exact, including case. A
// quantity in neither list gives nullopt and is packed under its own name.
std::optional<ProductRank> product_for_quantity(std::string_view quantity) {
  static constexpr std::string_view kRef[] = {"DBZH", "DBZ", "DBZV", "TH", "TV"};
  static constexpr std::string_view kVel[] = {"VRADH", "VRAD", "VRADV", "VRADDH", "VRADDV"};
  // One loop serves both lists, so they have to keep the same length, and the bound must change
  // along with them.
  for (int i = 0; i < 5; ++i) {
    if (kRef[i] == quantity) return ProductRank{"REF", i};
    if (kVel[i] == quantity) return ProductRank{"VEL", i};
  }
  return std::nullopt;
}

// Writes the UTC offset out in full: 1700000000 gives 2023-11-14T22:13:20+00:00.
std::string rfc3339_utc(const OdimTime& t) {
  // Rounds down to the start of the day before 1970 too: -86401 gives -((86401 + 86399) / 86400) =
  // -2 days, which leaves secs = 86399.
  const std::int64_t days = t.unix_seconds >= 0 ? t.unix_seconds / 86400 : -((-t.unix_seconds + 86399) / 86400);
  const std::int64_t secs = t.unix_seconds - days * 86400;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return buf;
}

namespace {

// An empty list filters nothing. Otherwise ASCII case is ignored, so dbzh selects DBZH;
// wants_quantity on the reading side is stricter and compares exactly.
bool quantity_listed(const std::vector<std::string>& list, std::string_view quantity) {
  if (list.empty()) return true;
  for (const auto& q : list) {
    if (q.size() != quantity.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < q.size() && same; ++i) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      same = lower(q[i]) == lower(quantity[i]);
    }
    if (same) return true;
  }
  return false;
}

// Supplies the wording for refusals. Code 0 is the one that says a gate holds a value, and
// check_moment_plane tests for it directly.
std::string_view censor_name(std::uint8_t code) {
  switch (code) {
    case 0:
      return "measured";
    case 1:
      return "undetect";
    case 2:
      return "reserved_range_folded";
    case 3:
      return "not_collected";
    case 4:
      return "nodata";
    case 5:
      return "sentinel_ambiguous";
    default:
      return "unknown";
  }
}

std::string quoted_list(const std::vector<std::string>& list) {
  std::string s = "[";
  for (std::size_t i = 0; i < list.size(); ++i) s += (i ? ", \"" : "\"") + list[i] + "\"";
  return s + "]";
}

// Shared by the gate check and the whole-plane shortcut, so both word the refusal alike. The value
// comes in as a double because a number such as 1e39 has no finite f32 form to print.
std::string not_finite_text(const std::string& mq, std::uint64_t ray, std::uint64_t bin, double value) {
  return mq + " ray " + std::to_string(ray) + " bin " + std::to_string(bin) + " is coded measured with value " +
         number_text(value) +
         ", which is not finite as the f32 the pack stores; the censor plane and the moment plane would contradict "
         "each other in the file";
}

// Checks the first `kept` gates of every ray of a moment (values as read,
// f64 or f32) against its censor codes: a measured gate must be finite as
// f32, a censored one NaN. With `plane`/`codes` the kept gates are copied
// there as they are checked. Refusals name the first offending gate.
template <class V>
std::expected<void, std::string> check_moment_plane(const OdimMoment& m, const V* values, std::uint64_t kept,
                                                    const std::string& mq, float* plane, std::uint8_t* codes) {
  // The f64 value of a gate of f32 values: out of f32 range it is listed.
  auto wide = [&m](std::uint64_t gate, V value) -> double {
    if constexpr (std::is_same_v<V, float>) {
      // The binary search needs f32_overflows sorted by gate index. A gate that isn't listed is
      // reported with the value stored in the plane.
      auto it = std::lower_bound(m.f32_overflows.begin(), m.f32_overflows.end(), gate,
                                 [](const auto& o, std::uint64_t g) { return o.first < g; });
      if (it != m.f32_overflows.end() && it->first == gate) return it->second;
    }
    return static_cast<double>(value);
  };
  // Counts gates in the trimmed output, while the input rows advance by the full nbins. With 1000
  // bins and 600 kept, ray 2 is read from index 2000 but written from index 1200.
  std::size_t out = 0;
  for (std::uint64_t r = 0; r < m.nrays; ++r) {
    const V* row = values + r * m.nbins;
    const std::uint8_t* censor = m.censor.data() + r * m.nbins;
    for (std::uint64_t g = 0; g < kept; ++g, ++out) {
      const std::uint8_t k = censor[g];
      // The test works on the narrowed value, since that is what gets stored: 1e39 is finite as a
      // double but not as an f32.
      const float f = static_cast<float>(row[g]);
      if (k == 0 && !std::isfinite(f)) return std::unexpected(not_finite_text(mq, r, g, wide(r * m.nbins + g, row[g])));
      if (k != 0 && std::isfinite(f))
        return std::unexpected(mq + " ray " + std::to_string(r) + " bin " + std::to_string(g) + " is coded " +
                               std::string(censor_name(k)) + " yet holds the finite value " +
                               number_text(static_cast<double>(row[g])) +
                               "; a censored gate must be NaN in the moment plane");
      // Only plane is tested, so a caller that passes it has to pass codes as well, each with room
      // for nrays * kept elements.
      if (plane) {
        plane[out] = f;
        codes[out] = k;
      }
    }
  }
  return {};
}

}  // namespace

// Keeps filtering and refusal apart: a sweep, moment or gate outside the options is counted in
// meta and skipped, while data that contradicts itself ends the call with a message naming the
// sweep and moment. A sweep left with no moments counts as dropped, and a volume left with no
// sweeps is an error.
std::expected<PackedVolume, std::string> pack_odim_moments(const OdimFile& volume, const OdimPackOptions& options,
                                                           const PackSource& source,
                                                           const std::optional<sk_nexrad::AssembledEntry>& assembled) {
  PackedVolume packed;
  sk_nexrad::SweepPackPayload& payload = packed.payload;
  sk_nexrad::PackMeta& meta = packed.meta;
  // A plane of the volume goes to the payload where it lies; one built here
  // is kept with the payload. A moved vector keeps its buffer, so the views
  // stay valid as the lists grow.
  auto add_owned_f32 = [&](std::vector<std::uint64_t> shape, std::vector<float> values) {
    packed.owned_f32.push_back(std::move(values));
    return sk_nexrad::push_radar_f32_array(payload, packed.owned_f32.back(), std::move(shape));
  };
  auto add_owned_u8 = [&](std::vector<std::uint64_t> shape, std::vector<std::uint8_t> values) {
    packed.owned_u8.push_back(std::move(values));
    return sk_nexrad::push_radar_u8_array(payload, packed.owned_u8.back(), std::move(shape));
  };
  // An infinite or NaN range means no cut, and limit_m is then not used.
  const bool cut = std::isfinite(options.max_range_km);
  const double limit_m = 1000.0 * options.max_range_km;
  for (const auto& sweep : volume.sweeps) {
    const std::string n = std::to_string(sweep.dataset_number);
    // A sweep exactly at the limit is kept.
    if (sweep.elangle_deg > options.max_elevation_deg) {
      ++meta.dropped_sweeps;
      continue;
    }
    if (sweep.azimuths_deg.size() != sweep.nrays)
      return std::unexpected("sweep " + n + " declares nrays " + std::to_string(sweep.nrays) + " but carries " +
                             std::to_string(sweep.azimuths_deg.size()) +
                             " azimuths; the pack's azimuth array is what every downstream beam vector is built "
                             "from, so a disagreement here is refused rather than padded");
    // The most preferred reflectivity and velocity quantity of this sweep.
    std::optional<ProductRank> chosen[2];
    std::string chosen_quantity[2];
    // This pass has to come before the packing pass, because a preferred quantity may stand later
    // in the list than a lesser one.
    for (const auto& m : sweep.moments) {
      if (!quantity_listed(options.quantities, m.quantity)) continue;
      auto p = product_for_quantity(m.quantity);
      if (!p) continue;
      const int slot = p->product == "REF" ? 0 : 1;
      // A lower rank replaces the holder and an equal one does not. With TH (rank 3) listed ahead
      // of DBZH (rank 0), DBZH takes the reflectivity slot and TH is packed under its own name.
      if (!chosen[slot] || p->rank < chosen[slot]->rank) {
        chosen[slot] = p;
        chosen_quantity[slot] = m.quantity;
      }
    }
    sk_nexrad::SweepEntry entry;
    for (const auto& m : sweep.moments) {
      if (!quantity_listed(options.quantities, m.quantity)) {
        ++meta.dropped_moments;
        continue;
      }
      const std::string mq = "sweep " + n + " moment " + m.quantity;
      if (m.nrays != sweep.nrays)
        return std::unexpected(mq + " has " + std::to_string(m.nrays) + " rays against the cut's " +
                               std::to_string(sweep.nrays) +
                               "; the pack stores one azimuth axis per sweep, so a moment on a different ray count "
                               "cannot be placed on it");
      // Values as read: f64, or f32 with OdimReadOptions::f32_values.
      const bool narrow = m.values.empty() && !m.values_f32.empty();
      const std::size_t count = narrow ? m.values_f32.size() : m.values.size();
      if (count != m.censor.size())
        return std::unexpected(mq + " has " + std::to_string(count) + " values and " + std::to_string(m.censor.size()) +
                               " censor codes");
      // Divides because nrays * nbins could wrap in 64 bits. For 360 rays of 1000 bins, 359999
      // values give 359 and are refused, while 360000 pass. Once this holds, the product is at
      // most count, so the sizes computed from it below can't overflow. A buffer longer than
      // needed is accepted.
      if (m.nbins != 0 && count / m.nbins < m.nrays)
        return std::unexpected(mq + " has " + std::to_string(count) + " values where its " + std::to_string(m.nrays) +
                               " rays of " + std::to_string(m.nbins) + " bins need " +
                               std::to_string(m.nrays * m.nbins));
      std::uint64_t kept = m.nbins;
      if (cut) {
        // Compares the centre of the last kept gate with the limit. With rstart_m 0, rscale_m 250
        // and a limit of 150 km, gate 600 is centred at 150125 m and goes, gate 599 at 149875 m
        // stays, so kept ends at 600. trimmed_gates rises once per range step, not once per ray.
        while (kept > 0 && sweep.rstart_m + (static_cast<double>(kept - 1) + 0.5) * sweep.rscale_m > limit_m) {
          --kept;
          ++meta.trimmed_gates;
        }
      }
      // Also catches a moment that had no bins to begin with, so nbins is at least 1 in the code
      // below and can be divided by.
      if (kept == 0) {
        ++meta.dropped_moments;
        continue;
      }
      const std::vector<std::uint64_t> shape{m.nrays, kept};
      sk_nexrad::MomentEntry me;
      if (narrow && kept == m.nbins) {
        // Every gate kept: the planes go to the pack as they were read. Read
        // planes are NaN exactly at the censored gates and not finite at a
        // measured gate only where f32_overflows lists it, so the first listed
        // gate is the first gate check_moment_plane would refuse.
        if (!m.f32_overflows.empty()) {
          // The flat index splits into ray and bin: with 1000 bins, gate 2005 is ray 2, bin 5.
          const auto& [gate, value] = m.f32_overflows.front();
          return std::unexpected(not_finite_text(mq, gate / m.nbins, gate % m.nbins, value));
        }
        // first() leaves out what lies past the last ray, as the size check lets a longer buffer
        // through.
        me.array =
            sk_nexrad::push_radar_f32_array(payload, std::span<const float>(m.values_f32).first(m.nrays * kept), shape);
        me.censor_array = sk_nexrad::push_radar_u8_array(
            payload, std::span<const std::uint8_t>(m.censor).first(m.nrays * kept), shape);
      } else {
        // A range cut shortens each row, so the kept gates no longer lie side by side in the
        // source, and f64 values have to be narrowed. Both cases need new buffers, which the check
        // fills as it goes.
        std::vector<float> plane(m.nrays * kept);
        std::vector<std::uint8_t> codes(m.nrays * kept);
        auto r = narrow ? check_moment_plane(m, m.values_f32.data(), kept, mq, plane.data(), codes.data())
                        : check_moment_plane(m, m.values.data(), kept, mq, plane.data(), codes.data());
        if (!r) return std::unexpected(r.error());
        me.array = add_owned_f32(shape, std::move(plane));
        me.censor_array = add_owned_u8(shape, std::move(codes));
      }
      // Starts from the ODIM name and replaces it with REF or VEL for the two chosen quantities.
      // Only then is source_quantity set, so the ODIM name isn't lost.
      me.product = m.quantity;
      for (int slot = 0; slot < 2; ++slot)
        if (chosen[slot] && chosen_quantity[slot] == m.quantity) me.product = std::string(chosen[slot]->product);
      if (me.product != m.quantity) me.source_quantity = m.quantity;
      me.unit = m.unit;
      me.gate_count = kept;
      // Ranges are to gate centres, the same half-gate offset as in the trimming above: rstart_m 0
      // and rscale_m 250 give 125 m.
      me.first_gate_range_m = sweep.rstart_m + sweep.rscale_m / 2.0;
      me.gate_size_m = sweep.rscale_m;
      entry.moments.push_back(std::move(me));
    }
    // Placed ahead of the angle arrays, so a dropped sweep leaves nothing behind in the payload.
    if (entry.moments.empty()) {
      ++meta.dropped_sweeps;
      continue;
    }
    auto ray_plane = [&](auto&& angle) {
      std::vector<float> ray(sweep.nrays);
      for (std::uint64_t i = 0; i < sweep.nrays; ++i) ray[i] = static_cast<float>(angle(i));
      return add_owned_f32({sweep.nrays}, std::move(ray));
    };
    entry.azimuth_array = ray_plane([&](std::uint64_t i) { return sweep.azimuths_deg[i]; });
    // Per-ray elevations count only when there is exactly one for each ray. Otherwise the sweep's
    // nominal angle is repeated, so the array has an entry per ray either way.
    const bool per_ray = sweep.elevations_deg && sweep.elevations_deg->size() == sweep.nrays;
    entry.elevation_array =
        ray_plane([&](std::uint64_t i) { return per_ray ? (*sweep.elevations_deg)[i] : sweep.elangle_deg; });
    // Has to come before the cast to 16 bits, which would turn 65536 into 0.
    if (sweep.dataset_number >= 65536)
      return std::unexpected("sweep index " + n + " does not fit the pack's u16 sweep_index");
    entry.sweep_index = static_cast<std::uint16_t>(sweep.dataset_number);
    // This field is one byte wide, so sweeps from 255 upward all carry 255; sweep_index still
    // tells them apart.
    entry.elevation_number = sweep.dataset_number < 255 ? static_cast<std::uint8_t>(sweep.dataset_number) : 255;
    entry.elevation_angle_deg = sweep.elangle_deg;
    if (sweep.nyquist.nyquist_ms && sweep.nyquist.source != NyquistSource::Unavailable)
      entry.nyquist_velocity_ms = sweep.nyquist.nyquist_ms;
    entry.complete = true;
    entry.radial_count = sweep.nrays;
    entry.nyquist_granularity = "sweep";
    meta.sweeps.push_back(std::move(entry));
  }
  if (meta.sweeps.empty())
    return std::unexpected(source.file + ": every one of the volume's " + std::to_string(volume.sweeps.size()) +
                           " sweeps was dropped by the filters (max_elevation_deg " +
                           number_text(options.max_elevation_deg) + ", quantities " + quoted_list(options.quantities) +
                           "); a pack with no sweeps would claim the volume was empty, so widen --max-elevation-deg "
                           "or --quantities");

  const auto& s = volume.source;
  // Takes the first identifier present, in the order nod, wigos, wmo. The station_id further down
  // uses a shorter chain without wmo.
  meta.site.id = s.nod ? *s.nod : s.wigos ? *s.wigos : s.wmo ? *s.wmo : "unknown";
  meta.site.name = s.plc ? *s.plc : base::utf8::to_upper(meta.site.id);
  meta.site.lat_deg = volume.lat;
  meta.site.lon_deg = volume.lon;
  meta.site.alt_m = volume.height;
  meta.site.source = "odim:/where + /what/source " + base::debug_quote(s.raw);
  // The dereferences of nominal_time below depend on this return.
  if (!volume.nominal_time)
    return std::unexpected(source.file +
                           ": the volume declares no nominal time (/what/date + /what/time); every observation the "
                           "pack yields would be unplaceable in the assimilation window");
  const std::int64_t t = volume.nominal_time->unix_seconds;
  // Splits the time into whole days since 1970-01-01 and the rest of the day, rounding down for
  // earlier dates. 1700000000 gives day 19675 and 80000 seconds, stored as 80000000 ms; the most
  // it can reach, 86399000, fits in 32 bits.
  const std::int64_t d = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  meta.volume.file = source.file;
  meta.volume.bytes = source.bytes;
  meta.volume.sha256 = source.sha256;
  meta.volume.station_id = s.nod ? *s.nod : s.wigos ? *s.wigos : "unknown";
  meta.volume.valid_time = rfc3339_utc(*volume.nominal_time);
  // A day that doesn't fit in 16 bits is stored as 0, while valid_time is formatted from the full
  // time.
  meta.volume.volume_date = d >= 0 && d <= 65535 ? static_cast<std::uint16_t>(d) : 0;
  meta.volume.volume_time_ms = static_cast<std::uint32_t>((t - 86400 * d) * 1000);
  meta.volume.assembled = assembled;
  meta.params.moments = options.quantities;
  meta.params.max_range_km = options.max_range_km;
  meta.params.max_elevation_deg = options.max_elevation_deg;
  meta.params.censor_flags = true;
  meta.schema = std::string(sk_nexrad::kSweepsSchemaV3);
  meta.status = "READY";
  meta.payload_bytes = payload.bytes;
  // This is a copy, so an array pushed to the payload after this point would be absent from meta.
  meta.arrays = payload.arrays;
  packed.content_digest = sk_nexrad::start_radar_payload_sha256(payload);
  return packed;
}

}  // namespace sk_odim
