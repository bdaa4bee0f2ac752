// Every program answers --help and -h with its usage on standard output,
// exit status 0, the names of its subcommands, and every manual page it names exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/files.hpp"

namespace {

// Runs each program of the build with both help flags and checks what it prints. The table gets a
// row only where the program's TESSOR_PROGRAM_ macro is defined, and that macro supplies the path,
// so the test can use the path without checking for none. Standard output and standard error are
// examined in separate runs of the same command. A program added to the build is covered only once
// it has a row here.
struct HelpCase {
  const char* program;
  std::optional<std::string> path;    // none when the program is not part of this build
  std::vector<std::string> words;     // subcommands and forms the help must name
  std::optional<std::string> manual;  // docs/NAME.md the help names
};

std::vector<HelpCase> help_cases() {
  std::vector<HelpCase> cases;
#ifdef TESSOR_PROGRAM_SK_RERURARO
  cases.push_back({"sk_reruraro",
                   TESSOR_PROGRAM_SK_RERURARO,
                   {"--store-root", "--out-dir", "--process-request", "--render-store-request", "--list-products"},
                   "docs/sk_reruraro.md"});
#endif
#ifdef TESSOR_PROGRAM_NIMBRA_MAPPED_ENGINE
  cases.push_back({"nimbra_mapped_engine",
                   TESSOR_PROGRAM_NIMBRA_MAPPED_ENGINE,
                   {"decode", "compose", "inspect", "inventory", "capabilities", "--mapping"},
                   "docs/nimbra_mapped_engine.md"});
#endif
#ifdef TESSOR_PROGRAM_SK_NETCDF
  cases.push_back(
      {"sk_netcdf", TESSOR_PROGRAM_SK_NETCDF, {"inventory", "dump", "recover-wrf-soil"}, "docs/sk_netcdf.md"});
#endif
#ifdef TESSOR_PROGRAM_GRIB2_LISTER
  // These words are operand names from the usage text rather than subcommands; the test looks for
  // either kind as plain text.
  cases.push_back({"grib2_lister", TESSOR_PROGRAM_GRIB2_LISTER, {"OUTPUT_DIR", "INDEX"}, "docs/grib2_lister.md"});
#endif
#ifdef TESSOR_PROGRAM_GDT101_REGRID
  cases.push_back(
      {"gdt101_regrid", TESSOR_PROGRAM_GDT101_REGRID, {"plan", "apply", "--contract"}, "docs/gdt101_regrid.md"});
#endif
#ifdef TESSOR_PROGRAM_SK_ZARR
  cases.push_back({"sk_zarr", TESSOR_PROGRAM_SK_ZARR, {"extract", "dump-record"}, "docs/sk_zarr.md"});
#endif
  // The observation tools and the controller print their own usage; their
  // manuals are linked from the README.
#ifdef TESSOR_PROGRAM_SK_MRMS
  cases.push_back({"sk_mrms", TESSOR_PROGRAM_SK_MRMS, {"list", "nearest", "fetch", "verify", "decode", "grid"}, {}});
#endif
#ifdef TESSOR_PROGRAM_SK_STAGE4
  cases.push_back({"sk_stage4", TESSOR_PROGRAM_SK_STAGE4, {"list", "fetch", "decode", "verify"}, {}});
#endif
#ifdef TESSOR_PROGRAM_SK_NEXRAD
  cases.push_back({"sk_nexrad", TESSOR_PROGRAM_SK_NEXRAD, {"decode", "verify", "sites"}, {}});
#endif
#ifdef TESSOR_PROGRAM_SK_ODIM
  cases.push_back({"sk_odim", TESSOR_PROGRAM_SK_ODIM, {"pack", "volumes", "nyquist"}, {}});
#endif
#ifdef TESSOR_PROGRAM_SK_GOES
  cases.push_back({"sk_goes", TESSOR_PROGRAM_SK_GOES, {"list", "fetch", "cwp", "cloud-top", "verify"}, {}});
#endif
#ifdef TESSOR_PROGRAM_SK_ASOS
  cases.push_back({"sk_asos", TESSOR_PROGRAM_SK_ASOS, {"stations", "fetch", "decode", "verify"}, {}});
#endif
#ifdef TESSOR_PROGRAM_SK_OPERA
  cases.push_back(
      {"sk_opera", TESSOR_PROGRAM_SK_OPERA, {"coverage", "nearest", "fetch", "decode", "grid", "verify"}, {}});
#endif
#ifdef TESSOR_PROGRAM_TESSOR_TUI
  cases.push_back({"tessor_tui", TESSOR_PROGRAM_TESSOR_TUI, {"--config", "--snapshot"}, {}});
#endif
  return cases;
}

TEST(ProgramHelp, EveryProgramAnswersHelpOnStandardOutput) {
  const auto cases = help_cases();
  // With no macro defined the loop would have nothing to run and the test would pass unnoticed.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    for (const char* flag : {"--help", "-h"}) {
      // Names the program and flag in a failure, since all cases share the same assertions.
      SCOPED_TRACE(std::string(c.program) + " " + flag);
      // The quotes keep a path with blanks together as one shell word.
      const std::string command = "'" + *c.path + "' " + flag;
      // Standard input is empty, so a program that reads it meets end of file instead of waiting.
      const auto out = test_support::run_command(command + " 2>/dev/null </dev/null");
      EXPECT_EQ(out.status, 0);
      // Ends the whole test, so programs later in the table are not run after this failure.
      ASSERT_FALSE(out.out.empty());
      // The order of the redirections matters: standard error is first pointed at the captured
      // output, and only then is standard output discarded. The other way round both would be
      // discarded, and the check below could not fail.
      const auto err = test_support::run_command(command + " 2>&1 >/dev/null </dev/null");
      EXPECT_EQ(err.out, "");
      for (const auto& w : c.words) EXPECT_NE(out.out.find(w), std::string::npos) << w;
      if (c.manual) {
        EXPECT_NE(out.out.find(*c.manual), std::string::npos);
      }
      // Every page the help names (docs/NAME.md) exists.
      for (std::size_t at = out.out.find("docs/"); at != std::string::npos; at = out.out.find("docs/", at + 1)) {
        // The page name runs to the first ".md" after "docs/". For "docs/sk_zarr.md" at offset 0,
        // end is 12 and the length taken is 15, which includes the extension.
        const std::size_t end = out.out.find(".md", at);
        // Has to stop here, because the length below is computed from end and means nothing when
        // no ".md" was found.
        ASSERT_NE(end, std::string::npos) << out.out.substr(at, 40);
        const std::string page = out.out.substr(at, end + 3 - at);
        EXPECT_TRUE(std::filesystem::is_regular_file(test_support::source_path(page))) << page;
      }
    }
  }
}

}  // namespace
