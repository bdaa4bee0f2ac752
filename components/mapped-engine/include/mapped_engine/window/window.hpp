// The atmospheric window exchange: the reply that names a rectangle of a
// frame's grid to cut its atmospheric fields to, its checks, the cut itself,
// the pressure levels of the complete grid and the window record.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "mapped_engine/assemble/assemble.hpp"

namespace mapped_engine {

inline constexpr std::string_view kWindowContract = "nimbra-mapped-atmospheric-window-v1";
// A reply line longer than this is refused without being parsed.
inline constexpr std::size_t kWindowReplyLineBound = 1u << 20;

struct WindowCut {
  std::array<std::uint64_t, 2> rows{};
  std::array<std::uint64_t, 2> columns{};
  std::array<std::uint64_t, 2> source_shape{};
  std::set<std::string> fields;
};
// None is mode "full".
using AtmosphericWindow = std::optional<WindowCut>;

Outcome<std::array<std::uint64_t, 2>> window_integer_pair(const json::Value& reply, std::string_view key);
Outcome<AtmosphericWindow> check_window_reply(const json::Value& reply, const json::Value& geometry,
                                              std::array<std::uint64_t, 2> frame_shape,
                                              std::span<const std::string> field_names);
// One reply line (with or without its line feed) as a JSON value; a line
// above 1 MiB is refused before parsing.
Outcome<json::Value> parse_window_reply_line(std::string_view line);
// Reads one reply line from a stream, under the stream's lock: the bytes up
// to the next line feed (which is consumed, not kept) or up to the end of
// the stream. At most kWindowReplyLineBound + 1 bytes are taken, so a line
// that runs past the bound is handed on cut there, for
// parse_window_reply_line to refuse, without being held whole. None when
// the stream ended before any byte. A failed read gives the system's error
// text ("Bad file descriptor (os error 9)"), and a line that is not valid
// UTF-8 "stream did not contain valid UTF-8".
std::expected<std::optional<std::string>, std::string> read_window_reply_line(std::FILE* in);
Outcome<void> check_window_field_axes(const WindowCut& window, const MappedField& field);
std::vector<double> cut_window_values(const WindowCut& window, std::span<const double> values, std::uint64_t levels);
Outcome<std::vector<double>> source_pressure_levels_hpa(std::span<const double> values, std::uint64_t plane_size);
json::Value window_record_json(const WindowCut& window);

// The two ends of the exchange: a request line writer (the system's error
// text when the write or the flush failed) and a reply line reader (none
// when the stream ended before any byte; an error text when reading
// failed).
struct WindowChannel {
  std::function<std::optional<std::string>(std::string_view line)> write_line;  // error text on failure
  std::function<std::expected<std::optional<std::string>, std::string>()> read_line;
};

// Writes the request for one frame and checks the reply.
Outcome<AtmosphericWindow> request_atmospheric_window(const WindowChannel& channel, const json::Value& latitude_record,
                                                      const json::Value& longitude_record, const json::Value& grid,
                                                      std::span<const std::string> field_names,
                                                      std::uint64_t frame_index, const std::string& grid_fingerprint,
                                                      std::array<std::uint64_t, 2> frame_shape);

}  // namespace mapped_engine
