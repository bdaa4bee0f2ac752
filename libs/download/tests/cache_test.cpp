// The content cache: names, publication with hard links or references,
// verification of hits and setting bad entries aside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "base/folder_below.hpp"
#include "base/hash/fnv.hpp"
#include "nubis/cache.hpp"
#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;

// Exercises the download cache from outside, through publication, lookup and the files left on
// disk. Each disk test works in its own temporary folder and mostly follows one pattern: publish a
// body, damage or redirect a file, then look the URL up again. The verdict comes from the returned
// bytes together with the text captured from stderr, so both a wrong hit and a wrong or missing
// message fail. Names and sidecar texts are compared exactly, which makes these tests the record
// of the on-disk format.
std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// The marker for a miss keeps it apart from a hit on an empty body, which gives an empty string.
std::string text_of(const std::optional<std::vector<std::byte>>& b) {
  return b ? std::string(reinterpret_cast<const char*>(b->data()), b->size()) : "<miss>";
}

// Walks the whole tree and counts folders as well as files. An empty part matches each name, so
// the callers use it to list everything or to show that a folder is empty. Links to folders are
// listed but not entered.
std::vector<std::string> names_with(const fs::path& dir, std::string_view part) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.find(part) != std::string::npos) out.push_back(n);
  }
  return out;
}

TEST(CacheNames, DigestsAndPaths) {
  // Known FNV-1a 64-bit results; the empty input gives the algorithm's starting value. That same
  // value appears below as the first part of the content id of an empty body.
  const std::pair<const char*, const char*> vectors[] = {
      {"", "cbf29ce484222325"}, {"a", "af63dc4c8601ec8c"}, {"foobar", "85944171f73967e8"}};
  for (auto [in, want] : vectors) EXPECT_EQ(base::fnv::hex16(base::fnv::hash64(in)), want);
  nubis::DownloadCache cache("/c");
  // The entry's folder is the first two hex digits of the URL's hash: af63dc4c8601ec8c goes under
  // af. Payloads follow the same scheme below content, but by the hash of their bytes.
  EXPECT_EQ(nubis::cache_entry_path(cache, "a"), fs::path("/c/af/af63dc4c8601ec8c.grib2"));
  EXPECT_EQ(nubis::content_id({}), "cbf29ce484222325-0");
  EXPECT_EQ(nubis::canonical_payload_path("/c", "cbf29ce484222325-0"),
            fs::path("/c/content/cb/cbf29ce484222325-0.blob"));
  // Just the start of the name is pinned, with the process id in it; what follows the last dash is
  // left open.
  const auto t = nubis::temporary_sibling_path("/c/x.grib2").filename().string();
  EXPECT_TRUE(t.starts_with("x.tmp-" + std::to_string(::getpid()) + "-")) << t;
}

// A path and an open folder are written the same way: the bytes replace the
// target whole, no temporary is left, and a missing folder is the system's
// error with nothing written.
TEST(Cache, WriteFileAtomically) {
  test_support::TempDir dir("nubis-cache");
  const fs::path target = dir.path() / "x.grib2";
  ASSERT_TRUE(nubis::write_file_atomically(target, bytes_of("old")));
  ASSERT_TRUE(nubis::write_file_atomically(target, bytes_of("by path")));
  EXPECT_EQ(test_support::read_text(target), "by path");
  // The empty relative path opens the root folder itself, so this write hits the same target as
  // the two before it.
  auto folder = base::fs::open_folder_below(dir.path(), {}, base::fs::MissingFolder::Fail);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(nubis::write_file_atomically(*folder, dir.path(), "x.grib2", bytes_of("by folder")));
  EXPECT_EQ(test_support::read_text(target), "by folder");
  auto missing = nubis::write_file_atomically(dir.path() / "absent" / "y.grib2", bytes_of("lost"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), base::fs::os_error_text(ENOENT));
  // The exact listing covers two promises at once: a leftover temporary file or a newly made
  // "absent" folder would each add a name.
  EXPECT_EQ(names_with(dir.path(), ""), std::vector<std::string>{"x.grib2"});
}

// Zero bytes must still be a real entry with payload, sidecar and digest. The lookup has to return
// an engaged optional holding an empty vector, since a miss would send the caller back to the
// network.
TEST(Cache, EmptyBodyRoundTrip) {
  test_support::TempDir dir("nubis-cache");
  nubis::DownloadCache cache(dir.path());
  nubis::cache_publish(cache, "https://h/empty", {});
  EXPECT_TRUE(fs::exists(dir.path() / "content/cb/cbf29ce484222325-0.blob"));
  const auto sidecar =
      test_support::read_text(fs::path(nubis::cache_entry_path(cache, "https://h/empty")).replace_extension("meta"));
  EXPECT_EQ(sidecar, "key=https://h/empty\nbytes=0\nfnv1a64=cbf29ce484222325\n");
  auto hit = nubis::cache_lookup(cache, "https://h/empty");
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(hit->empty());
}

// Both link modes: shared payloads, then a flipped byte in one entry.
TEST(Cache, SharedPayloadAndFlippedByte) {
  for (std::uint8_t mode : {1, 2}) {
    test_support::TempDir dir("nubis-cache");
    nubis::DownloadCache cache(dir.path());
    // Setting the state beforehand fixes the way entries share a payload, so both ways are tested
    // whatever the file system supports: 1 is hard links, 2 is references.
    cache.hard_link_state = mode;
    const std::string body = "composite frame body";
    nubis::cache_publish(cache, "https://h/one", bytes_of(body));
    // The line break in the URL matters because the sidecar is a file of key=value lines. The
    // entry must still verify when it is looked up by the same URL.
    nubis::cache_publish(cache, "https://h/two\nx", bytes_of(body));
    // The body has 20 bytes and is published twice, yet 20 are counted as written, not 40; the
    // second publication shows up as one reuse.
    EXPECT_EQ(cache.bytes_written.load(), body.size());
    EXPECT_EQ(cache.reuse_count.load(), 1u);
    const fs::path blob = nubis::canonical_payload_path(dir.path(), nubis::content_id(bytes_of(body)));
    struct stat st {};
    ASSERT_EQ(::stat(blob.c_str(), &st), 0);
    const fs::path one = nubis::cache_entry_path(cache, "https://h/one");
    if (mode == 1) {
      // Three names share the inode: the payload below content and the two entries. With
      // references the payload has its own name alone, and each entry points to it by a path
      // relative to the cache root.
      EXPECT_EQ(st.st_nlink, 3u);
    } else {
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(test_support::read_text(fs::path(one).replace_extension("ref")),
                "canonical=content/" + nubis::content_id(bytes_of(body)).substr(0, 2) + "/" +
                    nubis::content_id(bytes_of(body)) + ".blob\n");
    }
    EXPECT_EQ(text_of(nubis::cache_lookup(cache, "https://h/one")), body);
    EXPECT_EQ(text_of(nubis::cache_lookup(cache, "https://h/two\nx")), body);

    // Flip a byte through the first entry (the shared payload in both modes).
    {
      // Opening for both reading and writing keeps the file from being truncated, so the byte at
      // offset 3 is replaced in place and the length stays 20. A check of the size alone would not
      // notice; the digest must.
      std::fstream f(blob, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(3);
      f.put('X');
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(text_of(nubis::cache_lookup(cache, "https://h/one")), "<miss>");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Two separate complaints are expected: the entry fails against its sidecar, and the shared
    // payload fails against the id in its own name. Both have to go, or a later publication of
    // this body could reuse the damaged payload.
    EXPECT_NE(err.find("(content does not match its sidecar)"), std::string::npos) << err;
    EXPECT_NE(err.find("(the canonical payload no longer matches its content id)"), std::string::npos) << err;
    EXPECT_FALSE(names_with(dir.path(), "rejected-").empty());
    // The other entry's payload is gone now: a miss, never the bad bytes.
    ::testing::internal::CaptureStderr();
    const auto other = nubis::cache_lookup(cache, "https://h/two\nx");
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(other.has_value());
  }
}

TEST(Cache, BadEntriesAreSetAside) {
  test_support::TempDir dir("nubis-cache");
  nubis::DownloadCache cache(dir.path());
  const std::string body = "abc";
  struct Case {
    const char* url;
    // Receives the entry's payload path; the sidecar and the reference are found from it by
    // changing the extension.
    std::function<void(const fs::path& entry)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"https://h/no-sidecar", [](const fs::path& e) { fs::remove(fs::path(e).replace_extension("meta")); },
       "no sidecar to verify it against"},
      {"https://h/dotdot",
       [](const fs::path& e) {
         // The entry's own payload has to go first, so that the lookup turns to the reference.
         // This one tries to climb out of the cache root; the next has an acceptable form but
         // names a file that does not exist, and must give a different reason.
         fs::remove(e);
         std::ofstream(fs::path(e).replace_extension("ref")) << "canonical=../x\n";
       },
       "its reference does not name a payload"},
      {"https://h/gone",
       [](const fs::path& e) {
         fs::remove(e);
         std::ofstream(fs::path(e).replace_extension("ref")) << "canonical=content/zz/missing.blob\n";
       },
       "its reference names a payload that is gone"},
  };
  for (const auto& c : cases) {
    nubis::cache_publish(cache, c.url, bytes_of(body));
    const fs::path entry = nubis::cache_entry_path(cache, c.url);
    c.spoil(entry);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(nubis::cache_lookup(cache, c.url).has_value());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 makes this a prefix test. The name the file was moved to
    // follows the prefix and is not checked.
    EXPECT_EQ(err.rfind("quorval cache: set " + entry.string() + " aside as ", 0), 0u) << err;
    EXPECT_NE(err.find(std::string("(") + c.reason + ")\n"), std::string::npos) << err;
    // The next publication rebuilds the entry.
    nubis::cache_publish(cache, c.url, bytes_of(body));
    // Setting an entry aside must leave its place free; a leftover reference or sidecar that
    // blocked the rebuild would show here as a miss.
    EXPECT_EQ(text_of(nubis::cache_lookup(cache, c.url)), body);
  }
}

// A file of the cache that cannot be read as one (a directory, a FIFO) is a
// failed read, never an exception or a wait: the lookup goes on as for a
// missing file.
TEST(Cache, UnreadableFilesAreFailedReads) {
  const std::string body = "frame";
  struct Case {
    const char* what;
    std::uint8_t link_mode;                      // 1 hard links, 2 references
    std::function<void(const fs::path&)> spoil;  // given the entry payload path
    bool hit;
    const char* reason;  // set-aside reason; empty for none
  };
  const auto make_dir = [](const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
    fs::create_directory(p);
  };
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
  // lookup that opened it in the plain way would hang the test rather than fail it.
  const auto make_fifo = [](const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  };
  // An unreadable entry payload counts as absent: with a reference to follow the lookup is still a
  // hit, without one it is a silent miss. An unreadable sidecar beside a good payload is
  // different, because the bytes exist but cannot be verified, so the entry is set aside with a
  // reason.
  const Case cases[] = {
      {"entry payload a directory, no reference", 1,
       [&](const fs::path& e) {
         make_dir(e);
         fs::remove(fs::path(e).replace_extension("meta"));
       },
       false, ""},
      {"entry payload a directory, reference names the payload", 2, [&](const fs::path& e) { make_dir(e); }, true, ""},
      {"entry payload a FIFO, reference names the payload", 2, [&](const fs::path& e) { make_fifo(e); }, true, ""},
      {"reference a directory", 2, [&](const fs::path& e) { make_dir(fs::path(e).replace_extension("ref")); }, false,
       ""},
      {"sidecar a directory", 1, [&](const fs::path& e) { make_dir(fs::path(e).replace_extension("meta")); }, false,
       "no sidecar to verify it against"},
      {"sidecar a FIFO", 1, [&](const fs::path& e) { make_fifo(fs::path(e).replace_extension("meta")); }, false,
       "no sidecar to verify it against"},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir("nubis-cache");
    nubis::DownloadCache cache(dir.path());
    cache.hard_link_state = c.link_mode;
    const std::string url = std::string("https://h/") + c.what;
    nubis::cache_publish(cache, url, bytes_of(body));
    c.spoil(nubis::cache_entry_path(cache, url));
    ::testing::internal::CaptureStderr();
    std::optional<std::vector<std::byte>> got;
    // The assignment sits inside the macro, so after an exception got stays empty and the
    // comparison below still runs and names the case.
    EXPECT_NO_THROW(got = nubis::cache_lookup(cache, url)) << c.what;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text_of(got), c.hit ? body : "<miss>") << c.what;
    if (*c.reason) {
      EXPECT_NE(err.find(std::string("(") + c.reason + ")\n"), std::string::npos) << c.what << ": " << err;
    } else {
      EXPECT_EQ(err, "") << c.what;
    }
  }
}

TEST(Cache, SecondSetAsideInOneTickTakesCounterName) {
  test_support::TempDir dir("nubis-cache");
  const fs::path a = dir.path() / "x.grib2";
  for (int i = 0; i < 3; ++i) std::ofstream(a) << i;
  ::testing::internal::CaptureStderr();
  // Fifty rounds in quick succession make it likely that some fall on the same clock tick. The
  // file is written again each time because setting it aside takes it away.
  for (int i = 0; i < 50; ++i) {
    std::ofstream(a) << i;
    nubis::set_aside_file(a, "test");
  }
  (void)::testing::internal::GetCapturedStderr();
  // All fifty must survive under different names; two equal names would overwrite one another and
  // lower the count.
  EXPECT_EQ(names_with(dir.path(), "rejected-").size(), 50u);
}

// The cache's folders are reached from the root one name at a time and
// never through a link: a link planted at an entry's folder, at "content"
// or at a payload's folder takes no publication elsewhere, and an entry
// behind one is never a hit. The root itself may be a link.
TEST(Cache, NoFolderBelowTheRootIsReachedThroughALink) {
  const std::string url = "https://h/linked";
  const std::string body = "linked body";
  const std::string id = nubis::content_id(bytes_of(body));
  // With an empty root the entry path is relative, so its parent is the bare folder name and can
  // be joined to any cache root below.
  const std::string entry_folder = nubis::cache_entry_path(nubis::DownloadCache(""), url).parent_path().string();
  for (const std::string& level : {entry_folder, std::string("content"), "content/" + id.substr(0, 2)}) {
    for (std::uint8_t mode : {1, 2}) {
      SCOPED_TRACE(level + (mode == 1 ? ", hard links" : ", references"));
      test_support::TempDir dir("nubis-cache"), outside("nubis-cache-outside");
      nubis::DownloadCache cache(dir.path());
      cache.hard_link_state = mode;
      // For the payload's folder this makes a real "content" first, so the link under test is the
      // last step. For the two single-name levels the parent is the temporary folder, which
      // already exists.
      fs::create_directories((dir.path() / level).parent_path());
      fs::create_directory_symlink(outside.path(), dir.path() / level);
      ::testing::internal::CaptureStderr();
      nubis::cache_publish(cache, url, bytes_of(body));
      const std::string err = ::testing::internal::GetCapturedStderr();
      // The message names the folder that was wanted, not the link that stopped it: with "content"
      // linked, it still reports the payload's folder inside. Comparing the whole text also shows
      // that publication stops after one complaint.
      const fs::path folder = dir.path() / (level == "content" ? "content/" + id.substr(0, 2) : level);
      EXPECT_EQ(
          err, "quorval cache: failed to create dir " + folder.string() + ": " + base::fs::os_error_text(ELOOP) + "\n");
      EXPECT_TRUE(names_with(outside.path(), "").empty()) << "published through the link";
    }
  }
  // A complete entry behind a link at the entry's folder is no hit.
  test_support::TempDir dir("nubis-cache"), outside("nubis-cache-outside");
  nubis::DownloadCache elsewhere(outside.path());
  elsewhere.hard_link_state = 2;
  nubis::cache_publish(elsewhere, url, bytes_of(body));
  // Proves that the entry is complete and readable at its real place, so the miss further down can
  // be put down to the links alone.
  ASSERT_EQ(text_of(nubis::cache_lookup(elsewhere, url)), body);
  nubis::DownloadCache cache(dir.path());
  // A reference entry needs both its own folder and the payload's, so both are linked; followed
  // links would lead to a full hit.
  fs::create_directory_symlink(outside / entry_folder, dir / entry_folder);
  fs::create_directory_symlink(outside / "content", dir / "content");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(text_of(nubis::cache_lookup(cache, url)), "<miss>");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a lookup that cannot read is a miss without a word";
  // The root itself may be a link.
  const fs::path root_link = dir / "root-link";
  fs::create_directory_symlink(outside.path(), root_link);
  nubis::DownloadCache through(root_link);
  // The same entry is found when the link is the root itself, which shows that the rule begins
  // below the root.
  EXPECT_EQ(text_of(nubis::cache_lookup(through, url)), body);
}

}  // namespace
