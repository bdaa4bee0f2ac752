// Publish journals: the decoder's texts, the key, writing and bounded reading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "../support/publish_helpers.hpp"
#include "sk_reruraro/publish/journal.hpp"

namespace fs = std::filesystem;
using namespace sk_reruraro;

// The decoder takes an object with its keys in any order, or an array in field order, and skips
// unknown keys of an object. An array must have exactly four elements. The phase may be a string
// or an object with one key whose value is null.
TEST(PublishJournalDecoder, FormsAndMessagesAsTable) {
  const std::string ok = R"({"schema":"sk-run-publish.v1","model":"wrf","run":"r_science_v1","phase":"prepared"})";
  struct Case {
    std::string input;
    std::string expected;  // "" = decodes
  };
  // Columns count from 1 and point at the byte where the decoder gave up. For the unknown variant
  // Prepared that is the closing quote of the value: 44 bytes come before it and the quoted word
  // has 10, giving 54. A repeated key is reported at the end of the second key, a missing field at
  // the closing brace, and trailing text at its first byte: the valid text is 84 bytes long, so
  // the extra brace is at 85.
  const Case cases[] = {
      {ok, ""},
      {R"({"phase":"prepared","run":"r_science_v1","model":"wrf","schema":"sk-run-publish.v1"})", ""},
      {R"({"schema":"s","model":"m","run":"r","x":[1,{"a":2}],"phase":"backup_moved"})", ""},
      {R"({"schema":"s","model":"m","run":"r","phase":{"backup_moved":null}})", ""},
      {R"(["s","m","r","final_installed"])", ""},
      {ok + "\n", ""},
      {R"({"schema":"s","model":"m","run":"r","phase":"Prepared"})",
       "unknown variant `Prepared`, expected one of `prepared`, `backup_moved`, `final_installed` at line 1 column 54"},
      {R"({"schema":"s","model":"m","run":"r","phase":"backup-moved"})",
       "unknown variant `backup-moved`, expected one of `prepared`, `backup_moved`, `final_installed` at line 1 column "
       "58"},
      {R"({"schema":"s","model":"m","run":"r","run":"r","phase":"prepared"})",
       "duplicate field `run` at line 1 column 41"},
      {R"({"model":"m","run":"r"})", "missing field `schema` at line 1 column 23"},
      {R"(["s","m"])", "invalid length 2, expected struct PublishJournal with 4 elements at line 1 column 9"},
      {R"(["s","m","r","prepared","x"])", "trailing characters at line 1 column 25"},
      {R"(["s","m","r","prepared",])", "trailing comma at line 1 column 25"},
      {ok + "{}", "trailing characters at line 1 column 85"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"7", "invalid type: integer `7`, expected struct PublishJournal at line 1 column 1"},
      {R"({"schema":1,"model":"m","run":"r","phase":"prepared"})",
       "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"schema":"s","model":"m","run":"r","phase":{"prepared":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 57"},
  };
  for (const auto& c : cases) {
    auto got = deserialize_publish_journal(c.input);
    if (c.expected.empty()) {
      EXPECT_TRUE(got) << c.input << " -> " << got.error();
    } else {
      ASSERT_FALSE(got) << c.input;
      EXPECT_EQ(got.error(), c.expected) << c.input;
    }
  }
  // Puts the phase first and checks the values, since the table above shows just that such input
  // decodes, not that each value reaches its own field.
  auto both = deserialize_publish_journal(R"({"phase":{"backup_moved":null},"schema":"a","model":"b","run":"c"})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->phase, PublishPhase::BackupMoved);
  EXPECT_EQ(both->run, "c");
}

// Reads a phase as a whole document, without the journal around it. An unset phase in the table
// means an error is expected. A bare number gives a more general message here than the type error
// the journal decoder gives for it.
TEST(PublishJournalDecoder, PhaseValue) {
  const struct {
    const char* input;
    std::optional<PublishPhase> phase;
    const char* error;
  } cases[] = {
      {R"("prepared")", PublishPhase::Prepared, ""},
      {R"( {"final_installed":null})", PublishPhase::FinalInstalled, ""},
      {R"("backup_moved")", PublishPhase::BackupMoved, ""},
      {R"("Prepared")", std::nullopt,
       "unknown variant `Prepared`, expected one of `prepared`, `backup_moved`, `final_installed` at line 1 column 10"},
      {"7", std::nullopt, "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto got = json::read_document(c.input, deserialize_publish_phase);
    if (c.phase) {
      ASSERT_TRUE(got) << c.input << " -> " << got.error().message();
      EXPECT_EQ(*got, *c.phase) << c.input;
    } else {
      ASSERT_FALSE(got) << c.input;
      EXPECT_EQ(got.error().message(), c.error) << c.input;
    }
  }
}

TEST(PublishJournal, KeyAndNames) {
  // Recomputed with hashlib: sha256(b"sk-run-publish-lock-v1\0" + model + b"\0" + run).hexdigest()[:24]
  EXPECT_EQ(publish_target_key("a", "bc"), "40f5fdb8711bd3404c6e1f97");
  // Both pairs join to the same letters, abc. The zero byte hashed between model and run keeps
  // their keys, and so their locks and journals, apart.
  EXPECT_EQ(publish_target_key("ab", "c"), "de67b73496b82ec20aef0e75");
  EXPECT_EQ(publish_target_key("wrf", "local_science_v1"), "fff0d3125e138411eb3fe696");
  // File names spell the phase with a hyphen, while the JSON uses an underscore; the two forms are
  // not interchangeable.
  EXPECT_EQ(publish_phase_name(PublishPhase::BackupMoved), "backup-moved");
  EXPECT_EQ(publish_journal_path("/t", "a", "bc", PublishPhase::FinalInstalled),
            fs::path("/t/publish-40f5fdb8711bd3404c6e1f97-final-installed.json"));
  // Lock and journal names carry the same key, so both follow from model and run alone.
  EXPECT_EQ(publish_lock_dir("/l", "a", "bc"), fs::path("/l/run-40f5fdb8711bd3404c6e1f97"));
}

TEST(PublishJournal, WriteIsCompactIdempotentAndExclusive) {
  publish_test::ScratchDir d;
  ASSERT_TRUE(write_publish_journal(d.path(), "wrf", "r", PublishPhase::Prepared));
  const auto path = publish_journal_path(d.path(), "wrf", "r", PublishPhase::Prepared);
  EXPECT_EQ(publish_test::read_text(path),
            R"({"schema":"sk-run-publish.v1","model":"wrf","run":"r","phase":"prepared"})");
  struct stat before {};
  ::stat(path.c_str(), &before);
  ASSERT_TRUE(write_publish_journal(d.path(), "wrf", "r", PublishPhase::Prepared));
  struct stat after {};
  ::stat(path.c_str(), &after);
  // The same inode shows that a second write of the same journal left the first file in place
  // instead of renaming a new one over it.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // The temporary's name is new with every write: a file or a link left
  // under the fixed name a temporary of that phase once had, or under an
  // earlier temporary's name, neither stops the write nor is written
  // through, and stays as it was.
  const auto tmp = publish_journal_temporary_path(d.path(), "wrf", "r", PublishPhase::BackupMoved);
  // Two calls with the same arguments differ, so the path of a temporary cannot be worked out
  // again later; the key and phase at its start are what stays recognizable.
  EXPECT_NE(tmp, publish_journal_temporary_path(d.path(), "wrf", "r", PublishPhase::BackupMoved));
  EXPECT_TRUE(tmp.filename().string().starts_with(".publish-" + publish_target_key("wrf", "r") + "-backup-moved-"));
  EXPECT_TRUE(tmp.filename().string().ends_with(".tmp"));
  publish_test::write_text(d.path() / "victim", "precious");
  const auto fixed = d.path() / (".publish-" + publish_target_key("wrf", "r") + "-backup-moved.tmp");
  // Both names now share one inode, so writing through the fixed name would change the victim's
  // contents.
  fs::create_hard_link(d.path() / "victim", fixed);
  publish_test::write_text(tmp, "{");
  ASSERT_TRUE(write_publish_journal(d.path(), "wrf", "r", PublishPhase::BackupMoved));
  // Reads the journal back, because a write that succeeded must also leave something recovery can
  // accept.
  EXPECT_TRUE(read_publish_journal(publish_journal_path(d.path(), "wrf", "r", PublishPhase::BackupMoved), "wrf", "r",
                                   PublishPhase::BackupMoved));
  EXPECT_EQ(publish_test::read_text(d.path() / "victim"), "precious");
  EXPECT_EQ(publish_test::read_text(tmp), "{");
  // Same name, different contents.
  const auto other = publish_journal_path(d.path(), "wrf", "r", PublishPhase::FinalInstalled);
  // The extra key makes the bytes differ from what the writer produces, but the decoder skips it
  // and the identity and phase still match, so the existing file is no conflict.
  publish_test::write_text(other,
                           R"({"schema":"sk-run-publish.v1","model":"wrf","run":"r","phase":"final_installed","x":1})");
  EXPECT_TRUE(write_publish_journal(d.path(), "wrf", "r", PublishPhase::FinalInstalled));
}

// The reader checks the kind of file, its size, its JSON, and then that it belongs to the expected
// run and phase. Each refusal names the path, so the messages can be told apart in a log.
TEST(PublishJournal, ReaderRefusalsAsTable) {
  publish_test::ScratchDir d;
  const auto p = d.path() / "j.json";
  const std::string good = R"({"schema":"sk-run-publish.v1","model":"wrf","run":"r","phase":"prepared"})";
  // Exactly 16384 bytes passes the size checks (padding is white space).
  publish_test::write_text(p, good + std::string(16384 - good.size(), ' '));
  EXPECT_TRUE(read_publish_journal(p, "wrf", "r", PublishPhase::Prepared));
  publish_test::write_text(p, good + std::string(16385 - good.size(), ' '));
  EXPECT_EQ(read_publish_journal(p, "wrf", "r", PublishPhase::Prepared).error(),
            "publish journal " + p.string() + " is 16385 bytes; limit is 16384");
  publish_test::write_text(p, good);
  // The content is valid but belongs to another run. A journal is not accepted on its location
  // alone: model, run and phase have to match what the caller asked for.
  EXPECT_EQ(read_publish_journal(p, "wrf", "other", PublishPhase::Prepared).error(),
            "publish journal " + p.string() + " identity or phase does not match wrf/other (prepared)");
  EXPECT_EQ(read_publish_journal(p, "wrf", "r", PublishPhase::BackupMoved).error(),
            "publish journal " + p.string() + " identity or phase does not match wrf/r (backup-moved)");
  // Twenty bytes end inside the schema value, as a file cut short would, and the error keeps the
  // decoder's position.
  publish_test::write_text(p, good.substr(0, 20));
  EXPECT_EQ(read_publish_journal(p, "wrf", "r", PublishPhase::Prepared).error(),
            "parse publish journal " + p.string() + ": EOF while parsing a string at line 1 column 20");
  const auto dir = d.path() / "dirj";
  fs::create_directory(dir);
  EXPECT_EQ(read_publish_journal(dir, "wrf", "r", PublishPhase::Prepared).error(),
            "publish journal " + dir.string() + " is not a regular file");
  const auto link = d.path() / "linkj";
  // The target holds the shortened text at this point. Following the link would give a parse
  // error, so the expected message shows that the link itself was refused first.
  fs::create_symlink(p, link);
  EXPECT_EQ(read_publish_journal(link, "wrf", "r", PublishPhase::Prepared).error(),
            "publish journal " + link.string() + " is not a regular file");
  const auto fifo = d.path() / "fifoj";
  // Opening a FIFO for reading normally waits for a writer, and there is none. The reader has to
  // refuse it without blocking, or this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_publish_journal(fifo, "wrf", "r", PublishPhase::Prepared).error(),
            "publish journal " + fifo.string() + " is not a regular file");
}
