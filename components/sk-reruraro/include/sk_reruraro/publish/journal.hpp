// Phase journals of a run publication and the names of its publish lock.
// A journal is one compact JSON object written durably into a transaction
// directory before the protocol goes on, and never changed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "sk_reruraro/publish/fs.hpp"

namespace sk_reruraro {

inline constexpr std::string_view PUBLISH_JOURNAL_SCHEMA = "sk-run-publish.v1";
inline constexpr std::uint64_t MAX_PUBLISH_JOURNAL_BYTES = 16384;

enum class PublishPhase : std::uint8_t { Prepared, BackupMoved, FinalInstalled };

struct PublishJournal {
  std::string schema;
  std::string model;
  std::string run;
  PublishPhase phase = PublishPhase::Prepared;
  friend bool operator==(const PublishJournal&, const PublishJournal&) = default;
};

const json::EnumTable<PublishPhase>& json_enum(json::Tag<PublishPhase>);
// One phase value at the reader: "prepared", "backup_moved" or
// "final_installed", or an object whose only key is one of them with null.
std::expected<PublishPhase, json::Error> deserialize_publish_phase(json::Reader& r);
const json::Record<PublishJournal>& json_record(json::Tag<PublishJournal>);

// The file-name form: "prepared", "backup-moved", "final-installed".
std::string_view publish_phase_name(PublishPhase phase) noexcept;

// Decodes a journal's bytes (object or positional form); the message carries
// its line and column. Checks form and types only.
std::expected<PublishJournal, std::string> deserialize_publish_journal(std::span<const std::byte> bytes);
std::expected<PublishJournal, std::string> deserialize_publish_journal(std::string_view bytes);

// The first 24 hexadecimal digits of SHA-256("sk-run-publish-lock-v1" 0 model 0 run).
std::string publish_target_key(std::string_view model, std::string_view run);
// transaction / "publish-{key}-{phase name}.json".
std::filesystem::path publish_journal_path(const std::filesystem::path& transaction, std::string_view model,
                                           std::string_view run, PublishPhase phase);
// transaction / ".publish-{key}-{phase name}-{r}.tmp", {r} being 16 random
// hexadecimal digits drawn afresh by each call: a name no other process
// knows beforehand, so nothing planted in the transaction can be in its
// place.
std::filesystem::path publish_journal_temporary_path(const std::filesystem::path& transaction, std::string_view model,
                                                     std::string_view run, PublishPhase phase);
// locks_root / "run-{key}".
std::filesystem::path publish_lock_dir(const std::filesystem::path& locks_root, std::string_view model,
                                       std::string_view run);

// Installs the journal of a phase durably (temporary, fsync, no-replace
// rename, directory fsync). An identical journal already in place is success.
PublishResult write_publish_journal(const std::filesystem::path& transaction, std::string_view model,
                                    std::string_view run, PublishPhase phase);
// Reads a journal within 16384 bytes (regular files only) and checks its
// schema, model, run and phase.
std::expected<PublishJournal, std::string> read_publish_journal(const std::filesystem::path& path,
                                                                std::string_view model, std::string_view run,
                                                                PublishPhase phase);

}  // namespace sk_reruraro
