// varlume against netCDF-C: whole-variable and hyperslab reads as f64 of
// the files that make_bench_files.py writes (TESSOR_BENCH_NETCDF_DIR).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "varlume/classic.hpp"
#include "varlume/nc4.hpp"

#ifdef BENCH_NETCDF_C
#include <netcdf.h>
#endif

namespace {

// Gives the folder of the test files, with a fixed fallback when the variable is unset.
std::string dir() {
  const char* d = std::getenv("TESSOR_BENCH_NETCDF_DIR");
  return d ? d : "/tmp/tessor-bench-netcdf";
}

// Selects index 5 on the first axis, 800 rows from 100 up to 900, and every second column to the
// end. The start, count and stride in netcdf_c_read describe the same selection, so a change here
// must be made there too.
varlume::NcSliceInfo hyperslab() {
  using E = varlume::NcSliceInfoElem;
  return {{E::at(5), E::range(100, 900, 1), E::range(0, varlume::kSliceToEnd, 2)}};
}

void varlume_read(benchmark::State& state, const char* file, bool slice) {
  // The file is opened before the loop, so the open is not timed. Each repetition calls the
  // function again and so opens the file afresh.
  auto f = varlume::open_netcdf_by_magic(dir() + "/" + file);
  if (!f) {
    state.SkipWithError(f.error().message().c_str());
    return;
  }
  const auto sel = hyperslab();
  for (auto _ : state) {
    // The format and the slice flag pick one of four readers. They share a result type, so a
    // single check covers them all. The result lives inside the loop, so allocating its array is
    // timed.
    std::expected<base::NdArray<double>, varlume::NcError> r =
        f->is_nc4() ? (slice ? varlume::nc4_read_variable_slice_f64(*f->nc4(), "T", sel)
                             : varlume::nc4_read_variable_f64(*f->nc4(), "T"))
                    : (slice ? varlume::classic_read_variable_slice_f64(*f, "T", sel)
                             : varlume::classic_read_variable_f64(*f, "T"));
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->data.data());
  }
}

#ifdef BENCH_NETCDF_C
void netcdf_c_read(benchmark::State& state, const char* file, bool slice) {
  int nc = 0, var = 0;
  if (nc_open((dir() + "/" + file).c_str(), NC_NOWRITE, &nc) != NC_NOERR || nc_inq_varid(nc, "T", &var) != NC_NOERR) {
    state.SkipWithError("nc_open failed");
    return;
  }
  for (auto _ : state) {
    // The buffer is also allocated inside the loop, to match the reader above. It holds 800 x 2048
    // = 1638400 values for the slice, or 67108864 for the whole variable.
    std::vector<double> out(slice ? 800 * 2048 : std::size_t{16} * 1024 * 4096);
    int rc;
    if (slice) {
      // The counts are numbers of values taken, not the span covered: 2048 values with stride 2
      // reach across 4096 columns.
      size_t start[3] = {5, 100, 0}, count[3] = {1, 800, 2048};
      ptrdiff_t stride[3] = {1, 1, 2};
      rc = nc_get_vars_double(nc, var, start, count, stride, out.data());
    } else {
      rc = nc_get_var_double(nc, var, out.data());
    }
    if (rc != NC_NOERR) {
      state.SkipWithError(nc_strerror(rc));
      // Leaving the loop and not the function lets nc_close below still run.
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  nc_close(nc);
}
#endif

// Whole reads take long enough that one iteration per repetition is
// enough; the best of five repetitions is reported, as for the reference.
void best_of_five(benchmark::internal::Benchmark* b) {
  // With one iteration per repetition, each repetition is one timed read. The added "min"
  // statistic gives the best of the five, and the single runs are not listed.
  b->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

}  // namespace

BENCHMARK_CAPTURE(varlume_read, classic_whole, "classic.nc", false)->Apply(best_of_five);
BENCHMARK_CAPTURE(varlume_read, classic_hyperslab, "classic.nc", true)->Apply(best_of_five);
BENCHMARK_CAPTURE(varlume_read, nc4_whole, "nc4.nc", false)->Apply(best_of_five);
BENCHMARK_CAPTURE(varlume_read, nc4_hyperslab, "nc4.nc", true)->Apply(best_of_five);
#ifdef BENCH_NETCDF_C
// The case labels repeat those of varlume_read, so that results for the same file and selection
// can be paired.
BENCHMARK_CAPTURE(netcdf_c_read, classic_whole, "classic.nc", false)->Apply(best_of_five);
BENCHMARK_CAPTURE(netcdf_c_read, classic_hyperslab, "classic.nc", true)->Apply(best_of_five);
BENCHMARK_CAPTURE(netcdf_c_read, nc4_whole, "nc4.nc", false)->Apply(best_of_five);
BENCHMARK_CAPTURE(netcdf_c_read, nc4_hyperslab, "nc4.nc", true)->Apply(best_of_five);
#endif

BENCHMARK_MAIN();
