// Writes one ~1 GiB CDF-2 file (20 float record variables over (time, y, x),
// 100 records, in the usual order) with libncsink and with netCDF-C, and
// prints the wall time of each. Both end with the file on stable storage:
// ncsink's finish syncs, and the netCDF-C file is fsynced after nc_close.
//
// Usage: ncsink_bench [DIR] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ncsink/ncsink.h"
#ifdef NCSINK_BENCH_NETCDF
#include <netcdf.h>
#endif

namespace {

constexpr int kVars = 20;
constexpr int kRecords = 100;
constexpr std::size_t kY = 259;
constexpr std::size_t kX = 518;  // 20 x 100 x 259 x 518 x 4 bytes = 1.0000 GiB
// One variable's share of one record: 259 x 518 = 134162 floats, or 536648 bytes.
constexpr std::size_t kPerRecord = kY * kX;

using Clock = std::chrono::steady_clock;

// Values rise by 0.25 along the slice from a base set by var and rec. For var 2 and rec 2 the
// first value is 2002 and the fifth is 2003, so slices with different arguments start from
// different bases.
std::vector<float> make_slice(int var, int rec) {
  std::vector<float> v(kPerRecord);
  for (std::size_t i = 0; i < kPerRecord; ++i)
    v[i] = static_cast<float>(var * 1000 + rec) + static_cast<float>(i) * 0.25f;
  return v;
}

// The ncsink calls take names as bytes with a separate length, so each caller passes the length
// along with this pointer.
const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// The first call has no buffer and serves to learn the message length; the second fills a string
// of that size.
std::string last_error() {
  std::string s(nimbra_ncwrite_last_error(nullptr, 0), '\0');
  nimbra_ncwrite_last_error(reinterpret_cast<uint8_t*>(s.data()), s.size());
  return s;
}

// Times the whole job, from building the schema to the return of finish, so that it covers the
// same span as run_netcdf.
double run_ncsink(const std::string& path, const std::vector<std::vector<float>>& slices) {
  const auto t0 = Clock::now();
  NcsinkSchema* s = nimbra_ncwrite_schema_new(2);
  // The time dimension has length 0 and its last argument set, which makes it the record
  // dimension, the counterpart of NC_UNLIMITED in run_netcdf. The other two have fixed lengths.
  const uint64_t t = static_cast<uint64_t>(nimbra_ncwrite_def_dim(s, u8("time"), 4, 0, 1));
  const uint64_t y = static_cast<uint64_t>(nimbra_ncwrite_def_dim(s, u8("y"), 1, kY, 0));
  const uint64_t x = static_cast<uint64_t>(nimbra_ncwrite_def_dim(s, u8("x"), 1, kX, 0));
  // The record dimension comes first, as the classic format requires, and x varies fastest.
  // run_netcdf uses the same order, which the byte comparison of the two files relies on.
  const uint64_t ids[3] = {t, y, x};
  for (int v = 0; v < kVars; ++v) {
    const std::string name = "v" + std::to_string(v);
    // Type 5 is netCDF's code for NC_FLOAT, and 3 is the number of dimensions in ids.
    if (nimbra_ncwrite_def_var(s, u8(name.c_str()), name.size(), 5, 3, ids) < 0) std::abort();
  }
  NcsinkWriter* w = nimbra_ncwrite_create(s, u8(path.c_str()), path.size());
  if (!w) {
    std::fprintf(stderr, "create: %s\n", last_error().c_str());
    std::exit(1);
  }
  // The classic format stores a record as one block per variable, record after record. With
  // records in the outer loop, the writes follow the order of the file.
  for (int r = 0; r < kRecords; ++r)
    for (int v = 0; v < kVars; ++v) {
      // The slices are used in rotation: record 0, variable 0 takes slice 0, and record 1,
      // variable 0 takes slice 20 % 7 = 6. run_netcdf must use the same expression, or the files
      // would differ.
      const auto& slice = slices[static_cast<std::size_t>((r * kVars + v) % slices.size())];
      // The last argument is a size in bytes, hence the factor 4 for a float.
      if (nimbra_ncwrite_write_record(w, static_cast<uint64_t>(r), static_cast<uint64_t>(v), 5, slice.data(),
                                      slice.size() * 4) != 0) {
        std::fprintf(stderr, "write: %s\n", last_error().c_str());
        std::exit(1);
      }
    }
  // The clock is read after finish, so the sync it performs is part of the time.
  if (nimbra_ncwrite_finish(w) != 0) {
    std::fprintf(stderr, "finish: %s\n", last_error().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

#ifdef NCSINK_BENCH_NETCDF
void nc_check(int status, const char* what) {
  if (status != NC_NOERR) {
    std::fprintf(stderr, "%s: %s\n", what, nc_strerror(status));
    std::exit(1);
  }
}

// With fill on, netCDF-C first writes fill values over the space and then the data, so much of the
// file is written twice. With fill off that pass is skipped. Every value is written afterwards, so
// no fill value remains in either case.
double run_netcdf(const std::string& path, const std::vector<std::vector<float>>& slices, bool fill) {
  const auto t0 = Clock::now();
  int nc = 0, t = 0, y = 0, x = 0, old = 0;
  // NC_64BIT_OFFSET selects CDF-2, the format the ncsink file has, and NC_CLOBBER replaces the
  // file left by the previous round.
  nc_check(nc_create(path.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &nc), "nc_create");
  nc_check(nc_set_fill(nc, fill ? NC_FILL : NC_NOFILL, &old), "nc_set_fill");
  nc_check(nc_def_dim(nc, "time", NC_UNLIMITED, &t), "nc_def_dim");
  nc_check(nc_def_dim(nc, "y", kY, &y), "nc_def_dim");
  nc_check(nc_def_dim(nc, "x", kX, &x), "nc_def_dim");
  const int dims[3] = {t, y, x};
  int vars[kVars];
  for (int v = 0; v < kVars; ++v)
    nc_check(nc_def_var(nc, ("v" + std::to_string(v)).c_str(), NC_FLOAT, 3, dims, &vars[v]), "nc_def_var");
  // Data can be written only after define mode ends, so all dimensions and variables are declared
  // before this call.
  nc_check(nc_enddef(nc), "nc_enddef");
  for (int r = 0; r < kRecords; ++r)
    for (int v = 0; v < kVars; ++v) {
      const std::size_t start[3] = {static_cast<std::size_t>(r), 0, 0};
      const std::size_t count[3] = {1, kY, kX};
      const auto& slice = slices[static_cast<std::size_t>((r * kVars + v) % slices.size())];
      nc_check(nc_put_vara_float(nc, vars[v], start, count, slice.data()), "nc_put_vara_float");
    }
  nc_check(nc_close(nc), "nc_close");
  // The library's own descriptor is gone after nc_close, so the file is opened again for the sync.
  // fsync works on the file and not on one descriptor's writes, so a read-only descriptor is
  // enough.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}
#endif

// Compares the files from their first byte in blocks of 1 MiB. Files of different length show up
// as unequal read counts, and a file that cannot be opened counts as different.
bool same_data(const std::string& a, const std::string& b) {
  // Both files hold the same data section; headers are equal too, as the
  // layout rules agree for this schema.
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  bool same = true;
  while (same) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
    // Both files have ended together here, or a difference has already been recorded.
    if (na == 0) break;
  }
  std::fclose(fa);
  std::fclose(fb);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<std::vector<float>> slices;
  // Seven slices are made ahead of the timing. As 7 and 20 share no factor, a variable meets all
  // seven slices within any seven consecutive records.
  for (int i = 0; i < 7; ++i) slices.push_back(make_slice(i, i));
  const std::string ours = dir + "/ncsink_bench_ours.nc";
  const std::string theirs = dir + "/ncsink_bench_netcdf.nc";
  std::printf("file: %.4f GiB, %d record variables, %d records\n",
              static_cast<double>(kVars) * kRecords * kPerRecord * 4 / (1u << 30), kVars, kRecords);
  std::vector<double> ta, tb, tc;
  for (int round = 0; round < rounds; ++round) {
    // The writers take turns within each round, so a slow spell of the machine is less likely to
    // hit just one of them.
    const double a = run_ncsink(ours, slices);
    ta.push_back(a);
    std::printf("round %d: ncsink %.3f s", round, a);
#ifdef NCSINK_BENCH_NETCDF
    const double b = run_netcdf(theirs, slices, false);
    const double c = run_netcdf(theirs + ".fill", slices, true);
    tb.push_back(b);
    tc.push_back(c);
    // The ratios divide ncsink's time by netCDF-C's, so below 1 means ncsink was faster: 1.2 s
    // against 2.4 s gives 0.50.
    std::printf("  netCDF-C nofill %.3f s (ratio %.2f)  netCDF-C fill %.3f s (ratio %.2f)", b, a / b, c, a / c);
#endif
    std::printf("\n");
    std::fflush(stdout);
  }
  // Takes a copy, so sorting leaves the caller's list in round order. An even count gives the
  // upper of the two middle values, index 2 of 4, and an empty list, from zero rounds, gives 0.
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::printf("median: ncsink %.3f s", median(ta));
#ifdef NCSINK_BENCH_NETCDF
  std::printf("  netCDF-C nofill %.3f s (ratio %.2f)  netCDF-C fill %.3f s (ratio %.2f)", median(tb),
              median(ta) / median(tb), median(tc), median(ta) / median(tc));
#endif
  std::printf("\n");
#ifdef NCSINK_BENCH_NETCDF
  // The files of the last round are compared, so this has to come before they are removed.
  std::printf("files identical: %s\n", same_data(ours, theirs) ? "yes" : "no");
  std::remove(theirs.c_str());
  std::remove((theirs + ".fill").c_str());
#endif
  std::remove(ours.c_str());
  return 0;
}
