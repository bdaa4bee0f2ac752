// The object caches of sk_mrms and sk_stage4 as a user meets them: a
// symbolic link planted at any level below the cache root never takes a
// download elsewhere, and a file behind one is never passed off as a cached
// object; the cache root itself may be a link.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net_testing/https_server.hpp"
#include "program_run.hpp"
#include "test_support/files.hpp"

namespace obs_object_cache {

namespace fs = std::filesystem;

using obs_test::ProgramRun;
using obs_test::run_program;
using obs_test::sh_quoted;

constexpr const char* kMrmsKey =
    "CONUS/MergedReflectivityQCComposite_00.50/20240501/"
    "MRMS_MergedReflectivityQCComposite_00.50_20240501-120000.grib2.gz";
constexpr const char* kStage4Name = "ST4.2024052112.06h.grib";

using test_support::files_below;

class ObjectCaches : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::write_text(root_ / ("noaa-mrms-pds/" + std::string(kMrmsKey)), std::string(100, 'm'));
    test_support::write_text(root_ / ("archive/2024/05/21/stage4/" + std::string(kStage4Name)), "six 12");
    server_ = std::make_unique<net_testing::HttpsServer>(root_.path(), work_.path());
    ASSERT_TRUE(server_->running());
  }
  std::string env() const {
    return "NIMBRA_HTTPS_CA_FILE=" + sh_quoted(server_->ca_file().string()) +
           " NIMBRA_OBS_S3_ENDPOINT=" + sh_quoted(server_->origin()) +
           " NIMBRA_OBS_IEM_ARCHIVE=" + sh_quoted(server_->origin() + "/archive");
  }

  struct Tool {
    std::string program;
    std::vector<std::string> window;  // the fetch of the one object, --cache to follow
    std::string object;               // its file below the cache root
    std::string bytes;                // its contents
  };
  std::vector<Tool> tools() const {
    return {{SK_MRMS_EXE,
             {"fetch", "--start", "20240501T115900", "--end", "20240501T120100"},
             "mrms/noaa-mrms-pds/" + std::string(kMrmsKey),
             std::string(100, 'm')},
            {SK_STAGE4_EXE,
             {"fetch", "--start", "2024-05-21T12:00:00Z", "--end", "2024-05-21T12:00:00Z", "--accumulation", "06h"},
             "stage4/" + std::string(kStage4Name),
             "six 12"}};
  }
  ProgramRun fetch(const Tool& t, const fs::path& cache, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = t.window;
    args.insert(args.end(), {"--cache", cache.string()});
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(t.program, args, env(), cwd_.path());
  }

  test_support::TempDir root_{"tessor-object-cache-root"}, work_{"tessor-object-cache-work"},
      cwd_{"tessor-object-cache-cwd"};
  std::unique_ptr<net_testing::HttpsServer> server_;
};

TEST_F(ObjectCaches, NoFolderBelowTheRootIsReachedThroughALink) {
  for (const Tool& t : tools()) {
    const std::string name = fs::path(t.program).filename().string();
    // Every folder of the object's path, from the first below the root.
    std::vector<fs::path> levels;
    for (fs::path p = fs::path(t.object).parent_path(); !p.empty(); p = p.parent_path()) levels.push_back(p);
    for (const fs::path& level : levels) {
      for (bool reuse : {true, false}) {
        SCOPED_TRACE(name + " " + level.string() + (reuse ? "" : " --no-cache"));
        const test_support::TempDir cache("tessor-object-cache"), outside("tessor-object-cache-outside");
        fs::create_directories((cache.path() / level).parent_path());
        fs::create_directory_symlink(outside.path(), cache.path() / level);
        // Behind the link, a file of the object's length where the object
        // would be if the link were followed.
        const fs::path behind = outside.path() / fs::relative(fs::path(t.object), level);
        test_support::write_text(behind, std::string(t.bytes.size(), 'x'));
        const std::size_t gets = server_->requests().size();
        const ProgramRun r =
            fetch(t, cache.path(), reuse ? std::vector<std::string>{} : std::vector<std::string>{"--no-cache"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, name + ": " + (cache.path() / level).string() + " is a symbolic link, and no folder below " +
                             cache.path().string() + " is reached through one\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test_support::read_text(behind), std::string(t.bytes.size(), 'x')) << "written through the link";
        EXPECT_EQ(files_below(outside.path()), std::vector<std::string>{fs::relative(behind, outside.path()).string()});
        if (reuse) {
          EXPECT_EQ(server_->requests().size(), gets + (name == "sk_mrms" ? 1u : 0u)) << "only the listing";
        }
      }
    }
    // The cache root itself may be a link: the user chose it.
    const test_support::TempDir real("tessor-object-cache-real");
    const fs::path root_link = cwd_ / (name + "-cache-link");
    fs::create_directory_symlink(real.path(), root_link);
    const ProgramRun r = fetch(t, root_link);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test_support::read_text(real / t.object), t.bytes);
    const ProgramRun hit = fetch(t, root_link);
    EXPECT_EQ(hit.status, 0) << hit.err;
    EXPECT_NE(hit.out.find("\"cache_hits\": 1"), std::string::npos) << hit.out;
  }
}

// A link planted at the cache entry itself, to an outside file of the
// object's length, is no cache hit: the object is downloaded again and the
// link replaced by it, and the outside file is left as it was.
TEST_F(ObjectCaches, ALinkPlantedAtAnEntryIsAMissAndIsReplaced) {
  for (const Tool& t : tools()) {
    const std::string name = fs::path(t.program).filename().string();
    SCOPED_TRACE(name);
    const test_support::TempDir cache("tessor-object-cache-entry"), outside("tessor-object-cache-entry-outside");
    const fs::path behind = outside.path() / "planted";
    test_support::write_text(behind, std::string(t.bytes.size(), 'x'));
    const fs::path entry = cache.path() / t.object;
    fs::create_directories(entry.parent_path());
    fs::create_symlink(behind, entry);
    const ProgramRun r = fetch(t, cache.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"cache_hits\": 0"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_EQ(test_support::read_text(entry), t.bytes);
    EXPECT_EQ(test_support::read_text(behind), std::string(t.bytes.size(), 'x'));
  }
}

}  // namespace obs_object_cache
