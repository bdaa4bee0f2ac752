// Where a program finds the files installed with it: its own path and the
// shared data folder of its installation prefix.
#pragma once

#include <filesystem>
#include <optional>

namespace base::install {

// The running program's file (readlink of /proc/self/exe), or none when the
// link cannot be read or names no folder.
std::optional<std::filesystem::path> executable_path();

// The data folder of the prefix the program is installed in: PREFIX/bin/NAME
// reads PREFIX/share/tessor (lexically normalised; not checked for existence).
std::optional<std::filesystem::path> data_dir();

}  // namespace base::install
