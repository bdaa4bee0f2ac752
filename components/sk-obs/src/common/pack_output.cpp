/*
 * Writes observation packs to disk and the opening members of the JSON record that describes one.
 */
#include "sk_obs/pack_output.hpp"

namespace sk_obs {

std::expected<std::uint64_t, ObsError> publish_obs_pack(const std::filesystem::path& target, std::string_view metadata,
                                                        std::span<const std::byte> payload) {
  // A view of the caller's characters as bytes, without a copy.
  const std::span<const std::byte> meta(reinterpret_cast<const std::byte*>(metadata.data()), metadata.size());
  auto written = pack::write_pack_file(target, pack::kObsMagic, meta, payload);
  if (!written) return std::unexpected(obs_error(ObsErrorKind::Storage, written.error().message()));
  return *written;
}

// Writes members only: the caller must have an object open, may add members of its own afterwards,
// and must close it. The status is READY without any condition, so call this once the pack has
// been written.
void write_pack_record_head(json::Writer& w, std::string_view schema, std::string_view pack_path,
                            std::string_view pack_schema, std::uint64_t pack_bytes, std::uint64_t payload_bytes,
                            std::string_view content_sha256) {
  w.key("schema");
  w.string(schema);
  w.key("status");
  w.string("READY");
  w.key("pack_path");
  w.string(pack_path);
  w.key("pack_schema");
  w.string(pack_schema);
  w.key("pack_bytes");
  w.u64(pack_bytes);
  w.key("payload_bytes");
  w.u64(payload_bytes);
  w.key("content_sha256");
  w.string(content_sha256);
}

}  // namespace sk_obs
