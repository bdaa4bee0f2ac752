// The radar sweep pack container on the shared pack file.
#include "sk_nexrad/pack/radar_pack.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "pack/container.hpp"
#include "pack/payload.hpp"
#include "sk_obs/common.hpp"

namespace sk_nexrad {
namespace {

std::span<const std::byte> text_bytes(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

std::expected<void, NexradError> check_schema(const PackMeta& meta) {
  const std::string& schema = meta.schema;
  if (schema != kSweepsSchemaV1 && schema != kSweepsSchemaV2 && schema != kSweepsSchemaV3) {
    return std::unexpected(invalid_data_error("radar sweep pack declares schema " + base::debug_quote(schema) +
                                              ", expected " + base::debug_quote(kSweepsSchemaV1) + ", " +
                                              base::debug_quote(kSweepsSchemaV2) + " or " +
                                              base::debug_quote(kSweepsSchemaV3)));
  }
  const bool censored = schema != kSweepsSchemaV1;
  for (const SweepEntry& s : meta.sweeps) {
    for (const MomentEntry& m : s.moments) {
      if (m.censor_array.has_value() != censored) {
        return std::unexpected(invalid_data_error(
            fmt::format("radar sweep pack declares schema {} but sweep {} moment {} {} a censor plane; the schema "
                        "string and the arrays must agree",
                        base::debug_quote(schema), s.sweep_index, m.product, censored ? "is missing" : "carries")));
      }
    }
  }
  if (meta.params.censor_flags != censored) {
    return std::unexpected(invalid_data_error("radar sweep pack declares schema " + base::debug_quote(schema) +
                                              " but params.censor_flags is " +
                                              (meta.params.censor_flags ? "true" : "false")));
  }
  return {};
}

// Steps after the header: metadata, schema, digest, Nyquist arrays.
std::expected<PackMeta, NexradError> prove(std::span<const std::byte> metadata, std::span<const std::byte> payload) {
  auto meta = parse_pack_meta(std::string_view(reinterpret_cast<const char*>(metadata.data()), metadata.size()));
  if (!meta) return std::unexpected(NexradError{ErrorKind::Json, meta.error().message()});
  TESSOR_TRY(check_schema(*meta));
  const std::string digest = sk_obs::digest_sha256_hex(payload);
  if (digest != meta->content_sha256) {
    return std::unexpected(invalid_data_error("radar sweep pack payload digest mismatch: metadata says " +
                                              meta->content_sha256 + ", bytes hash to " + digest));
  }
  TESSOR_TRY(check_radial_nyquist_arrays(*meta, payload));
  return std::move(*meta);
}

std::expected<pack::PackView, NexradError> parse_header(std::span<const std::byte> file) {
  auto view = pack::parse_pack(file, kRadarPackMagic);
  if (!view) return std::unexpected(invalid_data_error(pack::header_error_text(view.error(), pack::kRadarWords)));
  return *view;
}

}  // namespace

std::expected<std::vector<std::byte>, NexradError> encode_radar_sweep_pack(const PackMeta& meta,
                                                                           std::span<const std::byte> payload) {
  std::string text;
  text.reserve(128);
  serialize_pack_meta(meta, text);
  auto file = pack::encode_pack(kRadarPackMagic, text_bytes(text), payload);
  if (!file) return std::unexpected(invalid_data_error(file.error().message()));
  return std::move(*file);
}

std::expected<std::uint64_t, NexradError> write_radar_sweep_pack(const std::filesystem::path& path,
                                                                 const PackMeta& meta,
                                                                 std::span<const std::byte> payload) {
  std::string text;
  text.reserve(128);
  serialize_pack_meta(meta, text);
  const auto header = pack::encode_pack_header(kRadarPackMagic, text.size(), payload.size());
  if (!header) return std::unexpected(invalid_data_error(header.error().message()));
  // The header, the metadata and the payload go to the temporary file one
  // after another: the payload, often hundreds of megabytes, is not copied.
  const std::span<const std::byte> parts[] = {*header, text_bytes(text), payload};
  auto written = base::fs::atomic_write_parts(path, parts);
  if (!written) return std::unexpected(NexradError{ErrorKind::Io, "i/o error: " + written.error().message()});
  return pack::kHeaderBytes + text.size() + payload.size();
}

std::expected<RadarPackView, NexradError> prove_radar_sweep_pack(std::span<const std::byte> file) {
  TESSOR_ASSIGN_OR_RETURN(const pack::PackView view, parse_header(file));
  TESSOR_ASSIGN_OR_RETURN(PackMeta meta, prove(view.metadata, view.payload));
  return RadarPackView{std::move(meta), view.payload};
}

std::expected<LoadedRadarPack, NexradError> read_radar_sweep_pack(std::span<const std::byte> file) {
  TESSOR_ASSIGN_OR_RETURN(RadarPackView view, prove_radar_sweep_pack(file));
  LoadedRadarPack out;
  out.meta = std::move(view.meta);
  out.storage.assign(view.payload.begin(), view.payload.end());
  out.payload = out.storage;
  return out;
}

std::expected<LoadedRadarPack, NexradError> read_radar_sweep_pack(std::vector<std::byte>&& file) {
  TESSOR_ASSIGN_OR_RETURN(RadarPackView view, prove_radar_sweep_pack(file));
  LoadedRadarPack out;
  out.meta = std::move(view.meta);
  const std::size_t at = static_cast<std::size_t>(view.payload.data() - file.data());
  out.storage = std::move(file);
  out.payload = std::span<const std::byte>(out.storage).subspan(at, view.payload.size());
  return out;
}

std::expected<void, NexradError> check_radial_nyquist_arrays(const PackMeta& meta, std::span<const std::byte> payload) {
  const std::uint64_t p = payload.size();
  for (const SweepEntry& s : meta.sweeps) {
    if (!s.nyquist_by_radial_array) continue;
    const std::string& name = *s.nyquist_by_radial_array;
    const auto it = meta.arrays.find(name);
    if (it == meta.arrays.end()) {
      return std::unexpected(invalid_data_error(
          fmt::format("radar sweep pack sweep {} names per-radial Nyquist array {}, which is not in the array index",
                      s.sweep_index, base::debug_quote(name))));
    }
    const ArrayEntry& a = it->second;
    if (a.dtype != "<f4" || a.shape.size() != 1 || a.shape[0] != s.radial_count) {
      return std::unexpected(invalid_data_error(
          fmt::format("radar sweep pack sweep {} per-radial Nyquist array {} is {} {}, expected \"<f4\" [{}]",
                      s.sweep_index, base::debug_quote(name), a.dtype, pack::shape_text(a.shape), s.radial_count)));
    }
    const auto want = base::checked_mul<std::uint64_t>(s.radial_count, 4);
    if (!want || a.bytes != *want || !base::range_within(a.offset, a.bytes, p)) {
      return std::unexpected(invalid_data_error(
          fmt::format("radar sweep pack sweep {} per-radial Nyquist array {} declares {} bytes at offset {} inside a "
                      "{}-byte payload",
                      s.sweep_index, base::debug_quote(name), a.bytes, a.offset, p)));
    }
    bool any = false;
    float smallest = 0.0F;
    for (std::uint64_t r = 0; r < s.radial_count; ++r) {
      float v = 0.0F;
      std::memcpy(&v, payload.data() + a.offset + 4 * r, 4);
      if (!std::isfinite(v) || !(v > 0.0F)) continue;
      if (!any || v < smallest) smallest = v;
      any = true;
    }
    if (!any) {
      return std::unexpected(invalid_data_error(
          fmt::format("radar sweep pack sweep {} carries a per-radial Nyquist array with no usable value in it; a "
                      "present array asserts the originals were kept",
                      s.sweep_index)));
    }
    if (!s.nyquist_velocity_ms) {
      return std::unexpected(invalid_data_error(
          fmt::format("radar sweep pack sweep {} carries per-radial Nyquist values bottoming out at {} but declares "
                      "no nyquist_velocity_ms; the scalar is defined as that array's minimum",
                      s.sweep_index, base::num::display_float(smallest))));
    }
    if (!(std::fabs(*s.nyquist_velocity_ms - static_cast<double>(smallest)) <= 0.001)) {
      return std::unexpected(invalid_data_error(fmt::format(
          "radar sweep pack sweep {} declares nyquist_velocity_ms {} but its per-radial array bottoms out "
          "at {}; the scalar is defined as that array's minimum",
          s.sweep_index, base::num::display_float(*s.nyquist_velocity_ms), base::num::display_float(smallest))));
    }
  }
  return {};
}

std::expected<void, NexradError> check_radar_array(std::string_view name, const ArrayEntry& a,
                                                   std::uint64_t payload_bytes) {
  const std::uint64_t end = base::checked_add(a.offset, a.bytes).value_or(std::numeric_limits<std::uint64_t>::max());
  if (end > payload_bytes) {
    return std::unexpected(invalid_data_error(
        fmt::format("pack array {} spans bytes {}..{} of a {}-byte payload", name, a.offset, end, payload_bytes)));
  }
  std::uint64_t width = 0;
  if (a.dtype == "<f4") width = 4;
  if (a.dtype == "|u1") width = 1;
  if (width == 0) {
    return std::unexpected(invalid_data_error(
        fmt::format("pack array {} declares dtype {}, which this build does not write", name, a.dtype)));
  }
  const auto count = base::checked_product<std::uint64_t>(a.shape);
  if (!count) {
    return std::unexpected(invalid_data_error(fmt::format(
        "pack array {} declares shape {}, whose element count overflows 64 bits", name, pack::shape_text(a.shape))));
  }
  const auto expected = base::checked_mul(*count, width);
  if (!expected || *expected != a.bytes) {
    return std::unexpected(invalid_data_error(fmt::format("pack array {} declares shape {} ({} elements) but {} bytes",
                                                          name, pack::shape_text(a.shape), *count, a.bytes)));
  }
  return {};
}

std::expected<std::span<const std::byte>, NexradError> radar_array_bytes(const LoadedRadarPack& pack,
                                                                         std::string_view name) {
  const auto it = pack.meta.arrays.find(std::string(name));
  if (it == pack.meta.arrays.end()) {
    return std::unexpected(invalid_data_error(fmt::format("pack array {} is not in the array index", name)));
  }
  TESSOR_TRY(check_radar_array(name, it->second, pack.payload.size()));
  return pack.payload.subspan(it->second.offset, it->second.bytes);
}

}  // namespace sk_nexrad
