#include "sk_reruraro/mesh/history.hpp"

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/text/utf8.hpp"
#include "sk_reruraro/mesh/grid.hpp"
#include "sk_reruraro/shared/small_services.hpp"

namespace sk_reruraro {

std::optional<std::string> attribute_text(const velloq::Attribute& attribute) {
  if (auto s = attribute.as_string()) return std::string(*s);
  return std::nullopt;
}

std::optional<std::string> file_name_time_stamp(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::string name = path.filename().string();
  if (!base::utf8::is_valid(name)) return std::nullopt;
  const std::u32string cps = base::utf8::decode(name);
  const auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  for (std::size_t i = 0; i + 19 <= cps.size(); ++i) {
    const char32_t* w = cps.data() + i;
    const bool ok = digit(w[0]) && digit(w[1]) && digit(w[2]) && digit(w[3]) && w[4] == U'-' && digit(w[5]) &&
                    digit(w[6]) && w[7] == U'-' && digit(w[8]) && digit(w[9]) && (w[10] == U'T' || w[10] == U'_') &&
                    digit(w[11]) && digit(w[12]) && (w[13] == U'.' || w[13] == U':') && digit(w[14]) && digit(w[15]) &&
                    (w[16] == U'.' || w[16] == U':') && digit(w[17]) && digit(w[18]);
    if (ok) return base::utf8::encode(std::u32string_view(w, 19));
  }
  return std::nullopt;
}

std::string history_frame_time(const velloq::File& file, const std::filesystem::path& path) {
  if (auto strings = file.read_strings("xtime"); strings && !strings->empty()) {
    const std::string t = base::utf8::trim(strings->back());
    if (t.size() >= 19 && base::utf8::is_valid(std::string_view(t).substr(0, 19))) return t.substr(0, 19);
  }
  if (auto stamp = file_name_time_stamp(path)) return *stamp;
  return "unreadable";
}

std::string valid_time_label(const std::string& time) {
  if (time.size() <= 15) return time;
  const std::u32string cps = base::utf8::decode(time);
  if (cps.size() < 16) return time;
  const auto part = [&](std::size_t a, std::size_t n) {
    return base::utf8::encode(std::u32string_view(cps).substr(a, n));
  };
  return fmt::format("{} {}:{}Z", part(0, 10), part(11, 2), part(14, 2));
}

std::expected<MeshField, std::string> read_mesh_field(const std::filesystem::path& frame, const MeshProduct& product,
                                                      std::uint64_t cell_count) {
  const std::string shown = frame.string();
  auto opened = velloq::open(frame);
  if (!opened) return std::unexpected(fmt::format("{}: {}", shown, opened.error().message()));
  const velloq::File& f = *opened;
  const auto var = f.variable(product.variable);
  if (!var)
    return std::unexpected(fmt::format(
        "{} has no variable '{}'; a mesh: product names a variable in the history file exactly as the file spells it",
        shown, product.variable));
  const auto& dims = var->dimensions();
  std::uint64_t record = 1;
  const std::size_t first = !dims.empty() && dims[0].name() == "Time" ? 1 : 0;
  for (std::size_t i = first; i < dims.size(); ++i)
    record = base::checked_mul<std::uint64_t>(record, dims[i].len()).value_or(UINT64_MAX);
  auto values = read_bounded_variable(f, product.variable);
  if (!values) return std::unexpected(fmt::format("{}: {}: {}", shown, product.variable, values.error().message()));
  if (record < 1 || record > values->size())
    return std::unexpected(fmt::format("{}: {} read back {} value(s) for a {}-value record", shown, product.variable,
                                       values->size(), record));
  if (cell_count == 0)
    return std::unexpected(fmt::format("{}: the mesh has no cells to carry {}", shown, product.variable));
  if (record % cell_count != 0)
    return std::unexpected(fmt::format(
        "{}: {} has {} value(s), not a whole number of levels over {} cells; the grid file and the history frame "
        "describe different meshes",
        shown, product.variable, record, cell_count));
  const std::uint64_t levels = record / cell_count;
  const std::span<const double> rec(values->data() + (values->size() - record), record);
  MeshField out;
  const CellRange cells{0, cell_count};
  const auto& red = product.reduction;
  if (levels == 1) {
    if (red.kind == MeshReductionKind::Level && red.level != 1)
      return std::unexpected(
          fmt::format("'{}': {} carries one level; level {} is past it", product.text, product.variable, red.level));
    out.values.assign(rec.begin(), rec.end());
  } else {
    switch (red.kind) {
      case MeshReductionKind::None:
        return std::unexpected(fmt::format("'{}': {} carries {} levels; add :colmax, :colmin or :level=K", product.text,
                                           product.variable, levels));
      case MeshReductionKind::ColumnMax:
        out.values = mesh_column_max(rec, levels, cells);
        break;
      case MeshReductionKind::ColumnMin:
        out.values = mesh_column_min(rec, levels, cells);
        break;
      case MeshReductionKind::Level:
        if (red.level > levels)
          return std::unexpected(fmt::format("'{}': level {} is past the {} levels {} carries", product.text, red.level,
                                             levels, product.variable));
        out.values = mesh_level_values(rec, levels, cells, red.level);
        break;
    }
  }
  if (const auto* u = var->attribute("units")) out.units = attribute_text(*u);
  out.time = history_frame_time(f, frame);
  return out;
}

}  // namespace sk_reruraro
