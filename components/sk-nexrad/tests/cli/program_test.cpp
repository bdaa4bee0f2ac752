// The program itself: exit statuses, and what goes to which stream.
#include <gtest/gtest.h>

#include <string>

#include "sk_nexrad/cli/usage.hpp"
#include "test_support/files.hpp"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run_program(const std::string& args, const std::string& redirect = "") {
  test_support::TempDir dir("sk-nexrad-program");
  const auto err = dir / "stderr";
  const auto r = test_support::run_command(SK_NEXRAD_EXE + " " + args + " 2>" + err.string() + redirect);
  return {r.status, r.out, test_support::read_text(err)};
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

}  // namespace
