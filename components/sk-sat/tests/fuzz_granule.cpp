// Fuzz target: a file through the ABI granule reader as sk_goes reads it:
// the identity, fixed grid and projection, then a DQF and a primary plane,
// whole and through a pixel window, into the places a pack would give them
// (refusing, as a pack's ceiling does, planes of more than 2^20 pixels).
// Every input ends in planes that fit their grid or a refusal with a text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sk_sat/abi/granule.hpp"
#include "test_support/fuzz_input.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::uint64_t kMostPixels = std::uint64_t{1} << 20;

// The planes of one read, in the places of a pack, or its refusal.
void read_planes(const std::filesystem::path& path, std::span<const std::string_view> names,
                 const std::optional<sk_sat::PixelWindow>& window) {
  std::vector<std::vector<float>> places(names.size());
  const sk_sat::PlaneTarget target = [&](std::size_t plane,
                                         std::uint64_t count) -> std::expected<std::span<float>, sk_sat::SatError> {
    if (count > kMostPixels)
      return std::unexpected(sk_sat::sat_error(sk_sat::SatErrorKind::Invalid, "past what a pack holds"));
    places[plane].resize(static_cast<std::size_t>(count));
    return std::span<float>(places[plane]);
  };
  auto r =
      window ? sk_sat::read_abi_window(path, names, *window, target) : sk_sat::read_abi_variable(path, names, target);
  if (!r) {
    check(!r.error().text.empty());
    return;
  }
  const auto& g = r->granule;
  check(r->planes.size() == names.size());
  check(g.x_scan_rad.size() == g.nx && g.y_scan_rad.size() == g.ny);
  if (window) check(g.nx == window->x_count && g.ny == window->y_count);
  for (auto& p : r->planes) check(p.count == g.nx * g.ny && p.view().size() == p.count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader takes the identity from the file name: every input is a
  // CONUS cloud optical depth granule of one scan.
  const auto& scratch = test_support::FuzzScratch::reused();
  if (!scratch.ok()) return 0;
  const auto path =
      scratch.write("OR_ABI-L2-CODC-M6_G19_s20262161801171_e20262161803544_c20262161804337.nc", data, size);
  if (path.empty()) return 0;
  auto granule = sk_sat::open_abi_granule(path);
  if (!granule) {
    check(!granule.error().text.empty());
    return 0;
  }
  check(granule->nx == granule->x_scan_rad.size() && granule->ny == granule->y_scan_rad.size());
  const std::string_view whole[] = {"DQF", "COD"};
  read_planes(path, whole, std::nullopt);
  const std::string_view windowed[] = {"DQF", "CPS"};
  read_planes(path, windowed, sk_sat::PixelWindow{1, 3, 2, 4});
  return 0;
}
