// What the decode and grid commands of the observation tools share: the
// pack written through the container and the head of the record that
// reports it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "pack/container.hpp"
#include "pack/payload.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/error.hpp"

namespace sk_obs {

// An observation pack (NMBROBS1) with this metadata text and payload,
// published at `target`; its length, or the writer's "cannot create|write|
// publish {path}: {os}".
std::expected<std::uint64_t, ObsError> publish_obs_pack(const std::filesystem::path& target, std::string_view metadata,
                                                        std::span<const std::byte> payload);

// The members of a pack metadata record that describe its payload: the
// builder's array index, the payload length and its SHA-256.
template <class Meta>
void fill_payload_members(Meta& meta, const pack::PayloadBuilder& b) {
  meta.arrays = b.arrays;
  meta.payload_bytes = b.payload.size();
  meta.content_sha256 = digest_sha256_hex(b.payload);
}

// A metadata record written compact, with the payload, as an observation pack.
template <class Meta>
std::expected<std::uint64_t, ObsError> publish_pack_record(const std::filesystem::path& target, const Meta& meta,
                                                           std::span<const std::byte> payload) {
  return publish_obs_pack(target, json::write_text(meta, json::Layout::Compact, json::FloatForm::JsonPlus), payload);
}

// The first members of a record about a written pack, in this order:
// schema, status "READY", pack_path, pack_schema, pack_bytes, payload_bytes,
// content_sha256.
void write_pack_record_head(json::Writer& w, std::string_view schema, std::string_view pack_path,
                            std::string_view pack_schema, std::uint64_t pack_bytes, std::uint64_t payload_bytes,
                            std::string_view content_sha256);

}  // namespace sk_obs
