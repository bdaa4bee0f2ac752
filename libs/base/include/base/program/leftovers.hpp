// Files and folders a program is writing that a signal must not leave
// behind: the temporary file of a publication, or the files of a set that is
// not whole yet (value files published before the file that describes them).
//
// A SignalLeftover holds one path from its construction until release() (or
// its destruction). Should SIGINT, SIGTERM or SIGHUP end the program while it
// is held (the way out of ending_signals.hpp), the path is removed: a file by
// unlink, a folder by rmdir once the files in it are gone (a folder that
// still holds anything else stays). Holding costs one allocation and no
// lock; a path that cannot be held (no memory, or more than 4096 held at
// once) is simply not removed, and nothing else changes.
//
// A writer takes hold right after it creates the file, and lets go right
// after the file is renamed into place or removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace base {

class SignalLeftover {
 public:
  enum class Kind : std::uint8_t {
    File,
    Folder,
  };

  SignalLeftover() noexcept = default;
  explicit SignalLeftover(const std::filesystem::path& path, Kind kind = Kind::File) noexcept;
  SignalLeftover(SignalLeftover&& o) noexcept : slot_(o.slot_), word_(o.word_) { o.word_ = 0; }
  SignalLeftover& operator=(SignalLeftover&& o) noexcept;
  SignalLeftover(const SignalLeftover&) = delete;
  SignalLeftover& operator=(const SignalLeftover&) = delete;
  ~SignalLeftover() { release(); }

  // The path is no longer one a signal must remove (published, or removed by
  // the writer itself).
  void release() noexcept;
  [[nodiscard]] bool held() const noexcept { return word_ != 0; }

 private:
  std::size_t slot_ = 0;
  std::uintptr_t word_ = 0;  // the entry as its slot holds it
};

// Removes every path held now: the files first, then the folders, each as
// soon as it is empty. Async-signal-safe; the way out calls it.
void remove_signal_leftovers() noexcept;

}  // namespace base
