// The WRF processing job end to end: worker protocol, preflight refusals and
// the bundled sample turned into a published run that both store readers
// accept.
#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "layra/io.hpp"
#include "morvent/cache.hpp"
#include "morvent/compute_opts.hpp"
#include "../support/publish_helpers.hpp"
#include "sk_reruraro/publish/source.hpp"
#include "sk_reruraro/process/postprocessed_wrf.hpp"
#include "sk_reruraro/process/wrf_chart_planes.hpp"
#include "sk_reruraro/process/run.hpp"
#include "sk_reruraro/shared/chart_plane.hpp"
#include "sk_store/hour_reader.hpp"
#include "../support/test_helpers.hpp"
#include "test_support/files.hpp"
#include "test_support/regex.hpp"

namespace wrf_run_test {

// What a worker sent, split by kind. The results are kept in a list so that a second Done would
// show up as a wrong count, and done_last is true only if the last message received was a Done.
struct Collected {
  std::vector<std::string> progress;
  std::vector<std::expected<sk_reruraro::WrfProcessSummary, std::string>> done;
  bool done_last = false;
};

// Reads until the channel yields nothing more instead of stopping at the first Done, so that
// messages sent after the result are caught too. It empties the task's receiver, so a task can be
// drained once.
inline Collected drain(sk_reruraro::WrfProcessTask& task) {
  Collected c;
  while (auto m = task.rx.recv()) {
    c.done_last = false;
    if (auto* p = std::get_if<sk_reruraro::WrfProcessProgress>(&*m)) {
      EXPECT_TRUE(c.done.empty()) << "progress after Done: " << p->text;
      c.progress.push_back(p->text);
    } else {
      c.done.push_back(std::get<sk_reruraro::WrfProcessDone>(*m).result);
      c.done_last = true;
    }
  }
  return c;
}

// Writes the bare values in the machine's own byte order, with no header. Whoever reads the file
// has to know the element type and take the count from the file size.
inline void write_f32(const std::filesystem::path& p, const std::vector<float>& v) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

}  // namespace wrf_run_test

using wrf_run_test::drain;

// One path is labelled with its file name alone, and any other number with the count, zero
// included. The empty selection still starts a worker, whose refusal arrives as its single message
// with no progress before it.
TEST(wrf_process_worker, LabelsAndEmptySelection) {
  EXPECT_EQ(sk_reruraro::wrf_task_label({"/x/wrfout_d01_2024-05-01_00:00:00"}),
            "Process WRF wrfout_d01_2024-05-01_00:00:00");
  EXPECT_EQ(sk_reruraro::wrf_task_label({"a.nc", "b.nc", "c.nc"}), "Process 3 WRF files");
  EXPECT_EQ(sk_reruraro::wrf_task_label({}), "Process 0 WRF files");
  auto task = sk_reruraro::spawn_process_paths({}, "/nonexistent-store", {});
  EXPECT_EQ(task.label, "Process 0 WRF files");
  auto c = drain(task);
  ASSERT_EQ(c.done.size(), 1u);
  EXPECT_TRUE(c.done_last);
  EXPECT_TRUE(c.progress.empty());
  ASSERT_FALSE(c.done[0]);
  EXPECT_EQ(c.done[0].error(), "No WRF files selected");
}

// An error made up of white space would show the user nothing, so it is replaced by the task label
// plus "failed". Spaces outside ASCII, in their UTF-8 form, count as blank too. A text with one
// visible character is kept as it is, surrounding spaces included.
TEST(wrf_process_worker, BlankErrorsBecomeTheLabel) {
  struct Case {
    std::string error, expected;
  } cases[] = {{" ", "Process WRF a.nc failed"},
               {"", "Process WRF a.nc failed"},
               {"\t\n\xc2\xa0\xe3\x80\x80", "Process WRF a.nc failed"},
               {" x ", " x "}};
  for (const auto& c : cases) {
    auto r = sk_reruraro::worker_result("Process WRF a.nc", std::unexpected(c.error));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
}

// The accepted form is decimal digits with at most one leading plus. Leading zeros do not mean
// octal: "007" is 7. The largest 64-bit value is taken, and one more gives no value instead of
// wrapping round or being clamped. Zero is a valid text here; raising it to a workable size is a
// later step.
TEST(wrf_process_worker, StackOverrideText) {
  struct Case {
    const char* text;
    std::optional<std::size_t> bytes;
  } cases[] = {{"4194304", 4194304},
               {"+65536", 65536},
               {"007", 7},
               {"0", 0},
               {"18446744073709551615", std::numeric_limits<std::size_t>::max()},
               {"18446744073709551616", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"++1", std::nullopt},
               {"-1", std::nullopt},
               {" 1", std::nullopt},
               {"1 ", std::nullopt},
               {"0x10", std::nullopt},
               {"1e6", std::nullopt},
               {"2MiB", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(sk_reruraro::stack_override_bytes(c.text), c.bytes) << c.text;
}

TEST(wrf_process_worker, StackOverrideIsReadOnceFromTheEnvironment) {
  // In this style the death test starts the test binary anew for its child, so a value that an
  // earlier test in this process has already read from the environment is not carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each case runs in a fresh process, which reads the variable on first use.
  const auto stack_with = [](const char* value) {
    if (value) {
      ::setenv(sk_reruraro::WRF_WORKER_STACK_ENV, value, 1);
    } else {
      ::unsetenv(sk_reruraro::WRF_WORKER_STACK_ENV);
    }
    // The first call fixes the value. The variable is then changed to another valid size, and a
    // second call that follows the change ends the child with code 99.
    const std::size_t first = sk_reruraro::wrf_worker_stack_bytes();
    ::setenv(sk_reruraro::WRF_WORKER_STACK_ENV, "+8388608", 1);
    if (sk_reruraro::wrf_worker_stack_bytes() != first) std::_Exit(99);
    // The worker starts with that reservation.
    auto task = sk_reruraro::spawn_process_paths({}, "/nonexistent-store", {});
    auto c = drain(task);
    if (c.done.size() != 1 || c.done[0] || c.done[0].error() != "No WRF files selected") std::_Exit(98);
    // The child reports through its exit code: 4 for the requested 4194304 bytes, 2 for the
    // default, 3 for the floor and 1 for anything else. Codes 98 and 99 are kept for a worker that
    // did not answer as expected and for a value that changed between the calls.
    std::_Exit(first == 4194304                               ? 4
               : first == sk_reruraro::WRF_WORKER_STACK_BYTES ? 2
               : first == sk_reruraro::WRF_WORKER_STACK_FLOOR ? 3
                                                              : 1);
  };
  EXPECT_EXIT(stack_with("+4194304"), ::testing::ExitedWithCode(4), "");
  EXPECT_EXIT(stack_with(nullptr), ::testing::ExitedWithCode(2), "");
  // Text that does not parse, or a number too large for the type, counts as if the variable were
  // not set. The worker falls back to the default size and does not refuse to start.
  EXPECT_EXIT(stack_with("4 MiB"), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(stack_with("99999999999999999999999"), ::testing::ExitedWithCode(2), "");
  // Below the least stack the worker runs on the reservation is that least,
  // and the worker still starts.
  for (const char* small : {"1", "100", "16384", "65536"}) {
    // These sizes parse well but are raised to the floor, the largest of them being 65536 bytes.
    // Exit code 3 also implies that the worker started and answered, because code 98 would have
    // ended the child earlier.
    EXPECT_EXIT(stack_with(small), ::testing::ExitedWithCode(3), "") << small;
  }
}

// A selection holding only files of another type has its own text, apart from that of an empty
// selection, so the user can tell that something was selected but not usable.
TEST(wrf_process_worker, UnsupportedSelection) {
  auto task = sk_reruraro::spawn_process_paths({"/tmp/readme.txt"}, "/nonexistent-store", {});
  auto c = drain(task);
  ASSERT_EQ(c.done.size(), 1u);
  EXPECT_EQ(c.done[0].error(), "No supported WRF files selected");
}

// Moving the receiver into an inner scope destroys it at the closing brace while the sender lives
// on. From then on a send returns false, which is how a sender can notice that nobody is listening
// any more.
TEST(wrf_process_worker, ChannelRefusesAfterReceiverDrops) {
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  EXPECT_TRUE(tx.progress("a"));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.progress("b"));
}

// The first accepted file fills the shared shape and later files are held to it, so 50x40 is
// refused after 48x40 with both shapes named. A grid that is refused for its own size, here 30
// million cells, must leave the shape empty, or it would become the measure for the files after
// it.
TEST(wrf_process_preflight, GridRefusals) {
  std::optional<std::pair<std::size_t, std::size_t>> expected;
  EXPECT_TRUE(sk_reruraro::merge_preflight_grid_shape(expected, "/d/a.nc", 48, 40));
  auto other = sk_reruraro::merge_preflight_grid_shape(expected, "/d/b.nc", 50, 40);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "/d/b.nc uses grid 50x40, but the selected run was preflighted as 48x40");
  std::optional<std::pair<std::size_t, std::size_t>> none;
  auto big = sk_reruraro::merge_preflight_grid_shape(none, "/d/c.nc", 6000, 5000);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().starts_with("/d/c.nc declares an unsafe or unsupported grid 6000x5000: ")) << big.error();
  EXPECT_FALSE(none);
}

TEST(wrf_process_preflight, MissingFileAndDuplicates) {
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  auto missing = sk_reruraro::preflight_wrf_sources({"/nonexistent/wrfout_d01_x"}, "id", "p", tx);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Open post-processed WRF /nonexistent/wrfout_d01_x failed: "))
      << missing.error();
  const auto sample = sk_reruraro_test::sample_path();
  // Selecting the same file twice gives each valid time twice. Two sources for one time would
  // compete for the same hour of the run, so the preflight refuses the selection.
  auto twice = sk_reruraro::preflight_wrf_sources({sample, sample}, "id", "p", tx);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate forecast valid time"), std::string::npos) << twice.error();
  auto once = sk_reruraro::preflight_wrf_sources({sample}, "id", "p", tx);
  ASSERT_TRUE(once) << once.error();
  ASSERT_EQ(once->plans.size(), 1u);
  EXPECT_EQ(once->plans[0].kind, sk_reruraro::WrfSourceKind::Raw);
  // One source file makes one plan, and the plan has a record for each of the three times in the
  // sample.
  EXPECT_EQ(once->plans[0].records.size(), 3u);
  EXPECT_TRUE(once->run_name.starts_with("local_")) << once->run_name;
  EXPECT_TRUE(once->run_name.ends_with("_id_p_science_v1")) << once->run_name;
  // The channel has kept the messages of the three preflights in order, so the first one belongs
  // to the missing file. It shows that the heading is sent before the file is opened, and so
  // appears even when the opening fails.
  auto first = rx.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<sk_reruraro::WrfProcessProgress>(*first).text, "Preflighting WRF wrfout_d01_x");
}

namespace wrf_run_test {

// A copy of `source` cut to the first `kept` part of its bytes, in `dir`
// under a wrfout name.
inline std::filesystem::path cut_copy(const std::filesystem::path& source, double kept,
                                      const std::filesystem::path& dir) {
  const auto bytes = test_support::read_u8(source);
  // The product is truncated to whole bytes. The tests work out the byte count they expect in the
  // refusal with the same expression, so both have to round alike. The length also goes into the
  // file name, which keeps several cuts of one source apart in the same directory.
  const auto length = static_cast<std::size_t>(static_cast<double>(bytes.size()) * kept);
  const auto path = dir / ("wrfout_d01_" + source.stem().string() + "_" + std::to_string(length));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
  return path;
}

}  // namespace wrf_run_test

TEST(wrf_process_preflight, TruncatedSourcesAreRefused) {
  // A file that lost its last bytes is refused before anything is written,
  // with its path: it would otherwise import with its later fields missing.
  // The whole files pass.
  publish_test::ScratchDir dir;
  struct Case {
    std::filesystem::path source;
    double kept;
    std::string reason;  // empty: the preflight passes
  };
  const auto sample = sk_reruraro_test::sample_path();
  const auto sample_size = std::filesystem::file_size(sample);
  const auto classic = sk_reruraro_test::data_path("wrf_ref_ok.nc");
  // The reason depends on the file's format. The classic NetCDF file is caught by a record that
  // would end past the end of the file, so the variable named changes with the place of the cut.
  // The sample is HDF5 and is caught by comparing sizes.
  std::vector<Case> cases = {
      {sample, 1.0, ""},
      {classic, 1.0, ""},
      {classic, 0.99, "invalid data: record 1 for variable 'T' extends beyond file"},
      {classic, 0.75, "invalid data: record 1 for variable 'Times' extends beyond file"},
  };
  // An HDF5 file states its own end address in the superblock, so even a cut of one part in ten
  // thousand is found without reading a field. The message gives both numbers: the bytes held and
  // the bytes claimed.
  for (const double kept : {0.9999, 0.9, 0.75}) {
    const auto held = static_cast<std::uint64_t>(static_cast<double>(sample_size) * kept);
    cases.push_back({sample, kept,
                     "HDF5 error: invalid data: file is truncated: it holds " + std::to_string(held) +
                         " bytes, but its superblock's end-of-file address is " + std::to_string(sample_size)});
  }
  // The real WRF output of another producer, cut where a user trial found
  // it imported with up to 100 of its 150 fields missing.
  if (const auto real = test_support::realdata_path("wrf/wrf_v381_mercator_t0.nc")) {
    // These cases join the list only where the real data is present; without it the test still
    // runs on the bundled files.
    const auto real_size = std::filesystem::file_size(*real);
    cases.push_back({*real, 1.0, ""});
    for (const double kept : {0.999, 0.9, 0.75}) {
      const auto held = static_cast<std::uint64_t>(static_cast<double>(real_size) * kept);
      cases.push_back({*real, kept,
                       "HDF5 error: invalid data: file is truncated: it holds " + std::to_string(held) +
                           " bytes, but its superblock's end-of-file address is " + std::to_string(real_size)});
    }
  }
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  // The refusal is compared as a whole, path included, since a user who selected many files has to
  // learn which one is cut. The uncut copies guard against a check that turns away good files.
  for (const auto& c : cases) {
    const auto path = wrf_run_test::cut_copy(c.source, c.kept, dir.path());
    auto r = sk_reruraro::preflight_wrf_sources({path}, "id", "p", tx);
    if (c.reason.empty()) {
      ASSERT_TRUE(r) << path << ": " << r.error();
      EXPECT_EQ(r->plans.at(0).kind, sk_reruraro::WrfSourceKind::Raw) << path;
    } else {
      ASSERT_FALSE(r) << path;
      EXPECT_EQ(r.error(), path.string() + " is truncated: " + c.reason);
    }
  }
}

TEST(wrf_process_preflight, UnusableGridSpacingIsRefused) {
  // A DX or DY that is not a finite number above 0 would make every
  // vorticity and updraft-helicity plane NaN (or wrong): the file is refused
  // before anything is written, with its path and the attribute.
  publish_test::ScratchDir dir;
  struct Case {
    const char* attribute;
    const char* value;  // a Python float literal
    const char* refusal;
  };
  // The four values cover the ways a spacing can be unusable: not a number, zero, negative and
  // infinite. DY appears as well as DX so that a check of one attribute alone would fail here.
  const Case cases[] = {
      {"DX", "float('nan')", "grid spacing 'DX' is not a finite positive number (NaN)"},
      {"DX", "0.0", "grid spacing 'DX' is not a finite positive number (0)"},
      {"DX", "-3000.0", "grid spacing 'DX' is not a finite positive number (-3000)"},
      {"DY", "float('inf')", "grid spacing 'DY' is not a finite positive number (inf)"},
  };
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " = " + c.value);
    // Each case works on its own copy of the sample, numbered so that the copies do not overwrite
    // one another. The bundled file is never changed.
    const auto path = dir.path() / ("wrfout_d01_spacing_" + std::to_string(n++));
    std::filesystem::copy_file(sk_reruraro_test::sample_path(), path);
    const auto set =
        test_support::run_command("/usr/bin/python3 -c \"import netCDF4; d = netCDF4.Dataset('" + path.string() +
                                  "', 'a'); d.setncattr('" + c.attribute + "', " + c.value + "); d.close()\" 2>&1");
    // If Python could not change the attribute, the copy would still hold its good spacing and the
    // preflight would rightly accept it. Stopping here with the command's output shows the true
    // cause.
    ASSERT_EQ(set.status, 0) << set.out;
    auto r = sk_reruraro::preflight_wrf_sources({path}, "id", "p", tx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), path.string() + ": " + c.refusal);
  }
}

TEST(wrf_process_assembly, CleanValuesAndNames) {
  // The values sit on both sides of each limit: 1.0e30 is missing and 9.9e29 is kept, -9998.0 is
  // missing and -9997.9 is kept. The first five must come back as NaN, the last three as their
  // nearest float.
  const auto v = sk_reruraro::clean_values({1.0e30, -1.0e30, -9998.0, INFINITY, NAN, 273.15, -9997.9, 9.9e29});
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(v[static_cast<std::size_t>(i)])) << i;
  EXPECT_EQ(v[5], static_cast<float>(273.15));
  EXPECT_EQ(v[6], static_cast<float>(-9997.9));
  EXPECT_EQ(v[7], static_cast<float>(9.9e29));
  // The split index selects a component of a product with several planes: 0 of uvmet10 ends in
  // "_u" and 2 of cloudfrac in "_high". An index without a component name falls back to its number
  // counted from one, so 2 of uvmet10 ends in "_3". Some names map to a stored name of their own,
  // whatever their case, as srh1 does.
  struct Case {
    const char* name;
    std::optional<std::size_t> split;
    const char* expected;
  } cases[] = {{"uvmet10", 0, "wrf_uvmet10_u"}, {"cloudfrac", 2, "wrf_cloudfrac_high"},
               {"sbcape", {}, "sbcape"},        {"srh1", {}, "srh_0_1km"},
               {"SRH1", {}, "srh_0_1km"},       {"uvmet10", 2, "wrf_uvmet10_3"}};
  for (const auto& c : cases) EXPECT_EQ(sk_reruraro::derived_name(c.name, c.split), c.expected) << c.name;
  // The text is singular for one product and plural for none, so the two counts check both forms.
  EXPECT_EQ(sk_reruraro::volume_omission_note(1, "e"),
            "WRF 3-D pressure-volume products omitted; retained 1 independently available 2-D product: e");
  EXPECT_EQ(sk_reruraro::volume_omission_note(0, "e"),
            "WRF 3-D pressure-volume products omitted; retained 0 independently available 2-D products: e");
}

TEST(wrf_process_assembly, CleanValuesOfLongRunsFollowTheRuleCellByCell) {
  // Runs longer than one block of the pool, each special value at several
  // places (the first and last cell, and across block edges).
  const double specials[] = {1.0e30, -1.0e30, -9998.0, INFINITY, -INFINITY, NAN, 273.15, -9997.9, 9.9e29, -0.0};
  // The lengths take in the empty input, a single cell, both sides of 512 and a run of several
  // thousand, so a fault at the start or the end of a block of work would show.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{511}, std::size_t{513}, std::size_t{5000}}) {
    SCOPED_TRACE(n);
    std::vector<double> in(n);
    // Stepping by 7 through ten values visits each of them in any ten neighbouring cells. Two
    // cells in three also get 0.001 added, which moves a value across its limit: cell 6 holds
    // -9998.0 and is missing, while cell 16 holds -9997.999 and is kept.
    for (std::size_t i = 0; i < n; ++i) in[i] = specials[(i * 7) % std::size(specials)] + (i % 3 == 0 ? 0.0 : 1.0e-3);
    const auto out = sk_reruraro::clean_values(in);
    ASSERT_EQ(out.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const double v = in[i];
      // The rule is written out again here instead of calling the library, so the test does not
      // take its expected values from the code it checks.
      const bool missing = !std::isfinite(v) || std::fabs(v) >= 1.0e30 || v <= -9998.0;
      if (missing) {
        EXPECT_TRUE(std::isnan(out[i])) << i;
      } else {
        // Comparing the bits asks for exactly the float that a plain conversion gives, and would
        // also tell a negative zero from a positive one, which == does not.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(static_cast<float>(v))) << i;
      }
    }
  }
}

TEST(wrf_process_assembly, RecipePlanesFollowTheOrderOfVolumesAndLevels) {
  auto shape = skarvel::GridShape::create(2, 2).value();
  sk_reruraro::WrfHourFields h;
  h.grid = skarvel::LatLonGrid::create(shape, {35.0f, 35.0f, 35.1f, 35.1f}, {-97.0f, -96.9f, -97.0f, -96.9f}).value();
  h.projection = skarvel::GridProjection{skarvel::Geographic{}};
  // The four values count up from the base, so a plane's contents show which level of which volume
  // it came from and a mix-up of planes cannot pass unseen.
  auto plane = [](float base) { return std::vector<float>{base, base + 1, base + 2, base + 3}; };
  std::vector<sk_reruraro::IsoVolume> volumes;
  // 925 hPa is no recipe level and "unknown_iso" no recipe volume; the 700
  // hPa temperature plane is short and is skipped with a note in its turn.
  volumes.push_back({"temperature_iso", "K", {{850, plane(1)}, {925, plane(2)}, {700, {1.0f}}, {500, plane(3)}}});
  volumes.push_back({"unknown_iso", "K", {{850, plane(4)}}});
  volumes.push_back({"u_iso", "m/s", {{300, plane(5)}, {250, {}}, {200, plane(6)}}});
  volumes.push_back({"height_iso", "gpm", {{850, plane(7)}}});
  sk_reruraro::push_isobaric_recipe_planes(h, volumes, sk_reruraro::WrfProcessOptions{});
  using skarvel::CanonicalField;
  using skarvel::FieldSelector;
  const std::pair<FieldSelector, float> expected[] = {
      {FieldSelector::isobaric(CanonicalField::Temperature, 850), 1},
      {FieldSelector::isobaric(CanonicalField::Temperature, 500), 3},
      {FieldSelector::isobaric(CanonicalField::UWind, 300), 5},
      {FieldSelector::isobaric(CanonicalField::UWind, 200), 6},
      {FieldSelector::isobaric(CanonicalField::GeopotentialHeight, 850), 7}};
  // Of the nine planes offered, five are stored: 925 hPa and the unknown volume are left out
  // silently, and the two planes of the wrong size are left out with a note.
  ASSERT_EQ(h.canonical.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    // The name stored beside a field has to equal the key of its own selector, and each field
    // carries the grid and a projection of the hour it belongs to.
    const auto& [name, field] = h.canonical[i];
    EXPECT_EQ(name, expected[i].first.key());
    EXPECT_EQ(field.selector.key(), expected[i].first.key());
    EXPECT_EQ(field.values, plane(expected[i].second));
    EXPECT_EQ(field.grid.lat_deg, h.grid.lat_deg);
    EXPECT_EQ(field.grid.lon_deg, h.grid.lon_deg);
    EXPECT_TRUE(field.projection.has_value());
  }
  ASSERT_EQ(h.notes.size(), 2u);
  const std::string first =
      FieldSelector::isobaric(CanonicalField::Temperature, 700).key() + " skipped: invalid field: ";
  const std::string second = FieldSelector::isobaric(CanonicalField::UWind, 250).key() + " skipped: invalid field: ";
  // Only the beginning is compared, because the rest of the text is the field type's own reason.
  // The order of the notes follows the walk through the volumes: the temperature at 700 hPa first,
  // then the wind at 250 hPa.
  EXPECT_EQ(h.notes[0].substr(0, first.size()), first) << h.notes[0];
  EXPECT_EQ(h.notes[1].substr(0, second.size()), second) << h.notes[1];
}

// Runs the whole job on the bundled file, then checks the result in three ways: by the summary and
// messages, by reading the hours back through the store reader, and by a separate Python reader
// that works on the published files.
TEST(wrf_process_end_to_end, SampleBecomesPublishedRun) {
  publish_test::ScratchDir store;
  const auto sample = sk_reruraro_test::sample_path();
  auto task = sk_reruraro::spawn_process_paths({sample}, store.path(), {});
  EXPECT_EQ(task.label, "Process WRF wrfout_d01_small.nc");
  auto c = drain(task);
  ASSERT_EQ(c.done.size(), 1u);
  ASSERT_TRUE(c.done[0]) << c.done[0].error();
  const auto& s = *c.done[0];
  EXPECT_EQ(s.model, "wrf");
  EXPECT_EQ(s.files_seen, 1u);
  EXPECT_EQ(s.hours_written, 3u);
  EXPECT_TRUE(std::is_sorted(s.variables.begin(), s.variables.end()));
  for (const char* v : {"temperature_2m", "u_10m", "v_10m", "mslp", "surface_pressure", "sbcape",
                        "composite_reflectivity", "reflectivity_1km"})
    EXPECT_NE(std::find(s.variables.begin(), s.variables.end(), v), s.variables.end()) << v;

  // The summary notes are where a part of the import that was given up would show, so their
  // silence on the stored planes matters as much as the variables found above.
  for (const auto& note : s.notes) EXPECT_EQ(note.find("stored 2-D planes unavailable"), std::string::npos) << note;
  EXPECT_NE(std::find_if(c.progress.begin(), c.progress.end(),
                         [](const std::string& p) { return p.starts_with("carried "); }),
            c.progress.end());
  // The run name: initialisation stamp, the source-set identity, the profile.
  std::array<std::filesystem::path, 1> files{sample};
  // The identity is computed again from the same file instead of being written into the test, so
  // the pattern holds for whatever sample is bundled. What stays fixed is the form: 14 digits for
  // the start time, then the identity and the profile suffix.
  auto identity = sk_reruraro::capture_source_set_identity(files);
  ASSERT_TRUE(identity);
  const std::string name_re("local_[0-9]{14}_" + identity->identity + "_" +
                            sk_reruraro::processing_profile_suffix(sk_reruraro::normalized({})) + "_science_v1");
  EXPECT_TRUE(test_support::regex_match(s.run, name_re)) << s.run;

  ASSERT_FALSE(c.progress.empty());
  EXPECT_EQ(c.progress.front(), "Preflighting WRF wrfout_d01_small.nc");
  // The last message names the same run as the summary, so a reader of the progress alone can find
  // what was published.
  EXPECT_EQ(c.progress.back(), "Publishing complete WRF run wrf/" + s.run);
  EXPECT_NE(std::find(c.progress.begin(), c.progress.end(), "Opening WRF wrfout_d01_small.nc"), c.progress.end());

  // Every hour reads back through the store reader; the independent reader
  // compares the same planes from the bytes alone.
  const auto run_dir = store.path() / "wrf" / s.run;
  // Storage slots of the three sample times, in time order.
  std::vector<std::uint16_t> sk_reruraro_test_times;
  for (const auto& entry : std::filesystem::directory_iterator(run_dir))
    if (entry.path().extension() == ".sks") {
      auto r = sk_store::HourReader::open(entry.path());
      ASSERT_TRUE(r);
      sk_reruraro_test_times.push_back(r->meta().forecast_hour);
    }
  // A directory is listed in no particular order. After sorting, the position of a slot in this
  // list is the index of its time in the WRF file, which the volume check below uses to rebuild
  // the right hour.
  std::sort(sk_reruraro_test_times.begin(), sk_reruraro_test_times.end());
  ASSERT_TRUE(std::filesystem::exists(run_dir / "run.json"));
  publish_test::ScratchDir dump;
  auto wrf = morvent::WrfFile::open(sample);
  ASSERT_TRUE(wrf);
  std::size_t hours = 0, volumes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run_dir)) {
    if (entry.path().extension() != ".sks") continue;
    auto reader = sk_store::HourReader::open(entry.path());
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(reader->meta().writer.build, "sk-reruraro 0.1.0 wrf_science_v4");
    for (const auto& var : reader->meta().variables) {
      // The hour and the variable name form the stem of each dumped file. A volume gives a pair,
      // ".3d.f32" as read from the store and ".in.f32" as handed to the writer, so that the Python
      // reader can compare the two.
      const std::string base = std::to_string(reader->meta().forecast_hour) + "_" + var.name;
      if (var.kind != "surface2d") {
        auto stored = reader->read_full_3d(var.name);
        ASSERT_TRUE(stored) << var.name << ": " << stored.error().message();
        wrf_run_test::write_f32(dump.path() / (base + ".3d.f32"), *stored);
        // The volume the writer was given, recomputed for this hour's time.
        const auto t = static_cast<std::size_t>(std::distance(
            sk_reruraro_test_times.begin(),
            std::find(sk_reruraro_test_times.begin(), sk_reruraro_test_times.end(), reader->meta().forecast_hour)));
        ASSERT_LT(t, 3u);
        // The volumes are built again from the source file for this hour's time, because the task
        // hands back a summary and not the values it wrote. The sample has 48 x 40 = 1920 cells.
        auto built = sk_reruraro::build_iso_volumes(**wrf, t, 48 * 40, {});
        ASSERT_TRUE(built) << built.error();
        std::vector<float> given;
        // The planes are gathered in the order of levels that the stored variable lists, which
        // need not be the order of the build. Without this, equal data could be laid out
        // differently in the two dumps.
        for (const auto& vol : built->sounding)
          if (vol.name == var.name)
            for (auto hpa : var.levels_hpa)
              for (const auto& [level, plane] : vol.levels)
                if (level == hpa) given.insert(given.end(), plane.begin(), plane.end());
        ASSERT_EQ(given.size(), stored->size()) << var.name;
        wrf_run_test::write_f32(dump.path() / (base + ".in.f32"), given);
        ++volumes;
        continue;
      }
      auto plane = reader->read_full_2d(var.name);
      ASSERT_TRUE(plane) << var.name << ": " << plane.error().message();
      wrf_run_test::write_f32(dump.path() / (std::to_string(reader->meta().forecast_hour) + "_" + var.name + ".f32"),
                              *plane);
    }
    ++hours;
  }
  EXPECT_EQ(hours, 3u);
  // Three hours with five sounding volumes each. The count makes sure that the volume branch above
  // really ran and was not passed over for lack of a 3-D variable.
  EXPECT_EQ(volumes, 15u);
  auto lat = morvent::wrf_get_xlat(**wrf, 0);
  auto lon = morvent::wrf_get_xlong(**wrf, 0);
  ASSERT_TRUE(lat && lon);
  wrf_run_test::write_f32(dump.path() / "lat.f32", std::vector<float>((*lat)->begin(), (*lat)->end()));
  wrf_run_test::write_f32(dump.path() / "lon.f32", std::vector<float>((*lon)->begin(), (*lon)->end()));
  // The checks in C++ have already run by now, so a machine without these Python modules skips
  // only the comparison by the second reader.
  if (std::system("/usr/bin/python3 -c 'import zstandard, numpy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with zstandard and numpy is not available";
  const std::string cmd = std::string("/usr/bin/python3 ") + TESSOR_SOURCE_DIR +
                          "/components/sk-store/tests/independent_reader.py '" + run_dir.string() + "' '" +
                          dump.path().string() + "'";
  // The script gets the run directory and the dump directory as its two arguments, and its exit
  // status is the verdict. A failure prints the command so that it can be run by hand.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The times of one file are read ahead of each other, yet the progress
// reads as one time after the other: each time's messages come whole,
// after its own heading and before the next time's, and say the same for
// every time of the sample.
TEST(wrf_process_end_to_end, ProgressOfTheTimesComesOneTimeAfterTheOther) {
  publish_test::ScratchDir store;
  auto task = sk_reruraro::spawn_process_paths({sk_reruraro_test::sample_path()}, store.path(), {});
  auto c = drain(task);
  ASSERT_EQ(c.done.size(), 1u);
  ASSERT_TRUE(c.done[0]) << c.done[0].error();
  const std::array<std::string, 3> headings{"Computing WRF wrfout_d01_small.nc time 0 (2024-05-01 12:00:00Z) -> f000",
                                            "Computing WRF wrfout_d01_small.nc time 1 (2024-05-01 13:00:00Z) -> f001",
                                            "Computing WRF wrfout_d01_small.nc time 2 (2024-05-01 14:00:00Z) -> f002"};
  // Positions of the three headings in the progress, closed by that of the publishing message.
  // That fourth entry is what gives the last time's block an end.
  std::vector<std::size_t> at;
  for (const auto& h : headings) {
    const auto it = std::find(c.progress.begin(), c.progress.end(), h);
    ASSERT_NE(it, c.progress.end()) << h;
    at.push_back(static_cast<std::size_t>(it - c.progress.begin()));
  }
  const auto publishing = std::find_if(c.progress.begin(), c.progress.end(),
                                       [](const std::string& p) { return p.starts_with("Publishing complete"); });
  ASSERT_NE(publishing, c.progress.end());
  at.push_back(static_cast<std::size_t>(publishing - c.progress.begin()));
  // The blocks below are cut between neighbouring positions, so the order has to be certain first:
  // a range whose end lies before its start would be invalid.
  ASSERT_TRUE(std::is_sorted(at.begin(), at.end()));
  // Returns the messages after heading i and before the next entry. Adding 1 leaves out the
  // heading itself, which names the time and would make the blocks differ.
  const auto block = [&](std::size_t i) {
    return std::vector<std::string>(c.progress.begin() + static_cast<std::ptrdiff_t>(at[i] + 1),
                                    c.progress.begin() + static_cast<std::ptrdiff_t>(at[i + 1]));
  };
  const auto first = block(0);
  EXPECT_NE(std::find(first.begin(), first.end(), "Computing WRF diagnostic 1/65: terrain"), first.end());
  // The blocks are compared whole, so a message that named its hour, or one from a time read ahead
  // that slipped in early, would fail here.
  for (std::size_t i = 1; i < headings.size(); ++i) EXPECT_EQ(block(i), first) << headings[i];
}

// The real WRF file rewritten by the HDF5 library in its newer format: its
// open picks the access layer, it imports with the note saying so, and every
// stored plane and volume equals that of the original file, which the
// built-in reader reads.
TEST(wrf_process_end_to_end, NewerLayoutsImportAsTheOriginal) {
  const auto newer = test_support::realdata_path("wrf-newer-layouts/wrf_v381_mercator_t0_v110.nc");
  const auto original = test_support::realdata_path("wrf/wrf_v381_mercator_t0.nc");
  if (!newer || !original) GTEST_SKIP() << "no real WRF files beside the project";
  // Keeps a store directory together with the summary of the import into it, since the run name in
  // the summary is needed to find the hours in the directory. The two imports get separate stores
  // and cannot touch each other's runs.
  struct Imported {
    publish_test::ScratchDir store;
    sk_reruraro::WrfProcessSummary summary;
  };
  // The result goes out through a reference because a gtest ASSERT may be used only in a function
  // that returns void.
  auto import = [](const std::filesystem::path& file, Imported& into) {
    auto [tx, rx] = sk_reruraro::wrf_process_channel();
    auto done = sk_reruraro::process_paths_with_target({file}, into.store.path(), {}, tx, std::nullopt);
    ASSERT_TRUE(done) << file << ": " << done.error();
    into.summary = std::move(*done);
  };
  Imported a, b;
  import(*newer, a);
  import(*original, b);
  auto has_note = [](const sk_reruraro::WrfProcessSummary& s, const std::string& prefix) {
    return std::any_of(s.notes.begin(), s.notes.end(), [&](const std::string& n) { return n.starts_with(prefix); });
  };
  // The notes prove that the two imports took different ways into the file. Without them, equal
  // planes could simply mean that both files had been read by the same reader.
  EXPECT_TRUE(has_note(a.summary, "wrf_v381_mercator_t0_v110.nc: read through the NetCDF access layer: dataset "));
  EXPECT_TRUE(has_note(b.summary, "wrf_v381_mercator_t0.nc: read by the built-in HDF5 reader"));
  EXPECT_EQ(a.summary.hours_written, b.summary.hours_written);
  EXPECT_EQ(a.summary.variables, b.summary.variables);
  // Lists the stored hours in sorted order, so that position i means the same hour in both stores.
  // Each run directory is taken from its own summary, and the names need not agree.
  auto hours = [](const Imported& i) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(i.store.path() / "wrf" / i.summary.run))
      if (e.path().extension() == ".sks") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto ha = hours(a), hb = hours(b);
  ASSERT_EQ(ha.size(), hb.size());
  ASSERT_FALSE(ha.empty());
  for (std::size_t i = 0; i < ha.size(); ++i) {
    auto x = sk_store::HourReader::open(ha[i]);
    auto y = sk_store::HourReader::open(hb[i]);
    ASSERT_TRUE(x && y);
    ASSERT_EQ(x->meta().variables.size(), y->meta().variables.size());
    for (const auto& var : y->meta().variables) {
      auto got = var.kind == "surface2d" ? x->read_full_2d(var.name) : x->read_full_3d(var.name);
      auto want = var.kind == "surface2d" ? y->read_full_2d(var.name) : y->read_full_3d(var.name);
      ASSERT_TRUE(got && want) << var.name;
      ASSERT_EQ(got->size(), want->size()) << var.name;
      // The bytes are compared instead of the floats, because cells without a value hold NaN, and
      // NaN is unequal to itself even where the two planes agree.
      EXPECT_EQ(std::memcmp(got->data(), want->data(), got->size() * sizeof(float)), 0) << var.name;
    }
  }
}

// A raw hour takes its projection from the file's own attributes, also in
// the profiles that build no NetCDF index of the file (stored planes off, as
// the 2-D viewer profile has it).
TEST(wrf_process_assembly, RawHourCarriesItsProjectionWithoutTheIndex) {
  auto wrf = morvent::WrfFile::open(sk_reruraro_test::sample_path());
  ASSERT_TRUE(wrf);
  sk_reruraro::WrfProcessOptions options;
  // With stored planes, diagnostics and raw extras off and the selection cut down to t2, what
  // remains is a core field. The projection expected below must therefore come with the raw read
  // and not from one of the lanes switched off.
  options.stored_planes = false;
  options.diagnostics = false;
  options.raw_extras = false;
  options.core_fields = true;
  options.only = {"t2"};
  auto hour = sk_reruraro::read_wrf_products(**wrf, sk_reruraro_test::sample_path(), 0,
                                             sk_reruraro::normalized(options), nullptr, {});
  ASSERT_TRUE(hour) << hour.error();
  const std::optional<skarvel::GridProjection> lambert = skarvel::LambertConformal{30, 60, -98};
  EXPECT_EQ(hour->projection, lambert);
  ASSERT_FALSE(hour->canonical.empty());
  // The projection has to be on the stored plane as well as on the hour, so it is checked in both
  // places.
  EXPECT_EQ(hour->canonical.front().second.projection, lambert);
}

TEST(wrf_process_reflectivity, OneVolumeReadRunsAndIsChecked) {
  using sk_reruraro::ReflectivityVolumeSource;
  // The counters show which of the two reads ran. Reading the reflectivity volume is the costly
  // part, so the selection must call one of them and leave the other alone.
  int native_runs = 0, fallback_runs = 0;
  const sk_reruraro::DbzVolumeRead native = [&]() -> std::expected<std::vector<double>, std::string> {
    ++native_runs;
    return std::vector<double>{1.0};
  };
  const sk_reruraro::DbzVolumeRead fallback = [&]() -> std::expected<std::vector<double>, std::string> {
    ++fallback_runs;
    return std::unexpected("no dbz");
  };
  auto v = sk_reruraro::select_reflectivity_volume(true, native, fallback);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->first, std::vector<double>{1.0});
  EXPECT_EQ(v->second, ReflectivityVolumeSource::NativeRefl10cm);
  EXPECT_EQ(native_runs, 1);
  EXPECT_EQ(fallback_runs, 0);
  // When the file has no native field the fallback runs, and its error is passed on unchanged. The
  // native counter stays at 1, which shows that the native read is not tried in this case.
  EXPECT_EQ(sk_reruraro::select_reflectivity_volume(false, native, fallback).error(), "no dbz");
  EXPECT_EQ(native_runs, 1);
  EXPECT_EQ(fallback_runs, 1);
  // The two callables are swapped on purpose: the one that fails now stands in the native place,
  // where it is not called, and the other supplies the data. The source reported is the generic
  // one, so it follows the flag and not the callable.
  auto generic = sk_reruraro::select_reflectivity_volume(false, fallback, native);
  ASSERT_TRUE(generic);
  EXPECT_EQ(generic->second, ReflectivityVolumeSource::GenericDbzFallback);

  // Six values fit both [1,2,3] and [1,3,2], so a check of the count alone would accept a volume
  // with its rows and columns exchanged. The shape is compared in order first, and the number of
  // values after it.
  const std::vector<double> six(6, 5.0);
  EXPECT_EQ(sk_reruraro::validate_native_reflectivity_volume(six, {1, 2, 3}, 1, 2, 3).value(), six);
  EXPECT_EQ(sk_reruraro::validate_native_reflectivity_volume(six, {1, 3, 2}, 1, 2, 3).error(),
            "native REFL_10CM shape/order mismatch: expected [1,2,3], got [1, 3, 2]");
  EXPECT_EQ(sk_reruraro::validate_native_reflectivity_volume(six, {2, 3}, 1, 2, 3).error(),
            "native REFL_10CM shape/order mismatch: expected [1,2,3], got [2, 3]");
  EXPECT_EQ(sk_reruraro::validate_native_reflectivity_volume({1.0}, {1, 2, 3}, 1, 2, 3).error(),
            "native REFL_10CM shape/length mismatch: expected [1,2,3] (6 values), got 1 values");

  // The sample carries REFL_10CM: its volume is the native one.
  auto wrf = morvent::WrfFile::open(sk_reruraro_test::sample_path());
  ASSERT_TRUE(wrf);
  auto read = sk_reruraro::read_reflectivity_volume(**wrf, 0);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->second, ReflectivityVolumeSource::NativeRefl10cm);
  EXPECT_EQ(read->first.size(), static_cast<std::size_t>((*wrf)->nz * (*wrf)->ny * (*wrf)->nx));
}

TEST(wrf_process_reflectivity, CompositeAndOneKilometre) {
  using sk_reruraro::composite_reflectivity_from_dbz;
  using sk_reruraro::reflectivity_at_height_agl;
  // The values run level by level, two columns in each. Column 0 holds 0, 15 and 10 and gives 15;
  // column 1 holds 20, NaN and 25 and gives 25, so a missing level does not spoil its column.
  auto comp = composite_reflectivity_from_dbz({0, 20, 15, NAN, 10, 25}, 3, 2);
  ASSERT_TRUE(comp);
  EXPECT_EQ(*comp, (std::vector<double>{15, 25}));
  auto cut = composite_reflectivity_from_dbz({0, 20, 15, NAN, 10}, 3, 2);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "reflectivity volume requires 6 values for 3 levels and 2 columns, got 5");
  // Each of these fill values is treated as missing. A column made of them alone has no composite,
  // and one of them at the lower end of the 1 km interval gives NaN, not a value taken from the
  // valid end.
  for (double sentinel : {-999.0, -8888.0, -9999.0, 9999.0}) {
    EXPECT_FALSE(sk_reruraro::valid_reflectivity_dbz(sentinel));
    EXPECT_TRUE(std::isnan((*composite_reflectivity_from_dbz({sentinel, sentinel}, 2, 1))[0]));
    EXPECT_TRUE(std::isnan((*reflectivity_at_height_agl({sentinel, 20}, {0, 2000}, 2, 1))[0]));
  }
  EXPECT_TRUE(sk_reruraro::valid_reflectivity_dbz(-100.0));
  EXPECT_TRUE(sk_reruraro::valid_reflectivity_dbz(120.0));
  // The interpolation is done on linear reflectivity, not on dBZ. At 1000 m, halfway between 0 and
  // 20 dBZ, the factors 1 and 100 average to 50.5, and 10 log10(50.5) is 17.03 and not 10. A level
  // exactly at 1000 m gives its own value, columns wholly above or below give NaN, and falling
  // heights work as rising ones do.
  struct Case {
    std::vector<double> dbz, height;
    double expected;
  } cases[] = {{{7, 9}, {1000, 2000}, 7.0},
               {{0, 20}, {0, 2000}, 17.032913781186615},
               {{5, 10}, {1500, 2500}, NAN},
               {{5, 10}, {200, 800}, NAN},
               {{20, 0}, {2000, 0}, 17.032913781186615}};
  for (const auto& c : cases) {
    auto r = reflectivity_at_height_agl(c.dbz, c.height, 2, 1);
    ASSERT_TRUE(r);
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan((*r)[0]));
    else
      EXPECT_NEAR((*r)[0], c.expected, 1e-12);
  }
  // Both volumes need levels x columns values. The check comes before the interpolation, which
  // would otherwise read past the end of the shorter one.
  auto bad = reflectivity_at_height_agl({1, 2}, {1}, 2, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "reflectivity interpolation requires 2 values per volume, got reflectivity 2 and height 1");
}

TEST(wrf_volumes, PreflightAdmission) {
  using sk_reruraro::preflight_iso_volume_shape;
  const auto ladder = sk_reruraro::standard_levels();
  EXPECT_EQ(ladder.front(), 100);
  EXPECT_EQ(ladder.back(), 1000);
  // The largest grid admitted by the limit on values: 37 x 3627506 = 134217722, just under
  // 134217728, while one more cell makes 134217759. The result is the memory estimate, 64 bytes
  // for each native value plus 760 for each cell.
  auto edge = preflight_iso_volume_shape(2, 3627506);
  ASSERT_TRUE(edge);
  EXPECT_EQ(*edge, 64ULL * 2 * 3627506 + 760ULL * 3627506);
  auto over = preflight_iso_volume_shape(2, 3627507);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            "canonical 37-level WRF pressure volume is unsupported: volume shape 37 levels x 3627507 "
            "cells exceeds the supported maximum of 134217728 values");
  // These three walk up to the 4 GiB limit at 640000 cells. 79 levels need 3722240000 bytes, 92
  // levels 4254720000, and 93 levels 4295680000, which is the first count above 4294967296.
  EXPECT_EQ(*preflight_iso_volume_shape(79, 640000), 3722240000ULL);
  EXPECT_EQ(*preflight_iso_volume_shape(92, 640000), 64ULL * 92 * 640000 + 760ULL * 640000);
  EXPECT_EQ(preflight_iso_volume_shape(93, 640000).error(),
            "WRF volume path requires 4295680000 known owned bytes for 93 levels x 640000 cells, exceeding the "
            "4294967296-byte (4 GiB) desktop ceiling");
  // A level count this large would wrap round in the multiplication and could come out as a small,
  // acceptable estimate, so it has to be refused.
  EXPECT_FALSE(preflight_iso_volume_shape(UINT64_MAX, 1));
  EXPECT_EQ(preflight_iso_volume_shape(1, 1).error(), "WRF native pressure volume requires at least two levels, got 1");
  EXPECT_EQ(preflight_iso_volume_shape(2, 0).error(), "WRF grid has zero cells");
}

// The brackets of a column's targets taken together are bracket's of each
// target, bit for bit: falling and rising columns, holes, repeated and
// reversed levels, targets on a level, outside the column and not a number.
TEST(wrf_volumes, BracketsOfAColumnAreThoseOfEachTarget) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> columns{
      {1000, 850, 700, 500},
      {1013.25, 1001.7, 987.2, 940.1, 866.3, 702.9, 511.0, 301.4, 122.8, 98.6, 50.2},
      {500, 700, 850, 1000},
      {1000, 850, 850, 700, 500},
      {1000, nan, 700, 500},
      {nan, 1000, 850, 300},
      {1000, 850, 900, 700, 750, 400},
      {1000, inf, 500, 100},
      {1000, 850, 0, -10},
      {975},
      {},
  };
  const std::vector<double> targets{1000, 975, 925, 900, 850, 800, 700, 600, 500, 300, 100, 1013.25, 1100, 50, nan};
  // The logarithms are computed once for the whole set of targets and passed along, entry i
  // belonging to target i. The two lists must keep the same length and order.
  std::vector<double> logs;
  for (const double t : targets) logs.push_back(std::log(t));
  // The results and the scratch space are reused from column to column without being cleared. An
  // entry left over from the column before would therefore show up as a bracket where none is
  // expected.
  std::vector<std::optional<std::pair<std::size_t, double>>> got(targets.size());
  sk_reruraro::IsoColumnScratch scratch;
  for (std::size_t ci = 0; ci < columns.size(); ++ci) {
    sk_reruraro::column_brackets(columns[ci], targets, logs, got, scratch);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      SCOPED_TRACE("column " + std::to_string(ci) + ", target " + std::to_string(targets[i]));
      const auto want = sk_reruraro::bracket(columns[ci], targets[i]);
      ASSERT_EQ(got[i].has_value(), want.has_value());
      // With no bracket expected there is nothing to compare, and the optional must not be read.
      if (!want) continue;
      EXPECT_EQ(got[i]->first, want->first);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]->second), std::bit_cast<std::uint64_t>(want->second));
    }
  }
}

// A bracket is the index of the first level of the enclosing pair and the position between the
// two, measured in the logarithm of pressure. For 925 hPa between 1000 and 850 that is index 0 and
// about 0.48, where a linear measure would give 0.5.
TEST(wrf_volumes, BracketLerpAndShapes) {
  const std::vector<double> col{1000, 850, 700, 500};
  auto b = sk_reruraro::bracket(col, 925);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first, 0u);
  EXPECT_EQ(b->second, (std::log(925.0) - std::log(1000.0)) / (std::log(850.0) - std::log(1000.0)));
  // Targets outside the column, below its first level or above its last, get no bracket. The
  // values are not carried on beyond the data.
  EXPECT_FALSE(sk_reruraro::bracket(col, 1013));
  EXPECT_FALSE(sk_reruraro::bracket(col, 300));
  // A target exactly on an inner level belongs to two pairs. The first pair wins, so 850 hPa is
  // index 0 with weight 1, not index 1 with weight 0.
  auto at850 = sk_reruraro::bracket(col, 850);
  ASSERT_TRUE(at850);
  EXPECT_EQ(at850->first, 0u);
  EXPECT_EQ(at850->second, 1.0);
  EXPECT_EQ(*sk_reruraro::lerp(0, 10, 0.5), 5.0);
  EXPECT_FALSE(sk_reruraro::lerp(NAN, 10, 0.5));
  // The two values would fit the expected shape by number, but the level dimension stands in the
  // wrong place. Accepting them would treat neighbouring cells as levels.
  morvent::VarOutput wrong{{1, 2}, {1, 1, 2}, "K", ""};
  EXPECT_EQ(sk_reruraro::check_native_3d_output(wrong, "temp", 2, 1, 1).error(),
            "WRF temp has shape [1, 1, 2], expected exact native shape [2, 1, 1]");
  // A shared read is checked exactly like a copied one.
  struct SharedCase {
    std::vector<double> data;
    std::vector<std::uint64_t> shape;
    std::string expected;  // empty: accepted
  };
  const SharedCase shared_cases[] = {
      {{1, 2}, {2, 1, 1}, ""},
      {{1, 2}, {1, 1, 2}, "WRF temp has shape [1, 1, 2], expected exact native shape [2, 1, 1]"},
      {{1, 2, 3}, {2, 1, 1}, "WRF temp shape [2, 1, 1] describes 2 values, but the output contains 3"},
  };
  // Each case is built in both forms and the two results must be equal, the error text included.
  // The shared form holds its data through a pointer to const values and goes through the same
  // function name.
  for (const auto& c : shared_cases) {
    const morvent::VarOutput copied{c.data, c.shape, "K", ""};
    const morvent::SharedVarOutput shared{std::make_shared<const std::vector<double>>(c.data), c.shape, "K", ""};
    const auto a = sk_reruraro::check_native_3d_output(copied, "temp", 2, 1, 1);
    const auto b = sk_reruraro::check_native_3d_output(shared, "temp", 2, 1, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b ? std::string() : b.error(), c.expected);
  }
  // The wind output has one dimension more than the other fields: its two components come first. A
  // single component is refused, as there would be no second one to rotate or to store.
  morvent::VarOutput uv_bad{{1, 2}, {1, 2, 1, 1}, "m/s", ""};
  EXPECT_EQ(sk_reruraro::validate_earth_relative_uvmet(uv_bad, 2, 1, 1, 2).error(),
            "WRF uvmet has shape [1, 2, 1, 1], expected exact two-component native shape [2, 2, 1, 1]");
  morvent::VarOutput uv{{1, 2, 3, 4}, {2, 2, 1, 1}, "m/s", ""};
  EXPECT_EQ(*sk_reruraro::validate_earth_relative_uvmet(uv, 2, 1, 1, 2), (std::vector<double>{1, 2, 3, 4}));
  const std::vector<double> one{1.0};
  // Inputs with one value are too short for two levels of one cell. The call reports the first
  // field that does not fit, the pressure, instead of reading beyond its end.
  auto short_in = sk_reruraro::try_interpolate_iso_volumes(one, one, one, one, one, one, 2, 1, {});
  ASSERT_FALSE(short_in);
  EXPECT_EQ(short_in.error(), "WRF pressure has 1 values, expected 2 for 2 levels x 1 cells");
}

// Dimensions from a file whose product overflows the platform's word are
// refused with the dimensions named.
TEST(wrf_volumes, DimensionProductsThatOverflow) {
  // 2^40 times 2^40 is 2^80, which no 64-bit word can hold. Both calls are given empty data, so
  // the texts also show that the product is checked before the number of values.
  const std::uint64_t big = std::uint64_t{1} << 40;
  const morvent::VarOutput huge{{}, {big, big, 2}, "K", ""};
  EXPECT_EQ(sk_reruraro::check_native_3d_output(huge, "temp", big, big, 2).error(),
            "WRF native 3-D field dimensions [1099511627776, 1099511627776, 2] overflow the platform address space");
  const std::uint16_t levels[] = {500};
  EXPECT_EQ(sk_reruraro::interpolate_field_at_levels({}, {}, big, big, levels).error(),
            "chart-level field dimensions [1099511627776, 1099511627776] overflow the platform address space");
}

TEST(wrf_volumes, TwoColumnsThreeLevels) {
  // The values run level by level with both columns side by side, the lowest level first. The same
  // array serves for each of the other fields, as only the handling of pressure levels matters
  // here.
  const std::vector<double> p{1000, 1000, 850, 850, 700, 700};
  const std::vector<double> t{300, 301, 290, 291, 280, 281};
  std::vector<std::string> progress;
  auto r = sk_reruraro::try_interpolate_iso_volumes(p, t, t, t, t, t, 3, 2,
                                                    [&](std::string s) { progress.push_back(std::move(s)); });
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_TRUE(progress[0].ends_with("0%"));
  EXPECT_TRUE(progress[1].ends_with("50%"));
  EXPECT_NE(progress[0].find("isobaric levels"), std::string::npos);
  // The surface values come from the lowest model level, and the pressure is converted on the way:
  // 1000 hPa becomes 100000 Pa.
  EXPECT_EQ(r->surface.surface_pressure_pa, (std::vector<float>{100000, 100000}));
  EXPECT_EQ(r->surface.temperature_2m_k, (std::vector<float>{300, 301}));
  ASSERT_EQ(r->volumes.size(), 5u);
  for (const auto& [hpa, plane] : r->volumes[0].levels) {
    if (hpa == 850) {
      EXPECT_EQ(plane, (std::vector<float>{290, 291}));
    }
    if (hpa == 1000) {
      EXPECT_EQ(plane, (std::vector<float>{300, 301}));
    }
    // 600 hPa lies above the top of both columns at 700 hPa, so the plane exists but its cells are
    // missing.
    if (hpa == 600) {
      EXPECT_TRUE(std::isnan(plane[0]));
    }
  }
  // The single-field interpolator gives the same planes bit for bit.
  const std::array<std::uint16_t, 2> levels{700, 850};
  // The planes are matched by their pressure and not by position, because this call asks for two
  // levels in an order of its own while the volume has the full ladder.
  auto chart = sk_reruraro::interpolate_field_at_levels(p, t, 3, 2, levels);
  ASSERT_TRUE(chart);
  for (const auto& [hpa, plane] : r->volumes[0].levels)
    for (const auto& [chpa, cplane] : *chart)
      if (hpa == chpa) {
        // Eight bytes are the two floats of a plane, one for each column.
        EXPECT_EQ(std::memcmp(plane.data(), cplane.data(), 8), 0);
      }
}

// The chart reader must add nothing to the values: data, shape and units equal those of a direct
// read. It differs only on failure, where the reader's own message gets a prefix naming the field
// and its purpose, the same for the copied and the shared form.
TEST(wrf_chart_planes, ReadChartPlaneIsGetvarWithItsOwnRefusal) {
  auto wrf = morvent::WrfFile::open(sk_reruraro_test::sample_path());
  ASSERT_TRUE(wrf);
  auto direct = morvent::getvar(**wrf, "temp", 1, morvent::ComputeOpts{});
  ASSERT_TRUE(direct);
  auto plane = sk_reruraro::read_chart_plane(**wrf, "temp", 1);
  ASSERT_TRUE(plane) << plane.error();
  EXPECT_EQ(plane->data, direct->data);
  EXPECT_EQ(plane->shape, direct->shape);
  EXPECT_EQ(plane->units, direct->units);
  auto shared = sk_reruraro::read_chart_plane_shared(**wrf, "pressure", 1);
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(*shared->data, morvent::getvar(**wrf, "pressure", 1, morvent::ComputeOpts{})->data);
  auto missing = morvent::getvar(**wrf, "no_such_field", 1, morvent::ComputeOpts{});
  ASSERT_FALSE(missing);
  const std::string want = "read WRF no_such_field for chart planes: " + missing.error().message();
  EXPECT_EQ(sk_reruraro::read_chart_plane(**wrf, "no_such_field", 1).error(), want);
  EXPECT_EQ(sk_reruraro::read_chart_plane_shared(**wrf, "no_such_field", 1).error(), want);
}

TEST(wrf_chart_planes, SelectedPlanesMatchVolumes) {
  using skarvel::CanonicalField;
  using skarvel::FieldSelector;
  auto wrf = morvent::WrfFile::open(sk_reruraro_test::sample_path());
  ASSERT_TRUE(wrf);
  const std::size_t cells = 48 * 40;
  // Without selectors the result is an empty list and no error, so a caller that wants no charts
  // needs no special case.
  auto none = sk_reruraro::build_chart_planes(**wrf, 1, cells, {}, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The cell count given by the caller has to match the grid of the file. One cell too many is
  // refused, since the planes would otherwise not fit the grid they are stored on.
  EXPECT_EQ(sk_reruraro::build_chart_planes(**wrf, 1, cells + 1,
                                            {FieldSelector::isobaric(CanonicalField::Temperature, 850)}, {})
                .error(),
            "WRF chart grid dimensions disagree");
  // Five selectors lead to two planes. The repeated 850 hPa temperature counts once, and the 2 m
  // dewpoint and the wind at 0 hPa name no pressure level that could be built.
  const std::vector<FieldSelector> selectors{
      FieldSelector::isobaric(CanonicalField::Temperature, 850),
      FieldSelector::isobaric(CanonicalField::Temperature, 850), FieldSelector::isobaric(CanonicalField::UWind, 300),
      FieldSelector::height_agl(CanonicalField::Dewpoint, 2), FieldSelector::isobaric(CanonicalField::VWind, 0)};
  std::vector<std::string> progress;
  auto planes = sk_reruraro::build_chart_planes(**wrf, 1, cells, selectors,
                                                [&](std::string s) { progress.push_back(std::move(s)); });
  ASSERT_TRUE(planes) << planes.error();
  ASSERT_EQ(planes->size(), 2u);
  EXPECT_EQ((*planes)[0].name, "temperature_iso");
  EXPECT_EQ((*planes)[1].name, "u_iso");
  // The pressure is read first, as the interpolation of each field needs it. The levels in the
  // second message also show that the repeated selector was merged before the work began.
  EXPECT_EQ(progress, (std::vector<std::string>{"Reading pressure for selected 2-D chart planes",
                                                "Computing temp at selected chart levels [850] hPa",
                                                "Computing earth-relative winds for selected chart levels"}));
  auto volumes = sk_reruraro::build_iso_volumes(**wrf, 1, cells, {});
  ASSERT_TRUE(volumes);
  for (const auto& chart : *planes)
    for (const auto& vol : volumes->sounding)
      if (vol.name == chart.name) {
        ASSERT_EQ(chart.levels.size(), 1u);
        for (const auto& [hpa, plane] : vol.levels)
          if (hpa == chart.levels[0].first) {
            // A plane built for a chart alone must equal the same level of the full volume to the
            // last bit, so that a profile that skips the volumes shows the same map.
            EXPECT_EQ(std::memcmp(plane.data(), chart.levels[0].second.data(), plane.size() * sizeof(float)), 0)
                << chart.name;
          }
      }
}

namespace wrf_run_test {

// The sample's records [first, first + count) as a wrfout file of its own.
inline bool split_sample(const std::filesystem::path& dest, int first, int count) {
  const std::string cmd = std::string("/usr/bin/python3 ") + TESSOR_SOURCE_DIR +
                          "/components/sk-reruraro/tests/data/split_wrfout.py '" +
                          sk_reruraro_test::sample_path().string() + "' '" + dest.string() + "' " +
                          std::to_string(first) + " " + std::to_string(count);
  // The status is zero only if the shell found the interpreter and the script finished without an
  // error, so a failure of any kind comes back as false.
  return std::system(cmd.c_str()) == 0;
}

}  // namespace wrf_run_test

TEST(wrf_process_end_to_end, TwoFileSelectionAndLiveFrame) {
  if (std::system("/usr/bin/python3 -c 'import netCDF4' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-netcdf4 is not available";
  publish_test::ScratchDir src;
  publish_test::ScratchDir store;
  const auto a = src.path() / "wrfout_d01_2024-05-01_12:00:00";
  const auto b = src.path() / "wrfout_d01_2024-05-01_13:00:00";
  // The three times of the sample are spread unevenly, one in the first file and two in the
  // second. That gives the run its three hours and provides a file with more than one time for the
  // live refusal below.
  ASSERT_TRUE(wrf_run_test::split_sample(a, 0, 1));
  ASSERT_TRUE(wrf_run_test::split_sample(b, 1, 2));
  // Selection order does not matter: files are sorted by name.
  auto task = sk_reruraro::spawn_process_paths({b, a}, store.path(), {});
  EXPECT_EQ(task.label, "Process 2 WRF files");
  auto c = drain(task);
  ASSERT_EQ(c.done.size(), 1u);
  ASSERT_TRUE(c.done[0]) << c.done[0].error();
  EXPECT_EQ(c.done[0]->files_seen, 2u);
  EXPECT_EQ(c.done[0]->hours_written, 3u);
  EXPECT_TRUE(std::filesystem::exists(store.path() / "wrf" / c.done[0]->run / "run.json"));

  // A live frame must hold exactly one time and match its target.
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  auto preflight = sk_reruraro::preflight_wrf_sources({a}, "id", "p", tx);
  ASSERT_TRUE(preflight) << preflight.error();
  const auto& record = preflight->plans[0].records[0];
  sk_reruraro::LiveWrfTarget target;
  target.case_sha256 = std::string(64, 'a');
  // The slot is chosen to differ from the one the record would get by itself, which is 0 for the
  // first time of the sample. The file f004.sks checked at the end thus shows that the target
  // decides the place.
  target.storage_slot = 4;
  // The lead comes from the record's exact time where it has one, and otherwise from its hourly
  // slot at 3600 seconds an hour.
  const std::uint64_t lead = record.exact_time ? record.exact_time->lead_seconds : record.storage_slot * 3600U;
  target.exact_time = sk_store::SksExactTime::create(lead, record.valid_unix);
  auto wrong = target;
  // Lead and valid time are moved by the same 60 seconds, so the target is consistent in itself
  // and still disagrees with the file. The check has to compare with the source and not merely
  // test the target.
  wrong.exact_time = sk_store::SksExactTime::create(lead + 60, record.valid_unix + 60);
  auto mismatch = sk_reruraro::process_paths_with_target({a}, store.path(), {}, tx, wrong);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(),
            "live wrfout physical time does not match its supervised case target: source lead=" + std::to_string(lead) +
                " valid=" + std::to_string(record.valid_unix) + ", target lead=" + std::to_string(lead + 60) +
                " valid=" + std::to_string(record.valid_unix + 60));
  // The second file holds two times, and a live target describes one. It is refused as a whole
  // instead of publishing the time that might fit.
  auto many = sk_reruraro::process_paths_with_target({b}, store.path(), {}, tx, target);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "a live wrfout publication must contain exactly one source time");
  auto live_task = sk_reruraro::spawn_process_live_path(a, store.path(), {}, target);
  auto live = drain(live_task);
  ASSERT_EQ(live.done.size(), 1u);
  ASSERT_TRUE(live.done[0]) << live.done[0].error();
  // Live runs carry a prefix of their own, which keeps them apart from the "local_" runs that a
  // normal selection makes in the same store.
  EXPECT_TRUE(live.done[0]->run.starts_with("simulation_")) << live.done[0]->run;
  EXPECT_EQ(live.progress.back(), "Published live WRF timestep into wrf/" + live.done[0]->run);
  const auto hour_path = store.path() / "wrf" / live.done[0]->run / "f004.sks";
  auto reader = sk_store::HourReader::open(hour_path);
  ASSERT_TRUE(reader) << reader.error().message();
  // The slot is only a place in the run. The hour itself keeps the physical valid time and lead of
  // the source, and these must survive although the slot says 4.
  EXPECT_EQ(reader->meta().valid_unix, record.valid_unix);
  EXPECT_EQ(reader->meta().lead_seconds, lead);
}

namespace wrf_run_test {
// A wrf2d surface archive written by the sample generator.
bool make_wrf2d(const std::filesystem::path& dest, int levels, const std::string& flags = "") {
  // The flags are put into the command unquoted, so one string can hold several options. The
  // output of the script is dropped; only its success is reported.
  const std::string cmd = std::string("/usr/bin/python3 ") + TESSOR_SOURCE_DIR + "/samples/make_samples.py wrf2d '" +
                          dest.string() + "' --levels " + std::to_string(levels) + " " + flags + " >/dev/null";
  return std::system(cmd.c_str()) == 0;
}
}  // namespace wrf_run_test

// An archive without any surface plane stores its pressure as the surface
// stand-in, in Pa whatever unit the file gives it.
TEST(wrf_process_end_to_end, PostprocessedSurfacePressureStandInInPascals) {
  if (std::system("/usr/bin/python3 -c 'import netCDF4' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-netcdf4 is not available";
  publish_test::ScratchDir src;
  // The rows give one pressure in several units and formats, so they must all lead to the same
  // values in Pa. The last row has a stack of four levels instead of a plane and takes its bottom
  // level, 95000 Pa.
  struct Row {
    const char* flags;
    int levels;
    float first_pa;  // cell 0: 1000 hPa for a plane, the bottom level of a stack
  } rows[] = {
      {"--bare --classic --p-units hPa", 0, 100000.0F},
      {"--bare --classic --p-units Pa", 0, 100000.0F},
      {"--bare --p-units mb", 0, 100000.0F},
      {"--bare --classic --p-units kPa", 0, 100000.0F},
      {"--bare --classic --p-units hPa", 4, 95000.0F},
  };
  for (const auto& r : rows) {
    // The same file name is written anew for each row. The handle and the hour are local to the
    // loop body, so they are gone before the next row replaces the file.
    const auto file = src.path() / "wrf2d_bare.nc";
    ASSERT_TRUE(wrf_run_test::make_wrf2d(file, r.levels, r.flags)) << r.flags;
    auto nc = velloq::open(file);
    ASSERT_TRUE(nc) << r.flags;
    auto hour = sk_reruraro::try_postprocessed_wrf_shared(*nc, file, 0, false, {});
    ASSERT_TRUE(hour) << r.flags << ": " << hour.error().message();
    // Two layers are checked: the call did not fail, and it did recognise the file as a
    // post-processed archive. An empty inner value would mean that the file is not of this kind,
    // without being an error.
    ASSERT_TRUE(*hour) << r.flags;
    ASSERT_EQ((*hour)->canonical.size(), 1U) << r.flags;
    const auto& [name, field] = (*hour)->canonical[0];
    EXPECT_EQ(name, "approx_surface_pressure") << r.flags;
    EXPECT_EQ(field.units, "Pa") << r.flags;
    ASSERT_EQ(field.values.size(), 48U) << r.flags;
    EXPECT_NEAR(field.values[0], r.first_pa, 0.5F) << r.flags;
    // Every cell, not only the first: the north-east corner lies 0.58 hPa lower.
    if (r.levels == 0) {
      // Cell 47 is the last of the 48. 0.58 hPa less than 1000 hPa is 58 Pa, hence 99942 Pa. A
      // conversion applied to part of the plane would pass at cell 0 and fail here.
      EXPECT_NEAR(field.values[47], 99942.0F, 0.5F) << r.flags;
    }
  }
}

TEST(wrf_process_end_to_end, PostprocessedSurfaceArchive) {
  if (std::system("/usr/bin/python3 -c 'import netCDF4' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-netcdf4 is not available";
  publish_test::ScratchDir src;
  publish_test::ScratchDir store;
  auto make = [&](const std::filesystem::path& dest, int levels) { return wrf_run_test::make_wrf2d(dest, levels); };
  const auto surface = src.path() / "wrf2d_d01_2024-05-01_13_00_00.nc";
  ASSERT_TRUE(make(surface, 0));
  auto task = sk_reruraro::spawn_process_paths({surface}, store.path(), {});
  auto c = drain(task);
  ASSERT_EQ(c.done.size(), 1u);
  ASSERT_TRUE(c.done[0]) << c.done[0].error();
  const auto& vars = c.done[0]->variables;
  // A field with a known meaning gets its common name, and others keep their own name behind
  // "wrf_". The coordinates and the time strings describe the grid and the hour, so they must not
  // turn up as variables.
  for (const char* v : {"temperature_2m", "wrf_mslp_anom", "wrf_nounits", "wrf_tk"})
    EXPECT_NE(std::find(vars.begin(), vars.end(), v), vars.end()) << v;
  for (const char* v : {"wrf_xlat", "wrf_times"}) EXPECT_EQ(std::find(vars.begin(), vars.end(), v), vars.end()) << v;
  EXPECT_NE(std::find_if(c.progress.begin(), c.progress.end(),
                         [](const std::string& p) { return p.starts_with("Reading post-processed WRF "); }),
            c.progress.end());

  // With no surface field the fallback reads the lowest level of a 3-D P.
  publish_test::ScratchDir store2;
  const auto stacked = src.path() / "wrf2d_d01_stacked.nc";
  ASSERT_TRUE(make(stacked, 4));
  auto nc = velloq::open(stacked);
  ASSERT_TRUE(nc);
  auto hour = sk_reruraro::try_postprocessed_wrf_shared(*nc, stacked, 0, false, {});
  ASSERT_TRUE(hour) << hour.error().message();
  ASSERT_TRUE(*hour);
  ASSERT_FALSE((*hour)->canonical.empty());
  EXPECT_EQ((*hour)->canonical[0].first, "approx_surface_pressure");
  EXPECT_EQ((*hour)->canonical[0].second.values[0], 95000.0F);

  // The CONUS-II completeness rule.
  EXPECT_TRUE(sk_reruraro::missing_conus_ii_wrf2d_fields(8, 6, {}, {}).empty());
  // The 8 x 6 grid above passes with no names at all, while a grid of 1429 x 1419 is held to the
  // list of fields. A stored wind speed does not make up for the missing components: u_10m and
  // v_10m are still reported.
  EXPECT_EQ(sk_reruraro::missing_conus_ii_wrf2d_fields(
                1429, 1419, {"wrf_mucape", "wrf_srh03", "wrf_swupt", "wrf_acedir"}, {"wind_speed_10m"}),
            (std::vector<std::string>{"wrf_u10", "u_10m", "v_10m"}));
}

TEST(postprocessed_wrf3d, UnitsAndDestagger) {
  using K = sk_reruraro::PostprocessedUnitKind;
  // Case, spaces and the minus sign are dropped, so different spellings of a unit meet in one
  // token: " g kg-1 " becomes "gkg1".
  EXPECT_EQ(sk_reruraro::normalized_unit_token(" g kg-1 "), "gkg1");
  EXPECT_EQ(sk_reruraro::normalized_unit_token("degC"), "degc");
  EXPECT_EQ(sk_reruraro::normalized_unit_token("m s-1"), "ms1");
  struct Case {
    const char* units;
    K kind;
    // The pair holds a factor and an offset, applied in that order: 25 degC x 1.0 + 273.15 =
    // 298.15 K. A unit that is not known for the kind, such as psi, gives no pair, so the caller
    // can refuse it instead of storing unscaled values.
    std::optional<std::pair<double, double>> affine;
  } cases[] = {{"degC", K::TemperatureKelvin, std::pair{1.0, 273.15}},
               {"hPa", K::PressurePascal, std::pair{100.0, 0.0}},
               {"g kg-1", K::MixingRatioKgKg, std::pair{0.001, 0.0}},
               {"knots", K::WindMetersPerSecond, std::pair{0.514444, 0.0}},
               {"psi", K::PressurePascal, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(sk_reruraro::postprocessed_unit_affine(c.units, c.kind), c.affine) << c.units;
  // Four interfaces of two cells each become three layers, each the mean of the interfaces around
  // it: (0 + 10) / 2 = 5 and (100 + 110) / 2 = 105 for the lowest. The vector is changed in place
  // and shrinks from 8 values to 6.
  std::vector<double> z{0, 100, 10, 110, 30, 130, 70, 170};
  ASSERT_TRUE(sk_reruraro::destagger_z_to_mass_levels(z, 3, 2));
  EXPECT_EQ(z, (std::vector<double>{5, 105, 20, 120, 50, 150}));
  // Three layers of two cells need (3 + 1) x 2 = 8 interface values. With seven the call returns
  // false.
  std::vector<double> seven{0, 1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(sk_reruraro::destagger_z_to_mass_levels(seven, 3, 2));
}

TEST(postprocessed_wrf3d, ArchiveBecomesVolumesAndSubstitutes) {
  if (std::system("/usr/bin/python3 -c 'import netCDF4' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-netcdf4 is not available";
  publish_test::ScratchDir src;
  // The pressure unit is the one thing that varies, so the good and the refused archive differ in
  // nothing else.
  auto make = [&](const std::filesystem::path& dest, const char* p_units) {
    const std::string cmd = std::string("/usr/bin/python3 ") + TESSOR_SOURCE_DIR + "/samples/make_samples.py wrf3d '" +
                            dest.string() + "' --p-units '" + p_units + "'";
    return std::system(cmd.c_str()) == 0;
  };
  const auto good = src.path() / "wrf3d_good.nc";
  ASSERT_TRUE(make(good, "hPa"));
  auto nc = velloq::open(good);
  ASSERT_TRUE(nc);
  auto hour = sk_reruraro::try_postprocessed_wrf_shared(*nc, good, 0, false, {});
  ASSERT_TRUE(hour) << hour.error().message();
  ASSERT_TRUE(*hour);
  const auto& h = **hour;
  std::vector<std::string> names;
  for (const auto& c : h.canonical) names.push_back(c.first);
  EXPECT_EQ(names[0], "approx_surface_pressure");
  EXPECT_EQ(h.canonical[0].second.values[0], 100000.0F);
  EXPECT_NEAR(h.canonical[1].second.values[0], 298.15, 1e-4);  // degC to K
  ASSERT_GE(h.volumes.size(), 3u);
  // The volume values are picked so that a forgotten conversion would show: the height at 1000 hPa
  // is a mean of two interfaces, and the wind at 700 hPa is 10 knots, which is 5.14444 m/s.
  for (const auto& vol : h.volumes) {
    if (vol.name == "height_iso")
      for (const auto& [hpa, plane] : vol.levels)
        if (hpa == 1000) {
          EXPECT_EQ(plane[0], 100.0F);  // destaggered lowest level
        }
    if (vol.name == "u_iso")
      for (const auto& [hpa, plane] : vol.levels)
        if (hpa == 700) {
          EXPECT_NEAR(plane[0], 5.14444, 1e-4);  // knots to m/s
        }
  }
  // With the severe flag the same hour also carries the approximate suite,
  // and its other fields are unchanged.
  std::vector<std::string> lines;
  // The same open file is read a second time with the severe flag on. The comparison below makes
  // sure that the added suite leaves the canonical fields as they were.
  auto severe = sk_reruraro::try_postprocessed_wrf_shared(*nc, good, 0, true,
                                                          [&](std::string s) { lines.push_back(std::move(s)); });
  ASSERT_TRUE(severe && *severe);
  const auto& hs = **severe;
  EXPECT_TRUE(h.severe.empty());
  // The suite comes in two sizes, and either one is accepted here. The first entry and the 24
  // cells of its plane are the same in both.
  ASSERT_TRUE(hs.severe.size() == 16u || hs.severe.size() == 9u) << hs.severe.size();
  EXPECT_EQ(hs.severe[0].name, "approx_sbcape");
  EXPECT_EQ(hs.severe[0].values.size(), 24u);
  ASSERT_EQ(hs.canonical.size(), h.canonical.size());
  for (std::size_t i = 0; i < h.canonical.size(); ++i)
    EXPECT_EQ(hs.canonical[i].second.values, h.canonical[i].second.values) << h.canonical[i].first;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("severe suite [") && l.ends_with("]: equilibrium level");
  }));
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("light import") != std::string::npos; }));
  const auto bad = src.path() / "wrf3d_psi.nc";
  ASSERT_TRUE(make(bad, "psi"));
  auto nc_bad = velloq::open(bad);
  ASSERT_TRUE(nc_bad);
  auto refused = sk_reruraro::try_postprocessed_wrf_shared(*nc_bad, bad, 0, false, {});
  // An unknown pressure unit is an error and not an empty result. The file is recognised as an
  // archive, and the text lists the units that would be accepted.
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Pa, hPa/mb, or kPa"), std::string::npos) << refused.error().message();
}

TEST(wrf_process_end_to_end, DamagedCopiesFailWithoutCrashing) {
  publish_test::ScratchDir src;
  std::ifstream in(sk_reruraro_test::sample_path(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 4096u);
  struct Case {
    const char* name;
    std::string data;
  };
  std::vector<Case> cases;
  cases.push_back({"wrfout_d01_empty", ""});
  cases.push_back({"wrfout_d01_head", bytes.substr(0, 512)});
  cases.push_back({"wrfout_d01_half", bytes.substr(0, bytes.size() / 2)});
  std::string flipped = bytes;
  // Inverts 64 bytes a third of the way into the file. The length stays right, so this damage gets
  // past a check of the size, unlike the shortened copies.
  for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i) flipped[i] = static_cast<char>(~flipped[i]);
  cases.push_back({"wrfout_d01_flipped", flipped});
  for (const auto& c : cases) {
    const auto path = src.path() / c.name;
    std::ofstream(path, std::ios::binary) << c.data;
    // A new store for each case lets the test for a left-over "wrf" directory speak for this case
    // alone.
    publish_test::ScratchDir store;
    auto task = sk_reruraro::spawn_process_paths({path}, store.path(), {});
    auto got = drain(task);
    ASSERT_EQ(got.done.size(), 1u) << c.name;
    // A damaged file either fails with a text or still yields its readable
    // hours; nothing is left half-published on failure.
    if (!got.done[0]) {
      EXPECT_FALSE(got.done[0].error().empty()) << c.name;
      EXPECT_FALSE(std::filesystem::exists(store.path() / "wrf")) << c.name << ": " << got.done[0].error();
    }
  }
}

// A file the raw WRF reader refuses and that is no post-processed archive
// either names the refusal the raw reader met: here the sample whose root
// attribute index claims 65 levels.
TEST(wrf_process_end_to_end, RefusedRawFileNamesTheReadersError) {
  publish_test::ScratchDir src;
  std::ifstream in(sk_reruraro_test::sample_path(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first version-2 B-tree header of the sample indexes the root
  // attributes by name (type 8); its depth is at byte 12, its checksum
  // covers the 34 bytes before it.
  const auto at = bytes.find("BTHD");
  ASSERT_NE(at, std::string::npos);
  // Makes sure that the header found is the one meant. If the sample were built differently, the
  // patch below would hit another index and the expected text would not apply.
  ASSERT_EQ(bytes[at + 5], 8);
  // The depth takes two bytes, the low one first, so 65 and 0 mean 65 levels, one above the 64 the
  // reader allows.
  bytes[at + 12] = 65;
  bytes[at + 13] = 0;
  // The checksum is computed again over the changed header. Otherwise the reader would stop at the
  // wrong checksum and never come to the depth.
  const std::uint32_t sum =
      layra::lookup3_hash(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, 34));
  for (int k = 0; k < 4; ++k) bytes[at + 34 + k] = static_cast<char>((sum >> (8 * k)) & 0xFF);
  const auto path = src.path() / "wrfout_d01_2024-05-01_12:00:00";
  std::ofstream(path, std::ios::binary) << bytes;
  publish_test::ScratchDir store;
  auto task = sk_reruraro::spawn_process_paths({path}, store.path(), {});
  auto got = drain(task);
  ASSERT_EQ(got.done.size(), 1u);
  ASSERT_FALSE(got.done[0]);
  // The raw reader's error has to survive the second attempt, in which the file is tried as a
  // post-processed archive. Without it the user would learn only that neither way worked.
  EXPECT_EQ(got.done[0].error(), "Open WRF " + path.string() +
                                     " failed and the file is not a supported post-processed WRF archive: NetCDF "
                                     "error: invalid data: B-tree v2 depth exceeds 64 levels");
}

TEST(wrf_volumes, ReservationFailureIsAnErrorValue) {
  // In a child allowed 250 MiB more address space than it already maps, 37
  // planes of 3,000,000 cells (444 MB) cannot be reserved: the call returns
  // the reservation text.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child must leave through _exit on each path, exceptions included, or it would go on
  // running the rest of the tests as a second process. The codes tell the cases apart: 1 for an
  // unexpected success, 2 for another error text, 3 if the limit could not be set, 4 for an
  // exception.
  if (pid == 0) try {
      std::ifstream statm("/proc/self/statm");
      unsigned long pages = 0;
      // The first number in this file is the size of the process's address space in pages. The
      // limit is set relative to it, as a fixed limit might already lie below what the process has
      // mapped.
      statm >> pages;
      const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (250UL << 20);
      rlimit lim{limit, limit};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
      const std::size_t cells = 3000000;
      // The two inputs take 48 MB each and fit into the 250 MiB left, so the allocation that fails
      // is one of the 37 output planes and not the test's own data.
      std::vector<double> p(2 * cells, 900.0), f(2 * cells, 1.0);
      for (std::size_t c = 0; c < cells; ++c) p[c] = 1000.0;
      const auto ladder = sk_reruraro::standard_levels();
      auto r = sk_reruraro::interpolate_field_at_levels(p, f, 2, cells, ladder);
      if (r) _exit(1);
      _exit(r.error().starts_with("reserve 3000000-cell WRF pressure plane ") ? 0 : 2);
    } catch (...) {
      _exit(4);
    }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal, for example when the system kills it for its memory, has no exit
  // code to read, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The sounding build reports its reads in their fixed order whatever the
// reader's cache holds when it starts, gives the same volumes from a warm and
// a cold cache, and leaves the cache empty.
TEST(wrf_volumes, ReadsReportInOrderAndLeaveTheCacheEmpty) {
  auto wrf = morvent::WrfFile::open(sk_reruraro_test::sample_path());
  ASSERT_TRUE(wrf);
  const std::size_t cells = 48 * 40;
  const std::vector<std::string> reads = {
      "reading WRF pressure (sounding field 1/5)",       "reading WRF temperature (sounding field 2/5)",
      "reading WRF dewpoint (sounding field 3/5)",       "reading WRF height (sounding field 4/5)",
      "reading WRF winds (sounding field 5/5)",          "reading WRF rh (chart-level relative humidity)",
      "reading WRF avo (chart-level absolute vorticity)"};
  std::vector<std::vector<sk_reruraro::IsoVolume>> built;
  // The cold pass has to come first, because the file has just been opened and its cache is still
  // empty. The warm pass then fills the cache on the same file before it builds.
  for (const bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "warm cache" : "cold cache");
    if (warm) {
      // What the earlier lanes leave: base fields and converted ones held.
      for (const char* name : {"slp", "tc", "height_agl", "pressure", "ua", "va", "avo"})
        ASSERT_TRUE(morvent::getvar(**wrf, name, 1, {})) << name;
    }
    std::vector<std::string> progress;
    auto volumes =
        sk_reruraro::build_iso_volumes(**wrf, 1, cells, [&](std::string s) { progress.push_back(std::move(s)); });
    ASSERT_TRUE(volumes) << volumes.error();
    ASSERT_GE(progress.size(), reads.size());
    // The first seven messages are compared as a list, order included. A field found in the cache
    // must still report its read, or the warm pass would have fewer messages.
    EXPECT_EQ(std::vector<std::string>(progress.begin(), progress.begin() + 7), reads);
    for (std::size_t i = reads.size(); i < progress.size(); ++i)
      EXPECT_TRUE(progress[i].starts_with("interpolating 5 sounding fields")) << progress[i];
    ASSERT_EQ(volumes->chart_levels.size(), 2u);
    EXPECT_EQ(volumes->chart_levels[0].name, "rh_chart_levels");
    EXPECT_EQ(volumes->chart_levels[1].name, "avo_chart_levels");
    // The keys end in the time index, here 1. They cover pressure and temperature in both units as
    // well as the heights, the winds and a coordinate, so base fields and those derived from them
    // are both looked for.
    for (const char* key : {"pressure_1", "pressure_hpa_1", "temp_1", "temp_c_1", "qvapor_1", "height_msl_1",
                            "height_agl_1", "u_destag_1", "v_destag_1", "xlat_1"})
      EXPECT_FALSE(morvent::cache_get(**wrf, key)) << key;
    // The sounding volumes and the chart levels are joined into one list, so that the comparison
    // after the loop covers both kinds in the same order for each pass.
    std::vector<sk_reruraro::IsoVolume> all = std::move(volumes->sounding);
    for (auto& v : volumes->chart_levels) all.push_back(std::move(v));
    built.push_back(std::move(all));
  }
  ASSERT_EQ(built[0].size(), built[1].size());
  for (std::size_t v = 0; v < built[0].size(); ++v) {
    ASSERT_EQ(built[0][v].levels.size(), built[1][v].levels.size()) << built[0][v].name;
    for (std::size_t l = 0; l < built[0][v].levels.size(); ++l) {
      const auto& a = built[0][v].levels[l].second;
      const auto& b = built[1][v].levels[l].second;
      ASSERT_EQ(a.size(), b.size());
      // Both passes must give the same bits. A converted field taken from the cache instead of
      // being computed again would show here if it differed at all.
      EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << built[0][v].name;
    }
  }
}

// Selected chart planes keep the hPa pressure they read and let go of the Pa
// field it came from, whatever the earlier lanes left in the cache.
TEST(wrf_chart_planes, KeepOnlyThePressureTheyRead) {
  using skarvel::CanonicalField;
  using skarvel::FieldSelector;
  auto wrf = morvent::WrfFile::open(sk_reruraro_test::sample_path());
  ASSERT_TRUE(wrf);
  // These two reads stand for the earlier work on the hour: they leave the pressure in Pa and
  // other base fields in the cache at time 1.
  ASSERT_TRUE(morvent::getvar(**wrf, "slp", 1, {}) && morvent::getvar(**wrf, "tc", 1, {}));
  morvent::release_one_step_fields(**wrf);
  // The pressure in Pa must still be held at this point. If the release above had already dropped
  // it, its absence at the end would say nothing about the chart planes.
  ASSERT_TRUE(morvent::cache_get(**wrf, "pressure_1"));
  auto planes = sk_reruraro::build_chart_planes(**wrf, 1, 48 * 40,
                                                {FieldSelector::isobaric(CanonicalField::Temperature, 850)}, {});
  ASSERT_TRUE(planes) << planes.error();
  ASSERT_EQ(planes->size(), 1u);
  // The field in Pa has served its purpose once the hPa pressure exists, so it is let go. The hPa
  // pressure and the temperature stay in the cache for whatever reads them next.
  EXPECT_FALSE(morvent::cache_get(**wrf, "pressure_1"));
  EXPECT_TRUE(morvent::cache_get(**wrf, "pressure_hpa_1") && morvent::cache_get(**wrf, "temp_1"));
}
