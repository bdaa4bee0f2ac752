// Windowed products over 48 stored hours of a large grid.
//   windowed_store_bench write ROOT RAW_DIR NX NY   writes hours F000..F048 of
//       temperature_2m, apcp_1h and wind_speed_10m_max_1h, and the same planes
//       as raw little-endian f32 files (hour-major) for the cdo peer
//   windowed_store_bench run ROOT                   times one compute of
//       2m_temp_0_48h_max/_min/_range, qpf_24h and 10m_wind_run_max
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "brindle_weather/windowed_store.hpp"
#include "sk_store/write_hour.hpp"
#include "skarvel/grid.hpp"

namespace {

// Fills one set of planes per hour and sends the same floats to the store and to the raw files, so
// both sides of the comparison start from equal input. Returns 1 at the first grid or store error,
// which becomes the exit code.
int write(const std::string& root, const std::string& raw, std::size_t nx, std::size_t ny) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  // Row-major with x fastest: cell (i, j) sits at j * nx + i, the order that c % nx and c / nx
  // undo below.
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat[j * nx + i] = 21.0f + 0.027f * static_cast<float>(j);
      lon[j * nx + i] = -122.0f + 0.034f * static_cast<float>(i);
    }
  auto grid = skarvel::LatLonGrid::create(skarvel::GridShape{nx, ny}, lat, lon);
  if (!grid) return 1;
  // Index k ties names, units, files and planes together; a new field needs an entry in each, at
  // the same position.
  const char* names[] = {"temperature_2m", "apcp_1h", "wind_speed_10m_max_1h"};
  const char* units[] = {"K", "kg/m^2", "m/s"};
  std::ofstream files[3];
  for (int k = 0; k < 3; ++k) files[k].open(raw + "/" + names[k] + ".f32", std::ios::binary);
  // Allocated once and overwritten every hour, so an hour has to reach both outputs before the
  // next pass.
  std::vector<std::vector<float>> planes(3, std::vector<float>(nx * ny));
  for (std::uint16_t h = 0; h <= 48; ++h) {
    for (std::size_t c = 0; c < nx * ny; ++c) {
      const float x = static_cast<float>(c % nx), y = static_cast<float>(c / nx), t = static_cast<float>(h);
      // Stays within 270 to 300 K; 0.26 rad per hour gives a cycle of about 24 hours.
      planes[0][c] = 285.0f + 10.0f * std::sin(0.01f * x + 0.26f * t) + 5.0f * std::cos(0.013f * y);
      // The clamp turns the negative half of the wave into dry cells, leaving 0 to 3 kg/m^2.
      planes[1][c] = std::max(0.0f, 3.0f * std::sin(0.02f * x - 0.3f * t) * std::cos(0.017f * y + 0.1f * t));
      planes[2][c] = 8.0f + 6.0f * std::sin(0.005f * x * y * 0.01f + 0.2f * t);
    }
    std::vector<sk_store::DerivedFieldInput> inputs;
    for (int k = 0; k < 3; ++k) inputs.push_back({names[k], units[k], planes[k]});
    sk_store::HourWriteRequest rq;
    rq.store_root = root;
    // Model and run must match the literals that run() passes when it looks up the store.
    rq.model = "wrf";
    rq.run = "20240501_12z";
    rq.slot = h;
    rq.grid = &*grid;
    rq.derived = inputs;
    rq.writer_build = "bench";
    rq.written_unix = 1'700'000'000;
    if (auto w = sk_store::write_hour(rq); !w) {
      std::fprintf(stderr, "write F%03u: %s\n", h, w.error().message().c_str());
      return 1;
    }
    // Hour 0 goes to the store only, so each raw file holds 48 planes, hours 1 to 48, against 49
    // stored slots.
    if (h >= 1)
      for (int k = 0; k < 3; ++k)
        files[k].write(reinterpret_cast<const char*>(planes[k].data()),
                       static_cast<std::streamsize>(planes[k].size() * sizeof(float)));
  }
  return 0;
}

int run(const std::string& root) {
  std::vector<std::uint16_t> hours;
  for (std::uint16_t h = 0; h <= 48; ++h) hours.push_back(h);
  const std::vector<std::string> slugs = {"2m_temp_0_48h_max", "2m_temp_0_48h_min", "2m_temp_0_48h_range", "qpf_24h",
                                          "10m_wind_run_max"};
  // The clock starts after the request lists are built, so only the compute call is timed.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = brindle_weather::compute_windowed_store_product(root, "wrf", "20240501_12z", hours, slugs);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A result with fewer than the five requested products counts as failure, since its time would
  // cover less work.
  if (!r || r->products.size() != slugs.size()) {
    std::fprintf(stderr, "compute failed\n");
    return 1;
  }
  std::printf("ours_s=%.3f\n", s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 6)
    return write(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10), std::strtoul(argv[5], nullptr, 10));
  if (mode == "run" && argc == 3) return run(argv[2]);
  std::fprintf(stderr, "usage: windowed_store_bench write ROOT RAW NX NY | run ROOT\n");
  return 2;
}
