// The sk_odim front end: usage, version, interface line, the option pairs
// and their lookups, and the pack, volumes and nyquist commands.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk_odim {

using OptionList = std::vector<std::pair<std::string, std::string>>;

std::string_view odim_usage();
std::string odim_abi_line();

// Pairs of "--name value"; refusals carry the usage text.
std::expected<OptionList, std::string> parse_option_pairs(std::span<const std::string> args);
// The first pair of that exact name.
std::optional<std::string> option_value(const OptionList& options, std::string_view name);
std::expected<double, std::string> number_option(const OptionList& options, std::string_view name, double fallback);
std::vector<std::string> split_quantity_list(std::string_view text);

// Each command returns the record text to print (with its final line feed) or the failure message.
std::expected<std::string, std::string> write_odim_radar_pack(const OptionList& options);
std::expected<std::string, std::string> odim_nyquist_report(const OptionList& options);
std::expected<std::string, std::string> odim_volumes_report(const OptionList& options);

// The whole run over the arguments after the program name: prints and returns the exit status.
int odim_tool_run(std::span<const std::string> args);
int odim_tool_main(int argc, char** argv);

}  // namespace sk_odim
