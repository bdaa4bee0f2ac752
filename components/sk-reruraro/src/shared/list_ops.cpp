// List operations shared by the option parser, the section parser, the
// batch driver and the processing paths.
#include "sk_reruraro/shared/list_ops.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "shared/text_util.hpp"

namespace sk_reruraro {
namespace {

std::expected<std::vector<float>, std::string> number_list(std::string_view text, auto&& refusal) {
  std::vector<float> out;
  for (std::string_view piece : split_pieces(text, ',')) {
    const std::string trimmed = base::utf8::trim(piece);
    if (trimmed.empty()) continue;
    const auto v = parse_f32_piece(trimmed);
    if (!v) return std::unexpected(refusal(trimmed));
    out.push_back(*v);
  }
  return out;
}

}  // namespace

std::optional<float> parse_f32_piece(std::string_view text) {
  // The grammar is the shared one of option numbers; the value is read
  // straight as a float so that it is the nearest float, not a rounded double.
  const auto wide = base::num::parse_f64(text);
  if (!wide) return std::nullopt;
  if (std::isnan(*wide)) return std::numeric_limits<float>::quiet_NaN();
  if (std::isinf(*wide)) return static_cast<float>(*wide);
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  const std::string lower = detail::ascii_lower(body);
  if (lower.find("inf") != std::string::npos) return static_cast<float>(*wide);
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    const float sign = std::signbit(*wide) ? -1.0f : 1.0f;
    return std::fabs(*wide) >= 1.0 ? sign * std::numeric_limits<float>::infinity() : sign * 0.0f;
  }
  if (ec != std::errc() || end != body.data() + body.size()) return static_cast<float>(*wide);
  return value;
}

std::vector<std::string_view> split_pieces(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::expected<std::vector<float>, std::string> parse_isotherm_list(std::string_view text) {
  return number_list(text,
                     [](const std::string& piece) { return "--isotherms: '" + piece + "' is not a temperature in C"; });
}

std::expected<std::vector<float>, std::string> parse_section_levels(std::string_view text, std::string_view context) {
  return number_list(text, [&](const std::string& piece) {
    return "'" + std::string(context) + "': level '" + piece + "' is not a number";
  });
}

std::size_t count_list_entries(std::string_view text) {
  std::size_t n = 0;
  for (std::string_view piece : split_pieces(text, ','))
    if (!base::utf8::trim(piece).empty()) ++n;
  return n;
}

bool has_non_plane_variable(std::span<const sk_store::SksVariableMeta> variables) {
  for (const auto& v : variables)
    if (v.kind != "surface2d") return true;
  return false;
}

}  // namespace sk_reruraro
