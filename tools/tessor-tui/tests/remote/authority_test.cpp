/*
 * Tests the checks that tie a node's reply to exact bytes, to one producer run and to owned local
 * paths, along with the texts shown for a frame's progress. The producer cases follow a fixed
 * path: records are edited, stamped into a reply, the reply is edited, and the result is checked
 * against the manifest. An edit before stamping gives a reply that is consistent but describes the
 * wrong run, while an edit after it breaks the reply's own bindings. Error texts are compared word
 * for word, so rewording one in the library means changing it here.
 */
#include "tessor_tui/remote/authority.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/fs.hpp"
#include "producer_fixture.hpp"
#include "test_support/files.hpp"

namespace {

namespace remote = tessor_tui::remote;
using namespace remote_fixture;

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char may hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Runs three readers through the same inputs, since they share their rules and differ in their
// messages.
TEST(RemoteAuthority, ReadersBoundBytesDigestAndJson) {
  using Reader = std::expected<json::Value, std::string> (*)(const json::Value&);
  // Holds one reader with its four refusals. For the first two readers an excessive length and a
  // changed digest give the same text; the viewer reader instead reports excessive length like
  // missing bytes.
  struct Messages {
    Reader read;
    std::string no_bytes, too_long, changed, not_json;
  };
  const Messages readers[] = {
      {remote::read_native_authority, "Native producer authority has no exact bytes.",
       "Native producer authority hash changed.", "Native producer authority hash changed.",
       "Native producer authority is not valid JSON."},
      {remote::read_converted_authority, "Converted fields have no exact native authority bytes.",
       "Converted-field native authority checksum changed.", "Converted-field native authority checksum changed.",
       "Converted-field authority is not JSON."},
      {remote::read_viewer_source_authority, "Viewer authority is missing or excessive.",
       "Viewer authority is missing or excessive.", "Viewer source authority checksum changed.",
       "Viewer source authority is not JSON."},
  };
  // Exactly 131072 bytes of JSON text: a string of 131070 characters.
  const std::string at_limit = "\"" + std::string(remote::kAuthorityMaxBytes - 2, 'x') + "\"";
  for (const auto& r : readers) {
    // A bare number is a valid authority document. The comparison also fixes its type, an unsigned
    // 64-bit integer.
    EXPECT_EQ(r.read(authority_of_text("42")), json::Value(std::uint64_t{42}));
    // The limit is inclusive: 131070 characters plus two quotes make 131072 bytes, and the parsed
    // string loses the quotes again.
    auto big = r.read(authority_of_text(at_limit));
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->as_string()->size(), remote::kAuthorityMaxBytes - 2);

    EXPECT_EQ(r.read(json::Value("42")).error(), r.no_bytes);
    // The digest is right for the text 42, but utf8 holds a number. It is refused as having no
    // bytes rather than being converted to text.
    EXPECT_EQ(r.read(object({{"utf8", 42}, {"sha256", base::sha256::hex(std::string_view("42"))}})).error(),
              r.no_bytes);
    // One trailing space makes 131073 bytes. The space is harmless to JSON, so the length is what
    // refuses it.
    EXPECT_EQ(r.read(authority_of_text(at_limit + " ")).error(), r.too_long);
    // The upper-case digest stands for the same hash value, but digests are compared as text and
    // must be lower case.
    json::Value shouted = authority_of_text("{}");
    set(shouted, "sha256", upper(*shouted.at_or_null("sha256").as_string()));
    EXPECT_EQ(r.read(shouted).error(), r.changed);
    // An absent digest is reported as a changed one, not with a message of its own.
    json::Value unsigned_doc = authority_of_text("{}");
    erase(unsigned_doc, "sha256");
    EXPECT_EQ(r.read(unsigned_doc).error(), r.changed);
    // The digest matches this text, so the failure comes from parsing it.
    EXPECT_EQ(r.read(authority_of_text("{\"a\":")).error(), r.not_json);
  }
}

// Starts from a reply that passes, then tries a reply without a binding, the table of refusals,
// and the shortest pointer allowed.
TEST(RemoteAuthority, ProducerBindingTiesStampedRunToParent) {
  const ProducerRecords good;
  json::Value reply;
  good.stamp(reply);
  // On success the check returns the folder of the stamped run, not merely a yes.
  auto stamped = remote::check_producer_binding(reply, good.manifest);
  ASSERT_TRUE(stamped) << stamped.error();
  EXPECT_EQ(*stamped, kStamped);

  // No binding: the output root, whatever else the reply holds.
  json::Value unbound = reply;
  // The key has to be absent for this route. A binding that is present but null is refused in the
  // table below.
  erase(unbound, "producer_binding");
  EXPECT_EQ(remote::check_producer_binding(unbound, json::Value()), kRoot);

  // Many separate comparisons end in this one message, so a case that expects it shows that
  // something disagreed but not which comparison found it.
  const std::string mismatch =
      "Native producer does not match this job's parent manifest, pointer and configuration receipts.";
  // The records function runs before stamping and the reply function after it. Either may be left
  // empty, and the loop then skips it.
  struct Case {
    std::string name;
    std::function<void(ProducerRecords&)> records;
    std::function<void(json::Value& reply)> reply;
    std::string expected;
  };
  // Pointer names are held to a narrow form: the prefix run- with its dash, no path steps, no
  // control characters and a bounded length. The long case has 4 plus 253, that is 257 bytes.
  // Hashing run-a without the rest of the pointer's bytes is refused too, so the digest covers the
  // text exactly as stored.
  const Case cases[] = {
      {"no root",
       {},
       [](json::Value& r) { set(r, "remote_output_root", 5); },
       "Remote artifact has no job output root."},
      {"null binding",
       {},
       [](json::Value& r) { set(r, "producer_binding", nullptr); },
       "Unknown native producer binding."},
      {"parent manifest bytes",
       {},
       [](json::Value& r) { set(r, "producer_binding.parent_manifest.utf8", "{}"); },
       "Native producer authority hash changed."},
      {"producer event absent",
       {},
       [](json::Value& r) { erase(r, "producer_binding.producer_resolved"); },
       "Native producer authority has no exact bytes."},
      {"pointer missing",
       {},
       [](json::Value& r) { erase(r, "producer_binding.chain_pointer.utf8"); },
       "Native chain pointer has no exact bytes."},
      {"pointer run",
       [](ProducerRecords& p) { p.chain_text = "run"; },
       {},
       "Native chain pointer does not name one owned stamped run."},
      {"pointer escapes",
       [](ProducerRecords& p) { p.chain_text = "run-../x"; },
       {},
       "Native chain pointer does not name one owned stamped run."},
      {"pointer C1 control",
       [](ProducerRecords& p) {
         // The bytes c2 85 encode the control character U+0085. The literal is split before the
         // letter a because that letter is a hex digit and would otherwise be read as part of the
         // escape.
         p.chain_text =
             "run-\xc2\x85"
             "a";
       },
       {},
       "Native chain pointer does not name one owned stamped run."},
      {"pointer too long",
       [](ProducerRecords& p) { p.chain_text = "run-" + std::string(253, 'a'); },
       {},
       "Native chain pointer does not name one owned stamped run."},
      {"pointer digest of trimmed text",
       {},
       [](json::Value& r) {
         set(r, "producer_binding.chain_pointer.sha256", base::sha256::hex(std::string_view("run-a")));
       },
       "Native chain pointer does not name one owned stamped run."},
      {"no config source",
       [](ProducerRecords& p) { erase(p.parent_event, "config_source"); },
       {},
       "Native resolved receipt has no config source."},
      {"config digest number",
       [](ProducerRecords& p) { set(p.parent_event, "config_sha256", 7); },
       {},
       "Invalid native producer configuration SHA-256 binding."},
      {"parent not prepared", [](ProducerRecords& p) { set(p.parent_manifest, "route", "go"); }, {}, mismatch},
      {"same run id", [](ProducerRecords& p) { set(p.parent_manifest, "run_id", "run-a-id"); }, {}, mismatch},
      {"other pid", [](ProducerRecords& p) { set(p.parent_manifest, "pid", 1); }, {}, mismatch},
      {"pointer path",
       {},
       [](json::Value& r) { set(r, "producer_binding.chain_pointer.remote_path", kRoot + "/x"); },
       mismatch},
      {"manifest path", {}, [](json::Value& r) { set(r, "run_manifest.remote_path", kRoot + "/m"); }, mismatch},
      {"plan source", [](ProducerRecords& p) { set(p.manifest, "plan_source", "nimbra go /other"); }, {}, mismatch},
      {"config changed",
       [](ProducerRecords& p) { set(p.producer_event, "config_sha256", std::string(64, 'd')); },
       {},
       mismatch},
      {"sequence", {}, [](json::Value& r) { set(r, "producer_binding.producer_resolved.sequence", 3); }, mismatch},
      {"events path",
       [](ProducerRecords& p) { set(p.manifest, "events_path", kRoot + "/events.jsonl"); },
       {},
       mismatch},
  };
  // New records for each case keep an edit from reaching the next one.
  for (const auto& c : cases) {
    ProducerRecords records;
    if (c.records) c.records(records);
    json::Value built;
    // Stamping sits between the two edits on purpose: the first kind ends up in the stamped reply,
    // the second kind changes it afterwards.
    records.stamp(built);
    if (c.reply) c.reply(built);
    // The manifest passed here includes the case's own edits, so a changed manifest is compared
    // with the rest of the binding and not with an outdated copy.
    auto got = remote::check_producer_binding(built, records.manifest);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.expected) << c.name;
  }

  // The four-byte pointer "run-" names a folder; a trailing line break is
  // part of the hashed bytes, not of the folder name.
  ProducerRecords shortest;
  // The run folder is named by the pointer, so run_dir, outputs_dir and the manifest's remote path
  // have to follow it. The first two are set before stamping, the last one after it.
  shortest.chain_text = "run-";
  set(shortest.manifest, "run_dir", kRoot + "/chain/run-");
  set(shortest.manifest, "outputs_dir", kRoot + "/chain/run-");
  json::Value r2;
  shortest.stamp(r2);
  set(r2, "run_manifest.remote_path", kRoot + "/chain/run-/run-manifest.json");
  EXPECT_EQ(remote::check_producer_binding(r2, shortest.manifest), kRoot + "/chain/run-");
}

// Combines three small checks: local paths that must be absolute and free of links, the job fields
// of a node response, and containment of one path in another.
TEST(RemoteAuthority, OwnedLocalPathAndJobId) {
  test_support::TempDir dir;
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is used.
  std::ofstream(dir / "file") << "x";
  std::filesystem::create_symlink(dir / "file", dir / "link");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "junction");
  // Accepted paths come back resolved, so the expected values are built from the resolved folder
  // in case the temporary path itself contains a link.
  const auto canonical = std::filesystem::canonical(dir.path());

  EXPECT_EQ(remote::owned_local_path(json::Value((dir / "file").string())), canonical / "file");
  // A parent step is accepted as long as it resolves to a real file; the returned path no longer
  // contains it.
  EXPECT_EQ(remote::owned_local_path(json::Value((dir / "sub" / ".." / "file").string())), canonical / "file");
  EXPECT_EQ(remote::owned_local_path(json::Value(5)).error(), "Viewer local file has no path.");
  // A link is refused whether it leads to a file or to a directory, even though both targets lie
  // in the same folder.
  for (const std::string& refused :
       {std::string("relative/file"), (dir / "link").string(), (dir / "junction").string()}) {
    EXPECT_EQ(remote::owned_local_path(json::Value(refused)).error(),
              "Viewer local path is not an owned absolute file.")
        << refused;
  }
  // A missing file gives the system's own text and not the ownership message, so the two causes
  // can be told apart.
  auto missing = remote::owned_local_path(json::Value((dir / "absent").string()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), base::fs::os_error_text(ENOENT));

  // The returned ID depends on the state as well: with a valid ID, a state that is empty or not
  // text still fails. The dot in job.1 makes that ID invalid.
  EXPECT_EQ(remote::node_response_job_id(object({{"id", "job_1"}, {"state", "running"}})), "job_1");
  EXPECT_EQ(remote::node_response_job_id(object({{"state", "running"}})).error(), "Node response has no job ID.");
  EXPECT_EQ(remote::node_response_job_id(object({{"id", "job.1"}, {"state", "running"}})).error(),
            "The job ID is not valid. Refresh the node's job list.");
  EXPECT_EQ(remote::node_response_job_id(object({{"id", "job_1"}, {"state", ""}})).error(),
            "Node response has no job state.");
  EXPECT_EQ(remote::node_response_job_id(object({{"id", "job_1"}, {"state", 3}})).error(),
            "Node response has no job state.");

  // A path counts as lying within itself. Containment goes by whole path components: /a/bc begins
  // with the characters of /a/b but is a different folder.
  EXPECT_TRUE(remote::path_is_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(remote::path_is_within("/a/b", "/a/b"));
  EXPECT_FALSE(remote::path_is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(remote::path_is_within("/a", "/a/b"));
}

// Each frame maps to a flag and a text. In these cases the flag is true exactly where the state is
// failed, so waiting and backpressure are not reported as failures.
TEST(RemoteAuthority, FrameStatusTexts) {
  const std::string v2 = "tessor.remote-processed-frame.v2";
  struct Case {
    json::Value frame;
    remote::RemoteFrameStatus expected;
  };
  // An error that is present but empty is shown as it is, while an absent one is replaced by a
  // default sentence. Without the v2 schema the older processing counts are used: 3 and 5 give the
  // progress text, but 3.0 is not taken as a count and the general waiting text appears.
  const Case cases[] = {
      {object({{"schema", v2}, {"state", "failed"}, {"error", "disk full"}}),
       {true, "Viewer derivation failed: disk full"}},
      {object({{"schema", v2}, {"state", "failed"}}),
       {true, "Viewer derivation failed: the native processor reported a failure"}},
      {object({{"schema", v2}, {"state", "backpressure"}, {"error", ""}}), {false, ""}},
      {object({{"schema", v2}, {"state", "backpressure"}}), {false, "Viewer derivation is waiting for cache space."}},
      {object({{"schema", v2}, {"waiting", false}}), {false, "Selected native viewer fields are ready."}},
      {object({{"schema", v2}, {"waiting", true}, {"state", "evicted"}}),
       {false, "Rebuilding the selected fields from retained WRF history."}},
      {object({{"schema", v2}, {"waiting", true}, {"state", "waiting_for_output"}}),
       {false, "Waiting for a committed forecast frame."}},
      {object({{"schema", v2}, {"waiting", true}, {"state", "deriving"}}),
       {false, "Deriving the selected viewer fields on the node CPU."}},
      {object({{"schema", v2}, {"waiting", true}}), {false, "The selected viewer fields are queued on the node CPU."}},
      {object({{"processing", object({{"state", "failed"}})}}),
       {true, "Native field conversion could not finish: the node reported a conversion failure"}},
      {object({{"waiting", true}, {"processing", object({{"ready", 3}, {"committed", 5}})}}),
       {false, "Converting saved weather fields on the node: 3 of 5 frames ready."}},
      {object({{"waiting", true}, {"processing", object({{"ready", 3.0}, {"committed", 5}})}}),
       {false, "Waiting for the selected native weather fields to finish converting on the node."}},
      {object({{"waiting", false}}), {false, "Converted native weather fields are ready."}},
  };
  // The frame is printed on a mismatch because these cases carry no names.
  for (const auto& c : cases) EXPECT_EQ(remote::remote_frame_status(c.frame), c.expected) << json::to_text(c.frame);
}

}  // namespace
