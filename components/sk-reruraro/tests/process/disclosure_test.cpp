// The initial-condition disclosure a processing job leaves for the plot
// subtitles: the last examined file's, cleared by a file without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../support/publish_helpers.hpp"
#include "sk_reruraro/process/run.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "../support/test_helpers.hpp"

namespace disclosure_test {

// A copy of the raw sample with the provenance attributes set (an empty
// lead leaves them all out).
inline bool sample_with_provenance(const std::filesystem::path& dest, const std::string& lead,
                                   const std::string& source, const std::string& cycle) {
  // The script text becomes a double-quoted shell argument, so the Python in it uses single quotes
  // throughout. A path or value that held either kind of quote would end its literal early.
  std::string script =
      "import shutil, netCDF4, numpy\n"
      "shutil.copy('" +
      sk_reruraro_test::sample_path().string() + "', '" + dest.string() +
      "')\n"
      "d = netCDF4.Dataset('" +
      dest.string() + "', 'a')\n";
  // The lead goes in as bare digits, so it must be integer text; numpy.int32 fixes the width of
  // the stored attribute. An empty lead skips the source and cycle too.
  if (!lead.empty())
    script += "d.NIMBRA_INITIAL_FORECAST_LEAD_HOURS = numpy.int32(" + lead +
              ")\n"
              "d.NIMBRA_INITIAL_CONDITION_SOURCE = '" +
              source +
              "'\n"
              "d.NIMBRA_INITIAL_CONDITION_CYCLE = '" +
              cycle + "'\n";
  // Closing the dataset writes the new attributes out before the job opens the copy.
  script += "d.close()\n";
  const std::string cmd = "/usr/bin/python3 -c \"" + script + "\"";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace disclosure_test

// Each case processes its own copy into a fresh store, then reads the disclosure that outlives the
// job.
TEST(wrf_process_disclosure, LastExaminedFileSetsOrClearsIt) {
  if (std::system("/usr/bin/python3 -c 'import netCDF4' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-netcdf4 is not available";
  using skarvel::products::current_initial_condition_disclosure;
  publish_test::ScratchDir src;
  // A lead of 12 with the cycle 2024-05-01_00:00:00 reads "GFS 05/01 00Z f012": month and day,
  // hour, then the lead padded to three digits. Blanks around the source are trimmed. A zero lead,
  // a blank source, an unreadable cycle or absent attributes give no text.
  struct Case {
    const char* lead;
    const char* source;
    const char* cycle;
    std::optional<std::string> expected;
  } cases[] = {{"12", "GFS", "2024-05-01_00:00:00", "GFS 05/01 00Z f012"},
               {"174", " HRRR ", "2024-04-24T06:00:00Z", "HRRR 04/24 06Z f174"},
               {"0", "GFS", "2024-05-01_00:00:00", std::nullopt},
               {"6", "   ", "2024-05-01_00:00:00", std::nullopt},
               {"6", "GFS", "not-a-timestamp", std::nullopt},
               {"", "", "", std::nullopt}};
  int n = 0;
  for (const auto& c : cases) {
    // The counter names the copies case0, case1 and so on. The repeated selection below reuses
    // case0, so the first row must stay the GFS one with lead 12.
    const auto file = src.path() / ("wrfout_d01_case" + std::to_string(n++));
    ASSERT_TRUE(disclosure_test::sample_with_provenance(file, c.lead, c.source, c.cycle)) << c.lead;
    // A value left by an earlier job is replaced, or cleared.
    skarvel::products::set_initial_condition_disclosure(std::string("earlier job"));
    publish_test::ScratchDir store;
    auto [tx, rx] = sk_reruraro::wrf_process_channel();
    // The job has to succeed here but its grids are not looked at, so it is narrowed to one
    // variable.
    sk_reruraro::WrfProcessOptions only_t2;
    only_t2.only = {"t2"};
    only_t2.diagnostics = false;
    only_t2.raw_extras = false;
    auto done = sk_reruraro::process_paths_with_target({file}, store.path(), only_t2, tx, std::nullopt);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(current_initial_condition_disclosure(), c.expected) << c.lead << " " << c.source << " " << c.cycle;
  }
  // A refused selection keeps what its last examined file set.
  skarvel::products::set_initial_condition_disclosure(std::nullopt);
  const auto first = src.path() / "wrfout_d01_case0";
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  publish_test::ScratchDir store;
  // Naming the same file twice makes the job fail. The disclosure was cleared just before, so the
  // text found afterwards must come from this refused job.
  auto twice = sk_reruraro::process_paths_with_target({first, first}, store.path(), {}, tx, std::nullopt);
  ASSERT_FALSE(twice);
  EXPECT_EQ(current_initial_condition_disclosure(), "GFS 05/01 00Z f012");
  // The disclosure is shared by the whole process; clearing it keeps the text from reaching later
  // tests.
  skarvel::products::set_initial_condition_disclosure(std::nullopt);
}
