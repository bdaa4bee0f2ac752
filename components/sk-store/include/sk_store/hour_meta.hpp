// The hour metadata record: compact JSON text, parsing and the rules of a
// valid record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sk_store/error.hpp"
#include "sk_store/records.hpp"

namespace sk_store {

// The compact JSON text the hour writer stores.
std::string encode_hour_meta(const SksHourMeta& meta);

// Parses the metadata bytes (JSON form and types only). Failures are Meta
// "hour meta JSON: " + the reader's message.
std::expected<SksHourMeta, SkStoreError> parse_hour_meta(std::span<const std::byte> bytes);

// The schema and exact-time rules; gives the hour's exact time or none.
std::expected<std::optional<SksExactTime>, SkStoreError> validate_hour_schema(const SksHourMeta& meta);

// Every rule of a valid record, then the expected chunk record count against
// the header's index_count. Returns the expected count.
std::expected<std::uint64_t, SkStoreError> validate_hour_meta_rules(const SksHourMeta& meta, std::uint64_t index_count);

}  // namespace sk_store
