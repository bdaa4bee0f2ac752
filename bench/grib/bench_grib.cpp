// GRIB decoder benchmarks: HRRR-sized messages (1799 x 1059) with complex
// packing and spatial differencing, and in JPEG 2000, decoded by packel and
// by ecCodes' C library from the same bytes; and packel's speed-up when the
// messages decode in parallel. Inputs: make_bench_data.py DIR, then
//   GRIB_BENCH_DIR=DIR bench_grib
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packel/unpack.hpp"
#include "par/pool.hpp"

#ifdef BENCH_GRIB_ECCODES
#include <eccodes.h>
#endif

namespace {

// The messages of one file, each as its own byte string.
std::vector<std::vector<std::uint8_t>> load(const char* name) {
  // The folder falls back to a relative path when the variable is unset. A file that cannot be
  // opened leaves the byte vector empty, so the result is empty too and the benchmarks skip
  // themselves.
  const char* dir = std::getenv("GRIB_BENCH_DIR");
  std::string path = std::string(dir ? dir : "bench-data/grib") + "/" + name;
  std::ifstream f(path, std::ios::binary);
  std::vector<std::uint8_t> all{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t off = 0;
  // A GRIB2 message opens with a 16-byte section whose last eight bytes hold the total message
  // length, big-endian. Bytes 0 0 0 0 0 0 1 0 fold to 256, and the next message starts 256 bytes
  // on.
  while (off + 16 <= all.size()) {
    std::uint64_t len = 0;
    for (int i = 8; i < 16; ++i) len = (len << 8) | all[off + i];
    // A length under 16 could stall the walk, and one past the end would copy beyond the buffer.
    // Either ends the walk and keeps the messages found so far.
    if (len < 16 || off + len > all.size()) break;
    out.emplace_back(all.begin() + off, all.begin() + off + len);
    off += len;
  }
  return out;
}

const std::vector<std::vector<std::uint8_t>>& messages(const char* name) {
  // Both files are read at the first call, whichever name is asked for. The callers fetch their
  // messages before the timed loop, so disk reads stay out of the figures, and the returned
  // reference stays valid until the program exits.
  static std::vector<std::vector<std::uint8_t>> complex = load("hrrr_complex.grib2");
  static std::vector<std::vector<std::uint8_t>> jpeg = load("hrrr_jpeg.grib2");
  return std::strcmp(name, "complex") == 0 ? complex : jpeg;
}

double decode_packel(const std::vector<std::uint8_t>& bytes) {
  auto msgs = packel::parse_grib2_messages(bytes);
  if (!msgs) std::abort();
  // Only the first parsed message is unpacked, which is enough because load puts one message in
  // each byte string.
  auto v = packel::unpack_grib2_values(msgs->front());
  if (!v) std::abort();
  return (*v)[v->size() / 2];
}

void run_packel(benchmark::State& state, const char* name) {
  const auto& m = messages(name);
  if (m.empty()) {
    state.SkipWithError("no input: run make_bench_data.py and set GRIB_BENCH_DIR");
    return;
  }
  for (auto _ : state) {
    double sum = 0;
    for (const auto& b : m) sum += decode_packel(b);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["messages"] = static_cast<double>(m.size());
}

void parallel_packel(benchmark::State& state, const char* name) {
  const auto& m = messages(name);
  if (m.empty()) {
    state.SkipWithError("no input");
    return;
  }
  // The pool is built before the loop, so starting its threads is not timed.
  par::Pool pool(static_cast<std::size_t>(state.range(0)), "grib-bench");
  std::vector<double> out(m.size());
  for (auto _ : state) {
    // Each index writes its own element of out, so the tasks need no lock.
    pool.for_each_index(m.size(), [&](std::size_t i) { out[i] = decode_packel(m[i]); });
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
}

#ifdef BENCH_GRIB_ECCODES
void run_eccodes(benchmark::State& state, const char* name) {
  const auto& m = messages(name);
  if (m.empty()) {
    state.SkipWithError("no input");
    return;
  }
  std::vector<double> values;
  for (auto _ : state) {
    double sum = 0;
    for (const auto& b : m) {
      codes_handle* h = codes_handle_new_from_message(nullptr, b.data(), b.size());
      if (!h) std::abort();
      // n first receives the value count, then tells the array call how much room there is. The
      // buffer lives outside the loop and is reused between messages.
      std::size_t n = 0;
      codes_get_size(h, "values", &n);
      values.resize(n);
      if (codes_get_double_array(h, "values", values.data(), &n) != 0) std::abort();
      sum += values[n / 2];
      codes_handle_delete(h);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["messages"] = static_cast<double>(m.size());
}
BENCHMARK_CAPTURE(run_eccodes, complex_spatial, "complex")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_eccodes, jpeg2000, "jpeg")->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

BENCHMARK_CAPTURE(run_packel, complex_spatial, "complex")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_packel, jpeg2000, "jpeg")->Unit(benchmark::kMillisecond)->Iterations(3);
// The decoding runs on pool threads, so wall time is measured; the calling thread's CPU time would
// miss their work.
BENCHMARK_CAPTURE(parallel_packel, complex_spatial, "complex")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
