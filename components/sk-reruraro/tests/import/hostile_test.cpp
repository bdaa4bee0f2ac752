// Damaged files: truncations and byte flips never crash the import readers;
// every outcome is a value or an error text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>

#include "morvent/file.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "../support/test_helpers.hpp"

namespace sk = sk_reruraro;

namespace {

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, which
// the truncation test checks for before it uses the size.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Results are thrown away on purpose: a damaged file may give a value or an error, and the test
// passes if the calls return.
void exercise(const std::filesystem::path& path) {
  auto nc = velloq::open(path);
  std::unique_ptr<morvent::WrfFile> wrf;
  // The two readers open the file independently, so one may accept damage that the other refuses;
  // a null wrf is a normal case here.
  if (auto w = morvent::WrfFile::open(path)) wrf = std::move(*w);
  if (wrf) (void)sk::wrf_source_times(*wrf, path);
  if (!nc) return;
  (void)sk::netcdf_source_times(*nc, path);
  const auto projection = sk::wrf_projection(*nc);
  (void)sk::netcdf_initial_condition_disclosure(*nc);
  // Steps 0 and 1 are ordinary, while 7 lies beyond the two records that U has in the undamaged
  // planes_classic.nc.
  for (std::size_t t : {0u, 1u, 7u}) {
    // The second round passes no WRF reader and so takes the NetCDF path alone. The cast gives
    // both list entries one type, without which the loop's list could not be deduced.
    for (auto* w : {wrf.get(), static_cast<morvent::WrfFile*>(nullptr)}) {
      const auto src = sk::PlaneSource::create(*nc, w, t);
      for (auto name : {"T2", "QVAPOR", "PSFC", "HGT_STATIC", "T", "Times", "SINALPHA"})
        (void)sk::read_first_2d(src, name);
      (void)sk::read_wrf_wind_rotation(src, projection, 35);
    }
    (void)sk::destagger_x(*nc, "U", t, 3, 5, 7);
  }
}

// The process id in the folder name keeps test processes that run side by side apart. The stream
// is a temporary, so it is closed and its bytes are written before the path is returned.
std::filesystem::path scratch(const std::string& name, const std::string& bytes) {
  const auto dir = std::filesystem::temp_directory_path() / ("sk_reruraro_hostile_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto p = dir / name;
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

}  // namespace

TEST(wrf_import_hostile, TruncationsAndByteFlips) {
  // A fixed seed repeats the same damage on each run with the same standard library.
  std::mt19937 rng(28);
  for (const char* name : {"planes_classic.nc", "planes_nc4.nc", "wrf_xtime_origin.nc", "cf_wrf_times_agree.nc"}) {
    const std::string original = slurp(sk_reruraro_test::data_path(name));
    ASSERT_FALSE(original.empty());
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{64}, original.size() / 3,
                            original.size() / 2, original.size() - 1}) {
      exercise(scratch(name, original.substr(0, cut)));
    }
    for (int i = 0; i < 40; ++i) {
      std::string damaged = original;
      // The first 30 rounds strike within the first 2048 bytes, to crowd the damage near the start
      // of the file; the last 10 may strike anywhere.
      const std::size_t limit = std::min<std::size_t>(damaged.size(), i < 30 ? 2048 : damaged.size());
      for (int k = 0; k < 3; ++k) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, limit - 1)(rng);
        // XOR with a single set bit flips just that bit. Two of the three flips may fall on the
        // same bit and cancel out.
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << std::uniform_int_distribution<int>(0, 7)(rng)));
      }
      exercise(scratch(name, damaged));
    }
  }
  std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                              ("sk_reruraro_hostile_" + std::to_string(::getpid())));
}

TEST(wrf_import_hostile, HostileLabels) {
  EXPECT_EQ(sk::source_records_from_labels({"\xff\xfe"}, 1, "Times").error().kind, sk::ImportErrorKind::TimeAxis);
  EXPECT_FALSE(sk::parse_utc_timestamp(std::string(100000, '9')).has_value());
  EXPECT_FALSE(sk::parse_utc_timestamp("99999999999-01-01").has_value());
  EXPECT_FALSE(sk::cf_time_unit("seconds since 999999999-01-01").has_value());
  // An origin near the end of time overflows on the first step.
  EXPECT_FALSE(sk::parse_utc_timestamp("262143-01-01").has_value());
}

TEST(wrf_import_hostile, NonUtf8PathsAreShownLossily) {
  const std::string bytes = slurp(sk_reruraro_test::data_path("wrf_no_origin.nc"));
  // The byte 0xFF cannot occur in UTF-8, so the shown path must carry the replacement character,
  // EF BF BD, in its place.
  const auto path = scratch("bad\xff.nc", bytes);
  auto wrf = morvent::WrfFile::open(path);
  ASSERT_TRUE(wrf);
  const auto e = sk::wrf_source_times(**wrf, path).error();
  const std::string shown = sk::display_path(path);
  EXPECT_NE(shown.find("bad\xef\xbf\xbd.nc"), std::string::npos);
  EXPECT_TRUE(e.starts_with(shown + " has no sound WRF run origin: ")) << e;
  auto nc = velloq::open(path);
  ASSERT_TRUE(nc);
  // A default-made time axis holds no times, so planning must refuse it and name the file in the
  // same lossy form.
  auto axis = sk::ForecastHourTimeline::plan_all({{path, sk::SourceTimeAxis{}}});
  EXPECT_EQ(axis.error(), shown + " has an empty time axis");
  std::filesystem::remove_all(path.parent_path());
}
