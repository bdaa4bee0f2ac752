// Snapshot export: one screen drawn into an in-memory terminal and written
// as a styled HTML page and the cells document "tessor.tui.cells.v1" beside
// it, without a terminal.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/term/buffer.hpp"

namespace tessor_tui::main {

// Puts the freshly started controller on the named screen: "home",
// "overview", "settings", "logs", "help", "current", "domains", "nodes",
// "plots", "guide", "modes", "mode:ID", "research:ID" or "scenario".
// Failures: "Unknown snapshot screen {}", "Unknown snapshot mode {}",
// "Unknown research configuration {}", "Scenario snapshot needs --config",
// or the text of the plot or initial-state settings reader.
std::expected<void, std::string> select_snapshot_view(ControllerApp& app, std::string_view screen);

// Draws one frame of width x height (1..400, 1..160) and writes the page at
// `html` and the cells document at cells_path_for(html), each through a
// temporary file, flush and rename. After a failed page no cells file is
// written.
std::expected<void, base::fs::SysError> export_snapshot_html(ControllerApp& app, const std::filesystem::path& html,
                                                             std::uint16_t width, std::uint16_t height,
                                                             std::string_view screen);

// The HTML path with its last extension replaced by "cells.json", or with
// ".cells.json" added when it has none.
std::filesystem::path cells_path_for(const std::filesystem::path& html);

// "&" "<" ">" and the double quote as character references, in that order.
std::string html_escape(std::string_view text);

// The CSS colour "#rrggbb" of a cell colour: Reset is #e7f6ef as a text
// colour and #08191d as a background; named and indexed colours follow the
// xterm palette.
std::string cell_colour_css(term::Color colour, bool background);

// The page and the document of a drawn buffer; `cursor` is the text cursor
// when the screen shows one.
std::string snapshot_page(const term::Buffer& buf, std::optional<term::Position> cursor, std::string_view screen);
std::string cells_document(const term::Buffer& buf, std::optional<term::Position> cursor, std::string_view screen);

}  // namespace tessor_tui::main
