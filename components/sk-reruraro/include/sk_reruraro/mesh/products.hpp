// Mesh products of the product list: "mesh:" draws a history variable of an
// MPAS forecast, "meshdiff:" its difference against a reference run.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk_reruraro {

enum class MeshReductionKind : std::uint8_t { None, ColumnMax, ColumnMin, Level };

struct MeshReduction {
  MeshReductionKind kind = MeshReductionKind::None;
  std::uint64_t level = 0;  // K >= 1 for Level
};

struct MeshProduct {
  std::string text;  // the entry as written, trimmed
  std::string variable;
  MeshReduction reduction;
  std::optional<double> range_floor;
  std::optional<double> range_top;  // only with a floor
  bool log = false;
  bool difference = false;
};

struct MeshProductList {
  std::string others;  // the non-mesh entries joined with ","
  std::vector<MeshProduct> products;
};

std::expected<MeshProductList, std::string> parse_mesh_products(std::string_view list);

// ASCII letters lowered, digits kept, every run of other characters one "_",
// "_" trimmed from both ends.
std::string file_name_slug(std::string_view text);
// "mesh_qv_level3_log_from0_to0_01"; a negative bound writes "m" before its
// digits ("meshdiff_t2m_fromm5_to5").
std::string mesh_output_stem(const MeshProduct& product);

}  // namespace sk_reruraro
