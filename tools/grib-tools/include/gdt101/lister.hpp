// grib2_lister: chosen GRIB2 fields as raw little-endian f64 files and a
// metadata table, in a directory created new.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gdt101 {

// Runs the program on its arguments (without the program name); returns the
// exit status and appends the failure line to err.
int run_grib2_lister(const std::vector<std::string>& args, std::string& err);

// The --help text when the arguments ask for it ("--help" or "-h" alone),
// none otherwise.
std::optional<std::string> grib2_lister_help(const std::vector<std::string>& args);

}  // namespace gdt101
