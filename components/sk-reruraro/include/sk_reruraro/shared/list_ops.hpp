// List operations of the option, section and processing paths: separated
// number lists, section overlay pieces, entry counts, and two any-tests.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sk_store/records.hpp"

namespace sk_reruraro {

// A 32-bit float: [+-]? digits with optional fraction and exponent, or
// inf / infinity / nan in any case; the nearest float, overflow to +-inf.
std::optional<float> parse_f32_piece(std::string_view text);

// The pieces of `text` at every `separator`.
std::vector<std::string_view> split_pieces(std::string_view text, char separator);

// The temperatures (degrees C) of an --isotherms list, in the order written.
std::expected<std::vector<float>, std::string> parse_isotherm_list(std::string_view text);
// The levels of one section term; `context` is the whole entry being parsed.
std::expected<std::vector<float>, std::string> parse_section_levels(std::string_view text, std::string_view context);
// Each "/"-separated piece, untrimmed and never skipped, through `parse_term`
// (piece, context); the first refusal ends the walk.
template <class ParseTerm>
auto parse_section_overlays(std::string_view text, std::string_view context, ParseTerm&& parse_term) -> std::expected<
    std::vector<typename std::invoke_result_t<ParseTerm&, std::string_view, std::string_view>::value_type>,
    std::string> {
  using Term = typename std::invoke_result_t<ParseTerm&, std::string_view, std::string_view>::value_type;
  std::vector<Term> out;
  for (std::string_view piece : split_pieces(text, '/')) {
    auto term = parse_term(piece, context);
    if (!term) return std::unexpected(std::string(term.error()));
    out.push_back(std::move(*term));
  }
  return out;
}
// The number of non-blank comma-separated entries.
std::size_t count_list_entries(std::string_view text);

// True when a stored variable is not exactly of kind "surface2d".
bool has_non_plane_variable(std::span<const sk_store::SksVariableMeta> variables);

}  // namespace sk_reruraro
