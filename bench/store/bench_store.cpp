// Times writing one forecast hour (100 surface fields and 10 volumes of 50
// levels on a 1799 x 1059 grid) and reading it back, and leaves the input
// planes as raw f32 files for the Zarr comparison.
//
// usage: bench_store WORK_DIR [SURFACE_FIELDS VOLUMES]
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/source_rev.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/write_hour.hpp"

using namespace sk_store;

namespace {

// Generates planes, dumps them as raw files, writes them all as one hour and reads every field
// back from the path the write returned. Ten distinct surface planes and two distinct 50-level
// volumes are used in turn, so the default 600 input planes need only 110 in memory, about 838 MB.
// Generation and dumping stay outside both timed spans. The write inputs refer to names held in
// `main`, which must outlive the write call.
constexpr std::size_t kNx = 1799, kNy = 1059, kLevels = 50;
// Not constant, because the command line may replace them. The input, read and raw size
// calculations all follow these values.
std::size_t kSurface = 100, kVolumes = 10;
constexpr std::size_t kDistinctSurface = 10, kDistinctVolumes = 2;

// A smooth field with small-scale structure and a little noise, like model
// output after a few digits of precision.
std::vector<float> field(std::size_t seed) {
  std::vector<float> v(kNx * kNy);
  // The generator below would stay at 0 forever if started there; the seeds used here keep the
  // state nonzero. A fixed start per seed makes the planes the same on every run.
  std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(seed) * 7919u;
  const float s = static_cast<float>(seed);
  for (std::size_t y = 0; y < kNy; ++y) {
    for (std::size_t x = 0; x < kNx; ++x) {
      // One xorshift step per cell. The state carries over from cell to cell, so changing the loop
      // order changes the noise.
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // Noise lies between 0 and 0.0999: a state ending in 537 gives 0.0537.
      const float noise = static_cast<float>(state % 1000) * 1e-4f;
      v[y * kNx + x] =
          250.0f + 0.1f * s +
          15.0f * std::sin(0.004f * static_cast<float>(x) + 0.3f * s) * std::cos(0.006f * static_cast<float>(y)) +
          2.0f * std::sin(0.05f * static_cast<float>(x + y)) + noise;
    }
  }
  return v;
}

// Raw float32 in the machine's byte order, row after row with no header, 7,620,564 bytes per
// plane. A reader must know the shape.
void dump(const std::filesystem::path& p, const std::vector<float>& v) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  // The two counts come together or not at all.
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: bench_store WORK_DIR [SURFACE_FIELDS VOLUMES]\n");
    return 2;
  }
  if (argc == 4) {
    kSurface = static_cast<std::size_t>(std::atoi(argv[2]));
    kVolumes = static_cast<std::size_t>(std::atoi(argv[3]));
  }
  const std::filesystem::path work = argv[1];
  const auto data = work / "planes";
  std::filesystem::create_directories(data);
  std::vector<std::vector<float>> surface, volume_planes;
  for (std::size_t i = 0; i < kDistinctSurface; ++i) {
    surface.push_back(field(i));
    dump(data / ("s" + std::to_string(i) + ".f32"), surface.back());
  }
  for (std::size_t i = 0; i < kDistinctVolumes * kLevels; ++i) {
    // Seeds from 1000 keep volume planes apart from the surface planes. Plane i is level i % 50 of
    // set i / 50, so v50.f32 is the first level of the second set.
    volume_planes.push_back(field(1000 + i));
    dump(data / ("v" + std::to_string(i) + ".f32"), volume_planes.back());
  }
  std::vector<float> lat(kNx * kNy), lon(kNx * kNy);
  for (std::size_t y = 0; y < kNy; ++y) {
    for (std::size_t x = 0; x < kNx; ++x) {
      lat[y * kNx + x] = 21.0f + 0.027f * static_cast<float>(y);
      lon[y * kNx + x] = -134.0f + 0.034f * static_cast<float>(x);
    }
  }
  const auto grid = skarvel::LatLonGrid::create(skarvel::GridShape{kNx, kNy}, lat, lon).value();

  std::vector<std::string> names;
  // Room for the volume names is needed too: they are appended after the surface inputs have taken
  // their views, and a reallocation would move the strings and leave those views dangling.
  names.reserve(kSurface + kVolumes);  // the inputs below keep views of these
  for (std::size_t i = 0; i < kSurface; ++i) names.push_back("surface_" + std::to_string(i));
  std::vector<DerivedFieldInput> derived;
  // Fields repeat the distinct planes: surface_12 holds the same data as surface_2.
  for (std::size_t i = 0; i < kSurface; ++i) derived.push_back({names[i], "K", surface[i % kDistinctSurface]});
  std::vector<PressureVolumeInput> volumes(kVolumes);
  for (std::size_t v = 0; v < kVolumes; ++v) {
    // emplace_back returns the string stored in names, so the input refers to that element and not
    // to a temporary.
    volumes[v].name = names.emplace_back("volume_" + std::to_string(v));
    volumes[v].units = "K";
    volumes[v].selector_template = json::Value("volume");
    const std::size_t set = v % kDistinctVolumes;
    for (std::size_t l = 0; l < kLevels; ++l) {
      // Levels run from 1000 down to 1000 - 15 * 49 = 265. Volume 3 uses set 1, so its level 2
      // comes from plane 52.
      volumes[v].levels.emplace_back(static_cast<std::uint16_t>(1000 - 15 * l), volume_planes[set * kLevels + l]);
    }
  }
  const auto store = work / "store";
  // An earlier run's store is removed, so each write starts without existing files. The dumped
  // planes stay.
  std::filesystem::remove_all(store);
  ::sync();  // the dumped planes should not be flushed during the timed write

  auto t0 = std::chrono::steady_clock::now();
  auto w =
      write_hour_from_grid_with_derived(store, "bench", "run", 0, grid, std::nullopt, {}, derived, volumes, "bench", 0);
  const double write_s = seconds_since(t0);
  if (!w) {
    std::fprintf(stderr, "write failed: %s\n", w.error().message().c_str());
    return 1;
  }

  // The read time includes opening the file and summing the checksum.
  t0 = std::chrono::steady_clock::now();
  auto r = HourReader::open(w->path);
  if (!r) {
    std::fprintf(stderr, "open failed: %s\n", r.error().message().c_str());
    return 1;
  }
  double checksum = 0;
  for (std::size_t i = 0; i < kSurface; ++i) {
    auto p = r->read_full_2d(names[i]);
    if (!p) return 1;
    // One value from each field makes the result of every read count in the output. Index 12345 is
    // row 6, column 1551 of a plane.
    checksum += (*p)[12345];
  }
  for (std::size_t v = 0; v < kVolumes; ++v) {
    auto p = r->read_full_3d("volume_" + std::to_string(v));
    if (!p) return 1;
    checksum += (*p)[12345];
  }
  const double read_s = seconds_since(t0);
  // Size of the values as plain float32, to set against hour_bytes: by default 600 planes, or
  // 4,572,338,400 bytes.
  const double raw_bytes = static_cast<double>(kNx * kNy * 4 * (kSurface + kVolumes * kLevels));
  std::printf("store write_s=%.3f read_s=%.3f hour_bytes=%llu raw_bytes=%.0f encode_ms=%llu checksum=%.3f\n", write_s,
              read_s, static_cast<unsigned long long>(w->bytes), raw_bytes,
              static_cast<unsigned long long>(w->encode_ms), checksum);
  return 0;
}
