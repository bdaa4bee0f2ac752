/*
 * Derives the data directory from the running executable's own location via /proc/self/exe, so
 * /opt/t/bin/x yields /opt/t/share/tessor, and gives nullopt when the link cannot be read.
 */
#include "base/install_dirs.hpp"

#include <system_error>

namespace base::install {

namespace fs = std::filesystem;

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute() || !exe.has_parent_path()) return std::nullopt;
  return exe;
}

std::optional<fs::path> data_dir() {
  const auto exe = executable_path();
  if (!exe) return std::nullopt;
  return (exe->parent_path() / ".." / "share" / "tessor").lexically_normal();
}

}  // namespace base::install
