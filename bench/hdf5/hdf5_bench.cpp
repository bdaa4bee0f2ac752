// Times layra's reads of the files that run_bench.py writes with h5py.
// Usage: hdf5_bench <dir>   (prints one "name seconds" line per case)
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/source_rev.hpp"
#include "layra/layra.hpp"

using namespace layra;

namespace {

// The steady clock cannot jump when the system time is adjusted, so differences between two calls
// are valid durations in seconds.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs f n times and keeps the shortest run, the one least disturbed by other load. The starting
// value of 1e30 is larger than any real run, so the first run replaces it.
template <class F>
double best_of(int n, F f) {
  double best = 1e30;
  for (int i = 0; i < n; ++i) {
    const double t0 = now();
    f();
    best = std::min(best, now() - t0);
  }
  return best;
}

// The timed cases call this inside their lambdas, so opening the file and resolving the path count
// in each run. A failure prints its message and ends the program with status 1, so callers get a
// usable dataset without checking.
Hdf5Dataset open(const std::string& file, const std::string& path, OpenOptions options = {}) {
  auto f = open_hdf5_file(file, std::move(options));
  if (!f) {
    std::fprintf(stderr, "%s\n", f.error().message().c_str());
    std::exit(1);
  }
  auto d = resolve_dataset_path(*f, path);
  if (!d) {
    std::fprintf(stderr, "%s\n", d.error().message().c_str());
    std::exit(1);
  }
  return *d;
}

// Ends the whole benchmark on a failed read, so no time is printed for a case that did not
// complete.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  if (argc < 2) return 2;
  const std::string dir = argv[1];
  const std::string big = dir + "/big.h5";
  // Every case adds something it read to this sum, which is printed at the end so that the reads
  // have a visible result.
  double sum = 0;

  const double whole = best_of(3, [&] {
    auto d = open(big, "/data");
    auto v = read_typed_dataset<float>(d);
    check(v.has_value(), "whole read");
    sum += v->data[12345];
  });
  std::printf("whole_read %.4f\n", whole);

  // Each entry is five numbers: an index on the first axis, two starts, then two lengths. The
  // entry 3 10 20 64 32 becomes Index(3), Slice(10, 74) and Slice(20, 52). The list is read once,
  // outside the timing, and both slab cases use it in the same order.
  std::vector<std::array<std::uint64_t, 5>> slabs;
  {
    std::ifstream in(dir + "/slabs.txt");
    std::array<std::uint64_t, 5> s{};
    while (in >> s[0] >> s[1] >> s[2] >> s[3] >> s[4]) slabs.push_back(s);
  }
  const double slab_time = best_of(3, [&] {
    // One open serves all slabs of a run, so its cost is paid once per run and not once per slab.
    auto d = open(big, "/data");
    for (const auto& s : slabs) {
      auto v = read_typed_slice<float>(d, {SliceInfoElem::Index(s[0]), SliceInfoElem::Slice(s[1], s[1] + s[3]),
                                           SliceInfoElem::Slice(s[2], s[2] + s[4])});
      check(v.has_value(), "slab");
      sum += v->data[0];
    }
  });
  std::printf("random_slabs_200 %.4f\n", slab_time);
  // The same with a chunk cache of the reference library's default size
  // (1 MiB): decoded chunks are not kept, so their memory is reused.
  const double slab_small = best_of(3, [&] {
    OpenOptions o;
    o.chunk_cache_bytes = 1 << 20;
    auto d = open(big, "/data", o);
    for (const auto& s : slabs) {
      auto v = read_typed_slice<float>(d, {SliceInfoElem::Index(s[0]), SliceInfoElem::Slice(s[1], s[1] + s[3]),
                                           SliceInfoElem::Slice(s[2], s[2] + s[4])});
      check(v.has_value(), "slab");
      sum += v->data[0];
    }
  });
  std::printf("random_slabs_200_cache1m %.4f\n", slab_small);

  const std::string four = dir + "/four.h5";
  const double level = best_of(5, [&] {
    auto d = open(four, "/var");
    // Two fixed indices and two full axes pick a single plane of the four-dimensional variable.
    auto v = read_typed_slice<float>(
        d, {SliceInfoElem::Index(3), SliceInfoElem::Index(7), SliceInfoElem::All(), SliceInfoElem::All()});
    check(v.has_value(), "level");
    sum += v->data[0];
  });
  std::printf("level_of_4d %.4f\n", level);
  const double strided = best_of(3, [&] {
    auto d = open(four, "/var");
    // The end ~0ULL is the largest 64-bit value, standing for an open end. The steps 2, 3, 4 and 4
    // keep about one value in 96.
    auto v = read_typed_slice<float>(d, {SliceInfoElem::Slice(0, ~0ULL, 2), SliceInfoElem::Slice(0, ~0ULL, 3),
                                         SliceInfoElem::Slice(0, ~0ULL, 4), SliceInfoElem::Slice(0, ~0ULL, 4)});
    check(v.has_value(), "strided");
    sum += v->data[0];
  });
  std::printf("strided_4d %.4f\n", strided);

  // The time covers opening the file, listing the group and reading the attributes of every
  // dataset in it. No dataset values are read; the sum takes the attribute counts.
  for (const char* name : {"group1000.h5", "group5000.h5"}) {
    const double t = best_of(3, [&] {
      auto f = open_hdf5_file(dir + "/" + name);
      check(f.has_value(), "group open");
      auto root = root_group(*f).value();
      auto g = open_child_group(root, "g").value();
      auto m = group_members(g);
      check(m.has_value(), "members");
      for (const auto& d : m->datasets) {
        auto a = dataset_attributes(d);
        check(a.has_value(), "attributes");
        sum += static_cast<double>(a->size());
      }
    });
    std::printf("list_%s %.4f\n", name, t);
  }
  // The checksum goes to stderr so that stdout holds nothing but the result lines.
  std::fprintf(stderr, "checksum %g\n", sum);
  return 0;
}
