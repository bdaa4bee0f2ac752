// Processing one time of a large wrfout into the store: the whole job, and
// the hour write alone on the assembled fields, whose planes and volumes are
// also dumped for the peer writers (see run_bench.sh).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "morvent/file.hpp"
#include "sk_reruraro/wrf_process_run.hpp"
#include "sk_store/write_hour.hpp"

namespace {

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void dump(const std::filesystem::path& p, std::span<const float> v) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size_bytes()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s WRFOUT WORK_DIR DUMP_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path file = argv[1], work = argv[2], dumps = argv[3];
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work / "job");
  std::filesystem::create_directories(work / "write");
  std::filesystem::create_directories(dumps);

  // The whole job: preflight, every lane, the hour write and publication.
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  auto t0 = std::chrono::steady_clock::now();
  auto done = sk_reruraro::process_paths_with_target({file}, work / "job", {}, tx, std::nullopt);
  const double job_ms = since(t0);
  if (!done) {
    std::fprintf(stderr, "processing failed: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("process_ms %.1f hours %llu variables %zu\n", job_ms,
              static_cast<unsigned long long>(done->hours_written), done->variables.size());

  // The hour write alone.
  auto wrf = morvent::WrfFile::open(file);
  if (!wrf) return 1;
  auto hour = sk_reruraro::read_wrf_products(**wrf, file, 0, sk_reruraro::normalized({}), nullptr, {});
  if (!hour) {
    std::fprintf(stderr, "assembly failed: %s\n", hour.error().c_str());
    return 1;
  }
  std::vector<sk_store::NamedField2D> fields;
  for (const auto& [name, field] : hour->canonical) fields.emplace_back(name, &field);
  std::vector<sk_store::DerivedFieldInput> derived;
  for (const auto& d : hour->derived) derived.push_back({d.name, d.units, d.values});
  std::vector<sk_store::PressureVolumeInput> volumes;
  for (const auto& v : hour->volumes) volumes.push_back(v.as_input());
  sk_store::HourWriteRequest req;
  req.store_root = work / "write";
  req.model = "wrf";
  req.run = "bench";
  req.grid = &hour->grid;
  req.projection = hour->projection;
  req.fields = fields;
  req.derived = derived;
  req.volumes = volumes;
  req.writer_build = sk_reruraro::writer_build();
  t0 = std::chrono::steady_clock::now();
  auto w = sk_store::write_hour(req);
  const double write_ms = since(t0);
  if (!w) {
    std::fprintf(stderr, "write failed: %s\n", w.error().message().c_str());
    return 1;
  }
  std::printf("write_ms %.1f bytes %llu\n", write_ms, static_cast<unsigned long long>(w->bytes));

  // The same planes and volumes for the peers: "2d NAME" / "3d NAME LEVELS".
  std::ofstream manifest(dumps / "manifest.txt");
  std::size_t n = 0;
  for (const auto& [name, field] : hour->canonical) {
    dump(dumps / (std::to_string(n) + ".f32"), field.values);
    manifest << "2d " << n++ << ' ' << name << '\n';
  }
  for (const auto& d : hour->derived) {
    dump(dumps / (std::to_string(n) + ".f32"), d.values);
    manifest << "2d " << n++ << ' ' << d.name << '\n';
  }
  for (const auto& v : hour->volumes) {
    std::vector<float> all;
    for (const auto& [hpa, plane] : v.levels) all.insert(all.end(), plane.begin(), plane.end());
    dump(dumps / (std::to_string(n) + ".f32"), all);
    manifest << "3d " << n++ << ' ' << v.name << ' ' << v.levels.size() << '\n';
  }
  std::printf("grid %zu x %zu\n", hour->grid.shape.nx, hour->grid.shape.ny);
  return 0;
}
