#include "test_support/shared_fixture.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "base/hash/fnv.hpp"
#include "base/fs.hpp"
#include "base/lock.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = ".filled";

// True when `dir` holds a completed fill for `key`.
bool complete(const fs::path& dir, const std::string& key) {
  auto marker = base::fs::read_bounded_text(dir / kMarker, 65536);
  return marker && *marker == key;
}

// False when the process that named the temporary folder `name`
// (".tmp-<entry>-<pid>") has ended.
bool filler_alive(const std::string& name) {
  const auto dash = name.rfind('-');
  if (dash == std::string::npos || dash + 1 == name.size()) return true;
  long pid = 0;
  for (std::size_t i = dash + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return true;
    pid = pid * 10 + (name[i] - '0');
  }
  if (pid <= 0) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

std::expected<std::string, std::string> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected("cannot stat " + path.string() + ": " + std::generic_category().message(errno));
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::expected<fs::path, std::string> shared_fixture(const fs::path& cache_dir, const std::string& prefix,
                                                    const std::string& inputs, const FixtureFill& fill) {
  auto program = file_identity("/proc/self/exe");
  if (!program) return std::unexpected(program.error());
  const std::string key = *program + "|" + inputs;
  const std::string name = prefix + base::fnv::hex16(base::fnv::hash64(key));
  const fs::path dir = cache_dir / name;
  if (complete(dir, key)) return dir;

  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return std::unexpected("cannot create " + cache_dir.string() + ": " + ec.message());
  // One process fills while the others wait for it: parallel test processes
  // would otherwise each fill a copy of their own and drop all but one. A
  // lock that cannot be had (a filler stuck past the wait) leaves this
  // process to fill its own copy.
  auto filling = base::lock::acquire(cache_dir / (name + ".lock"), std::chrono::minutes(4));
  if (complete(dir, key)) return dir;
  const fs::path tmp = cache_dir / (".tmp-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(tmp, ec);
  auto filled = fill(tmp);
  if (!filled) {
    fs::remove_all(tmp, ec);
    return std::unexpected(filled.error());
  }
  if (auto w = base::fs::atomic_write_text(tmp / kMarker, key, base::fs::Parents::Create); !w) {
    fs::remove_all(tmp, ec);
    return std::unexpected("cannot mark " + tmp.string() + " filled: " + w.error().located());
  }
  // Another process may have published the same fill meanwhile: its copy
  // is kept and ours dropped.
  if (auto moved = base::fs::rename_noreplace(tmp, dir); !moved) fs::remove_all(tmp, ec);
  if (!complete(dir, key)) return std::unexpected("no completed fixture at " + dir.string());

  // Folders filled by earlier builds of this program go, and so do the
  // unfinished folders of processes that ended while filling (a test
  // stopped at its time limit); folders still being filled are left alone.
  for (const auto& entry : fs::directory_iterator(cache_dir, ec)) {
    const std::string other = entry.path().filename().string();
    if (other.starts_with(prefix) && entry.is_directory(ec)) {
      auto marker = base::fs::read_bounded_text(entry.path() / kMarker, 65536);
      if (marker && !marker->starts_with(*program + "|")) fs::remove_all(entry.path(), ec);
    } else if (other.starts_with(".tmp-") && !filler_alive(other)) {
      fs::remove_all(entry.path(), ec);
    }
  }
  return dir;
}

}  // namespace test_support
