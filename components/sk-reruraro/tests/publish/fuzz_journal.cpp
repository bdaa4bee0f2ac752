// Fuzz target: a publish journal. The input is decoded as a journal and,
// placed in a scratch transaction as the journal of each phase in turn,
// read back through the recovery's probe of the latest phase.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "sk_reruraro/publish/journal.hpp"
#include "sk_reruraro/publish/recovery.hpp"
#include "test_support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sk_reruraro::PublishPhase;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto journal = sk_reruraro::deserialize_publish_journal(bytes)) {
    (void)sk_reruraro::publish_target_key(journal->model, journal->run);
    for (int flags = 0; flags < 8; ++flags)
      (void)sk_reruraro::publish_recovery_action(journal->phase, flags & 1, flags & 2, flags & 4);
  }
  test_support::FuzzScratch scratch;
  if (!scratch.ok()) return 0;
  for (const auto phase : {PublishPhase::Prepared, PublishPhase::BackupMoved, PublishPhase::FinalInstalled}) {
    const auto path = sk_reruraro::publish_journal_path(scratch.dir(), "wrf", "r1", phase);
    if (scratch.write(path.filename().string(), data, size).empty()) return 0;
    (void)sk_reruraro::latest_publish_journal(scratch.dir(), "wrf", "r1");
  }
  (void)sk_reruraro::has_target_publish_journal_temporary(scratch.dir(), "wrf", "r1");
  return 0;
}
