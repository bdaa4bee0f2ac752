// The per-cell hour reductions behind the windowed demo inputs against
// numpy, and the windowed products of a store filled from the WRF sample:
// values against netCDF4 + numpy, and the rendered files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "support/windowed_inputs.hpp"
#include "support/wrf_store_writer.hpp"

namespace skarvel::products {
namespace {

namespace fs = std::filesystem;

struct WindowedOracle {
  std::vector<std::vector<float>> planes;
  std::map<std::string, std::vector<double>> reductions;
  std::vector<double> qpf_total;
};

std::vector<double> read_doubles(std::istringstream& row) {
  std::vector<double> out;
  std::string t;
  while (row >> t) out.push_back(t == "nan" ? std::nan("") : std::strtod(t.c_str(), nullptr));
  return out;
}

WindowedOracle read_windowed_oracle() {
  WindowedOracle o;
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/windowed_oracle.txt");
  EXPECT_TRUE(in) << "windowed oracle missing";
  std::string line;
  std::size_t pending = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    if (pending > 0) {
      std::vector<float> p;
      std::string hex;
      while (row >> hex) p.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16))));
      o.planes.push_back(std::move(p));
      --pending;
      continue;
    }
    std::string kind;
    row >> kind;
    if (kind == "planes") {
      std::size_t h = 0, n = 0;
      row >> h >> n;
      pending = h;
    } else if (kind == "qpf_total") {
      std::size_t n = 0;
      row >> n;
      o.qpf_total = read_doubles(row);
      EXPECT_EQ(o.qpf_total.size(), n);
    } else {
      o.reductions[kind] = read_doubles(row);
    }
  }
  return o;
}

void expect_same_values(const std::vector<double>& have, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(have.size(), want.size()) << what;
  for (std::size_t k = 0; k < want.size(); ++k) {
    if (std::isnan(want[k])) {
      EXPECT_TRUE(std::isnan(have[k])) << what << " cell " << k;
    } else {
      EXPECT_NEAR(have[k], want[k], 1e-12 * std::max(1.0, std::fabs(want[k]))) << what << " cell " << k;
    }
  }
}

TEST(WindowedInputs, HourReductionsMatchNumpy) {
  const WindowedOracle o = read_windowed_oracle();
  ASSERT_EQ(o.planes.size(), 4u);
  const std::pair<const char*, testing::HourReduction> kinds[] = {{"max", testing::HourReduction::Max},
                                                                  {"min", testing::HourReduction::Min},
                                                                  {"sum", testing::HourReduction::Sum},
                                                                  {"range", testing::HourReduction::Range}};
  for (const auto& [name, r] : kinds) {
    ASSERT_TRUE(o.reductions.count(name)) << name;
    expect_same_values(testing::reduce_hours(o.planes, r), o.reductions.at(name), name);
  }
  EXPECT_TRUE(testing::reduce_hours({}, testing::HourReduction::Max).empty());
}

TEST(WindowedInputs, SampleStoreProductsMatchNetcdfAndRender) {
  const fs::path root = fs::path(TESSOR_BINARY_DIR) / ("windowed_store_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto fill = testing::fill_wrf_store(fs::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc", root,
                                      "20240501_12z");
  ASSERT_TRUE(fill) << fill.error();
  auto inputs = testing::windowed_inputs_from_store(root, {"qpf_total", "10m_wind_run_max"});
  ASSERT_TRUE(inputs) << inputs.error();
  ASSERT_EQ(inputs->fields.size(), 2u);
  const WindowedOracle o = read_windowed_oracle();
  expect_same_values(inputs->fields[0].values, o.qpf_total, "qpf_total");
  EXPECT_EQ(inputs->fields[0].hours, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(inputs->fields[1].hours, (std::vector<std::uint16_t>{0, 1, 2}));
  EXPECT_EQ(inputs->last_hour, 2);

  WindowedRenderRequest q;
  q.cycle_date = inputs->cycle_date;
  q.domain_slug = "d01";
  q.bounds = inputs->bounds;
  q.output_dir = root / "out";
  q.forecast_hour = inputs->last_hour;
  q.model_index = static_cast<std::uint8_t>(inputs->model);
  q.width = 600;
  q.height = 450;
  auto done = render_windowed_product(q, inputs->cycle_hour, inputs->grid, inputs->projection, inputs->fields);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_EQ(done->size(), 2u);
  EXPECT_EQ(done->at(0).png_path.filename(), "skarvel_wrf_20240501_12z_f002_d01_qpf_total.png");
  EXPECT_EQ(done->at(1).png_path.filename(), "skarvel_wrf_20240501_12z_f002_d01_10m_wind_run_max.png");
  for (const auto& p : *done) EXPECT_GT(fs::file_size(p.png_path), 1000u);
  fs::remove_all(root);
}

TEST(WindowedInputs, UnknownSlugsAndMissingStores) {
  const fs::path root = fs::path(TESSOR_BINARY_DIR) / ("windowed_missing_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto none = testing::windowed_inputs_from_store(root, {"qpf_total"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no model folder under " + root.string());
}

}  // namespace
}  // namespace skarvel::products
