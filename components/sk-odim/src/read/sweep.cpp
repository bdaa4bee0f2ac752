/*
 * Reads one /datasetN group into an OdimSweep: geometry and times first, then the Nyquist velocity
 * and the ray angles, then each wanted dataM as a moment. The small resolvers at the top work on
 * plain values or attribute sets, and read_odim_sweep feeds them. A moment has its metadata and
 * shape checked before its payload is touched, then asks the GateBudget for memory, and then turns
 * raw values into a calibrated plane and a censor plane in one pass. All moments of a sweep share
 * one scratch buffer, so they are read one after another.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

#include "layra/dataset.hpp"
#include "layra/group.hpp"
#include "layra/slice_reusing.hpp"
#include "sk_odim/read/volume.hpp"

namespace sk_odim {

std::string_view nyquist_source_name(NyquistSource s) {
  switch (s) {
    case NyquistSource::Declared:
      return "Declared";
    case NyquistSource::DerivedSinglePrf:
      return "DerivedSinglePrf";
    case NyquistSource::Unavailable:
      return "Unavailable";
  }
  // Reached only by a value outside the cases above.
  return "Unavailable";
}

// Returns the number after `stem`, or nothing unless the rest is all digits. With stem "data",
// "data12" gives 12, while "data" has no number and "dataset1" fails at the 's', so dataset groups
// are not taken for data groups.
std::optional<std::uint64_t> numbered_member(std::string_view member, std::string_view stem) {
  if (member.size() <= stem.size() || member.substr(0, stem.size()) != stem) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : member.substr(stem.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n = 1844674407370955161, a digit of 5 gives
    // exactly UINT64_MAX and passes, while for 6 the bound drops to 1844674407370955160 and the
    // name is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Looks up unit and class by exact, case-sensitive name. An unlisted quantity is not an error: it
// gets an empty unit and class 6. An empty unit alone does not mean unknown, since RHOHV and
// others are listed without one.
QuantityInfo quantity_catalogue(std::string_view quantity) {
  struct Row {
    std::string_view quantity, unit;
    std::uint8_t cls;
  };
  static constexpr Row kRows[] = {
      {"DBZH", "dBZ", 0},     {"DBZV", "dBZ", 0},     {"TH", "dBZ", 0},         {"TV", "dBZ", 0},
      {"DBZ", "dBZ", 0},      {"VRAD", "m s-1", 1},   {"VRADH", "m s-1", 1},    {"VRADV", "m s-1", 1},
      {"VRADDH", "m s-1", 1}, {"VRADDV", "m s-1", 1}, {"WRAD", "m s-1", 2},     {"WRADH", "m s-1", 2},
      {"WRADV", "m s-1", 2},  {"ZDR", "dB", 3},       {"RHOHV", "", 3},         {"LDR", "dB", 3},
      {"PHIDP", "deg", 3},    {"UPHIDP", "deg", 3},   {"KDP", "deg km-1", 3},   {"SQI", "", 4},
      {"SQIH", "", 4},        {"SQIV", "", 4},        {"SNR", "dB", 4},         {"SNRH", "dB", 4},
      {"SNRV", "dB", 4},      {"CCOR", "dB", 4},      {"CCORH", "dB", 4},       {"CCORV", "dB", 4},
      {"QIND", "", 4},        {"CLASS", "", 4},       {"DBZH_CLEAN", "dBZ", 4}, {"RATE", "mm h-1", 5},
      {"ACRR", "mm", 5},      {"HGHT", "km", 5},      {"VIL", "kg m-2", 5},
  };
  for (const auto& r : kRows)
    if (r.quantity == quantity) return {r.unit, r.cls};
  return {"", 6};
}

// Chooses the Nyquist velocity, with a usable declared `ni` ahead of any derivation. Two different
// PRFs without `ni` give Unavailable, because the single-PRF formula does not cover them: 1200 and
// 900 Hz leave nyquist_ms unset with dual_prf true, and adding ni = 48 gives Declared, 48, dual.
// Both PRFs are recorded as passed in, whatever the outcome.
SweepNyquist resolve_nyquist(std::optional<double> ni, std::optional<double> hi, std::optional<double> lo,
                             std::optional<double> wl) {
  SweepNyquist out;
  out.highprf_hz = hi;
  out.lowprf_hz = lo;
  // A zero, negative or non-finite `ni` is treated as if it were not there, so the PRFs are tried
  // instead.
  const bool ni_usable = ni && std::isfinite(*ni) && *ni > 0;
  // Dereferences `ni`, so it may be called only where ni_usable holds.
  auto declared = [&](bool dual) {
    out.source = NyquistSource::Declared;
    out.nyquist_ms = *ni;
    out.dual_prf = dual;
  };
  auto derive = [&](double p) {
    out.dual_prf = false;
    if (wl && *wl > 0 && p > 0) {
      out.source = NyquistSource::DerivedSinglePrf;
      // Wavelength times PRF over four, with the wavelength in centimetres: 5.3 cm at 1000 Hz
      // gives 0.053 * 1000 * 0.25 = 13.25 m/s.
      out.nyquist_ms = *wl / 100.0 * p * 0.25;
    } else {
      out.source = NyquistSource::Unavailable;
      out.nyquist_ms.reset();
    }
  };
  // Both must be positive to count as a pair. A `lo` of 0 beside a positive `hi` falls to the next
  // branch and is treated as a single PRF.
  if (hi && lo && *hi > 0 && *lo > 0) {
    // The tolerance lets one PRF written in both attributes count as a single PRF despite
    // rounding.
    const bool differ = std::fabs(*hi - *lo) > 1e-6;
    if (ni_usable)
      declared(differ);
    else if (differ) {
      out.source = NyquistSource::Unavailable;
      out.dual_prf = true;
    } else
      derive(*hi);
  } else if (hi) {
    if (ni_usable)
      declared(false);
    else
      derive(*hi);
  } else if (ni_usable) {
    declared(false);
  } else if (lo) {
    derive(*lo);
  } else {
    out.source = NyquistSource::Unavailable;
  }
  return out;
}

namespace {

// Maps an angle into [0, 360): -10 becomes 350 and 725 becomes 5. The last test matters for tiny
// negative input, where adding 360 rounds to exactly 360.0, which lies outside the range.
double normalise_azimuth(double x) {
  double y = std::fmod(x, 360.0);
  if (y < 0) y += 360.0;
  if (y >= 360.0) y = 0.0;
  return y;
}

}  // namespace

// Gives one azimuth per ray, at the ray's centre. Measured start and stop lists are used when both
// are present, and a wrong length is refused. If either is absent, the rays are spread evenly over
// the circle and the result is marked as synthesized.
std::expected<RayAzimuths, OdimError> ray_azimuths(std::uint64_t nrays, const AttributeSet& how) {
  auto start = numeric_attribute(how, "startazA");
  if (!start) return std::unexpected(start.error());
  auto stop = numeric_attribute(how, "stopazA");
  if (!stop) return std::unexpected(stop.error());
  RayAzimuths out;
  if (*start && *stop) {
    const auto& a = **start;
    const auto& b = **stop;
    if (a.size() != nrays || b.size() != nrays)
      return std::unexpected(format_error(
          "reading " + how.path, "startazA has " + std::to_string(a.size()) + " entries and stopazA has " +
                                     std::to_string(b.size()) + ", but the sweep declares " + std::to_string(nrays) +
                                     " rays; a per-ray azimuth list that does not match the ray count cannot be "
                                     "assigned to rays without guessing which rays it describes"));
    constexpr double kRad = std::numbers::pi / 180.0;
    out.azimuths_deg.resize(nrays);
    for (std::uint64_t i = 0; i < nrays; ++i) {
      // Averages the two directions as unit vectors, because a plain mean breaks at north: 359.5
      // and 0.5 would average to 180, while the vector sum points to 0.
      const double ra = a[i] * kRad, rb = b[i] * kRad;
      out.azimuths_deg[i] = normalise_azimuth(std::atan2(std::sin(ra) + std::sin(rb), std::cos(ra) + std::cos(rb)) *
                                              (180.0 / std::numbers::pi));
    }
    return out;
  }
  auto astart = optional_f64(how, "astart");
  if (!astart) return std::unexpected(astart.error());
  const double offset = astart->value_or(0.0);
  // Set only on this path, so a caller can tell assumed azimuths from measured ones.
  out.synthesized = true;
  out.astart_deg = offset;
  out.azimuths_deg.resize(nrays);
  // The division is done in floating point, so a count that does not divide 360 keeps its
  // fraction: 400 rays step by 0.9 degrees.
  const double step = 360.0 / static_cast<double>(nrays);
  // The half step places the angle at the middle of the ray. With 360 rays and no offset, ray 0 is
  // at 0.5 and ray 359 at 359.5; an offset of 1 moves the last to 360.5, which wraps to 0.5.
  for (std::uint64_t i = 0; i < nrays; ++i)
    out.azimuths_deg[i] = normalise_azimuth((static_cast<double>(i) + 0.5) * step + offset);
  return out;
}

// Gives the mean elevation of each ray, or nothing when a list is absent or its length differs
// from the ray count. Unlike ray_azimuths, a wrong length is no error here: the sweep still has
// its elangle.
std::expected<std::optional<std::vector<double>>, OdimError> ray_elevations(std::uint64_t nrays,
                                                                            const AttributeSet& how) {
  auto start = numeric_attribute(how, "startelA");
  if (!start) return std::unexpected(start.error());
  auto stop = numeric_attribute(how, "stopelA");
  if (!stop) return std::unexpected(stop.error());
  if (!*start || !*stop || (*start)->size() != nrays || (*stop)->size() != nrays)
    return std::optional<std::vector<double>>{};
  std::vector<double> out(nrays);
  for (std::uint64_t i = 0; i < nrays; ++i) out[i] = ((**start)[i] + (**stop)[i]) * 0.5;
  return std::optional<std::vector<double>>(std::move(out));
}

namespace {

// Reads the whole payload with the element type that matches its storage and
// hands the values to `visit` as a span of that type. `admit` is asked first,
// with the stored width, whether the read may go ahead. A plane stored as
// complete chunks of its own element form is decoded through `scratch`,
// which the moments of a sweep share; anything else, and any plane that
// read refuses, is read whole by the general reader, whose refusal is the
// one reported.
template <class Admit, class Visit>
std::expected<void, OdimError> read_odim_payload(const layra::Hdf5Dataset& d, const std::string& data_path,
                                                 const std::string& file_path, layra::SliceScratch& scratch,
                                                 Admit&& admit, Visit&& visit) {
  const std::string context = "reading " + data_path;
  // The pointer argument only carries the element type into the lambda; it is null and not
  // dereferenced.
  auto read_as = [&]<class T>(T*) -> std::expected<void, OdimError> {
    // Asked before any payload buffer is made, so a plane over the budget is refused without being
    // decoded.
    if (auto admitted = admit(sizeof(T)); !admitted) return admitted;
    const layra::SliceInfo whole(d.shape.size(), layra::SliceInfoElem::All());
    // An error and an empty result both fall through to the general reader. Once values are in
    // hand, though, the outcome of `visit` is final and the plane is not read a second time.
    if (auto reused = layra::read_typed_slice_reusing<T>(d, whole, scratch); reused && *reused) return visit(**reused);
    auto arr = layra::read_typed_dataset<T>(d);
    if (!arr) return std::unexpected(hdf5_error(file_path, data_path + " did not decode: " + arr.error().message()));
    // The span points into `arr`, which ends with this call, so `visit` has to copy what it keeps.
    return visit(std::span<const T>(arr->data));
  };
  // The stored size and sign choose T, so raw values reach `visit` without a conversion.
  // Eight-byte integers land in the default case and are refused.
  if (const auto* fx = std::get_if<layra::FixedPoint>(&d.datatype.v)) {
    switch (fx->size) {
      case 1:
        return fx->is_signed ? read_as(static_cast<std::int8_t*>(nullptr))
                             : read_as(static_cast<std::uint8_t*>(nullptr));
      case 2:
        return fx->is_signed ? read_as(static_cast<std::int16_t*>(nullptr))
                             : read_as(static_cast<std::uint16_t*>(nullptr));
      case 4:
        return fx->is_signed ? read_as(static_cast<std::int32_t*>(nullptr))
                             : read_as(static_cast<std::uint32_t*>(nullptr));
      default:
        return std::unexpected(format_error(
            context, "payload is a " + std::to_string(fx->size) + "-byte integer (signed: " +
                         (fx->is_signed ? "true" : "false") + "), which ODIM does not use for polar data"));
    }
  }
  if (const auto* fl = std::get_if<layra::FloatingPoint>(&d.datatype.v)) {
    if (fl->size == 4) return read_as(static_cast<float*>(nullptr));
    if (fl->size == 8) return read_as(static_cast<double*>(nullptr));
    return std::unexpected(format_error(context, "payload is a " + std::to_string(fl->size) + "-byte float"));
  }
  return std::unexpected(format_error(
      context, "payload has datatype " + layra::fmt_datatype_debug(d.datatype) + ", which is not a number"));
}

// Formats a shape for messages: {360, 500} becomes "[360, 500]", and no dimensions become "[]".
std::string odim_shape_text(const std::vector<std::uint64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// Reads one dataM into a moment. Calibration, censor markers and shape are settled first; then
// `admit` charges the budget and `classify` fills the planes, both called from read_odim_payload
// in that order. `nrays` and `nbins` come from the sweep's /where, and the payload has to match
// them.
std::expected<OdimMoment, OdimError> read_odim_moment(const layra::Hdf5File& file, const std::string& file_path,
                                                      const std::string& moment_path, std::string quantity,
                                                      const AttributeSet& what, std::uint64_t nrays,
                                                      std::uint64_t nbins, bool metadata_only, bool narrow,
                                                      const std::shared_ptr<PlaneArena>& arena, GateBudget& budget,
                                                      layra::SliceScratch& scratch) {
  OdimMoment m;
  m.quantity = std::move(quantity);
  m.group_path = moment_path;
  m.nrays = nrays;
  m.nbins = nbins;
  auto gain = optional_f64(what, "gain");
  if (!gain) return std::unexpected(gain.error());
  auto offset = optional_f64(what, "offset");
  if (!offset) return std::unexpected(offset.error());
  // Without gain and offset, the stored numbers are taken as the physical values.
  m.gain = gain->value_or(1.0);
  m.offset = offset->value_or(0.0);
  const std::string what_context = "reading " + moment_path + "/what";
  if (!std::isfinite(m.gain) || !std::isfinite(m.offset))
    return std::unexpected(format_error(what_context, "the calibration is gain " + number_text(m.gain) + ", offset " +
                                                          number_text(m.offset) +
                                                          "; a non-finite affine map turns every gate in this moment "
                                                          "into a non-number"));
  auto nodata = optional_f64(what, "nodata");
  if (!nodata) return std::unexpected(nodata.error());
  auto undetect = optional_f64(what, "undetect");
  if (!undetect) return std::unexpected(undetect.error());
  m.nodata = *nodata;
  m.undetect = *undetect;
  // Only this combination is refused. `undetect` alone is accepted, as are both or neither.
  if (m.nodata && !m.undetect)
    return std::unexpected(format_error(
        what_context,
        "the moment declares `nodata` but no `undetect`, so a gate the radar looked at and found empty cannot be "
        "told from a gate it never measured. Every correct negative a skill score is built on lives in that "
        "distinction, and reading an unmarked gate as either one would silently invent observations"));
  // Tells a reader of the moment that the two markers coincide. Such gates get kCensorAmbiguous
  // below, since the raw value cannot say which was meant.
  m.nodata_is_undetect = m.nodata && m.undetect && *m.nodata == *m.undetect;
  const auto info = quantity_catalogue(m.quantity);
  m.unit = std::string(info.unit);
  m.quantity_class = info.quantity_class;

  const std::string data_path = moment_path + "/data";
  auto dataset = layra::resolve_dataset_path(file, data_path);
  if (!dataset)
    return std::unexpected(hdf5_error(file_path, data_path + " did not open: " + dataset.error().message()));
  const std::string context = "reading " + data_path;
  const auto& shape = dataset->shape;
  if (shape.size() != 2)
    return std::unexpected(format_error(context, "the payload has rank " + std::to_string(shape.size()) +
                                                     " with shape " + odim_shape_text(shape) +
                                                     "; a polar sweep is a [ray, bin] rectangle"));
  // Rays come first and bins second, so a transposed payload is refused unless the two counts are
  // equal.
  if (shape[0] != nrays || shape[1] != nbins)
    return std::unexpected(format_error(
        context, "the payload is " + std::to_string(shape[0]) + "x" + std::to_string(shape[1]) +
                     " but the sweep's /where declares " + std::to_string(nrays) + "x" + std::to_string(nbins) +
                     ". There is no reading of this file that puts the gates where the metadata says they are, so "
                     "every gate would be assimilated at the wrong azimuth or range"));
  // Returned only after the dataset was opened and its shape compared, so a metadata-only read
  // still refuses a payload that does not fit its sweep. The planes stay empty and nothing is
  // charged.
  if (metadata_only) return m;
  // Before the payload is read: the planes the moment keeps (its value and
  // censor code per gate) and what its read holds meanwhile (the stored
  // values, and a copy of them as the element type), against what the
  // volume may hold.
  std::uint64_t transient = 0;
  // For 360x500 one-byte gates with f32 output, the planes kept are 180000 * 5 = 900000 bytes and
  // the read holds 180000 * 2 = 360000 more, so 1260000 are taken. The overflow checks run in
  // sequence, since each product feeds the next.
  auto admit = [&](std::uint64_t stored_width) -> std::expected<void, OdimError> {
    std::uint64_t gates = 0, kept = 0, need = 0;
    const std::uint64_t kept_width = (narrow ? sizeof(float) : sizeof(double)) + 1;
    const bool overflow =
        __builtin_mul_overflow(nrays, nbins, &gates) || __builtin_mul_overflow(gates, kept_width, &kept) ||
        __builtin_mul_overflow(gates, 2 * stored_width, &transient) || __builtin_add_overflow(kept, transient, &need);
    // Read before the attempt, so the refusal can state what was already held.
    const std::uint64_t held = budget.held();
    if (!overflow && budget.take(need)) return {};
    // Nothing was taken, so the give_back after the read must have nothing to return.
    transient = 0;
    return std::unexpected(format_error(
        context, "the payload's " + std::to_string(nrays) + "x" + std::to_string(nbins) + " gates take " +
                     (overflow ? std::string("more than 18446744073709551615") : std::to_string(need)) +
                     " bytes as stored values and as calibrated planes, and the volume's planes already hold " +
                     std::to_string(held) + "; together they pass the " + std::to_string(budget.ceiling()) +
                     "-byte ceiling on what one volume holds in memory"));
  };
  // The product may be relied on inside `classify`, because that runs only after `admit` has
  // refused any overflow of rays times bins.
  const std::uint64_t cells = nrays * nbins;
  // Classifies and calibrates in one pass over the raw values, into f64 or
  // (narrow) f32 values sized up front.
  auto classify = [&]<class T>(std::span<const T> raw) -> std::expected<void, OdimError> {
    // The planes are sized by `cells` but filled by looping over `raw`, so a longer payload would
    // write past their end.
    if (raw.size() != cells)
      return std::unexpected(format_error(context, "the payload decoded to " + std::to_string(raw.size()) +
                                                       " values but the shape says " + std::to_string(cells)));
    // The allocator holds the shared arena pointer; the f32 plane below is built the same way.
    m.censor = PlaneVector<std::uint8_t>(PlaneAllocator<std::uint8_t>(arena));
    m.censor.resize(cells);
    if (narrow) {
      m.values_f32 = PlaneVector<float>(PlaneAllocator<float>(arena));
      m.values_f32.resize(cells);
    } else {
      m.values.resize(cells);
    }
    // V is the stored form, float or double. Calibration is done in double either way and narrowed
    // only when stored.
    auto fill = [&]<class V>(V* values) -> std::expected<void, OdimError> {
      std::uint8_t* codes = m.censor.data();
      const bool has_nodata = m.nodata.has_value(), has_undetect = m.undetect.has_value();
      const double nodata = m.nodata.value_or(0.0), undetect = m.undetect.value_or(0.0);
      const double gain = m.gain, offset = m.offset;
      // Non-finite raw values count as nodata whatever markers are declared. With nodata 255 and
      // undetect 0, raw 255 is nodata, 0 is undetect and 1 is measured. Markers are compared with
      // the raw value, before gain and offset.
      auto censor_of = [&](double r) {
        if (!std::isfinite(r)) return kCensorNodata;
        if (has_nodata) {
          const bool is_nodata = r == nodata, is_undetect = r == undetect;
          // Has to be tested ahead of the two single cases, since either of those would also
          // match.
          if (is_nodata && is_undetect) return kCensorAmbiguous;
          if (is_nodata) return kCensorNodata;
          if (is_undetect) return kCensorUndetect;
        } else if (has_undetect && r == undetect) {
          return kCensorUndetect;
        }
        return kCensorMeasured;
      };
      // One- and two-byte integers have few values: on a plane with at least
      // as many gates, each value's code and calibration is worked out once,
      // by the rules of the loop below, and the gates look theirs up. A value
      // whose calibration that loop would refuse or list as out of f32 range
      // leaves the plane to the loop, which names the gate.
      if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        using Index = std::make_unsigned_t<T>;
        // 256 for one-byte and 65536 for two-byte types, so a 360x500 plane of 180000 gates uses
        // the table with either.
        constexpr std::size_t kValues = std::size_t{1} << (8 * sizeof(T));
        if (raw.size() >= kValues) {
          std::vector<V> table_values(kValues);
          std::vector<std::uint8_t> table_codes(kValues);
          bool plain = true;
          for (std::size_t k = 0; k < kValues && plain; ++k) {
            // The index is the bit pattern of the value: for int8_t, k = 255 stands for -1. The
            // lookup below reads the gates as the same unsigned type, so the two agree for signed
            // data.
            const auto r = static_cast<double>(static_cast<T>(static_cast<Index>(k)));
            table_codes[k] = censor_of(r);
            if (table_codes[k] != kCensorMeasured) {
              table_values[k] = std::numeric_limits<V>::quiet_NaN();
              continue;
            }
            const double v = r * gain + offset;
            table_values[k] = static_cast<V>(v);
            // The second test catches a value that is finite as a double but not as a float.
            // Either failure ends the table loop, and the slower loop redoes the whole plane.
            plain = std::isfinite(v) && std::isfinite(table_values[k]);
          }
          if (plain) {
            // Reading signed elements through their unsigned counterpart is allowed by the
            // aliasing rules.
            const auto* in = reinterpret_cast<const Index*>(raw.data());
            for (std::size_t i = 0; i < raw.size(); ++i) {
              const Index k = in[i];
              codes[i] = table_codes[k];
              values[i] = table_values[k];
            }
            return {};
          }
        }
      }
      for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto r = static_cast<double>(raw[i]);
        const std::uint8_t code = censor_of(r);
        codes[i] = code;
        if (code != kCensorMeasured) {
          // A censored gate holds NaN in the value plane, and only its code tells why, so the two
          // planes have to be read together.
          values[i] = std::numeric_limits<V>::quiet_NaN();
          continue;
        }
        const double v = r * gain + offset;
        if (!std::isfinite(v))
          return std::unexpected(format_error(context, "a gate holding raw " + number_text(r) + " calibrated to " +
                                                           number_text(v) + " with gain " + number_text(gain) +
                                                           " and offset " + number_text(offset) +
                                                           "; a non-finite value is neither a measurement nor a "
                                                           "mask, and this decoder will not emit one as either"));
        values[i] = static_cast<V>(v);
        // Such a gate is not refused: it keeps its measured code and an infinity in the plane, and
        // its index and double value go on the overflow list. A calibrated 1e39 is an example,
        // past the float limit of about 3.4e38.
        if constexpr (std::is_same_v<V, float>)
          if (!std::isfinite(values[i])) m.f32_overflows.emplace_back(i, v);
      }
      return {};
    };
    return narrow ? fill(m.values_f32.data()) : fill(m.values.data());
  };
  auto r = read_odim_payload(*dataset, data_path, file_path, scratch, admit, classify);
  // The read's own buffers are gone; the planes stay held by the volume.
  budget.give_back(transient);
  if (!r) return std::unexpected(r.error());
  return m;
}

// An absent group yields an empty set that still carries its path, so the callers' optional reads
// simply find nothing. Only a group that is present but cannot be read is an error.
std::expected<AttributeSet, OdimError> optional_member_set(const layra::Hdf5Group& group, std::string_view name,
                                                           std::string path) {
  auto g = sk_odim::child_group(group, name, path);
  if (!g) return std::unexpected(g.error());
  if (!*g) return AttributeSet{std::move(path), {}};
  return read_attribute_set(**g, std::move(path));
}

}  // namespace

// `root_how` supplies fallbacks for attributes the sweep lacks. `arena` may be null for a
// metadata-only read, which makes no planes. probe_open_file may run several of these calls at
// once, so what a call changes is its own apart from the arena and the budget in `options`.
std::expected<OdimSweep, OdimError> read_odim_sweep(const layra::Hdf5File& file, const std::string& file_path,
                                                    std::uint64_t n, const OdimRootHow& root_how,
                                                    const OdimReadOptions& options,
                                                    const std::shared_ptr<PlaneArena>& arena) {
  OdimSweep s;
  s.dataset_number = n;
  s.dataset_path = "/dataset" + std::to_string(n);
  // Refers into `s`, so `s` has to stay in place until the last path is built from it.
  const std::string& p = s.dataset_path;
  auto opened = open_group_path(file, p);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::unexpected(missing_group(p));
  const layra::Hdf5Group& group = **opened;
  const std::string w = p + "/where";
  auto where_group = child_group(group, "where", w);
  if (!where_group) return std::unexpected(where_group.error());
  if (!*where_group) return std::unexpected(missing_group(w));
  auto where = read_attribute_set(**where_group, w);
  if (!where) return std::unexpected(where.error());
  const std::string wctx = "reading " + w;

  auto elangle = required_f64(*where, "elangle");
  if (!elangle) return std::unexpected(elangle.error());
  // Negated so that NaN, which fails the comparison, is refused as well.
  if (!(std::fabs(*elangle) <= 90.0))
    return std::unexpected(
        format_error(wctx, "elangle is " + number_text(*elangle) + " degrees, which is not an elevation"));
  s.elangle_deg = *elangle;
  auto nrays = required_count(*where, "nrays");
  if (!nrays) return std::unexpected(nrays.error());
  auto nbins = required_count(*where, "nbins");
  if (!nbins) return std::unexpected(nbins.error());
  // From here on both counts are at least 1, so ray_azimuths never divides by zero.
  if (*nrays == 0 || *nbins == 0)
    return std::unexpected(format_error(wctx, "the sweep declares " + std::to_string(*nrays) + " rays of " +
                                                  std::to_string(*nbins) + " bins, which is not a sweep"));
  // The ray count sizes the azimuth and elevation lists before any payload
  // backs it; far above any real scan (0.0055 degrees a ray) it is refused.
  if (*nrays > kOdimMaxSweepRays)
    return std::unexpected(format_error(wctx, "the sweep declares " + std::to_string(*nrays) + " rays, more than the " +
                                                  std::to_string(kOdimMaxSweepRays) + " a radar sweep can have"));
  s.nrays = *nrays;
  s.nbins = *nbins;
  auto rscale = required_f64(*where, "rscale");
  if (!rscale) return std::unexpected(rscale.error());
  if (!std::isfinite(*rscale) || !(*rscale > 0))
    return std::unexpected(format_error(
        wctx, "rscale is " + number_text(*rscale) + " m; without a positive bin spacing no gate has a range"));
  s.rscale_m = *rscale;
  auto rstart = optional_f64(*where, "rstart");
  if (!rstart) return std::unexpected(rstart.error());
  // Kept in kilometres until it is stored as rstart_m, unlike rscale, which is already in metres.
  const double rstart_km = rstart->value_or(0.0);
  if (!std::isfinite(rstart_km))
    return std::unexpected(format_error(wctx, "rstart is " + number_text(rstart_km) + ", which is not a range"));
  auto a1gate = optional_count(*where, "a1gate");
  if (!a1gate) return std::unexpected(a1gate.error());
  s.a1gate = *a1gate;

  auto what = optional_member_set(group, "what", p + "/what");
  if (!what) return std::unexpected(what.error());
  // Needs both the date and the time. If one is missing, the instant is simply absent, and that is
  // no error.
  auto instant = [&](std::string_view date_name,
                     std::string_view time_name) -> std::expected<std::optional<OdimTime>, OdimError> {
    auto d = optional_text(*what, date_name);
    if (!d) return std::unexpected(d.error());
    auto t = optional_text(*what, time_name);
    if (!t) return std::unexpected(t.error());
    if (!*d || !*t) return std::optional<OdimTime>{};
    return parse_odim_datetime(**d, **t);
  };
  auto start = instant("startdate", "starttime");
  if (!start) return std::unexpected(start.error());
  s.start = *start;
  auto end = instant("enddate", "endtime");
  if (!end) return std::unexpected(end.error());
  s.end = *end;

  auto how = optional_member_set(group, "how", p + "/how");
  if (!how) return std::unexpected(how.error());
  s.rstart_m = rstart_km * 1000.0;
  // Each of the four is read from the sweep's /how, else from the root /how.
  std::optional<double> values[4];
  // The names and the root values share one index order, and resolve_nyquist below receives them
  // in it, so the three have to change together.
  const char* names[4] = {"NI", "highprf", "lowprf", "wavelength"};
  const std::optional<double> root_values[4] = {root_how.ni, root_how.highprf, root_how.lowprf, root_how.wavelength};
  for (int i = 0; i < 4; ++i) {
    auto v = optional_f64(*how, names[i]);
    if (!v) return std::unexpected(v.error());
    // The fallback works per attribute, so a sweep with its own NI can still take highprf from the
    // root.
    values[i] = *v ? *v : root_values[i];
  }
  s.nyquist = resolve_nyquist(values[0], values[1], values[2], values[3]);
  auto az = ray_azimuths(s.nrays, *how);
  if (!az) return std::unexpected(az.error());
  s.azimuths_deg = std::move(az->azimuths_deg);
  s.azimuths_synthesized = az->synthesized;
  s.astart_deg = az->astart_deg;
  auto el = ray_elevations(s.nrays, *how);
  if (!el) return std::unexpected(el.error());
  s.elevations_deg = std::move(*el);

  // Members are found by listing, so gaps in the numbering do no harm: data1 and data3 are both
  // read.
  auto links = layra::list_group_links(group);
  if (!links) return std::unexpected(format_error("listing " + p, links.error().message()));
  std::vector<std::uint64_t> numbers;
  for (const auto& link : *links) {
    std::string_view name = link.name;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    if (auto m = numbered_member(name, "data")) numbers.push_back(*m);
  }
  // Sorting as numbers puts data2 ahead of data10, and the moments are stored in that order.
  std::sort(numbers.begin(), numbers.end());
  // A sweep read on its own holds its planes against a budget of its own.
  std::shared_ptr<GateBudget> own_budget;
  // A plain pointer that owns nothing; the budget is kept alive by `options` or by own_budget for
  // the whole loop.
  GateBudget* budget = options.budget.get();
  if (!budget) {
    own_budget = std::make_shared<GateBudget>();
    budget = own_budget.get();
  }
  // Local to the call, so sweeps read side by side do not share a decode buffer.
  layra::SliceScratch scratch;
  for (std::uint64_t m : numbers) {
    const std::string d = p + "/data" + std::to_string(m);
    const std::string q = d + "/what";
    auto qg = open_group_path(file, q);
    if (!qg) return std::unexpected(qg.error());
    if (!*qg) return std::unexpected(missing_group(q));
    auto qset = read_attribute_set(**qg, q);
    if (!qset) return std::unexpected(qset.error());
    auto quantity = required_text(*qset, "quantity");
    if (!quantity) return std::unexpected(quantity.error());
    // Skipped before the payload is opened, so an unwanted moment costs no budget. Its /what and
    // quantity have still been required, and a lack of either refuses the sweep.
    if (!wants_quantity(options, *quantity)) continue;
    auto moment = read_odim_moment(file, file_path, d, std::move(*quantity), *qset, s.nrays, s.nbins,
                                   options.metadata_only, options.f32_values, arena, *budget, scratch);
    // One refused moment refuses the whole sweep; those already read are dropped with `s`.
    if (!moment) return std::unexpected(moment.error());
    s.moments.push_back(std::move(*moment));
  }
  return s;
}

}  // namespace sk_odim
