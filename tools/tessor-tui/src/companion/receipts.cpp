/*
 * Stores review records and artifact receipts under a session's control folder, each at most once
 * per id. Both public recorders go through store_once, which checks the id, refuses an existing
 * name, creates the file without replacing, and reads it back. The digest handed to the caller is
 * therefore that of the bytes on disk.
 */
#include "tessor_tui/companion/receipts.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "base/time.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/companion/requests.hpp"

namespace tessor_tui::companion {

namespace {

// Read-back bound of a stored record; far above what the controller writes.
constexpr std::uint64_t kStoredDocumentCap = 64ull << 20;

// Holds what differs between the two kinds of record. The members are views, so the texts must
// outlive the call; the callers pass literals.
struct StoreTexts {
  std::string_view folder;
  std::string_view invalid_id;
  std::string_view exists;
};

// Returns the path and digest of the new record, or a message ready to show. An existing record is
// a refusal even if its content would be identical.
std::expected<StoredDocument, std::string> store_once(const CompanionSession& session, std::string_view id,
                                                      const json::Value& document, const StoreTexts& texts) {
  // The id becomes a file name, so it is checked before any path is built from it or any folder is
  // created.
  if (!is_request_token(id)) return std::unexpected(std::string(texts.invalid_id));
  const std::filesystem::path folder = session.control_folder / texts.folder;
  const std::filesystem::path path = folder / (std::string(id) + ".json");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error_text(ec.value()));
  struct stat st {};
  // lstat does not follow links, so a dangling link also counts as an existing record. This early
  // look only saves work; the exclusive create below is what decides between two writers.
  if (::lstat(path.c_str(), &st) == 0) return std::unexpected(std::string(texts.exists));
  const std::string text = json_document_text(document);
  // Never replaces: a record stored meanwhile by another pass stays as it is.
  if (auto w = base::fs::atomic_create_bytes(path, std::as_bytes(std::span(text.data(), text.size())),
                                             base::fs::Parents::Create);
      !w) {
    // Losing the race to another writer reads the same to the caller as finding the record at the
    // start.
    if (w.error().code == EEXIST) return std::unexpected(std::string(texts.exists));
    return std::unexpected(io_error_text(w.error().code));
  }
  // If this read fails the caller gets an error although the record is already stored, so a second
  // attempt with the same id is refused as existing.
  auto stored = base::fs::read_bounded(path, kStoredDocumentCap);
  if (!stored) return std::unexpected(io_error_text(stored.error().code));
  return StoredDocument{path, sha256_text_digest(std::span<const std::byte>(*stored))};
}

}  // namespace

std::string sha256_text_digest(std::string_view bytes) { return base::sha256::hex(bytes); }

std::string sha256_text_digest(std::span<const std::byte> bytes) { return base::sha256::hex(bytes); }

std::uint64_t now_unix_ms() { return base::time::now_unix_ms(); }

std::string io_error_text(int code) { return base::fs::os_error_text(code); }

// Builds the path without touching the disk, so a result does not mean that the review exists.
// Folder and suffix must stay in step with store_once, or lookups would miss the stored records.
std::expected<std::filesystem::path, std::string> companion_review_path(const CompanionSession& session,
                                                                        std::string_view review_id) {
  if (!is_request_token(review_id)) return std::unexpected(std::string("Invalid companion review ID."));
  return session.control_folder / "reviews" / (std::string(review_id) + ".json");
}

std::expected<StoredDocument, std::string> record_review_receipt(const CompanionSession& session,
                                                                 std::string_view review_id,
                                                                 const json::Value& record) {
  return store_once(session, review_id, record,
                    {"reviews", "Invalid companion review ID.", "This control request already has a saved review."});
}

std::expected<StoredDocument, std::string> record_artifact_handoff(const CompanionSession& session,
                                                                   std::string_view request_id,
                                                                   const json::Value& receipt) {
  return store_once(
      session, request_id, receipt,
      {"artifacts", "Invalid artifact request ID.", "This control request already has an artifact receipt."});
}

}  // namespace tessor_tui::companion
