// The program itself: exit statuses, and what goes to which stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net_testing/https_server.hpp"
#include "sk_nexrad/cli/usage.hpp"
#include "test_support/files.hpp"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// `command` is the program's path, or a shell prefix that ends with it.
Outcome run_program(const std::string& command, const std::string& args, const std::string& redirect) {
  test_support::TempDir dir("sk-nexrad-program");
  const auto err = dir / "stderr";
  const auto r = test_support::run_command(command + " " + args + " 2>" + err.string() + redirect);
  return {r.status, r.out, test_support::read_text(err)};
}

Outcome run_program(const std::string& args, const std::string& redirect = "") {
  return run_program(SK_NEXRAD_EXE, args, redirect);
}

TEST(NexradProgram, StatusesAndStreams) {
  const auto version = run_program("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sk_nexrad 0.1.0\n");
  EXPECT_EQ(version.err, "");
  const auto help = run_program("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, sk_nexrad::usage_text());
  const auto unknown = run_program("sites --site KXYZ");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "sk_nexrad: site \"KXYZ\" is not in the vendored operational NEXRAD table\n");
  const auto bad = run_program("list --help");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "sk_nexrad: unknown option \"--help\"\n\n" + sk_nexrad::usage_text() + "\n");
  const auto sites = run_program("sites --site ktlx");
  EXPECT_EQ(sites.status, 0);
  EXPECT_NE(sites.out.find("\"name\": \"Oklahoma City, OK\""), std::string::npos);
}

TEST(NexradProgram, ARecordThatCannotBeWrittenIsAFailure) {
  // Standard output closed: the record is lost, so the run fails.
  const auto closed = run_program("sites", " >&-");
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err.rfind("sk_nexrad: cannot write the record to standard output: ", 0), 0u) << closed.err;
  // A full device.
  const auto full = run_program("sites", " >/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("No space left on device (os error 28)"), std::string::npos) << full.err;
}

// A service address that carries user information (a name and password
// before its "@") never shows them on a failure path; a failed request gives
// the HTTP client's text alone.
TEST(NexradProgram, FailuresGiveTheClientTextButNeverTheUserInformation) {
  test_support::TempDir root("sk-nexrad-secret-root"), work("sk-nexrad-secret-work"), cwd("sk-nexrad-secret-cwd");
  const auto day = root / "archive-bucket/2023/05/20/KTLX";
  std::filesystem::create_directories(day);
  test_support::write_text(day / "KTLX20230520_200012_V06", "volume");
  net_testing::HttpsServer server(root.path(), work.path());
  ASSERT_TRUE(server.running());
  const std::string port = std::to_string(server.port());
  const std::string ca = "NIMBRA_HTTPS_CA_FILE='" + server.ca_file().string() + "' ";
  const std::string window = " --site KTLX --start 2023-05-20T20:00:00Z --end 2023-05-20T20:10:00Z";
  const struct {
    std::string env, args, shows;
  } cases[] = {
      {"NIMBRA_OBS_S3_ENDPOINT=https://user:secret@127.0.0.1:1", "list --bucket archive-bucket" + window,
       "sk_nexrad: connection failed\n"},
      {"NIMBRA_OBS_S3_ENDPOINT=https://user:secret@127.0.0.1:1", "live-list --site KTLX --bucket chunk-bucket",
       "sk_nexrad: connection failed\n"},
      {"NIMBRA_OBS_S3_ENDPOINT=https://user:secret@127.0.0.1:" + port + "/fault/object-status-404",
       "fetch --bucket archive-bucket --no-cache --cache '" + (cwd / "cache").string() + "'" + window,
       ": http status: 404\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = run_program("cd '" + cwd.path().string() + "' && " + ca + c.env + " " + SK_NEXRAD_EXE, c.args, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(c.shows)) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  }
}

TEST(NexradProgram, MemoryTheMachineCannotGiveIsAFailure) {
  // One LDM block expanding to 1 GiB is refused at the 512 MiB ceiling; in an
  // address space of 300 MiB the expansion cannot have the memory it is
  // allowed, and the run says so instead of aborting.
  test_support::TempDir dir("sk-nexrad-memory");
  const auto volume = test_support::data_path("amplification/one_block_1gib.ar2v");
  const auto r = run_program("ulimit -v 307200 && " + SK_NEXRAD_EXE,
                             "decode --volume " + volume.string() + " --out " + (dir / "v.pack").string(), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sk_nexrad: out of memory while running the decode command\n");
}

// A valid volume whose bzip2 blocks cannot have the memory they expand into
// (the address space or the data segment held small) is out of memory, never
// a corrupt volume; with room enough it decodes.
TEST(NexradProgram, Bzip2WithoutMemoryIsOutOfMemoryNotACorruptVolume) {
  test_support::TempDir dir("sk-nexrad-bzip2-memory");
  const auto volume = test_support::data_path("ktlx_small.ar2v");
  for (const char* limit : {"-v 30000", "-v 40000", "-v 50000", "-d 30000", "-d 50000", "-v 400000"}) {
    SCOPED_TRACE(limit);
    const auto pack = dir / "v.pack";
    std::filesystem::remove(pack);
    const auto r = run_program(std::string("ulimit ") + limit + " && " + SK_NEXRAD_EXE,
                               "decode --volume " + volume.string() + " --out " + pack.string(), "");
    if (r.status == 0) {
      EXPECT_TRUE(std::filesystem::exists(pack));
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sk_nexrad: out of memory while running the decode command\n");
  }
}

// Under an address-space limit the decoder's block pool never ends the
// process: the volume decodes, or the run is out of memory, at every limit.
TEST(NexradProgram, DecodesOrIsOutOfMemoryUnderEveryAddressLimit) {
  test_support::TempDir dir("sk-nexrad-address-limits");
  const auto volume = test_support::data_path("ktlx_small.ar2v");
  for (const char* limit : {"300000", "320000", "340000", "360000", "380000", "400000"}) {
    SCOPED_TRACE(limit);
    const auto pack = dir / "v.pack";
    std::filesystem::remove(pack);
    const auto r = run_program(std::string("ulimit -v ") + limit + " && " + SK_NEXRAD_EXE,
                               "decode --volume " + volume.string() + " --out " + pack.string(), "");
    if (r.status == 0) {
      EXPECT_TRUE(std::filesystem::exists(pack));
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "sk_nexrad: out of memory while running the decode command\n");
  }
}

}  // namespace
