// Phase journals of a run publication: names, the decoder, durable writing
// and bounded reading.
#include "sk_reruraro/publish/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/hash/sha256.hpp"
#include "sk_reruraro/import/local_import.hpp"

namespace sk_reruraro {

namespace fs = std::filesystem;

// These spellings are stored in journals on disk, so changing one makes existing journals
// unreadable. They use underscores, unlike the hyphenated forms from publish_phase_name.
const json::EnumTable<PublishPhase>& json_enum(json::Tag<PublishPhase>) {
  static const json::EnumTable<PublishPhase> t{"PublishPhase",
                                               {{"prepared", PublishPhase::Prepared},
                                                {"backup_moved", PublishPhase::BackupMoved},
                                                {"final_installed", PublishPhase::FinalInstalled}}};
  return t;
}

std::expected<PublishPhase, json::Error> deserialize_publish_phase(json::Reader& r) {
  return json::read<PublishPhase>(r);
}

const json::Record<PublishJournal>& json_record(json::Tag<PublishJournal>) {
  using J = PublishJournal;
  // The phase field gets its own reader, which goes through deserialize_publish_phase; the other
  // three keep the default one. The field is adjusted before it is moved into the static record,
  // which is built once, on first use.
  json::Field<J> phase = json::field("phase", &J::phase);
  phase.read = [](json::Reader& r, J& out) -> std::expected<void, json::Error> {
    TESSOR_ASSIGN_OR_RETURN(out.phase, deserialize_publish_phase(r));
    return {};
  };
  static const json::Record<J> rec{"PublishJournal",
                                   {json::field("schema", &J::schema), json::field("model", &J::model),
                                    json::field("run", &J::run), std::move(phase)}};
  return rec;
}

// Supplies the phase part of journal file names and messages. For BackupMoved the file is named
// publish-{key}-backup-moved.json while the JSON inside says "backup_moved"; recovery finds
// journals by this name, so the spelling must stay stable.
std::string_view publish_phase_name(PublishPhase phase) noexcept {
  switch (phase) {
    case PublishPhase::Prepared:
      return "prepared";
    case PublishPhase::BackupMoved:
      return "backup-moved";
    case PublishPhase::FinalInstalled:
      return "final-installed";
  }
  // Reached only by a value outside the enumeration, as every named phase returns above.
  return "prepared";
}

std::expected<PublishJournal, std::string> deserialize_publish_journal(std::string_view bytes) {
  auto j = json::from_text<PublishJournal>(bytes);
  if (!j) return std::unexpected(j.error().message());
  return *j;
}

std::expected<PublishJournal, std::string> deserialize_publish_journal(std::span<const std::byte> bytes) {
  // The bytes are viewed in place as characters, without a copy, so the caller's buffer has to
  // stay alive until parsing returns.
  return deserialize_publish_journal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Derives a fixed-length name part from the target, whatever the length of its model and run
// names. Journal names, temporary names and lock directories are all built on it, so any change to
// the hashed input cuts recovery off from what is already on disk.
std::string publish_target_key(std::string_view model, std::string_view run) {
  base::sha256::Hasher h;
  h.update(std::string_view("sk-run-publish-lock-v1"));
  // The length is given explicitly because "\0" taken as a C string would be empty. The zero bytes
  // keep the parts apart: without them model "ab" with run "c" would hash the same as model "a"
  // with run "bc".
  h.update(std::string_view("\0", 1));
  h.update(model);
  h.update(std::string_view("\0", 1));
  h.update(run);
  // Keeps 24 hex digits, that is 96 of the 256 bits. As the key is shortened, read_publish_journal
  // also compares the full names stored inside the journal.
  return sha256_hex(h.finish()).substr(0, 24);
}

fs::path publish_journal_path(const fs::path& transaction, std::string_view model, std::string_view run,
                              PublishPhase phase) {
  // The name depends on nothing but target and phase, so latest_publish_journal can probe for it
  // directly. Each phase has its own file, and journals of several phases can lie side by side in
  // one transaction.
  return transaction / fmt::format("publish-{}-{}.json", publish_target_key(model, run), publish_phase_name(phase));
}

fs::path publish_journal_temporary_path(const fs::path& transaction, std::string_view model, std::string_view run,
                                        PublishPhase phase) {
  // The leading dot and the .tmp ending keep an unfinished journal from being read as an installed
  // one. has_target_publish_journal_temporary matches this exact shape, so the two must change
  // together; the token keeps separate attempts from sharing a name.
  return transaction / fmt::format(".publish-{}-{}-{}.tmp", publish_target_key(model, run), publish_phase_name(phase),
                                   base::fs::unguessable_token());
}

fs::path publish_lock_dir(const fs::path& locks_root, std::string_view model, std::string_view run) {
  // Publications of the same model and run arrive at the same directory, and different targets get
  // different ones.
  return locks_root / ("run-" + publish_target_key(model, run));
}

namespace {

// Steps from creating the temporary to flushing the directory; the open
// temporary is closed only after the rename and the flush. A temporary this
// call created and did not install is removed; nothing else ever is.
PublishResult install_journal(const fs::path& transaction, const fs::path& tmp, const fs::path& dest,
                              std::string_view text) {
  // Held for removal, too, should a signal end the program before it is
  // installed.
  auto created = base::fs::create_temporary(tmp);
  // This return comes before the removal guard below exists, so a file already present under that
  // name, which this call did not make, is left alone.
  if (!created) {
    return std::unexpected(
        fmt::format("create publish journal {}: {}", shown(tmp), base::fs::os_error_text(created.error().code)));
  }
  const base::fs::Fd& fd = created->fd;
  // Unlinks the temporary on every return before installation. It keeps only a reference to the
  // path, which is fine here because the caller's path outlives the call.
  struct Created {
    const fs::path& path;
    bool installed = false;
    ~Created() {
      if (!installed) ::unlink(path.c_str());
    }
  } unpublished{tmp};
  if (auto w = base::fs::write_all(fd.get(), std::as_bytes(std::span(text.data(), text.size()))); !w) {
    return std::unexpected(
        fmt::format("write publish journal {}: {}", shown(tmp), base::fs::os_error_text(w.error().code)));
  }
  // The contents are flushed before the rename. In the opposite order a crash could leave the
  // final name pointing at an empty or partial journal, which recovery would then fail to parse.
  if (auto s = base::fs::fsync_file(fd.get()); !s) {
    return std::unexpected(
        fmt::format("sync publish journal {}: {}", shown(tmp), base::fs::os_error_text(s.error().code)));
  }
  if (auto r = base::fs::rename_noreplace(tmp, dest); !r) {
    return std::unexpected(fmt::format("install publish journal {} as {}: {}", shown(tmp), shown(dest),
                                       base::fs::os_error_text(r.error().code)));
  }
  // Set straight after the rename, when the temporary name no longer belongs to this call. If the
  // directory sync below fails, the error is reported but the installed journal stays in place.
  unpublished.installed = true;
  created->held.release();
  // The rename changed the directory, not the file, so the new name is durable only once the
  // directory itself has been flushed.
  if (auto s = sync_directory(transaction); !s) {
    return std::unexpected(fmt::format("sync publish transaction directory {}: {}", shown(transaction), s.error()));
  }
  return {};
}

}  // namespace

PublishResult write_publish_journal(const fs::path& transaction, std::string_view model, std::string_view run,
                                    PublishPhase phase) {
  const PublishJournal record{std::string(PUBLISH_JOURNAL_SCHEMA), std::string(model), std::string(run), phase};
  const std::string text = json::write_text(record, json::Layout::Compact);
  // Checked before anything is created, against the same limit the reader applies, so no journal
  // is installed that read_publish_journal would refuse for its size.
  if (text.size() > MAX_PUBLISH_JOURNAL_BYTES) {
    return std::unexpected(
        fmt::format("publish journal is {} bytes; limit is {}", text.size(), MAX_PUBLISH_JOURNAL_BYTES));
  }
  const fs::path dest = publish_journal_path(transaction, model, run, phase);
  // Makes the write repeatable: if the journal of this phase is already there, it is read back
  // with all the reader's checks, and an equal one counts as success without touching the disk.
  if (exists_following_links(dest)) {
    TESSOR_ASSIGN_OR_RETURN(auto existing, read_publish_journal(dest, model, run, phase));
    if (existing == record) return {};
    return std::unexpected(fmt::format("publish journal {} already exists with different contents", shown(dest)));
  }
  TESSOR_TRY(checked_destination(transaction, dest, "publish journal"));
  const fs::path tmp = publish_journal_temporary_path(transaction, model, run, phase);
  // Both names are checked before either is used, so a bad destination is reported while there is
  // still no temporary to clean up.
  TESSOR_TRY(checked_destination(transaction, tmp, "publish journal temporary file"));
  return install_journal(transaction, tmp, dest, text);
}

std::expected<PublishJournal, std::string> read_publish_journal(const fs::path& path, std::string_view model,
                                                                std::string_view run, PublishPhase phase) {
  struct stat st {};
  // lstat makes a link visible as a link, so it is refused by the type check below. The size check
  // after it turns away an oversized file without opening it.
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("inspect publish journal {}: {}", shown(path), base::fs::os_error_text(errno)));
  }
  if (!S_ISREG(st.st_mode))
    return std::unexpected(fmt::format("publish journal {} is not a regular file", shown(path)));
  if (static_cast<std::uint64_t>(st.st_size) > MAX_PUBLISH_JOURNAL_BYTES) {
    return std::unexpected(fmt::format("publish journal {} is {} bytes; limit is {}", shown(path),
                                       static_cast<std::uint64_t>(st.st_size), MAX_PUBLISH_JOURNAL_BYTES));
  }
  // O_NOFOLLOW and O_NONBLOCK: a journal swapped for a link or a FIFO after
  // the inspection neither leads elsewhere nor blocks the reader.
  int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    return std::unexpected(fmt::format("open publish journal {}: {}", shown(path), base::fs::os_error_text(errno)));
  }
  base::fs::Fd fd(raw);
  struct stat opened {};
  // Asks about the file that was actually opened. The lstat above spoke of whatever had the name
  // at that time, and the name may have been given to another file in between.
  if (::fstat(fd.get(), &opened) != 0) {
    return std::unexpected(fmt::format("read publish journal {}: {}", shown(path), base::fs::os_error_text(errno)));
  }
  if (!S_ISREG(opened.st_mode)) {
    return std::unexpected(fmt::format("publish journal {} is not a regular file", shown(path)));
  }
  // One byte more than the limit is enough to notice a file that grew after the size check. A
  // journal of exactly the limit leaves one byte free and passes; a longer one fills the buffer
  // and is refused, however long it has become.
  std::vector<std::byte> buf(MAX_PUBLISH_JOURNAL_BYTES + 1);
  std::size_t got = 0;
  while (got < buf.size()) {
    // A read may return fewer bytes than asked for, so the loop goes on until end of file or a
    // full buffer. EINTR is an interrupted call, not a failure, and is simply tried again.
    ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("read publish journal {}: {}", shown(path), base::fs::os_error_text(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > MAX_PUBLISH_JOURNAL_BYTES) {
    return std::unexpected(
        fmt::format("publish journal {} grew beyond {} bytes", shown(path), MAX_PUBLISH_JOURNAL_BYTES));
  }
  auto j = deserialize_publish_journal(std::span<const std::byte>(buf.data(), got));
  if (!j) return std::unexpected(fmt::format("parse publish journal {}: {}", shown(path), j.error()));
  // A journal counts only if its contents agree with the name it was found under. One copied from
  // another target, or renamed to another phase, would otherwise steer recovery to the wrong
  // action.
  if (j->schema != PUBLISH_JOURNAL_SCHEMA || j->model != model || j->run != run || j->phase != phase) {
    return std::unexpected(fmt::format("publish journal {} identity or phase does not match {}/{} ({})", shown(path),
                                       model, run, publish_phase_name(phase)));
  }
  return *j;
}

}  // namespace sk_reruraro
