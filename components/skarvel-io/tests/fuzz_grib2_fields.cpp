// libFuzzer target: any bytes as GRIB2, every message's grid placed and a
// few selectors extracted. Grids of more than a million points are skipped
// so that a run stays within the fuzzer's memory.
#include <cstddef>
#include <cstdint>

#include "packel/grib2.hpp"
#include "skarvel/grib2_extract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto messages = packel::parse_grib2_messages(packel::Bytes(data, size));
  if (!messages) return 0;
  for (const auto& m : *messages) {
    if (std::uint64_t{m.grid.nx} * m.grid.ny > 1'000'000) return 0;
    if (m.grid.points_per_row && m.grid.points_per_row->size() > 100'000) return 0;
    (void)packel::grib2_grid_coordinates(m.grid);
  }
  using skarvel::CanonicalField;
  using skarvel::VerticalSelector;
  const skarvel::FieldSelector selectors[] = {
      {CanonicalField::CompositeReflectivity, VerticalSelector::altitude_m(500), {}},
      {CanonicalField::Temperature, VerticalSelector::height_agl(2), {}},
      {CanonicalField::TotalPrecipitation, VerticalSelector::surface(),
       skarvel::ProductSelector::of_probability({1, 254, std::nullopt})},
  };
  for (const auto& s : selectors) (void)skarvel::extract_fields_from_messages(*messages, std::span(&s, 1));
  return 0;
}
