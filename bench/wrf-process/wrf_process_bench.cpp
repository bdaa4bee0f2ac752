// Processing one time of a large wrfout into the store: the whole job, and
// the hour write alone on the assembled fields, whose planes and volumes are
// also dumped for the peer writers (see run_bench.sh).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "morvent/file.hpp"
#include "sk_reruraro/process/run.hpp"
#include "sk_store/write_hour.hpp"

namespace {

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void dump(const std::filesystem::path& p, std::span<const float> v) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size_bytes()));
}

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0) +
         (static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0);
}

// Resident and peak resident set of this process in KiB, from
// /proc/self/status ("VmRSS" and "VmHWM"); 0 when unreadable.
std::pair<long, long> rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0, rss = 0, hwm = 0;
  while (in >> key) {
    if (key == "VmRSS:" && in >> value)
      rss = value;
    else if (key == "VmHWM:" && in >> value)
      hwm = value;
    else
      in.ignore(1 << 12, '\n');
  }
  return {rss, hwm};
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s WRFOUT WORK_DIR DUMP_DIR [--lanes] [--job-only | --skip-job]\n", argv[0]);
    return 2;
  }
  bool lanes_wanted = false, job = true, rest = true;
  for (int i = 4; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--lanes")
      lanes_wanted = true;
    else if (flag == "--job-only")
      rest = false;
    else if (flag == "--skip-job")
      job = false;
    else {
      std::fprintf(stderr, "unknown flag %s\n", argv[i]);
      return 2;
    }
  }
  const std::filesystem::path file = argv[1], work = argv[2], dumps = argv[3];
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work / "job");
  std::filesystem::create_directories(work / "write");
  std::filesystem::create_directories(dumps);

  // The whole job: preflight, every lane, the hour write and publication.
  // "--job-only" stops after it (its peak resident set is then the job's),
  // "--skip-job" leaves it out.
  auto t0 = std::chrono::steady_clock::now();
  if (job) {
    auto [tx, rx] = sk_reruraro::wrf_process_channel();
    auto done = sk_reruraro::process_paths_with_target({file}, work / "job", {}, tx, std::nullopt);
    const double job_ms = since(t0);
    if (!done) {
      std::fprintf(stderr, "processing failed: %s\n", done.error().c_str());
      return 1;
    }
    std::printf("process_ms %.1f hours %llu variables %zu job_peak_rss_kb %ld\n", job_ms,
                static_cast<unsigned long long>(done->hours_written), done->variables.size(), rss_kib().second);
  }
  if (!rest) return 0;

  // The hour write alone.
  auto wrf = morvent::WrfFile::open(file);
  if (!wrf) return 1;
  // With "--lanes", every progress step of the assembly is printed with the
  // wall and CPU time spent since the previous one (CPU / wall = busy CPUs),
  // the calling thread's share of that CPU time (near 1 = a serial step) and
  // the resident set when the step ended and its peak during the step (MiB).
  sk_reruraro::WrfProgressSink lanes;
  auto last_wall = std::chrono::steady_clock::now();
  double last_cpu = cpu_ms(), last_own = thread_cpu_ms();
  std::string last_step = "start";
  if (lanes_wanted)
    lanes = [&](std::string step) {
      const double wall = since(last_wall), cpu = cpu_ms() - last_cpu, own = thread_cpu_ms() - last_own;
      const auto [rss, hwm] = rss_kib();
      std::fprintf(stderr, "lane %9.1f ms wall %9.1f ms cpu %5.2f busy %5.2f caller %6ld rss %6ld peak  %s\n", wall,
                   cpu, wall > 0 ? cpu / wall : 0.0, cpu > 0 ? own / cpu : 0.0, rss / 1024, hwm / 1024,
                   last_step.c_str());
      last_step = std::move(step);
      // Start the next step's peak from the resident set it begins with, so
      // that each line shows the step's own peak.
      std::ofstream("/proc/self/clear_refs") << "5";
      last_wall = std::chrono::steady_clock::now();
      last_cpu = cpu_ms();
      last_own = thread_cpu_ms();
    };
  auto hour = sk_reruraro::read_wrf_products(**wrf, file, 0, sk_reruraro::normalized({}), nullptr, lanes);
  if (lanes) lanes("end");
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
