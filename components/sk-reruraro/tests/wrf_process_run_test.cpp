// The WRF processing job end to end: worker protocol, preflight refusals and
// the bundled sample turned into a published run that both store readers
// accept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "morvent/cache.hpp"
#include "publish_helpers.hpp"
#include "sk_reruraro/publish_source.hpp"
#include "sk_reruraro/wrf_process_run.hpp"
#include "sk_store/hour_reader.hpp"
#include "test_helpers.hpp"

namespace wrf_run_test {

// Everything a task sent, sorted by kind. Results are kept in a list so that a second Done message
// would show up in its size.
struct Collected {
  std::vector<std::string> progress;
  std::vector<std::expected<sk_reruraro::WrfProcessSummary, std::string>> done;
  bool done_last = false;
};

// Receives until the channel has no more messages, so it returns only when the worker is finished.
// Progress arriving after a result fails the calling test at once.
inline Collected drain(sk_reruraro::WrfProcessTask& task) {
  Collected c;
  while (auto m = task.rx.recv()) {
    // Cleared for every message, so it ends up true only if the very last one was a result.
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

// Writes bare floats in the machine's byte order without a header; a reader must know the grid
// shape from elsewhere.
inline void write_f32(const std::filesystem::path& p, const std::vector<float>& v) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

}  // namespace wrf_run_test

using wrf_run_test::drain;

TEST(wrf_process_worker, LabelsAndEmptySelection) {
  // A single path is labelled with its file name alone, and other numbers of paths with a count,
  // zero included.
  EXPECT_EQ(sk_reruraro::wrf_task_label({"/x/wrfout_d01_2024-05-01_00:00:00"}),
            "Process WRF wrfout_d01_2024-05-01_00:00:00");
  EXPECT_EQ(sk_reruraro::wrf_task_label({"a.nc", "b.nc", "c.nc"}), "Process 3 WRF files");
  EXPECT_EQ(sk_reruraro::wrf_task_label({}), "Process 0 WRF files");
  // Spawning succeeds even without files. The refusal arrives through the channel as the one
  // result, with no progress before it.
  auto task = sk_reruraro::spawn_process_paths({}, "/nonexistent-store", {});
  EXPECT_EQ(task.label, "Process 0 WRF files");
  auto c = drain(task);
  ASSERT_EQ(c.done.size(), 1u);
  EXPECT_TRUE(c.done_last);
  EXPECT_TRUE(c.progress.empty());
  ASSERT_FALSE(c.done[0]);
  EXPECT_EQ(c.done[0].error(), "No WRF files selected");
}

TEST(wrf_process_worker, BlankErrorsBecomeTheLabel) {
  // An error of nothing but white space, the multi-byte sequences included, is replaced by the
  // label plus "failed". Any other text passes through exactly, outer blanks included.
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

TEST(wrf_process_worker, UnsupportedSelection) {
  auto task = sk_reruraro::spawn_process_paths({"/tmp/readme.txt"}, "/nonexistent-store", {});
  auto c = drain(task);
  ASSERT_EQ(c.done.size(), 1u);
  // A selection with no usable file has its own message, distinct from that of an empty selection.
  EXPECT_EQ(c.done[0].error(), "No supported WRF files selected");
}

TEST(wrf_process_worker, ChannelRefusesAfterReceiverDrops) {
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  // Sending succeeds before anything is received, so the message is queued.
  EXPECT_TRUE(tx.progress("a"));
  { auto gone = std::move(rx); }
  // The receiver was moved into a local that died at the end of its block. The false result tells
  // a worker that nobody is listening any more.
  EXPECT_FALSE(tx.progress("b"));
}

TEST(wrf_process_preflight, GridRefusals) {
  // The first accepted file fills this in, and later files are compared with it.
  std::optional<std::pair<std::size_t, std::size_t>> expected;
  EXPECT_TRUE(sk_reruraro::merge_preflight_grid_shape(expected, "/d/a.nc", 48, 40));
  auto other = sk_reruraro::merge_preflight_grid_shape(expected, "/d/b.nc", 50, 40);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "/d/b.nc uses grid 50x40, but the selected run was preflighted as 48x40");
  std::optional<std::pair<std::size_t, std::size_t>> none;
  // 30 million cells are refused before the shape is stored, so a failed first file leaves `none`
  // empty and cannot become the reference.
  auto big = sk_reruraro::merge_preflight_grid_shape(none, "/d/c.nc", 6000, 5000);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().starts_with("/d/c.nc declares an unsafe or unsupported grid 6000x5000: ")) << big.error();
  EXPECT_FALSE(none);
}

TEST(wrf_process_preflight, MissingFileAndDuplicates) {
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  // The same channel serves all three preflights below, so its messages pile up in order until the
  // receive at the end.
  auto missing = sk_reruraro::preflight_wrf_sources({"/nonexistent/wrfout_d01_x"}, "id", "p", tx);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Open post-processed WRF /nonexistent/wrfout_d01_x failed: "))
      << missing.error();
  const auto sample = sk_reruraro_test::sample_path();
  // Naming one file twice repeats its valid times, which is refused because each time may occur
  // only once in a run.
  auto twice = sk_reruraro::preflight_wrf_sources({sample, sample}, "id", "p", tx);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate forecast valid time"), std::string::npos) << twice.error();
  auto once = sk_reruraro::preflight_wrf_sources({sample}, "id", "p", tx);
  ASSERT_TRUE(once) << once.error();
  ASSERT_EQ(once->plans.size(), 1u);
  EXPECT_EQ(once->plans[0].kind, sk_reruraro::WrfSourceKind::Raw);
  // One file can hold several times; this one yields a single plan with three records.
  EXPECT_EQ(once->plans[0].records.size(), 3u);
  EXPECT_TRUE(once->run_name.starts_with("local_")) << once->run_name;
  EXPECT_TRUE(once->run_name.ends_with("_id_p_science_v1")) << once->run_name;
  // The oldest message belongs to the missing file, so progress is sent before the attempt to open
  // it.
  auto first = rx.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<sk_reruraro::WrfProcessProgress>(*first).text, "Preflighting WRF wrfout_d01_x");
}

TEST(wrf_process_assembly, CleanValuesAndNames) {
  // Both limits are inclusive: -9998 and a magnitude of 1e30 count as missing, while -9997.9 and
  // 9.9e29 survive. Values that are not finite become NaN as well.
  const auto v = sk_reruraro::clean_values({1.0e30, -1.0e30, -9998.0, INFINITY, NAN, 273.15, -9997.9, 9.9e29});
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(v[static_cast<std::size_t>(i)])) << i;
  EXPECT_EQ(v[5], static_cast<float>(273.15));
  EXPECT_EQ(v[6], static_cast<float>(-9997.9));
  EXPECT_EQ(v[7], static_cast<float>(9.9e29));
  // `split` picks one component of a multi-part product, counted from 0. An index without a name
  // of its own becomes a number counted from 1, so uvmet10 with 2 ends in _3. Without a split,
  // known names are mapped regardless of case and others are kept.
  struct Case {
    const char* name;
    std::optional<std::size_t> split;
    const char* expected;
  } cases[] = {{"uvmet10", 0, "wrf_uvmet10_u"}, {"cloudfrac", 2, "wrf_cloudfrac_high"}, {"sbcape", {}, "sbcape"},
               {"srh1", {}, "srh_0_1km"},      {"SRH1", {}, "srh_0_1km"},           {"uvmet10", 2, "wrf_uvmet10_3"}};
  for (const auto& c : cases) EXPECT_EQ(sk_reruraro::derived_name(c.name, c.split), c.expected) << c.name;
  // Only a count of exactly 1 takes the singular, so 0 reads "products".
  EXPECT_EQ(sk_reruraro::volume_omission_note(1, "e"),
            "WRF 3-D pressure-volume products omitted; retained 1 independently available 2-D product: e");
  EXPECT_EQ(sk_reruraro::volume_omission_note(0, "e"),
            "WRF 3-D pressure-volume products omitted; retained 0 independently available 2-D products: e");
}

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
  // Hours are counted per time, not per file: the one sample file holds three.
  EXPECT_EQ(s.hours_written, 3u);
  EXPECT_TRUE(std::is_sorted(s.variables.begin(), s.variables.end()));
  for (const char* v : {"temperature_2m", "u_10m", "v_10m", "mslp", "surface_pressure", "sbcape",
                        "composite_reflectivity", "reflectivity_1km"})
    EXPECT_NE(std::find(s.variables.begin(), s.variables.end(), v), s.variables.end()) << v;

  for (const auto& note : s.notes) EXPECT_EQ(note.find("stored 2-D planes unavailable"), std::string::npos) << note;
  EXPECT_NE(std::find_if(c.progress.begin(), c.progress.end(),
                         [](const std::string& p) { return p.starts_with("carried "); }),
            c.progress.end());
  // The run name: initialisation stamp, the source-set identity, the profile.
  std::array<std::filesystem::path, 1> files{sample};
  // The identity is computed here from the same file, and the profile from default options as
  // passed to the task. The run name must match both, so a change to either scheme shows up in
  // this pattern.
  auto identity = sk_reruraro::capture_source_set_identity(files);
  ASSERT_TRUE(identity);
  const std::regex name_re("local_[0-9]{14}_" + identity->identity + "_" +
                           sk_reruraro::processing_profile_suffix(sk_reruraro::normalized({})) + "_science_v1");
  EXPECT_TRUE(std::regex_match(s.run, name_re)) << s.run;

  ASSERT_FALSE(c.progress.empty());
  // The order is part of the protocol: preflight comes first and publishing last, with the opening
  // of the file somewhere between.
  EXPECT_EQ(c.progress.front(), "Preflighting WRF wrfout_d01_small.nc");
  EXPECT_EQ(c.progress.back(), "Publishing complete WRF run wrf/" + s.run);
  EXPECT_NE(std::find(c.progress.begin(), c.progress.end(), "Opening WRF wrfout_d01_small.nc"), c.progress.end());

  // Every hour reads back through the store reader; the independent reader
  // compares the same planes from the bytes alone.
  const auto run_dir = store.path() / "wrf" / s.run;
  ASSERT_TRUE(std::filesystem::exists(run_dir / "run.json"));
  // A second directory keeps the dumped planes out of the run that is being checked.
  publish_test::ScratchDir dump;
  std::size_t hours = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run_dir)) {
    // The run directory also holds files such as run.json, which the hour reader is not meant for.
    if (entry.path().extension() != ".sks") continue;
    auto reader = sk_store::HourReader::open(entry.path());
    ASSERT_TRUE(reader) << reader.error().message();
    // The full writer string is pinned, so a new version or science tag has to be changed here
    // too.
    EXPECT_EQ(reader->meta().writer.build, "sk-reruraro 0.1.0 wrf_science_v4");
    for (const auto& var : reader->meta().variables) {
      auto plane = reader->read_full_2d(var.name);
      ASSERT_TRUE(plane) << var.name << ": " << plane.error().message();
      // The hour prefix keeps equal variables apart: mslp of hour 1 goes to 1_mslp.f32.
      wrf_run_test::write_f32(dump.path() / (std::to_string(reader->meta().forecast_hour) + "_" + var.name + ".f32"),
                              *plane);
    }
    ++hours;
  }
  // Without this count an empty run directory would pass the loop unnoticed.
  EXPECT_EQ(hours, 3u);
  auto wrf = morvent::WrfFile::open(sample);
  ASSERT_TRUE(wrf);
  // Coordinates come from the input file at its first time, not from the store.
  auto lat = morvent::wrf_get_xlat(**wrf, 0);
  auto lon = morvent::wrf_get_xlong(**wrf, 0);
  ASSERT_TRUE(lat && lon);
  wrf_run_test::write_f32(dump.path() / "lat.f32", std::vector<float>((*lat)->begin(), (*lat)->end()));
  wrf_run_test::write_f32(dump.path() / "lon.f32", std::vector<float>((*lon)->begin(), (*lon)->end()));
  // The skip stands after all checks made in this process, so those still run on a machine without
  // the Python modules.
  if (std::system("/usr/bin/python3 -c 'import zstandard, numpy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with zstandard and numpy is not available";
  const std::string cmd = std::string("/usr/bin/python3 ") + TESSOR_SOURCE_DIR +
                          "/components/sk-store/tests/independent_reader.py '" + run_dir.string() + "' '" +
                          dump.path().string() + "'";
  // The script's exit status decides, and on failure the full command is printed so it can be run
  // by hand.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(wrf_process_reflectivity, CompositeAndOneKilometre) {
  using sk_reruraro::composite_reflectivity_from_dbz;
  using sk_reruraro::reflectivity_at_height_agl;
  // Values lie level by level, two columns each. Column 0 holds 0, 15, 10 and gives 15; column 1
  // holds 20, NaN, 25 and gives 25, as NaN is skipped.
  auto comp = composite_reflectivity_from_dbz({0, 20, 15, NAN, 10, 25}, 3, 2);
  ASSERT_TRUE(comp);
  EXPECT_EQ(*comp, (std::vector<double>{15, 25}));
  auto cut = composite_reflectivity_from_dbz({0, 20, 15, NAN, 10}, 3, 2);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "reflectivity volume requires 6 values for 3 levels and 2 columns, got 5");
  // Sentinels lie outside the accepted range, whose ends -100 and 120 are still valid. A column of
  // sentinels has no composite, and one at either side of 1 km makes the interpolated value NaN
  // instead of falling back to the other level.
  for (double sentinel : {-999.0, -8888.0, -9999.0, 9999.0}) {
    EXPECT_FALSE(sk_reruraro::valid_reflectivity_dbz(sentinel));
    EXPECT_TRUE(std::isnan((*composite_reflectivity_from_dbz({sentinel, sentinel}, 2, 1))[0]));
    EXPECT_TRUE(std::isnan((*reflectivity_at_height_agl({sentinel, 20}, {0, 2000}, 2, 1))[0]));
  }
  EXPECT_TRUE(sk_reruraro::valid_reflectivity_dbz(-100.0));
  EXPECT_TRUE(sk_reruraro::valid_reflectivity_dbz(120.0));
  // Interpolation works on linear power, not on dBZ. Halfway between 0 and 20 dBZ the powers 1 and
  // 100 average to 50.5, and 10 log10(50.5) is 17.03, where a mean in dBZ would be 10. A level at
  // exactly 1000 m is taken as it is, columns wholly above or below give NaN, and the levels may
  // run downwards.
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
    // NaN equals nothing, so EXPECT_NEAR would fail even where NaN is the expected result.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan((*r)[0]));
    else
      EXPECT_NEAR((*r)[0], c.expected, 1e-12);
  }
  // Both volumes are measured against levels times columns, and the message gives both lengths.
  auto bad = reflectivity_at_height_agl({1, 2}, {1}, 2, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "reflectivity interpolation requires 2 values per volume, got reflectivity 2 and height 1");
}
