// The decode and verify commands and their records.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "sk_nexrad/commands/handlers.hpp"
#include "sk_nexrad/pack/radar_pack.hpp"
#include "sk_nexrad/volume/decode.hpp"
#include "sk_nexrad/volume/framing.hpp"
#include "sk_obs/common.hpp"

namespace sk_nexrad {
namespace {

// The largest volume file decode reads.
constexpr std::uint64_t kVolumeFileCap = std::uint64_t{1} << 30;

// The path text exactly as the command line gave it.
std::string path_text(const std::filesystem::path& p) { return p.native(); }

// The whole file in memory, or "cannot read {path}: {why}".
std::expected<base::fs::FileImage, NexradError> read_whole(const std::filesystem::path& p, std::uint64_t cap) {
  // A directory is singled out first so that it gets the system's text for EISDIR. With the error
  // code overload a missing path does not throw; it counts as no directory, and the read below
  // reports the reason.
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    return std::unexpected(invalid_data_error("cannot read " + path_text(p) + ": " + base::fs::os_error_text(EISDIR)));
  }
  auto image = base::fs::FileImage::read(p, cap);
  if (!image) {
    const base::fs::SysError& e = image.error();
    // Too large a file is described by the cap itself, as the system's text for EFBIG would not
    // tell the user the limit. For decode the cap is 1 << 30, or 1073741824 bytes.
    const std::string why = e.code == EFBIG
                                ? "larger than " + std::to_string(cap) + " bytes, more than this command reads"
                                : base::fs::os_error_text(e.code);
    return std::unexpected(invalid_data_error("cannot read " + path_text(p) + ": " + why));
  }
  return std::move(*image);
}

// The type of the value picks the codec that writes it. That is why callers wrap literals in
// std::string and cast sizes to std::uint64_t: the codec is chosen for exactly the type passed.
template <class T>
void member(json::Writer& w, std::string_view key, const T& value) {
  w.key(key);
  json::Codec<T>::write(w, value);
}

}  // namespace

// Works in stages: options, file, framing, decoding, pack, record. Each stage returns at its first
// error, so the pack is written only after decoding succeeds, and the record is built only after
// the pack is written.
std::expected<std::string, NexradError> run_nexrad_decode(const NexradOptions& options) {
  if (!options.volume) return std::unexpected(invalid_data_error("--volume is required"));
  if (!options.out) return std::unexpected(invalid_data_error("--out is required (the pack destination)"));
  const std::filesystem::path& out = *options.out;
  // Refused before the volume is read, so a wrong destination does not cost a whole decode. A path
  // that does not exist yet passes.
  std::error_code ec;
  if (std::filesystem::is_directory(out, ec)) {
    return std::unexpected(invalid_data_error("--out " + path_text(out) + " is a directory; give the pack file path"));
  }
  // The list is parsed before the file is opened, so a misspelt moment fails at once.
  TESSOR_ASSIGN_OR_RETURN(std::vector<beamly::MomentKind> moments,
                          parse_moments_option(options.moments.value_or("REF,VEL")));
  // The image owns the bytes. The span below and the request only refer to them, so the image has
  // to outlive the decoding.
  TESSOR_ASSIGN_OR_RETURN(const base::fs::FileImage image, read_whole(*options.volume, kVolumeFileCap));
  const std::span<const std::byte> file = image.bytes();
  TESSOR_ASSIGN_OR_RETURN(const FramedVolume framed, check_level2_framing(file));

  DecodeRequest request;
  request.site_latlon = options.site_latlon;
  request.framing = framed.framing;
  // The local list is given away here and must not be read afterwards.
  request.moments = std::move(moments);
  request.volume_path = *options.volume;
  request.volume_bytes = framed.bytes;
  request.file_bytes = file;
  // These fallbacks are also stated in the usage text, so a change has to be made in both places.
  request.max_range_km = options.max_range_km.value_or(300.0);
  request.max_elevation_deg = options.max_elevation_deg.value_or(20.0);
  request.censor_flags = options.censor_flags;
  // The planes go from the decoder's memory to the file without a copy of
  // the whole payload in between.
  TESSOR_ASSIGN_OR_RETURN(DecodedPack decoded, decode_volume_to_sweeps(request));
  // The returned number goes into the record as the bytes of the pack, next to payload_bytes,
  // which comes from the metadata.
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t stored,
                          write_radar_sweep_pack(out, decoded.meta, decoded.payload.pieces, decoded.content_digest));
  const PackMeta& meta = decoded.meta;

  // Radials are counted once per sweep, gates once per moment. A sweep of 720 radials with 1000
  // REF gates and 800 VEL gates adds 720 radials and 720 * 1000 + 720 * 800 = 1296000 gates.
  std::uint64_t radials = 0, gates = 0, without_nyquist = 0, incomplete = 0;
  std::vector<std::string> present;
  for (const SweepEntry& s : meta.sweeps) {
    radials += s.radial_count;
    for (const MomentEntry& m : s.moments) {
      gates += m.gate_count * s.radial_count;
      // A product seen in an earlier sweep is not added again, so each name appears once.
      if (std::find(present.begin(), present.end(), m.product) == present.end()) present.push_back(m.product);
    }
    without_nyquist += s.nyquist_velocity_ms ? 0 : 1;
    incomplete += s.complete ? 0 : 1;
  }
  // Sorting makes the list independent of the order in which the sweeps carry their moments.
  std::sort(present.begin(), present.end());

  json::Writer w = sk_obs::record_writer();
  w.begin_object();
  member(w, "schema", std::string("nimbra-obs.nexrad-decode.v1"));
  member(w, "status", std::string("READY"));
  w.key("pack");
  w.begin_object();
  member(w, "path", path_text(out));
  member(w, "schema", meta.schema);
  member(w, "bytes", stored);
  member(w, "payload_bytes", meta.payload_bytes);
  member(w, "content_sha256", meta.content_sha256);
  w.end_object();
  member(w, "volume", meta.volume);
  member(w, "site", meta.site);
  member(w, "params", meta.params);
  member(w, "sweeps", static_cast<std::uint64_t>(meta.sweeps.size()));
  member(w, "radials", radials);
  member(w, "gates", gates);
  member(w, "dropped_sweeps", meta.dropped_sweeps);
  member(w, "dropped_moments", meta.dropped_moments);
  member(w, "trimmed_gates", meta.trimmed_gates);
  member(w, "moments_present", present);
  member(w, "sweeps_without_nyquist", without_nyquist);
  member(w, "incomplete_sweeps", incomplete);
  w.end_object();
  return w.take(true);
}

// Success is the only outcome that produces a record, with status PASS. Every failed check comes
// back as an error, so a caller has to look at the exit status and will not find a failing record.
std::expected<std::string, NexradError> run_nexrad_verify(const NexradOptions& options) {
  // --volume wins when both are given. The two options have the same type, so this binds to the
  // option itself and makes no copy.
  const auto& chosen = options.volume ? options.volume : options.out;
  if (!chosen) return std::unexpected(invalid_data_error("verify needs the pack path in --volume (or --out)"));
  const std::filesystem::path& path = *chosen;
  auto cannot_read = [&path](int code) {
    return invalid_data_error("cannot read " + path_text(path) + ": " + base::fs::os_error_text(code));
  };
  // The pack is read front to back once: its payload streams through the
  // digest instead of being held, which makes the check of a pack of
  // hundreds of megabytes cost about as much as hashing it.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(cannot_read(EISDIR));
  // From here on the size and the contents come from this one descriptor, so replacing the file at
  // that path during the check does not mix two files.
  auto fd = base::fs::open_read(path);
  if (!fd) return std::unexpected(cannot_read(fd.error().code));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(cannot_read(errno));
  // The check needs a size known in advance and reads at offsets, which a pipe or a device does
  // not offer.
  if (!S_ISREG(st.st_mode)) return std::unexpected(cannot_read(EINVAL));
  const std::uint64_t file_bytes = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t position = 0;
  // Fills the whole span or fails, and moves on by its length, so successive calls read the file
  // in sequence: spans of 16 and 100 bytes come from offsets 0 and 16. An error without a code is
  // reported as EIO. The lambda refers to locals of this function and must not outlive it.
  const PackSource read = [&](std::span<std::byte> into) -> std::expected<void, NexradError> {
    auto r = base::fs::read_exact_at(fd->get(), position, into);
    if (!r) {
      // A file that ends early changed while it was read.
      return std::unexpected(cannot_read(r.error().code != 0 ? r.error().code : EIO));
    }
    // Moved only after a complete read, so it equals the number of bytes delivered so far.
    position += into.size();
    return {};
  };
  TESSOR_ASSIGN_OR_RETURN(const StreamedRadarPack pack, read_radar_sweep_pack(file_bytes, read));
  // Every array entry is checked against the payload size that was read, and the first bad one
  // ends the command before PASS is written.
  for (const auto& [name, entry] : pack.meta.arrays) TESSOR_TRY(check_radar_array(name, entry, pack.payload_bytes));

  const PackMeta& meta = pack.meta;
  json::Writer w = sk_obs::record_writer();
  w.begin_object();
  member(w, "schema", std::string("nimbra-obs.nexrad-verify.v1"));
  member(w, "status", std::string("PASS"));
  member(w, "path", path_text(*chosen));
  member(w, "pack_schema", meta.schema);
  // This is the size of the whole file, while payload_bytes covers the payload alone.
  member(w, "bytes", file_bytes);
  member(w, "payload_bytes", pack.payload_bytes);
  member(w, "content_sha256", meta.content_sha256);
  member(w, "arrays", static_cast<std::uint64_t>(meta.arrays.size()));
  member(w, "sweeps", static_cast<std::uint64_t>(meta.sweeps.size()));
  member(w, "site", meta.site);
  member(w, "volume", meta.volume);
  w.end_object();
  return w.take(true);
}

}  // namespace sk_nexrad
