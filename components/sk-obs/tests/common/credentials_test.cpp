// User information in a service address (a name and password before the
// "@" of a URL) never reaches what a tool prints when it fails: each tool
// is run as a program on a failure path whose message names the URL, with
// the address given the way a user gives it (environment or option).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net_testing/https_server.hpp"
#include "program_run.hpp"
#include "test_support/files.hpp"

namespace obs_credentials {

namespace fs = std::filesystem;

using obs_test::ProgramRun;
using obs_test::run_program;
using obs_test::sh_quoted;

class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    // One MRMS object in a bucket of the stand-in: its listing succeeds and
    // its download is made to fail.
    const fs::path day = root_.path() / "mrmsbucket/CONUS/MergedReflectivityQCComposite_00.50/20211210";
    fs::create_directories(day);
    test_support::write_text(day / "MRMS_MergedReflectivityQCComposite_00.50_20211210-210000.grib2.gz", "x");
    server_ = std::make_unique<net_testing::HttpsServer>(root_.path(), work_.path());
    ASSERT_TRUE(server_->running());
  }
  // "https://user:secret@127.0.0.1:PORT" + path, and how messages show it.
  std::string secret(const std::string& path) const {
    return "https://user:secret@127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  std::string shown(const std::string& path) const {
    return "https://***@127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  std::string ca() const { return "NIMBRA_HTTPS_CA_FILE=" + sh_quoted(server_->ca_file().string()); }

  test_support::TempDir root_{"tessor-credentials-root"}, work_{"tessor-credentials-work"},
      cwd_{"tessor-credentials-cwd"};
  std::unique_ptr<net_testing::HttpsServer> server_;
};

TEST_F(Credentials, NoToolPrintsTheUserInformationOfAnAddress) {
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string env;
    std::string shows;  // a piece of the message that names the address
  };
  const std::string stations = test_support::data_path("asos/stations.json").string();
  const std::vector<Case> cases = {
      {"sk_mrms: an object download fails",
       SK_MRMS_EXE,
       {"fetch", "--bucket", "mrmsbucket", "--start", "2021-12-10T21:00:00Z", "--end", "2021-12-10T21:00:00Z", "--out",
        "mrms"},
       "NIMBRA_OBS_S3_ENDPOINT=" + sh_quoted(secret("/fault/object-status-404")),
       "MRMS object: GET " + shown("/fault/object-status-404/mrmsbucket/CONUS/")},
      {"sk_mrms: the listing cannot connect",
       SK_MRMS_EXE,
       {"list", "--bucket", "mrmsbucket", "--start", "2021-12-10T21:00:00Z", "--end", "2021-12-10T21:00:00Z"},
       "NIMBRA_OBS_S3_ENDPOINT=https://user:secret@127.0.0.1:1",
       "sk_mrms: connection failed\n"},
      {"sk_stage4: a day index answers 404",
       SK_STAGE4_EXE,
       {"list", "--archive", secret("/status/404"), "--start", "2024-05-21T00:00:00Z", "--end", "2024-05-21T01:00:00Z"},
       "",
       "Stage-IV day index: GET " + shown("/status/404/2024/05/21/stage4/") + " failed: http status: 404"},
      {"sk_stage4: the usage after an unknown option",
       SK_STAGE4_EXE,
       {"list", "--nope"},
       "NIMBRA_OBS_IEM_ARCHIVE=https://user:secret@archive.example/data",
       "--archive URL           default: https://***@archive.example/data\n"},
      {"sk_opera: the coverage query answers 404",
       SK_OPERA_EXE,
       {"coverage", "--start", "2026-08-12T19:00:00Z", "--end", "2026-08-12T19:30:00Z"},
       "NIMBRA_OBS_OPERA_COVERAGE=" + sh_quoted(secret("/opera/status-404")),
       "HTTP request failed for " + shown("/opera/status-404/eu-eumetnet-weather-radar/")},
      {"sk_asos: a window request answers 404",
       SK_ASOS_EXE,
       {"fetch", "--stations", stations, "--start", "2026-08-04T00:00:00", "--end", "2026-08-04T01:00:00", "--out",
        "w.csv", "--request-pause-ms", "0"},
       "NIMBRA_OBS_IEM_ARCHIVE=" + sh_quoted(secret("/status/404")),
       "IEM ASOS window: GET " + shown("/status/404/cgi-bin/request/asos.py?")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun f = run_program(c.program, c.args, ca() + " " + c.env, cwd_.path());
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_NE(f.err.find(c.shows), std::string::npos) << f.err;
    EXPECT_EQ(f.err.find("secret"), std::string::npos) << f.err;
  }
}

}  // namespace obs_credentials
