// Projects points for the pyproj comparison: reads f64 pairs from a file,
// writes the forward or inverse image of each pair to another.
//   landbase_crs_points fwd|inv in.bin out.bin igh
//   landbase_crs_points fwd|inv in.bin out.bin albers LAT1 LAT2 LAT0 LON0 FE FN
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "landbase/crs.hpp"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  landbase::RasterCrs crs{};
  const std::string kind = argv[4];
  if (kind == "igh") {
    crs.kind = landbase::RasterCrsKind::SoilGridsGoode;
  } else if (kind == "albers" && argc == 11) {
    crs.kind = landbase::RasterCrsKind::AlbersEqualArea;
    crs.albers = {std::strtod(argv[5], nullptr), std::strtod(argv[6], nullptr), std::strtod(argv[7], nullptr),
                  std::strtod(argv[8], nullptr), std::strtod(argv[9], nullptr), std::strtod(argv[10], nullptr)};
  } else {
    return 2;
  }
  const bool fwd = std::string(argv[1]) == "fwd";
  std::FILE* in = std::fopen(argv[2], "rb");
  if (!in) return 2;
  std::vector<double> v;
  double buf[2];
  while (std::fread(buf, 8, 2, in) == 2) v.insert(v.end(), buf, buf + 2);
  std::fclose(in);
  const auto p = landbase::build_projector(crs);
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
    const auto r = fwd ? landbase::forward(p, v[i], v[i + 1]) : landbase::inverse(p, v[i], v[i + 1]);
    v[i] = r.first;
    v[i + 1] = r.second;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 2;
  std::fwrite(v.data(), 8, v.size(), out);
  return std::fclose(out) == 0 ? 0 : 2;
}
