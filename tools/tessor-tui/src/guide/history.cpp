// Discovery of WRF history files for the plot-history start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/fs.hpp"
#include "fmt/format.h"
#include "tessor_tui/guide/command.hpp"

namespace tessor_tui::guide {
namespace {

// Only the first `length` entries of `bytes` come from the file; the rest stay zero, so check
// `length` before comparing bytes.
struct HeaderRead {
  std::size_t length = 0;
  std::array<unsigned char, 8> bytes{};
};

// Opens a regular file without following a link and without blocking on a
// FIFO, and reads at most its first 8 bytes. The error comes back as
// {stage, text}: stage 0 opening, 1 reading.
std::expected<HeaderRead, std::pair<int, std::string>> read_header(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::pair{0, base::fs::os_error_text(errno)});
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // `close` may overwrite `errno`, so the `fstat` error is kept first.
    const int error = errno;
    ::close(fd);
    return std::unexpected(std::pair{0, base::fs::os_error_text(error)});
  }
  HeaderRead header;
  // The test uses the open descriptor, so it describes the very file that would be read, even if
  // the path changed after the folder was listed.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return header;  // not a regular file: nothing read, so it is skipped
  }
  // `read` may return fewer bytes than asked, for example 3 and then 5, so the loop goes on until
  // 8 are held or the file ends.
  while (header.length < header.bytes.size()) {
    const ssize_t n = ::read(fd, header.bytes.data() + header.length, header.bytes.size() - header.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(std::pair{1, base::fs::os_error_text(error)});
    }
    if (n == 0) break;
    header.length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return header;
}

// Accepts the netCDF classic signature, "CDF" plus format byte 1, 2 or 5, which needs 4 bytes, or
// the full 8-byte HDF5 signature that netCDF-4 files carry.
bool is_history_header(const HeaderRead& header) {
  const auto& b = header.bytes;
  if (header.length >= 4 && b[0] == 'C' && b[1] == 'D' && b[2] == 'F' && (b[3] == 1 || b[3] == 2 || b[3] == 5)) {
    return true;
  }
  static constexpr std::array<unsigned char, 8> kHdf5{0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
  return header.length == 8 && b == kHdf5;
}

}  // namespace

// A path to a regular file is returned as it stands, with no check of name or header. A folder is
// walked with its subfolders, and the first error or exceeded limit refuses the whole request
// instead of returning a partial list.
std::expected<std::vector<std::string>, std::string> discover_history_files(const std::filesystem::path& path) {
  using Refusal = std::unexpected<std::string>;
  namespace fs = std::filesystem;
  std::error_code ec;
  // `status` follows links, so the chosen path may itself be a link. On failure the type is
  // neither regular nor directory, so the refusal below also covers errors.
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_regular_file(status)) return std::vector<std::string>{path_text(path)};
  if (!fs::is_directory(status)) return Refusal("Choose an existing forecast history file or folder.");

  std::vector<std::string> files;
  // Folders still to visit form a stack, which replaces recursion. Visiting order does not matter
  // because the result is sorted at the end.
  std::vector<fs::path> folders{path};
  std::size_t entries = 0;
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    fs::directory_iterator it(folder, ec);
    if (ec) return Refusal(fmt::format("Cannot read history folder: {}", base::fs::os_error_text(ec.value())));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return Refusal(fmt::format("Cannot read history entry: {}", base::fs::os_error_text(ec.value())));
      // The count runs across all folders and includes links, subfolders and unrelated files, so
      // it bounds the walk and not just the matches.
      if (++entries > kHistoryEntryLimit) {
        return Refusal("History folder contains over 20,000 entries. Choose a smaller run or domain folder.");
      }
      // The type comes from the folder listing where the file system gives
      // one (no stat call per entry); a link is never followed.
      const bool link = it->is_symlink(ec);
      if (ec) return Refusal(fmt::format("Cannot read history entry: {}", base::fs::os_error_text(ec.value())));
      if (link) continue;
      const bool folder_entry = it->is_directory(ec);
      if (ec) return Refusal(fmt::format("Cannot read history entry: {}", base::fs::os_error_text(ec.value())));
      if (folder_entry) {
        folders.push_back(it->path());
        continue;
      }
      const bool regular = it->is_regular_file(ec);
      if (ec) return Refusal(fmt::format("Cannot read history entry: {}", base::fs::os_error_text(ec.value())));
      if (!regular || !it->path().filename().string().starts_with("wrfout")) continue;
      auto header = read_header(it->path());
      if (!header) {
        const auto& [stage, text] = header.error();
        return Refusal(stage == 0 ? fmt::format("Cannot inspect history {}: {}", path_text(it->path()), text)
                                  : fmt::format("Cannot read history header {}: {}", path_text(it->path()), text));
      }
      // A file named wrfout* with another content, such as a text note, is skipped without an
      // error.
      if (!is_history_header(*header)) continue;
      files.push_back(path_text(it->path()));
      if (files.size() > kHistoryFileLimit) {
        return Refusal("Over 512 history files found. Choose a smaller domain/date folder for this render.");
      }
    }
    // A failed `increment` turns the iterator into the end iterator and leaves the loop; without
    // this check a cut-off listing would pass for a complete one.
    if (ec) return Refusal(fmt::format("Cannot read history entry: {}", base::fs::os_error_text(ec.value())));
  }
  if (files.empty()) return Refusal("No wrfout files found. Choose the folder containing actual forecast history.");
  std::ranges::sort(files);
  return files;
}

}  // namespace tessor_tui::guide
