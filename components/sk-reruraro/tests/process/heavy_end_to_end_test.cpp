// A raw wrfout processed with the heavy option: the entraining-CAPE grids
// land in the store next to the ordinary CAPE, with their notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../support/publish_helpers.hpp"
#include "sk_reruraro/process/run.hpp"
#include "sk_store/hour_reader.hpp"
#include "../support/test_helpers.hpp"

TEST(wrf_process_end_to_end, HeavyOptionStoresEntrainingCapeGrids) {
  publish_test::ScratchDir store;
  sk_reruraro::WrfProcessOptions options;
  options.heavy_ecape = true;
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  auto done = sk_reruraro::process_paths_with_target({sk_reruraro_test::sample_path()}, store.path(), options, tx,
                                                     std::nullopt);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->hours_written, 3u);
  const std::vector<std::string> heavy = {"sbecape", "mlecape", "muecape", "sbecin", "mlecin"};
  for (const auto& name : heavy)
    EXPECT_NE(std::find(done->variables.begin(), done->variables.end(), name), done->variables.end()) << name;
  // The same run without the option has none of them, and a different name.
  publish_test::ScratchDir plain_store;
  auto plain = sk_reruraro::process_paths_with_target({sk_reruraro_test::sample_path()}, plain_store.path(), {}, tx,
                                                      std::nullopt);
  ASSERT_TRUE(plain) << plain.error();
  for (const auto& name : heavy)
    EXPECT_EQ(std::find(plain->variables.begin(), plain->variables.end(), name), plain->variables.end()) << name;
  EXPECT_NE(plain->run, done->run);

  // Every hour stores the grids; entraining CAPE never exceeds the
  // undiluted CAPE of the same parcel by more than the integration slack,
  // and entraining CIN is never positive.
  std::size_t hours = 0, buoyant = 0;
  for (const auto& entry : std::filesystem::directory_iterator(store.path() / "wrf" / done->run)) {
    if (entry.path().extension() != ".sks") continue;
    auto reader = sk_store::HourReader::open(entry.path());
    ASSERT_TRUE(reader) << reader.error().message();
    std::map<std::string, std::vector<float>> planes;
    for (const auto& name : {"sbecape", "sbcape", "mlecape", "mlcape", "muecape", "mucape", "sbecin", "mlecin"}) {
      auto plane = reader->read_full_2d(name);
      ASSERT_TRUE(plane) << name << ": " << plane.error().message();
      planes[name] = std::move(*plane);
    }
    for (const auto& [e, c] : {std::pair{"sbecape", "sbcape"}, {"mlecape", "mlcape"}, {"muecape", "mucape"}})
      for (std::size_t i = 0; i < planes[e].size(); ++i) {
        const float ecape = planes[e][i], cape = planes[c][i];
        if (std::isnan(ecape)) continue;
        EXPECT_GE(ecape, 0.0F) << e << " " << i;
        EXPECT_LE(ecape, cape * 1.05F + 1.0F) << e << " " << i;
        buoyant += ecape > 100.0F ? 1 : 0;
      }
    for (const auto& name : {"sbecin", "mlecin"})
      for (float v : planes[name]) {
        if (!std::isnan(v)) {
          EXPECT_LE(v, 0.0F) << name;
        }
      }
    ++hours;
  }
  EXPECT_EQ(hours, 3u);
  EXPECT_GT(buoyant, 0u);
  // The recipe grids morvent has no diagnostic for are added with one note;
  // the ratios to a native CAPE plane a raw wrfout lacks are each skipped
  // with one.
  const auto has_note = [&](const std::string& prefix) {
    return std::count_if(done->notes.begin(), done->notes.end(),
                         [&](const std::string& n) { return n.starts_with(prefix); });
  };
  EXPECT_EQ(has_note("shared heavy (ECAPE) recipe grids added from 37 isobaric levels: "), 1) << done->notes.size();
  for (const char* kind : {"sb", "ml", "mu"})
    EXPECT_EQ(has_note(std::string("heavy recipe '") + kind + "_ecape_native_cape_ratio' skipped: "), 1) << kind;
  for (const char* ratio :
       {"sb_ecape_derived_cape_ratio", "ml_ecape_derived_cape_ratio", "mu_ecape_derived_cape_ratio"})
    EXPECT_NE(std::find(done->variables.begin(), done->variables.end(), ratio), done->variables.end()) << ratio;
  EXPECT_EQ(std::count_if(plain->notes.begin(), plain->notes.end(),
                          [](const std::string& n) { return n.find("heavy") != std::string::npos; }),
            0);
}
