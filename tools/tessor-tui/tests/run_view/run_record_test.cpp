/*
 * Writes small configuration files, event logs and run folders into temporary directories, then
 * checks what the run view derives from them. Four steps are covered: merging a status document
 * with its saved configuration, the fixed key set of a record, the backward scan of an events
 * file, and the summary of a run as a downscaling parent. The event scan feeds the last step,
 * since its two folders decide where frames and restart sets are counted. Results are mostly
 * compared as compact JSON text, so the type of a number matters as well as its value.
 */
#include "tessor_tui/run_view/run_record.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "json/value.hpp"
#include "support.hpp"
#include "json/writer.hpp"
#include "test_support/files.hpp"

namespace {

namespace rv = tessor_tui::run_view;

using run_view_test::compact;

// The parse result is dereferenced unchecked, so pass only valid JSON text.
json::Value doc_of(std::string_view text) { return *json::parse_value(text); }

class RunRecordTest : public ::testing::Test {
 protected:
  // A status document naming a configuration file with its digest.
  json::Value config_doc(std::string_view toml, std::string_view digest_override = {}) {
    // The path is the same for each call, so a later call in the same test overwrites the earlier
    // file. Load the record before building the next document.
    const auto path = dir_.write("cfg/run.toml", toml);
    json::Value::Object d;
    d["source_config_path"] = path.string();
    // An empty override means the true digest of the text. A case that passes "" is therefore
    // refused for its content and not for a digest mismatch.
    d["source_config_sha256"] = digest_override.empty() ? base::sha256::hex(toml) : std::string(digest_override);
    d["name"] = "from-document";
    d["start_time"] = "doc-start";
    d["progress"] = *json::parse_value(R"({"run_seconds": 99})");
    return d;
  }
  test_support::TempDir dir_{"tessor-run-record"};
};

TEST_F(RunRecordTest, SavedConfigurationOnlyWhileItsDigestHolds) {
  const std::string toml =
      "[experiment]\nname = \"Alps\"\nstart_time = \"2024-05-01T00:00:00Z\" # utc\n"
      "run_seconds = 3600\n";
  // The digest matches here, so the table's three values replace "from-document", "doc-start" and
  // 99.
  auto r = rv::load_run_record(config_doc(toml), rv::RecordOrigin::Local);
  EXPECT_EQ(r.find("name")->as_string() ? *r.find("name")->as_string() : "", "Alps");
  EXPECT_EQ(*r.find("forecast_start_time")->as_string(), "2024-05-01T00:00:00Z");
  // The integer 3600 in the TOML comes out as a floating number, hence "3600.0". The document's
  // own 99 keeps its integer form in the cases further down.
  EXPECT_EQ(compact(*r.find("run_seconds")), "3600.0");

  // A date-time gives the same bare text as the quoted string.
  r = rv::load_run_record(config_doc("[experiment]\nstart_time = 2024-05-01T00:00:00Z  # c\n"),
                          rv::RecordOrigin::Local);
  EXPECT_EQ(*r.find("forecast_start_time")->as_string(), "2024-05-01T00:00:00Z");
  // A table without run_seconds replaces the document's value with null;
  // one whose run_seconds is a string too.
  EXPECT_TRUE(r.find("run_seconds")->is_null());
  // A missing name falls back to the document, unlike a missing run_seconds, which becomes null
  // once the table is accepted.
  EXPECT_EQ(*r.find("name")->as_string(), "from-document");
  r = rv::load_run_record(config_doc("[experiment]\nrun_seconds = \"3600\"\n"), rv::RecordOrigin::Local);
  EXPECT_TRUE(r.find("run_seconds")->is_null());

  // Each case breaks one condition for using the configuration file. The digest is what the status
  // document claims, with "" standing for a matching one.
  struct Ignored {
    const char* label;
    std::string toml;
    std::string digest;
  };
  // The three leading pieces take 13 + 13 + 1 = 27 bytes and the final newline one more, so 27 +
  // (131,072 - 27) + 1 = 131,073. It is valid TOML with a matching digest, which leaves its size
  // as the reason it is ignored.
  const std::string big = "[experiment]\nname = \"Big\"\n#" + std::string(131'072 - 27, 'x') + "\n";
  const std::vector<Ignored> ignored = {
      {"upper-case digest", toml, base::sha256::hex(toml)},
      {"edited after the run", toml, base::sha256::hex("other")},
      {"131,073 bytes", big, ""},
      {"not TOML", "[experiment\n", ""},
      {"no experiment table", "experiment = 3\n", ""},
  };
  // Guards the byte arithmetic above: editing the header text without changing the 27 would
  // otherwise move the case off its intended size unnoticed.
  ASSERT_EQ(big.size(), 131'073u);
  for (const auto& c : ignored) {
    std::string digest = c.digest;
    if (std::string_view(c.label) == "upper-case digest") {
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF.
      for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    // When the file is ignored, all three values must come from the document together; a mix would
    // mean that part of a refused file was used.
    r = rv::load_run_record(config_doc(c.toml, digest), rv::RecordOrigin::Local);
    EXPECT_EQ(*r.find("name")->as_string(), "from-document") << c.label;
    EXPECT_EQ(*r.find("forecast_start_time")->as_string(), "doc-start") << c.label;
    EXPECT_EQ(compact(*r.find("run_seconds")), "99") << c.label;
  }

  // A node's document never makes this computer read the file it names.
  r = rv::load_run_record(config_doc(toml), rv::RecordOrigin::Node);
  EXPECT_EQ(*r.find("name")->as_string(), "from-document");
}

TEST_F(RunRecordTest, KeysFallbacksAndNonObjects) {
  // A document that is not an object still yields the full set of 25 keys, all null, so readers
  // can look up a key without first checking that it exists.
  auto r = rv::load_run_record(doc_of("[1, 2]"), rv::RecordOrigin::Local);
  ASSERT_EQ(r.as_object()->size(), 25u);
  for (const auto& [k, v] : *r.as_object()) EXPECT_TRUE(v.is_null()) << k;

  // Values reach the flat record from different depths: job_id from id, parent_run_dir from
  // parent.run_dir, rendered_png_count from render_summary, and run_seconds from progress.
  r = rv::load_run_record(doc_of(R"({"id": "/s/.tessor-tui/1-2", "state": "completed", "exit_code": 0,
      "parent": {"run_dir": "/p"}, "render_summary": {"rendered_png_count": 7},
      "progress": {"domains": [], "run_seconds": 60}})"),
                          rv::RecordOrigin::Local);
  ASSERT_EQ(r.as_object()->size(), 25u);
  EXPECT_EQ(*r.find("job_id")->as_string(), "/s/.tessor-tui/1-2");
  EXPECT_EQ(*r.find("parent_run_dir")->as_string(), "/p");
  EXPECT_EQ(compact(*r.find("rendered_png_count")), "7");
  // An empty domains list counts as 0, which is distinct from the null of a document without one.
  EXPECT_EQ(compact(*r.find("domain_count")), "0");
  EXPECT_EQ(compact(*r.find("run_seconds")), "60");
  EXPECT_TRUE(r.find("downscale")->is_null());
}

// The domain is inserted as raw JSON, so "1" becomes a number and "-1" or "1.5" can be used to
// form a rejected line. The path is not escaped and must hold no quotes or backslashes.
std::string committed(std::string_view path, std::string_view domain) {
  return fmt::format(R"({{"event": "output_committed", "domain": {}, "path": "{}"}})", domain, path);
}

TEST(RunRecordEvents, NewestValidLinesWinWhateverTheBlockSize) {
  test_support::TempDir dir("tessor-run-events");
  std::string text;
  // Lines are in file order, oldest first. The scan has to pass the unusable lines at the end,
  // take /new for the history, and go on to the older checkpoint line without letting /old replace
  // /new.
  text += committed("/old/wrfout_d01_a", "1") + "\n";
  text += R"({"last_checkpoint": "/ck/nimbrarst_d1_x.npz"})" + std::string("\n");
  text += committed("/new/wrfout_d01_b", "2") + "\n";
  text += std::string(300, 'z') + "\n";  // a long line that spans small blocks
  text += "\xff\"output_committed\"\n";  // not UTF-8
  // A negative or fractional domain disqualifies the line, and so does the missing domain of the
  // line after these. Since they are the newest lines, accepting one would give "/bad" as the
  // history folder.
  for (const char* bad : {"-1", "1.5"}) text += committed("/bad/x", bad) + "\n";
  text += R"({"event": "output_committed", "path": "/bad/y"})" + std::string("\n");
  const auto path = dir.write("events.jsonl", text);

  // Sizes 1 and 3 split every line across reads, 64 splits the 300-character line, and 65,536
  // takes the whole text in one read. The answer must not depend on where the reads fall.
  for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{65'536}}) {
    auto found = rv::scan_events_tail(path, rv::kRecordEventsTail, block);
    ASSERT_TRUE(found.history.has_value()) << block;
    EXPECT_EQ(*found.history, "/new") << block;
    ASSERT_TRUE(found.checkpoint.has_value()) << block;
    EXPECT_EQ(*found.checkpoint, "/ck") << block;
  }

  // Only the tail is seen: a cap that ends inside the checkpoint line leaves
  // its (partial) line unparsable, and the older committed line is out of reach.
  const std::size_t newest_start = text.find(committed("/new/wrfout_d01_b", "2"));
  // The extra 5 bytes cover the newline before the newest committed line and the last four
  // characters of the checkpoint line.
  auto found = rv::scan_events_tail(path, text.size() - newest_start + 5, 7);
  EXPECT_EQ(found.history.value_or(""), "/new");
  EXPECT_FALSE(found.checkpoint.has_value());
  EXPECT_FALSE(rv::scan_events_tail(dir / "missing", rv::kRecordEventsTail).history.has_value());
  // A FIFO in the events file's place is passed over at once, not waited on.
  const auto fifo = dir.path() / "events-fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // scan that opened it that way would hang the test.
  EXPECT_FALSE(rv::scan_events_tail(fifo, rv::kRecordEventsTail).history.has_value());
}

TEST(RunRecordDownscale, CountsFramesAndRestartSetsOfTheParentDomain) {
  test_support::TempDir dir("tessor-run-downscale");
  const auto run = dir / "run";
  const auto hist = dir / "hist";
  const auto ck = dir / "ck";
  // In this folder only the first name counts as a frame of domain 1: "d1" and "d001" are not
  // accepted for wrfout files. The restart name ending in "00x" is not counted either.
  for (const char* name : {"wrfout_d01_2024-05-01_00", "wrfout_d02_2024-05-01_00", "wrfout_d1_x", "wrfout_d001_x",
                           "nimbrarst_d1_2024-05-01_00_00_00.npz", "nimbrarst_d1_2024-05-01_00_00_00__rank1.npz",
                           "nimbrarst_d1_2024-05-01_01_00_00.npz", "nimbrarst_d1_2024-05-01_01_00_00x.npz",
                           "nimbrarst_d2_2024-05-01_00_00_00.npz"}) {
    dir.write(std::string("hist/") + name, "");
  }
  // The wrfout file here must not raise the frame count, because frames are taken from the history
  // folder alone. Restart sets are gathered from both folders, and the name found in both counts
  // once.
  for (const char* name : {"wrfout_d01_late", "nimbrarst_d1_2024-05-01_00_00_00.npz",
                           "nimbrarst_d1_2024-05-01_02_00_00.npz", "nimbrarst_d01_2024-05-01_03_00_00.npz"}) {
    dir.write(std::string("ck/") + name, "");
  }
  std::filesystem::create_directories(run);
  // Only the parent folders of these two paths matter. The checkpoint file named here is never
  // created, and its folder is still used.
  const std::string events = committed((hist / "wrfout_d01_2024-05-01_00").string(), "1") + "\n" +
                             R"({"last_checkpoint": ")" + (ck / "nimbrarst_d1.npz").string() + "\"}\n";
  dir.write("events.jsonl", events);
  json::Value::Object d;
  d["run_dir"] = run.string();
  d["events_path"] = (dir / "events.jsonl").string();
  d["progress"] = doc_of(R"({"domains": [{"history_interval_s": 600}]})");
  auto s = rv::downscale_summary(d);
  // Restart sets of domain 1: 00:00 (in both folders), 00:00__rank1, 01:00,
  // 02:00, and 03:00 written as "d01".
  EXPECT_EQ(compact(s), fmt::format(R"({{"checkpoint_dir":"{}","history_dir":"{}","history_frames":1,)"
                                    R"("history_interval_s":600,"parent_domain":1,"restart_sets":5}})",
                                    ck.string(), hist.string()));

  // Without usable events both folders are the run folder; domains 2 and 3 only.
  dir.write("run/wrfout_d03_a", "");
  dir.write("run/wrfout_d02_a", "");
  dir.write("run/wrfout_d02_b", "");
  d["events_path"] = (dir / "missing").string();
  d["progress"] = doc_of(R"({"domains": []})");
  s = rv::downscale_summary(d);
  // Domain 2 becomes the parent as the lowest one with frames, and its two files are counted
  // without the one of domain 3. With no domains in progress the interval is null.
  EXPECT_EQ(compact(s), fmt::format(R"({{"checkpoint_dir":"{0}","history_dir":"{0}","history_frames":2,)"
                                    R"("history_interval_s":null,"parent_domain":2,"restart_sets":0}})",
                                    run.string()));
  // A run folder that does not exist gives null for the whole summary instead of an object with
  // zero counts.
  d["run_dir"] = (dir / "nowhere").string();
  EXPECT_TRUE(rv::downscale_summary(d).is_null());
}

}  // namespace
