// Documents of the control folder that later requests must prove they have
// seen: review records ("reviews/{id}.json") and artifact receipts
// ("artifacts/{id}.json"), each stored once, returned with the SHA-256 of
// the stored bytes; and the digest text used wherever the controller pins a
// document, setting or file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/companion/session.hpp"

namespace tessor_tui::companion {

inline constexpr std::string_view kRemoteReviewSchema = "tessor.companion-remote-review.v1";

// A stored document: its full path and the SHA-256 (64 lower-case
// hexadecimal digits) of its bytes as read back after the write.
struct StoredDocument {
  std::filesystem::path path;
  std::string sha256;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_text_digest(std::string_view bytes);
std::string sha256_text_digest(std::span<const std::byte> bytes);

// Milliseconds since 1970-01-01 UTC; 0 when the clock is set earlier.
std::uint64_t now_unix_ms();

// The system error's text as the platform formats it.
std::string io_error_text(int code);

// reviews/{review id}.json of the session, or "Invalid companion review ID."
// when the id is not 1 to 80 ASCII letters, digits, "_" or "-".
std::expected<std::filesystem::path, std::string> companion_review_path(const CompanionSession& session,
                                                                        std::string_view review_id);

// Stores a review record once: creates the "reviews" folder, refuses an
// existing record ("This control request already has a saved review."),
// publishes the record atomically without ever replacing a file of that
// name, reads it back and returns its path and digest. Failures are texts.
std::expected<StoredDocument, std::string> record_review_receipt(const CompanionSession& session,
                                                                 std::string_view review_id, const json::Value& record);

// The same for an artifact receipt in "artifacts": "Invalid artifact
// request ID.", "This control request already has an artifact receipt.".
std::expected<StoredDocument, std::string> record_artifact_handoff(const CompanionSession& session,
                                                                   std::string_view request_id,
                                                                   const json::Value& receipt);

}  // namespace tessor_tui::companion
