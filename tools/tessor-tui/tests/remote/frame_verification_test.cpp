/*
 * Checks which cached viewer frames are accepted and which are refused, and with what exact text.
 * The tests build a ViewerCache that starts out acceptable, edit its frame, receipt, commit
 * records or files on disk, and hand it to verify(). That helper writes the receipt out before it
 * calls the checker, so edits to the receipt in memory must be made before verify() runs. The
 * reply frame is passed in directly from memory. The checker gets a wait of zero, so a lease held
 * by a writer is reported at once.
 */
#include "tessor_tui/remote/frame_verification.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/fs.hpp"
#include "base/lock.hpp"
#include "viewer_cache_fixture.hpp"

namespace {

namespace remote = tessor_tui::remote;
using namespace remote_fixture;
using std::chrono::milliseconds;

// Uses the fixture's own request, so the frame, the receipt and the files are the only things a
// test can vary through it.
std::expected<void, std::string> verify(const ViewerCache& c) {
  c.write_receipt();
  return remote::verify_viewer_frame(c.request(), c.frame, milliseconds(0));
}

// Takes a separate request for tests where the request itself differs, such as another cache
// folder or no sequence. The frame still comes from the fixture.
std::expected<void, std::string> verify(const ViewerCache& c, const remote::verb::SyncProcessedFrameV2& request) {
  c.write_receipt();
  return remote::verify_viewer_frame(request, c.frame, milliseconds(0));
}

TEST(ViewerFrame, ReadyFrameInItsOwnedCacheIsAccepted) {
  ViewerCache c;
  auto ok = verify(c);
  // The streamed error() is evaluated only when the expectation fails, which matters because
  // reading error() from a successful result is undefined.
  EXPECT_TRUE(ok) << ok.error();

  // The cache folder named through a second path resolves to the same root.
  auto request = c.request();
  // The link sits beside the root, not inside it, so the cache's own contents stay as they were.
  std::filesystem::create_directory_symlink(c.root, c.root.parent_path() / (c.root.filename().string() + "-alias"));
  request.cache_dir = c.root.parent_path() / (c.root.filename().string() + "-alias");
  auto aliased = verify(c, request);
  // Removes the link itself, not the folder it points to, and does so before the expectation so
  // that a refusal leaves no alias behind.
  std::filesystem::remove(request.cache_dir);
  EXPECT_TRUE(aliased) << aliased.error();

  // A metadata member is compared with the receipt's digest only.
  ViewerCache meta;
  set((*meta.frame.as_object()->at("members").as_array())[1], "sha256", std::string(64, '0'));
  // Member 1 is the metadata member here. The same edit to member 0, a weather member, is refused
  // in the table of the next test.
  auto metadata_ok = verify(meta);
  EXPECT_TRUE(metadata_ok) << metadata_ok.error();
}

TEST(ViewerFrame, RefusalsInCheckOrder) {
  // One refusal: the edit applied to a fresh cache and the whole error text it must give.
  struct Case {
    std::string name;
    std::function<void(ViewerCache&)> change;
    std::string expected;
  };
  // Returns a reference into the frame's own array, so set() on it edits the frame in place.
  auto member = [](ViewerCache& c, std::size_t i) -> json::Value& {
    return (*c.frame.as_object()->at("members").as_array())[i];
  };
  // The same for the receipt's files. Members and files are matched by key: renaming file 0 to
  // "other" makes member 0 count as missing.
  auto file = [](ViewerCache& c, std::size_t i) -> json::Value& {
    return (*c.receipt.as_object()->at("files").as_array())[i];
  };
  const std::string identity = "Native viewer reply belongs to another job, run, domain or profile.";
  const std::string times = "Viewer frame changed its exact UTC initialization, lead or valid time.";
  // A row may break more than one rule, and the text then shows which check comes first. Where
  // frame and receipt must agree, a row edits both, so that the refusal comes from the rule under
  // test and not from the mismatch.
  const Case cases[] = {
      {"waiting as text", [](ViewerCache& c) { set(c.frame, "waiting", "true"); }, identity},
      {"other job", [](ViewerCache& c) { set(c.frame, "job_id", "job_2"); }, identity},
      {"other profile", [](ViewerCache& c) { set(c.frame, "profile", "full-science-v1"); }, identity},
      {"sequence 8", [](ViewerCache& c) { set(c.frame, "sequence", 8); },
       "Native viewer selected another committed time."},
      {"no sequence", [](ViewerCache& c) { erase(c.frame, "sequence"); },
       "Native viewer selected another committed time."},
      {"progress schema", [](ViewerCache& c) { set(c.frame, "processing.schema", "tessor.native-store-queue.v1"); },
       "Native viewer progress belongs to another job or schema."},
      {"products unsorted",
       [](ViewerCache& c) {
         set(c.frame, "selection_products", json::Value::Array{"wind", "t2"});
       },
       "Native viewer products changed during the request."},
      {"manifest bytes", [](ViewerCache& c) { set(c.frame, "run_manifest.utf8", "{}"); },
       "Viewer source authority checksum changed."},
      {"pid", [](ViewerCache& c) { set(c.frame, "remote_pid", 1); }, "Viewer reply lost its original native producer."},
      {"commit time",
       [](ViewerCache& c) {
         set(c.records.commit_event, "valid_time", "2024-05-01T07:00:00Z");
         set(c.frame, "commit", c.records.commit_document());
       },
       "Viewer reply lost its selected native frame commit."},
      {"ready without commit", [](ViewerCache& c) { set(c.frame, "commit", nullptr); },
       "Ready viewer frame has no source commit."},
      {"ready without manifest", [](ViewerCache& c) { erase(c.frame, "run_manifest"); },
       "Ready viewer frame has no run manifest."},
      {"publication number", [](ViewerCache& c) { set(c.frame, "publication_sha256", 5); },
       "Viewer publication has no immutable identity."},
      {"publication short", [](ViewerCache& c) { set(c.frame, "publication_sha256", std::string(63, 'a')); },
       "Invalid viewer publication SHA-256 binding."},
      {"cache root elsewhere", [](ViewerCache& c) { set(c.frame, "cache_root", (c.root / "objects").string()); },
       "Viewer publication escaped its bounded local cache."},
      {"publication junction",
       [](ViewerCache& c) {
         // The object's files can still be reached through the link under their old names, so the
         // refusal is about where the folder really lies, not about a missing file.
         std::filesystem::rename(c.object_dir, c.root / "real");
         std::filesystem::create_directory_symlink(c.root / "real", c.object_dir);
       },
       "Viewer publication escaped its bounded local cache."},
      {"lease of another object",
       [](ViewerCache& c) {
         // The other lease file is created for real, so the refusal comes from its name not
         // matching the object and not from a failed open.
         test_support::write_text(c.root / "leases" / "other.lock", "");
         set(c.frame, "cache_lease_path", (c.root / "leases" / "other.lock").string());
       },
       "Viewer reader lease belongs to another cache object."},
      {"receipt elsewhere",
       [](ViewerCache& c) { set(c.frame, "local_result_path", (c.object_dir / "store" / "meta.json").string()); },
       "Viewer result receipt escaped its object directory."},
      {"receipt v1 for 2d viewer", [](ViewerCache& c) { set(c.receipt, "schema", "tessor.wrf-process-result.v1"); },
       "Local viewer result changed its source, native frame or reader lease."},
      {"receipt domain d1", [](ViewerCache& c) { set(c.receipt, "domain", "d1"); },
       "Local viewer result changed its source, native frame or reader lease."},
      {"receipt source commit", [](ViewerCache& c) { erase(c.receipt, "remote_source.commit"); },
       "Local viewer result lost its commit authority."},
      {"valid time 1 ms later",
       [](ViewerCache& c) {
         set(c.frame, "valid_time", "2024-05-01T06:00:00.001Z");
         set(c.records.commit_event, "valid_time", "2024-05-01T06:00:00.001Z");
         set(c.frame, "commit", c.records.commit_document());
         set(c.receipt, "remote_source.commit", c.frame.at_or_null("commit"));
       },
       times},
      {"initialization", [](ViewerCache& c) { set(c.frame, "initialization_unix", 1714543200); }, times},
      {"lead as float",
       [](ViewerCache& c) {
         set(c.frame, "frame.identity.lead_seconds", 21600.0);
         // The receipt gets the same frame, so the two still agree. The lead of 21600.0 equals six
         // hours in value and is refused only because it is a float.
         c.receipt.as_object()->at("frame") = c.frame.at_or_null("frame");
       },
       "Viewer frame has no exact lead seconds."},
      {"17 members",
       [&](ViewerCache& c) {
         // The catalog is filled to 17 with copies of the first member. Those copies also repeat
         // its key, yet the count is what gets reported, so the count is checked before duplicate
         // keys.
         auto& m = *c.frame.as_object()->at("members").as_array();
         while (m.size() < 17) m.push_back(m.front());
       },
       "Viewer member catalog is missing or excessive."},
      {"receipt files short", [&](ViewerCache& c) { c.receipt.as_object()->at("files").as_array()->pop_back(); },
       "Local viewer member catalog changed."},
      {"duplicate key", [&](ViewerCache& c) { set(member(c, 1), "key", "t2"); }, "Viewer member key is duplicated."},
      {"member 4 GiB + 1", [&](ViewerCache& c) { set(member(c, 0), "bytes", std::uint64_t{4294967297}); },
       "Viewer member has invalid size or moving-grid identity."},
      {"member 0 bytes", [&](ViewerCache& c) { set(member(c, 0), "bytes", 0); },
       "Viewer member has invalid size or moving-grid identity."},
      {"member 4 GiB passes the size step",
       [&](ViewerCache& c) {
         set(member(c, 0), "bytes", std::uint64_t{4294967296});
         set(file(c, 0), "key", "other");
       },
       "Local viewer member is missing."},
      {"member link",
       [&](ViewerCache& c) {
         // The link lies inside the store and leads to the genuine member file, so place and
         // content are right and only being a link is wrong.
         std::filesystem::create_symlink(c.object_dir / "store" / "d01" / "t2.bin", c.object_dir / "store" / "t2-link");
         set(file(c, 0), "path", (c.object_dir / "store" / "t2-link").string());
       },
       "Viewer local path is not an owned absolute file."},
      {"member outside store",
       [&](ViewerCache& c) {
         // The stray file has the full 1000 bytes, so its length cannot be the cause; its place
         // outside the store is.
         test_support::write_text(c.root / "stray.bin", std::string(1000, 't'));
         set(file(c, 0), "path", (c.root / "stray.bin").string());
       },
       "Local viewer member escaped its store or changed length."},
      {"member one byte short",
       [&](ViewerCache& c) {
         // The expected length is 1000 bytes, so 999 fails on length before a checksum matters.
         test_support::write_text(c.object_dir / "store" / "d01" / "t2.bin", std::string(999, 't'));
       },
       "Local viewer member escaped its store or changed length."},
      {"weather member digest", [&](ViewerCache& c) { set(member(c, 0), "sha256", std::string(64, '0')); },
       "Native weather member changed during local transfer."},
      {"length-correct corruption",
       [&](ViewerCache& c) {
         // 999 bytes plus "x" is 1000 again, so the length check passes and only hashing the
         // content can find the change.
         test_support::write_text(c.object_dir / "store" / "d01" / "t2.bin", std::string(999, 't') + "x");
       },
       "Local viewer member checksum changed."},
      {"grid digest",
       [&](ViewerCache& c) {
         // The same malformed digest goes into the reply's frame, the receipt's frame and, below,
         // both members. All of them agree, so the refusal is about the digest's form and not
         // about a mismatch.
         for (auto* v : {&c.frame.as_object()->at("frame"), &c.receipt.as_object()->at("frame")})
           set(*v, "grid_sha256", "g");
         for (std::size_t i = 0; i < 2; ++i) set(member(c, i), "grid_sha256", "g");
       },
       "Invalid viewer grid SHA-256 binding."},
  };
  for (const auto& k : cases) {
    // A new cache for each row, since the edits change files on disk as well as values in memory.
    ViewerCache c;
    k.change(c);
    auto got = verify(c);
    // Stops the test when a row is accepted, because the next line reads error(), which exists
    // only on a refusal.
    ASSERT_FALSE(got) << k.name;
    EXPECT_EQ(got.error(), k.expected) << k.name;
  }
}

TEST(ViewerFrame, WaitingFramesAndSequenceRule) {
  ViewerCache c;
  // A ready frame needs these fields; a waiting one is accepted without them.
  for (const char* k : {"run_manifest", "commit", "local_result_path"}) erase(c.frame, k);
  set(c.frame, "waiting", true);
  EXPECT_TRUE(verify(c));
  set(c.frame, "local_result_path", (c.object_dir / "native-result.json").string());
  // Putting the receipt path back is enough to turn the accepted waiting frame into a refused one.
  EXPECT_EQ(verify(c).error(), "Pending viewer frame supplied a ready local receipt.");

  // Without a requested sequence any frame sequence passes the request step;
  // with neither frame nor commit positive, an event without "sequence"
  // meets the rule and one with 0 does not.
  ViewerCache none;
  auto request = none.request();
  // An empty optional means the caller asked for no particular time. With the fixture's own
  // request, a frame without a sequence is refused in the table above.
  request.sequence.reset();
  set(none.frame, "waiting", true);
  erase(none.frame, "local_result_path");
  erase(none.frame, "sequence");
  // The frame, the event and the commit around it each lose their sequence, so nothing supplies a
  // positive number.
  erase(none.records.commit_event, "sequence");
  json::Value commit = none.records.commit_document();
  erase(commit, "sequence");
  set(none.frame, "commit", commit);
  auto ok = verify(none, request);
  EXPECT_TRUE(ok) << ok.error();
  set(none.records.commit_event, "sequence", 0);
  // The document is built again because the earlier one was made before the event got its 0. Its
  // own sequence is erased again, so the event's 0 is the only difference from the accepted case.
  commit = none.records.commit_document();
  erase(commit, "sequence");
  set(none.frame, "commit", commit);
  EXPECT_EQ(verify(none, request).error(), "Viewer reply lost its selected native frame commit.");
}

TEST(ViewerFrame, ReaderLeaseIsSharedAndBounded) {
  ViewerCache c;
  {
    // Another reader does not stand in the way.
    auto reader = base::lock::FileLock::try_lock_shared(c.lease);
    // Both parts need checking: the call can succeed without getting the lock, and the test proves
    // nothing unless the lock is Held.
    ASSERT_TRUE(reader && reader->second == base::lock::TryResult::Held);
    EXPECT_TRUE(verify(c));
  }
  {
    // The cache writer's exclusive lock makes the check refuse, not hang.
    auto writer = base::lock::FileLock::try_lock(c.lease);
    // This also shows that the reader above let go of its lock at the end of its block, since an
    // exclusive lock cannot be had beside a shared one.
    ASSERT_TRUE(writer && writer->second == base::lock::TryResult::Held);
    EXPECT_EQ(verify(c).error(), remote::kViewerLeaseBusy);
  }
  // Paths that cannot be resolved or read give the system's text alone.
  {
    auto request = c.request();
    request.cache_dir = c.root / "absent";
    const auto absent = verify(c, request);
    ASSERT_FALSE(absent);
    // Compares the whole text, so a path or an action put in front of it would fail here.
    EXPECT_EQ(absent.error(), base::fs::os_error_text(ENOENT));
  }
  // The lease is never created by the check.
  std::filesystem::remove(c.lease);
  auto missing = verify(c);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  // Runs after the check on purpose: an open that creates missing files would have left a new
  // lease behind.
  EXPECT_FALSE(std::filesystem::exists(c.lease));
}

// A reader lease that cannot be opened fails with the system's text alone:
// no action and no path before it.
TEST(ViewerFrame, LeaseFailuresGiveTheSystemsTextAlone) {
  // The arrange step takes a const cache because it changes only the disk; the code is the errno
  // whose text must come back.
  const struct {
    const char* name;
    std::function<void(const ViewerCache&)> arrange;
    int code;
  } cases[] = {
      {"missing lease", [](const ViewerCache& c) { std::filesystem::remove(c.lease); }, ENOENT},
      {"folder for the lease",
       [](const ViewerCache& c) {
         // The lease file has to go first, since a folder cannot be created under a name that a
         // file still holds.
         std::filesystem::remove(c.lease);
         std::filesystem::create_directory(c.lease);
       },
       EISDIR},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ViewerCache c;
    k.arrange(c);
    const auto got = verify(c);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), base::fs::os_error_text(k.code));
    // Fixes the ending as well, for example " (os error 2)" for ENOENT on Linux, so a change to
    // os_error_text() itself cannot pass unnoticed.
    EXPECT_TRUE(got.error().ends_with(" (os error " + std::to_string(k.code) + ")")) << got.error();
  }
}

}  // namespace
