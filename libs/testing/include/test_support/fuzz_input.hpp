// What the fuzz targets over readers of files share: a private folder
// holding the input as a file (and any other files a target adds), removed
// afterwards. Uses no test framework, so fuzz programs include it freely.
//
// Plain system calls make and remove the folder and its files: a file
// stream and a recursive removal through std::filesystem cost a tenth of a
// small input's whole run under the sanitizers. The files written through
// write() are removed by name; whatever else the folder holds at the end
// (written by the code under test) is removed with it. A target whose code
// under test writes nothing there, and which writes every file it reads for
// each input, takes the folder kept for the whole process (reused()): its
// files are then rewritten in place, never made anew.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class FuzzScratch {
 public:
  FuzzScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessor-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~FuzzScratch() {
    if (dir_.empty()) return;
    for (auto it = written_.rbegin(); it != written_.rend(); ++it) (void)::unlink(it->c_str());
    // Folders of the names written (a name "a/b" lies in the folder "a").
    for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
      for (auto parent = it->parent_path(); parent != dir_ && parent.native().size() > dir_.native().size();
           parent = parent.parent_path()) {
        if (::rmdir(parent.c_str()) != 0) break;
      }
    }
    if (::rmdir(dir_.c_str()) == 0) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The folder of the process, made on first use and removed at its exit.
  [[nodiscard]] static const FuzzScratch& reused() {
    static const FuzzScratch kept;
    return kept;
  }

  FuzzScratch(const FuzzScratch&) = delete;
  FuzzScratch& operator=(const FuzzScratch&) = delete;

  [[nodiscard]] bool ok() const { return !dir_.empty(); }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  // Writes bytes to the named file in the folder; its path, or empty on failure.
  [[nodiscard]] std::filesystem::path write(std::string_view name, const std::uint8_t* data, std::size_t size) const {
    auto path = dir_ / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    bool known = false;
    for (const auto& w : written_) known = known || w == path;
    if (!known) written_.push_back(path);
    bool ok = true;
    for (std::size_t done = 0; ok && done < size;) {
      const ::ssize_t n = ::write(fd, data + done, size - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        ok = false;
      }
    }
    if (::close(fd) != 0) ok = false;
    return ok ? path : std::filesystem::path();
  }

 private:
  std::filesystem::path dir_;
  mutable std::vector<std::filesystem::path> written_;
};

// Runs `target` once on every file of `folder` (in name order): a target's
// LLVMFuzzerInitialize calls it on its seeds, so that what the code under
// test builds on first use is built before the fork server starts and
// every fuzzed input runs the same code however many ran before it. A
// folder that cannot be read is passed over.
inline void warm_up_on_seeds(const std::filesystem::path& folder, int (*target)(const std::uint8_t*, std::size_t)) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
      const ::ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    (void)target(bytes.data(), bytes.size());
  }
}

}  // namespace test_support
