/*
 * Checks how replies about downloaded frames, converted archives and plot galleries are accepted
 * or refused against files that exist on disk. One fixture builds a cache folder together with
 * replies that agree with it, and the good path of each kind is tested first. Table cases then
 * change the reply, the files or both, run the same sync call and compare the exact error text.
 * Because a change may move or rewrite files, every table case builds a cache of its own. The
 * local conversion receipt is kept in memory and reaches disk only when sync_converted runs, so
 * edits to it must come before that call.
 */
#include "tessor_tui/remote/artifact_replies.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "base/fs.hpp"
#include "viewer_cache_fixture.hpp"

namespace {

namespace remote = tessor_tui::remote;
using namespace remote_fixture;
namespace stdfs = std::filesystem;

// One cache folder holding a downloaded frame, a converted archive and a
// plot gallery, with the replies that describe them.
struct ProductCache {
  // Member order matters here: root is computed from dir, and archive from root and archive_sha,
  // so each must be declared after what its initializer reads.
  test_support::TempDir dir{"tessor-artifacts"};
  // The temporary folder is resolved first because the sync calls refuse paths that pass through
  // links. The cache folder is appended afterwards since it does not exist yet.
  stdfs::path root = stdfs::canonical(dir.path()) / "cache";
  ProducerRecords records;
  std::string frame_sha;
  // This is a well-formed digest of 64 hex digits, not the hash of a file. The reply and the
  // archive folder name only have to agree on it.
  std::string archive_sha = std::string(64, 'f');
  stdfs::path archive = root / archive_sha;
  json::Value artifacts;
  json::Value converted;
  json::Value receipt;
  json::Value plots;

  // Files are written before the replies, since the replies quote their lengths and digests. Each
  // reply is stamped with the producer records before it is wrapped in its outer object.
  ProductCache() {
    stdfs::create_directories(root / "objects");
    // The final name contains the digest of the bytes, so the file is written under a temporary
    // name, hashed and then renamed. frame_path() reads frame_sha, which therefore has to be set
    // before the rename.
    test_support::write_text(root / "staging.wrf", std::string(4096, 'w'));
    frame_sha = sha256sum(root / "staging.wrf");
    stdfs::rename(root / "staging.wrf", frame_path());
    // The size repeats the 4096 bytes written above, and remote_path is taken from the commit
    // event, so the frame and its commit name the same remote file.
    json::Value frame = object({{"domain", 1},
                                {"sha256", frame_sha},
                                {"id", std::string(64, '9')},
                                {"path", frame_path().string()},
                                {"size_bytes", 4096},
                                {"remote_path", records.commit_event.at_or_null("path")},
                                {"valid_time", "2024-05-01T06:00:00Z"},
                                {"commit", records.commit_document()}});
    json::Value a = object({{"schema", "nimbra.remote-artifacts.v1"},
                            {"job_id", "job_1"},
                            {"waiting", false},
                            {"frames", json::Value(json::Value::Array{frame})}});
    records.stamp(a);
    artifacts = object({{"transferred_bytes", 4096}, {"artifacts", a}});

    stdfs::create_directories(archive / "store" / "d01");
    test_support::write_text(archive / "store" / "d01" / "2024050106.sks", std::string(500, 's'));
    // The same store frame goes into the reply and into the receipt. A test that edits one copy
    // usually has to edit the other, or the two stop agreeing.
    json::Value store_frame =
        object({{"schema", "tessor.companion-store-frame.v1"},
                {"identity", object({{"source_sha256", std::string(64, 'b')}, {"case_id", "run-a-id"}})},
                {"store_root", (archive / "store" / "d01").string()},
                {"hour_path", (archive / "store" / "d01" / "2024050106.sks").string()},
                {"sks_bytes", 500},
                {"sks_sha256", sha256sum(archive / "store" / "d01" / "2024050106.sks")},
                {"grid_sha256", std::string(64, 'e')}});
    json::Value p =
        object({{"schema", "tessor.remote-processed-frame.v1"},
                {"job_id", "job_1"},
                {"domain", 1},
                {"waiting", false},
                {"sequence", 7},
                {"commit", records.commit_document()},
                {"processing",
                 object({{"schema", "tessor.native-store-queue.v1"}, {"job_id", "job_1"}, {"state", "complete"}})},
                {"valid_time", "2024-05-01T06:00:00Z"},
                {"transferred_bytes", 10},
                {"source_sha256", std::string(64, 'b')},
                {"archive", object({{"sha256", archive_sha}, {"size_bytes", 100}})},
                {"local_result_path", (archive / "native-result.json").string()},
                {"frame", store_frame}});
    // Stamping supplies run_manifest, which is absent from the list above. The receipt below reads
    // it from p, so stamping later would leave the receipt without the manifest.
    records.stamp(p);
    converted = object({{"processed_frame", p}});
    // The receipt repeats the job, sequence, source digest and commit of the reply, which lets the
    // sync call compare them. Its domain is the folder form d01, while remote_source holds the
    // number 1.
    receipt = object({{"schema", "tessor.wrf-process-result.v1"},
                      {"domain", "d01"},
                      {"frame", store_frame},
                      {"remote_source", object({{"job_id", "job_1"},
                                                {"domain", 1},
                                                {"sequence", 7},
                                                {"run_id", "run-a-id"},
                                                {"source_sha256", std::string(64, 'b')},
                                                {"run_manifest", p.at_or_null("run_manifest")},
                                                {"commit", p.at_or_null("commit")}})}});

    stdfs::create_directories(root / "plots" / "d01");
    // The gallery has to be on disk before the reply is built, because gallery_sha256 is computed
    // from the file.
    test_support::write_text(gallery(), "<html>plots</html>\n");
    json::Value n = object({{"schema", "tessor.native-plots.v1"},
                            {"job_id", "job_1"},
                            {"domain", 1},
                            {"sequence", 7},
                            {"waiting", false},
                            {"commit", records.commit_document()},
                            {"valid_time", "2024-05-01T06:00:00Z"},
                            {"gallery_path", gallery().string()},
                            {"gallery_sha256", sha256sum(gallery())}});
    records.stamp(n);
    plots = object({{"native_plots", n}});
  }

  // The result is meaningful only once the constructor has filled frame_sha; before that the name
  // would be just the extension.
  [[nodiscard]] stdfs::path frame_path() const { return root / "objects" / (frame_sha + ".wrf"); }
  [[nodiscard]] stdfs::path gallery() const { return root / "plots" / "d01" / "index.html"; }

  // Requests job_1, domain 1 and sequence 7, the values the fixture's reply carries. The flag
  // marks a re-fetch of a retained frame, the one kind of request for which the tests accept a
  // cache recovery.
  [[nodiscard]] std::expected<remote::NodeReplyOutcome, std::string> sync_artifacts(bool retained = false) const {
    remote::verb::SyncArtifacts r{"job_1", 1, root, 7, retained};
    return remote::apply_sync_artifacts(r, artifacts);
  }
  // Writes the receipt on every call, so a case can edit it in memory and the edit still takes
  // effect. The default sequence 7 matches the reply; passing 8 asks for another forecast time.
  [[nodiscard]] std::expected<remote::NodeReplyOutcome, std::string> sync_converted(
      std::optional<std::int64_t> sequence = 7) const {
    test_support::write_text(archive / "native-result.json", json::to_text(receipt));
    return remote::apply_sync_processed_frame({"job_1", 1, root, sequence}, converted);
  }
  [[nodiscard]] std::expected<remote::NodeReplyOutcome, std::string> sync_plots() const {
    return remote::apply_sync_native_plots({"job_1", 1, root, 7}, plots);
  }
};

// Returns a reference into the reply itself, so edits through it change what sync_artifacts sees.
// The frames array must exist and hold at least one element.
json::Value& frame0(ProductCache& c) {
  return (*c.artifacts.as_object()->at("artifacts").as_object()->at("frames").as_array())[0];
}

// Covers the plain download first, then the refusals, then the recovery reply that is allowed for
// a retained frame.
TEST(ArtifactReplies, DownloadedFrameInItsOwnedCache) {
  {
    ProductCache c;
    auto ok = c.sync_artifacts();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->kind, remote::NodeOutcomeKind::ArtifactsSynced);
    // The outcome carries the reply document unchanged, not a summary of it.
    EXPECT_EQ(ok->document, c.artifacts);
    EXPECT_TRUE(remote::verify_artifact_digest(c.artifacts));
    // Same length, other bytes: only the digest check sees it.
    test_support::write_text(c.frame_path(), std::string(4095, 'w') + "x");
    // The new text is 4095 plus 1 bytes, still 4096, so the length test inside the sync passes.
    // Hashing is a separate step, and a caller that relies on the content has to run
    // verify_artifact_digest as well.
    EXPECT_TRUE(c.sync_artifacts());
    EXPECT_EQ(remote::verify_artifact_digest(c.artifacts).error(),
              "Downloaded artifact bytes do not match their SHA-256 name.");
  }
  // Six different faults share this text, so the message alone does not tell which check refused
  // the frame. Those cases keep the other properties intact where they can.
  const std::string not_owned = "Downloaded artifact path or byte length disagrees with its owned cache.";
  struct Case {
    std::string name;
    std::function<void(ProductCache&)> change;
    std::string expected;
  };
  // Besides the path faults, the table pins strict reading of the reply: a transfer count of 1.0
  // is refused although its value is whole, and an id of 63 characters is refused for being one
  // short of 64.
  const Case cases[] = {
      {"through a link",
       [](ProductCache& c) {
         // The link leads to the genuine frame with the right bytes and length, and is still
         // refused.
         stdfs::create_symlink(c.frame_path(), c.root / "link.wrf");
         set(frame0(c), "path", (c.root / "link.wrf").string());
       },
       not_owned},
      {"under another name",
       [](ProductCache& c) {
         // The copy has the same bytes in the same folder. Only its file name no longer matches
         // the digest.
         stdfs::copy_file(c.frame_path(), c.root / "objects" / "other.wrf");
         set(frame0(c), "path", (c.root / "objects" / "other.wrf").string());
       },
       not_owned},
      {"one byte shorter", [](ProductCache& c) { test_support::write_text(c.frame_path(), std::string(4095, 'w')); },
       not_owned},
      {"size 0",
       [](ProductCache& c) {
         // File and reply both say 0, so the lengths agree and the refusal comes from the frame
         // being empty.
         test_support::write_text(c.frame_path(), "");
         set(frame0(c), "size_bytes", 0);
       },
       not_owned},
      {"size 512 MiB + 1 (sparse)",
       [](ProductCache& c) {
         // The file is extended to one byte past the limit without writing its content, and the
         // reply states the same size. The lengths agree, so it is the upper bound that refuses
         // it.
         stdfs::resize_file(c.frame_path(), remote::kArtifactMaxBytes + 1);
         set(frame0(c), "size_bytes", remote::kArtifactMaxBytes + 1);
       },
       not_owned},
      {"relative path", [](ProductCache& c) { set(frame0(c), "path", "objects/x.wrf"); }, not_owned},
      {"other domain", [](ProductCache& c) { set(frame0(c), "domain", 2); },
       "Node artifact belongs to a different domain."},
      {"other time", [](ProductCache& c) { set(frame0(c), "commit.sequence", 8); },
       "Node artifact belongs to a different requested time."},
      {"short id", [](ProductCache& c) { set(frame0(c), "id", std::string(63, 'a')); },
       "Invalid artifact SHA-256 binding."},
      {"no path", [](ProductCache& c) { erase(frame0(c), "path"); }, "Downloaded frame has no local path."},
      {"two frames",
       [](ProductCache& c) {
         // The second frame is a copy of the valid first one, which leaves the count as the only
         // fault.
         auto& frames = *c.artifacts.as_object()->at("artifacts").as_object()->at("frames").as_array();
         frames.push_back(frames.front());
       },
       "Node must return one selected-domain frame."},
      {"other job", [](ProductCache& c) { set(c.artifacts, "artifacts.job_id", "job_2"); },
       "Node artifact reply is incomplete or belongs to a different job."},
      {"transfer count float", [](ProductCache& c) { set(c.artifacts, "transferred_bytes", 1.0); },
       "Node artifact reply is incomplete or belongs to a different job."},
      {"commit bytes", [](ProductCache& c) { set(frame0(c), "commit.utf8", "{}"); },
       "Artifact source authority changed during transfer."},
      {"commit path", [](ProductCache& c) { set(frame0(c), "remote_path", "/elsewhere"); },
       "Downloaded frame disagrees with its native run and commit identity."},
      {"recovery on a normal fetch",
       [](ProductCache& c) {
         set(c.artifacts, "artifacts.waiting", true);
         set(c.artifacts, "cache_recovery", nullptr);
       },
       "Invalid retained-frame cache recovery response."},
  };
  // A fresh cache for each pass keeps links, renames and resized files of one case away from the
  // next.
  for (const auto& k : cases) {
    ProductCache c;
    k.change(c);
    auto got = c.sync_artifacts();
    // The assertion must come before error() is read, because an expected that holds a value has
    // no error to give. A case that passes by mistake ends the whole test here.
    ASSERT_FALSE(got) << k.name;
    EXPECT_EQ(got.error(), k.expected) << k.name;
  }

  // A waiting reply with a cache recovery answers a retained re-fetch.
  ProductCache c;
  set(c.artifacts, "artifacts.waiting", true);
  set(c.artifacts, "cache_recovery",
      object({{"schema", "tessor.artifact-cache-recovery.v1"},
              {"reason", "corrupt_retained_object"},
              {"sha256", std::string(64, 'a')}}));
  // Passing true makes this a retained re-fetch. No usable frame is needed then: the reply is
  // accepted while waiting, with the recovery object explaining why.
  EXPECT_TRUE(c.sync_artifacts(true));
  set(c.artifacts, "cache_recovery.sha256", "A");
  // Even on the accepted route the digest in the recovery object is checked for its form, and a
  // single character is refused.
  EXPECT_EQ(c.sync_artifacts(true).error(), "Invalid retained frame SHA-256 binding.");
}

// Exercises the reply together with the receipt on disk: the good path, a deeper store path, a
// waiting reply, and then the table of refusals.
TEST(ArtifactReplies, ConvertedFields) {
  {
    ProductCache c;
    auto ok = c.sync_converted();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->kind, remote::NodeOutcomeKind::ConvertedFieldsSynced);
  }
  {
    // A store root below <archive>/store passes; the folder itself does not.
    ProductCache c;
    stdfs::create_directories(c.archive / "store" / "d01" / "deep");
    // The file is moved rather than rewritten, so its length of 500 and its digest stay valid. The
    // store root remains d01, which shows that the hour file may lie more than one level below it.
    stdfs::rename(c.archive / "store" / "d01" / "2024050106.sks", c.archive / "store" / "d01" / "deep" / "h.sks");
    json::Value& frame = c.converted.as_object()->at("processed_frame").as_object()->at("frame");
    set(frame, "hour_path", (c.archive / "store" / "d01" / "deep" / "h.sks").string());
    // The receipt needs the same new hour_path as the reply, because the two describe one store
    // frame.
    c.receipt.as_object()->at("frame") = frame;
    EXPECT_TRUE(c.sync_converted());
  }
  // A waiting reply for another requested time passes only while it names none.
  {
    ProductCache c;
    json::Value& p = c.converted.as_object()->at("processed_frame");
    set(p, "waiting", true);
    // A waiting reply may not name a finished result, so the path is removed to reach the time
    // check instead of that refusal.
    erase(p, "local_result_path");
    // The request is for 8 while the reply still says 7. Once sequence and commit are null the
    // reply makes no claim about time, and the same request passes.
    EXPECT_EQ(c.sync_converted(8).error(), "Converted fields belong to a different requested forecast time.");
    set(p, "sequence", nullptr);
    set(p, "commit", nullptr);
    EXPECT_TRUE(c.sync_converted(8));
  }
  const std::string outside = "Converted native files are outside their verified local store or have changed length.";
  const std::string lost = "The local converted receipt lost its source, run, domain or time authority.";
  struct Case {
    std::string name;
    std::function<void(ProductCache&, json::Value& p)> change;
    std::string expected;
  };
  // Applies one edit to the frame in the reply and in the receipt alike. Changing just one side
  // could bring up a disagreement between them before the check under test.
  auto both = [](ProductCache& c, json::Value& p, std::string_view key, json::Value v) {
    set(p, std::string("frame.") + std::string(key), v);
    set(c.receipt, std::string("frame.") + std::string(key), v);
  };
  // Edits to p alone test the reply, edits to the receipt alone test its binding to the request,
  // and edits through both test the store files. With sks_bytes at 499 the two records agree with
  // each other but not with the 500 bytes on disk.
  const Case cases[] = {
      {"store root is the store folder",
       [&](ProductCache& c, json::Value& p) { both(c, p, "store_root", (c.archive / "store").string()); }, outside},
      {"upper-case SKS",
       [&](ProductCache& c, json::Value& p) {
         // The file is renamed on disk too, so the path exists and the refusal is about the
         // spelling of the extension.
         stdfs::rename(c.archive / "store" / "d01" / "2024050106.sks", c.archive / "store" / "d01" / "2024050106.SKS");
         both(c, p, "hour_path", (c.archive / "store" / "d01" / "2024050106.SKS").string());
       },
       outside},
      {"hour length", [&](ProductCache& c, json::Value& p) { both(c, p, "sks_bytes", 499); }, outside},
      {"receipt domain d1", [](ProductCache& c, json::Value&) { set(c.receipt, "domain", "d1"); }, lost},
      {"receipt other job", [](ProductCache& c, json::Value&) { set(c.receipt, "remote_source.job_id", "job_2"); },
       lost},
      {"receipt elsewhere",
       [](ProductCache& c, json::Value& p) {
         // A file is placed at the new path so that the refusal concerns its location and not a
         // missing file.
         test_support::write_text(c.root / "native-result.json", "{}");
         set(p, "local_result_path", (c.root / "native-result.json").string());
       },
       "Converted result receipt is outside its owned archive cache."},
      {"archive is a link",
       [](ProductCache& c, json::Value& p) {
         // The folder is moved and a link with the old name takes its place. All paths in the
         // reply still lead to the right files, including the receipt that sync_converted writes
         // through the link, yet the archive is refused.
         stdfs::rename(c.archive, c.root / "moved");
         stdfs::create_directory_symlink(c.root / "moved", c.archive);
         (void)p;
       },
       "Converted store escaped its immutable cache directory."},
      {"archive size 0", [](ProductCache&, json::Value& p) { set(p, "archive.size_bytes", 0); },
       "Converted store archive has no byte length."},
      {"archive digest missing", [](ProductCache&, json::Value& p) { erase(p, "archive.sha256"); },
       "Converted store has no archive identity."},
      {"grid digest", [&](ProductCache& c, json::Value& p) { both(c, p, "grid_sha256", "x"); },
       "Invalid converted grid SHA-256 binding."},
      {"progress schema", [](ProductCache&, json::Value& p) { set(p, "processing.state", "paused"); },
       "Native conversion progress belongs to another job or schema."},
      {"ready without manifest", [](ProductCache&, json::Value& p) { set(p, "run_manifest", nullptr); },
       "Ready converted fields have no native producer manifest."},
      {"ready without commit", [](ProductCache&, json::Value& p) { set(p, "commit", nullptr); },
       "Ready converted fields have no committed-frame authority."},
      {"pending with a result", [](ProductCache&, json::Value& p) { set(p, "waiting", true); },
       "A pending conversion cannot supply a ready local result."},
      {"commit of another run",
       [](ProductCache& c, json::Value& p) {
         set(c.records.commit_event, "run_id", "other");
         set(p, "commit", c.records.commit_document());
       },
       "Converted fields disagree with the selected native frame commit."},
  };
  for (const auto& k : cases) {
    ProductCache c;
    // The second argument refers to the object inside c.converted, so a case can edit the reply
    // through p and the disk or the receipt through c.
    k.change(c, c.converted.as_object()->at("processed_frame"));
    auto got = c.sync_converted();
    ASSERT_FALSE(got) << k.name;
    EXPECT_EQ(got.error(), k.expected) << k.name;
  }
}

// The gallery sync reads and hashes the file itself, so unlike the frame download it notices
// changed bytes without a separate digest call.
TEST(ArtifactReplies, NativePlotGallery) {
  {
    ProductCache c;
    auto ok = c.sync_plots();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->kind, remote::NodeOutcomeKind::NativePlotsSynced);
  }
  const std::string outside = "Native gallery is outside its owned cache.";
  struct Case {
    std::string name;
    std::function<void(ProductCache&, json::Value& n)> change;
    std::string expected;
  };
  // The changed gallery text keeps its length of 19 bytes, so only the checksum can tell it apart.
  // For the broken commit the parser's own message comes through: the text ends after 5
  // characters, hence column 5.
  const Case cases[] = {
      {"index.htm",
       [](ProductCache& c, json::Value& n) {
         // The file exists under the new name with the same bytes; the name index.html itself is
         // required.
         stdfs::rename(c.gallery(), c.gallery().parent_path() / "index.htm");
         set(n, "gallery_path", (c.gallery().parent_path() / "index.htm").string());
       },
       outside},
      {"524289 bytes",
       [](ProductCache& c, json::Value& n) {
         // The digest is recomputed for the larger file, which leaves the size, one byte over the
         // limit, as the only fault.
         test_support::write_text(c.gallery(), std::string(remote::kGalleryMaxBytes + 1, 'p'));
         set(n, "gallery_sha256", sha256sum(c.gallery()));
       },
       outside},
      {"outside the cache",
       [](ProductCache& c, json::Value& n) {
         // This file sits beside the cache folder and has the same bytes as the real gallery, so
         // name and digest both match and the location decides.
         const auto other = c.root.parent_path() / "index.html";
         test_support::write_text(other, "<html>plots</html>\n");
         set(n, "gallery_path", other.string());
       },
       outside},
      {"bytes changed after hashing",
       [](ProductCache& c, json::Value&) { test_support::write_text(c.gallery(), "<html>PLOTS</html>\n"); },
       "Native gallery checksum changed."},
      {"no path", [](ProductCache&, json::Value& n) { set(n, "gallery_path", 1); },
       "Native gallery has no local path."},
      {"commit not JSON", [](ProductCache&, json::Value& n) { set(n, "commit", authority_of_text("{\"a\":")); },
       "EOF while parsing a value at line 1 column 5"},
      {"commit digest", [](ProductCache&, json::Value& n) { set(n, "commit.sha256", std::string(64, '0')); },
       "Native plot authority changed."},
      {"other time", [](ProductCache&, json::Value& n) { set(n, "sequence", 8); },
       "Native plots belong to a different job, domain or forecast time."},
  };
  for (const auto& k : cases) {
    ProductCache c;
    k.change(c, c.plots.as_object()->at("native_plots"));
    auto got = c.sync_plots();
    ASSERT_FALSE(got) << k.name;
    EXPECT_EQ(got.error(), k.expected) << k.name;
  }
}

// Files that cannot be read fail with the system's text alone: no action and
// no path before it.
TEST(ArtifactReplies, UnreadableFilesGiveTheSystemsTextAlone) {
  {
    ProductCache c;
    // A directory takes the place of the file under the same name. The path still exists, but its
    // bytes cannot be read.
    stdfs::remove(c.frame_path());
    stdfs::create_directory(c.frame_path());
    // The expected text is looked up from the error number, since the wording belongs to the
    // system and can differ between platforms.
    EXPECT_EQ(remote::verify_artifact_digest(c.artifacts).error(), base::fs::os_error_text(EISDIR));
  }
  {
    ProductCache c;
    stdfs::remove(c.frame_path());
    EXPECT_EQ(remote::verify_artifact_digest(c.artifacts).error(), base::fs::os_error_text(ENOENT));
  }
  {
    ProductCache c;
    stdfs::remove(c.gallery());
    stdfs::create_directory(c.gallery());
    auto got = c.sync_plots();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), base::fs::os_error_text(EISDIR));
  }
}

// Only an equal, non-negative integer counts as the same sequence. A float 7.0 and an absent value
// are both reported as different, and so is -1 compared with -1.
TEST(ArtifactReplies, CommitSequenceDiffers) {
  EXPECT_FALSE(remote::commit_sequence_differs(object({{"commit", object({{"sequence", 7}})}}), 7));
  EXPECT_TRUE(remote::commit_sequence_differs(object({{"commit", object({{"sequence", 7.0}})}}), 7));
  EXPECT_TRUE(remote::commit_sequence_differs(object({{"commit", object({})}}), 7));
  EXPECT_TRUE(remote::commit_sequence_differs(object({{"commit", object({{"sequence", -1}})}}), -1));
}

}  // namespace
