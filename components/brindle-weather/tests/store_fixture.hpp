// Test helpers of the batch rendering library: scratch folders, small
// grids and a small forecast store written through the store's own writer.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sk_store/write_hour.hpp"
#include "skarvel/field_selector.hpp"
#include "skarvel/grid.hpp"

namespace brindle_weather::testing {

// Owns one directory for the life of the object: the constructor creates it empty and the
// destructor deletes it with all its contents. Copying is disabled because two owners of one path
// would each delete it.
class ScratchDir {
 public:
  ScratchDir() {
    // The counter is shared by all instances in the process and is atomic, so folders made from
    // several threads get different numbers; the process id keeps test programs running at the
    // same time apart.
    static std::atomic<int> n{0};
    path_ = std::filesystem::temp_directory_path() /
            ("brindle-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    // A process id can be reused, so a folder left by an earlier run is cleared first. Both calls
    // here throw on failure, which stops a test before it works in a stale folder.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports through ec instead of throwing, since an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Cells are row-major, index y * nx + x, in steps of 0.25 degrees. The default 24 by 18 grid ends
// at latitude 35 + 17 * 0.25 = 39.25 and longitude -100 + 23 * 0.25 = -94.25.
inline skarvel::LatLonGrid small_grid(std::size_t nx = 24, std::size_t ny = 18) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t y = 0; y < ny; ++y) {
    for (std::size_t x = 0; x < nx; ++x) {
      lat[y * nx + x] = 35.0f + 0.25f * static_cast<float>(y);
      lon[y * nx + x] = -100.0f + 0.25f * static_cast<float>(x);
    }
  }
  return skarvel::LatLonGrid::create(skarvel::GridShape{nx, ny}, std::move(lat), std::move(lon)).value();
}

// Values stay within 12 of base, and k shifts the wave along x so that planes with the same base
// still differ. Cell 0 with base 280 and k 0 is 280 + 0 + 4 = 284.
inline std::vector<float> smooth_plane(std::size_t nx, std::size_t ny, float base, float k) {
  std::vector<float> v(nx * ny);
  for (std::size_t y = 0; y < ny; ++y)
    for (std::size_t x = 0; x < nx; ++x)
      v[y * nx + x] =
          base + 8.0f * std::sin(0.3f * static_cast<float>(x) + k) + 4.0f * std::cos(0.2f * static_cast<float>(y));
  return v;
}

// How many leading cells of a stored plane keep their values; the others
// are missing (NaN). All of them by default.
inline constexpr std::size_t kAllCells = static_cast<std::size_t>(-1);

// One 2-D plane to store: its store name, selector and units.
struct PlaneSpec {
  std::string name;
  skarvel::FieldSelector selector;
  std::string units;
  float base = 280.0f;
  std::size_t finite_cells = kAllCells;
};

// One derived plane: its store name (the recipe slug) and units.
struct DerivedSpec {
  std::string name;
  std::string units;
  std::size_t finite_cells = kAllCells;
};

// Works on its own copy of the plane. With kAllCells the loop never starts, and with 0 every cell
// becomes NaN. Leading means row-major order: 30 cells on a 24-wide grid keep row 0 and six cells
// of row 1.
inline std::vector<float> keep_leading_cells(std::vector<float> v, std::size_t finite_cells) {
  for (std::size_t i = finite_cells; i < v.size(); ++i) v[i] = std::nanf("");
  return v;
}

inline skarvel::FieldSelector t2m() {
  return skarvel::FieldSelector::height_agl(skarvel::CanonicalField::Temperature, 2);
}
inline skarvel::FieldSelector td2m() {
  return skarvel::FieldSelector::height_agl(skarvel::CanonicalField::Dewpoint, 2);
}
inline skarvel::FieldSelector mslp() {
  return skarvel::FieldSelector::mean_sea_level(skarvel::CanonicalField::PressureReducedToMeanSeaLevel);
}
inline skarvel::FieldSelector u10() { return skarvel::FieldSelector::height_agl(skarvel::CanonicalField::UWind, 10); }
inline skarvel::FieldSelector v10() { return skarvel::FieldSelector::height_agl(skarvel::CanonicalField::VWind, 10); }

// Writes slot `slot` of run (model, run) below root; fails the test on error.
inline std::string write_store_hour(const std::filesystem::path& root, const std::string& model, const std::string& run,
                                    std::uint16_t slot, const std::vector<PlaneSpec>& planes,
                                    const std::vector<DerivedSpec>& derived = {},
                                    std::optional<sk_store::SksExactTime> exact = std::nullopt,
                                    const skarvel::LatLonGrid& grid = small_grid()) {
  // The result is an empty string on success and the error text otherwise, so a caller has to
  // compare it with "" to notice a failure.
  const std::size_t nx = grid.shape.nx, ny = grid.shape.ny;
  std::vector<skarvel::SelectedField2D> fields;
  fields.reserve(planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i) {
    // The plane's index is its phase, so two specs with equal base still store different values.
    // Derived planes below all use base 100 and phase 1 and differ only in their missing cells.
    auto f = skarvel::SelectedField2D::create(
        planes[i].selector, planes[i].units, grid,
        keep_leading_cells(smooth_plane(nx, ny, planes[i].base, static_cast<float>(i)), planes[i].finite_cells));
    if (!f) return f.error().message();
    fields.push_back(std::move(*f));
  }
  std::vector<sk_store::NamedField2D> named;
  // Addresses of elements are taken only once fields is full; a later push_back could move the
  // elements and leave these pointers dangling.
  for (std::size_t i = 0; i < planes.size(); ++i) named.emplace_back(planes[i].name, &fields[i]);
  std::vector<std::vector<float>> derived_values;
  std::vector<sk_store::DerivedFieldInput> derived_inputs;
  for (std::size_t i = 0; i < derived.size(); ++i)
    derived_values.push_back(keep_leading_cells(smooth_plane(nx, ny, 100.0f, 1.0f), derived[i].finite_cells));
  for (std::size_t i = 0; i < derived.size(); ++i)
    derived_inputs.push_back({derived[i].name, derived[i].units, derived_values[i]});
  sk_store::HourWriteRequest rq;
  rq.store_root = root;
  rq.model = model;
  rq.run = run;
  rq.slot = slot;
  rq.exact_time = exact;
  // The request holds a pointer to the grid. A default small_grid() temporary lives until the
  // caller's full expression ends, which covers the write below.
  rq.grid = &grid;
  rq.fields = named;
  rq.derived = derived_inputs;
  rq.writer_build = "test";
  rq.written_unix = 1'700'000'000;
  auto w = sk_store::write_hour(rq);
  if (!w) return w.error().message();
  return {};
}

// Runs a command and gives its standard output (and its exit status).
inline std::string run_command(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // When no process can be started the output is empty and *status is left untouched, so a caller
  // should initialise it.
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  // This is the wait status from pclose, not the bare exit code: on Linux an exit code of 1
  // arrives as 256.
  if (status != nullptr) *status = rc;
  return out;
}

inline void write_text_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Asks tests/data/oracles.py: one JSON request per entry, one JSON answer
// line per request.
inline std::vector<std::string> python_oracle(const std::vector<std::string>& requests) {
  ScratchDir dir;
  const std::filesystem::path in = dir.path() / "requests.jsonl";
  std::string text;
  // Requests are separated by newlines, so a request must not contain one itself.
  for (const std::string& r : requests) text += r + "\n";
  write_text_file(in, text);
  const std::string out =
      run_command("/usr/bin/python3 '" + std::string(TESSOR_TEST_DATA_DIR) + "/oracles.py' < '" + in.string() + "'");
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits on newlines. A last line without a newline is still kept, and a closing newline adds no
  // empty entry: "a\nb\n" gives a and b.
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace brindle_weather::testing
