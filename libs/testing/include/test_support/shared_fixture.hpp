// Test support: a fixture folder filled once per build of the test program
// and shared, read only, by all of its test processes.
//
// Test cases run as separate processes, and some fixtures (a store imported
// from a sample, say) cost far more than the cases that use them. The first
// process that needs the folder takes a lock beside it, fills it into a
// temporary folder, writes a completion marker last and renames the folder
// into place; processes that waited for the lock, and later ones, use the
// published folder. The key of a folder holds the test program's own file
// (device, inode, size and modification time) and the caller's description
// of what the fill reads, so a rebuilt program or a changed input fills a
// new one; the folders of older builds are removed then.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace test_support {

// Device, inode, size and modification time of `path`, as text.
std::expected<std::string, std::string> file_identity(const std::filesystem::path& path);

// Fills the fixture into `dir`, which does not exist yet; an error text when
// it cannot.
using FixtureFill = std::function<std::expected<void, std::string>(const std::filesystem::path& dir)>;

// The folder "<prefix><hash of the key>" below `cache_dir` holding what
// `fill` wrote for `inputs` (a text naming everything the fill depends on
// besides the program, e.g. input paths and their file_identity). Callers
// must not change the folder. A cache_dir is best used by one test program
// and one prefix: folders with the prefix that another build filled are
// removed.
std::expected<std::filesystem::path, std::string> shared_fixture(const std::filesystem::path& cache_dir,
                                                                 const std::string& prefix, const std::string& inputs,
                                                                 const FixtureFill& fill);

}  // namespace test_support
