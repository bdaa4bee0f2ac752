// One mesh product's values from an MPAS history frame: one value per cell
// after the product's level reduction, with the unit and the frame time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sk_reruraro/mesh/products.hpp"
#include "velloq/velloq.hpp"

namespace sk_reruraro {

struct MeshField {
  std::vector<double> values;
  std::optional<std::string> units;
  std::string time;  // never empty; "unreadable" when nothing usable was found
};

std::expected<MeshField, std::string> read_mesh_field(const std::filesystem::path& frame, const MeshProduct& product,
                                                      std::uint64_t cell_count);
// The last xtime entry (the record whose values are drawn), else the time
// stamp of the file name, else "unreadable".
std::string history_frame_time(const velloq::File& file, const std::filesystem::path& path);
std::optional<std::string> file_name_time_stamp(const std::filesystem::path& path);
std::string valid_time_label(const std::string& time);
std::optional<std::string> attribute_text(const velloq::Attribute& attribute);

}  // namespace sk_reruraro
