// Fixture paths, temporary folders, whole-file reads and writes, and running
// a shell command for its standard output. For test programs only: the
// fixture folder is the test directory's tests/data.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>

namespace test_support {

#if defined(TESSOR_TEST_DATA_DIR)
// A committed fixture of the running test program's directory.
inline std::filesystem::path data_path(std::string_view name) {
  return std::filesystem::path(TESSOR_TEST_DATA_DIR) / std::filesystem::path(std::string(name));
}
inline std::filesystem::path source_path(std::string_view rel) {
  return std::filesystem::path(TESSOR_SOURCE_DIR) / std::filesystem::path(std::string(rel));
}
// A file or folder of the real files from other producers kept beside the
// project (../shared/realdata from the source root; TESSOR_REALDATA_DIR
// names the folder for a checkout that lies elsewhere), or none when it is
// not there: a test that reads one skips without it.
inline std::optional<std::filesystem::path> realdata_path(std::string_view rel) {
  const char* moved = std::getenv("TESSOR_REALDATA_DIR");
  const auto root = moved != nullptr && *moved != '\0'
                        ? std::filesystem::path(moved)
                        : std::filesystem::path(TESSOR_SOURCE_DIR) / ".." / "shared" / "realdata";
  auto p = root / std::filesystem::path(std::string(rel));
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return std::nullopt;
  return p;
}
#endif

// A fresh folder under the system temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tessor-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const {
    return path_ / std::filesystem::path(std::string(name));
  }
  // Writes `bytes` to a file of that name (creating its folders) and
  // returns its path.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    const auto p = *this / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::byte> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> c((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(c.size());
  if (!c.empty()) std::memcpy(out.data(), c.data(), c.size());
  return out;
}

inline std::vector<std::uint8_t> read_u8(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<double> read_f64(const std::filesystem::path& p) {
  const auto b = read_bytes(p);
  std::vector<double> v(b.size() / sizeof(double));
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(double));
  return v;
}

inline void write_bytes(const std::filesystem::path& p, std::span<const std::byte> b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline void write_text(const std::filesystem::path& p, std::string_view t) {
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(t.data(), static_cast<std::streamsize>(t.size()));
}

// Every file below a folder (links included, folders left out), as paths
// relative to it, sorted; none when the folder does not exist.
inline std::vector<std::string> files_below(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (!e.is_directory()) out.push_back(std::filesystem::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

struct CommandResult {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;  // standard output
};

// Runs `command` through /bin/sh and collects its standard output.
inline CommandResult run_command(const std::string& command) {
  CommandResult r;
  FILE* f = ::popen(command.c_str(), "r");
  if (f == nullptr) return r;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  const int st = ::pclose(f);
  r.status = (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return r;
}

// The three ways a file's path fails to open: nothing there, a folder in the
// file's place, and a file where one of its folders goes. They are made in
// `dir` (which must exist) for a file called `name`, each with the errno the
// system gives.
struct UnopenablePath {
  const char* what;
  std::filesystem::path path;
  int code;
};
inline std::vector<UnopenablePath> unopenable_paths(const std::filesystem::path& dir, std::string_view name) {
  const std::string n(name);
  std::filesystem::create_directories(dir / ("folder-" + n));
  std::ofstream(dir / "a-file") << "x";
  return {{"a missing file", dir / ("missing-" + n), ENOENT},
          {"a folder for a file", dir / ("folder-" + n), EISDIR},
          {"a file where a folder goes", dir / "a-file" / n, ENOTDIR}};
}

}  // namespace test_support
