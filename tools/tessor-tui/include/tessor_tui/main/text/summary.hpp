// Reading the open configuration for the Home, Overview and frame drawers:
// cutting display text to a column budget, one value of a table as display
// text, label/value lines, and the ERA5 provider of an ERA5 configuration.
// The readers never change the document.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tessor_tui/term/text.hpp"
#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::main {

struct ControllerApp;

// The text unchanged when its display width is at most `budget`; otherwise
// the longest prefix of whole characters whose widths (printable ASCII 1,
// controls and 127 to 159 0, others their Unicode width) add up to at most
// budget - 1, followed by "…" ("…" alone for budget 0 or 1).
std::string truncate_to_width(std::string text, std::size_t budget);

// The value of `key` in the root table `table` (a [table] or an inline
// table) as display text: a string's contents (unescaped, not trimmed),
// anything else its TOML text trimmed; none when the table or the key is
// missing or the entry is not a table.
std::optional<std::string> config_table_value(const toml::Document& doc, std::string_view table, std::string_view key);

// The same entry as a number: a TOML integer or float read as TOML reads
// it ("21_600", "0x5460", "5.4e3"), a string read as a decimal number;
// none when missing, not finite, or anything else.
std::optional<double> config_table_number(const toml::Document& doc, std::string_view table, std::string_view key);

// The key's entry as TOML text, trimmed (strings keep their quotes), or "?"
// ("—" for the dash form) when the key is missing.
std::string config_value_or_question(const toml::Table& table, std::string_view key);
std::string config_value_or_dash(const toml::Table& table, std::string_view key);

// A line of two spans: the label padded to 15 characters and ": " in muted,
// then the value without control characters in the default style.
term::Line label_value_line(std::string_view label, std::string value);
term::Line label_value_line_str(std::string_view label, std::string_view value);
term::Line cds_file_line(std::string_view path);

// The ERA5 provider word of a configuration text: none unless the text is
// TOML with a "fetch" table whose "source" is exactly the string "era5";
// then "cds" when "era5_provider" is missing or "cds", "arco" for "arco",
// "unknown" for anything else.
std::optional<std::string_view> era5_provider_for_text(std::string_view text);
// The same for the open draft (none without one); parsed on every call.
std::optional<std::string_view> era5_provider_label(const ControllerApp& app);

}  // namespace tessor_tui::main
