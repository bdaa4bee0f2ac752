// run.json: reading with a size bound, the rules of a valid manifest, the
// checks against a grid and an hour, and atomic saving.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "sk_store/error.hpp"
#include "sk_store/records.hpp"

namespace sk_store {

inline constexpr std::uint64_t MAX_RUN_MANIFEST_LEN = 16'777'216;

// Parses one JSON document into a manifest (no rule checks). The error is
// the reader's message with line and column.
std::expected<SksRunManifest, std::string> parse_run_manifest(std::span<const std::byte> bytes);
// The pretty text of run.json with its final line feed.
std::string encode_run_manifest(const SksRunManifest& m);

// Reading run.json: SksRunManifest::load_bounded and ::load_for_run
// (records.hpp).

std::expected<void, SkStoreError> validate_run_manifest(const SksRunManifest& m);
std::expected<void, SkStoreError> check_manifest_identity(const SksRunManifest& m, std::string_view model,
                                                          std::string_view run);
std::expected<void, SkStoreError> validate_grid(const SksRunManifest& m, std::string_view grid_hash, std::uint64_t nx,
                                                std::uint64_t ny);
// The slot's entry when the hour metadata read from its file agrees with it.
std::expected<SksHourEntry, SkStoreError> validate_hour_meta(const SksRunManifest& m, std::uint16_t slot,
                                                             const SksHourMeta& meta);

// The existing manifest of the run (checked), or a new empty one. Only a
// missing file means "absent"; any other failure to look is Io.
std::expected<SksRunManifest, SkStoreError> load_or_create_run_manifest(const std::filesystem::path& path,
                                                                        std::string_view model, std::string_view run,
                                                                        std::string_view grid_hash, std::uint64_t nx,
                                                                        std::uint64_t ny, const SksWriterInfo& writer,
                                                                        std::string_view schema);

void insert_hour_entry(SksRunManifest& m, std::uint16_t slot, SksHourEntry entry);

// Validates, serialises and bounds the manifest: the exact bytes save() writes.
std::expected<std::string, SkStoreError> serialize_run_manifest(const SksRunManifest& m);
// Validates and writes run.json atomically.
std::expected<void, SkStoreError> save(const SksRunManifest& m, const std::filesystem::path& path);

}  // namespace sk_store
