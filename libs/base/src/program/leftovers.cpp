#include "base/program/leftovers.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace base {
namespace {

constexpr std::size_t kSlots = 4096;
// Folders taken at once by one removal; more are tried in one pass only.
constexpr std::size_t kFoldersKept = 256;

// Each held path is one entry: its kind as one byte, then the path and its
// NUL. A slot holds an entry, nothing, or kTaken once the removal has taken
// the entry over (it is then never freed: the process is ending). Whoever
// swaps an entry out of its slot owns it, so the removal never reads an
// entry its holder frees.
constinit std::atomic<char*> g_slots[kSlots] = {};
constinit std::atomic<std::size_t> g_next{0};
char g_taken_mark = 0;
char* const kTaken = &g_taken_mark;

static_assert(std::atomic<char*>::is_always_lock_free);

char kind_byte(SignalLeftover::Kind kind) { return kind == SignalLeftover::Kind::Folder ? 'd' : 'f'; }

}  // namespace

SignalLeftover::SignalLeftover(const std::filesystem::path& path, Kind kind) noexcept {
  const std::string& text = path.native();
  if (text.empty() || text.find('\0') != std::string::npos) return;
  auto* entry = static_cast<char*>(std::malloc(text.size() + 2));
  if (entry == nullptr) return;
  entry[0] = kind_byte(kind);
  std::memcpy(entry + 1, text.data(), text.size());
  entry[text.size() + 1] = '\0';
  const std::size_t start = g_next.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t k = 0; k < kSlots; ++k) {
    const std::size_t slot = (start + k) % kSlots;
    char* expected = nullptr;
    if (g_slots[slot].compare_exchange_strong(expected, entry)) {
      slot_ = slot;
      entry_ = entry;
      return;
    }
  }
  std::free(entry);
}

SignalLeftover& SignalLeftover::operator=(SignalLeftover&& o) noexcept {
  if (this != &o) {
    release();
    slot_ = o.slot_;
    entry_ = o.entry_;
    o.entry_ = nullptr;
  }
  return *this;
}

void SignalLeftover::release() noexcept {
  if (entry_ == nullptr) return;
  char* expected = entry_;
  // Lost only to the removal, which then owns the entry.
  if (g_slots[slot_].compare_exchange_strong(expected, nullptr)) std::free(entry_);
  entry_ = nullptr;
}

void remove_signal_leftovers() noexcept {
  const int saved_errno = errno;
  char* folders[kFoldersKept];
  std::size_t kept = 0;
  for (auto& slot : g_slots) {
    char* entry = slot.load();
    if (entry == nullptr || entry == kTaken || entry[0] != 'f') continue;
    if (slot.compare_exchange_strong(entry, kTaken)) (void)::unlink(entry + 1);
  }
  for (auto& slot : g_slots) {
    char* entry = slot.load();
    if (entry == nullptr || entry == kTaken || entry[0] != 'd') continue;
    if (!slot.compare_exchange_strong(entry, kTaken)) continue;
    if (kept < kFoldersKept) {
      folders[kept++] = entry;
    } else {
      (void)::rmdir(entry + 1);
    }
  }
  // A folder empties once the folders below it are gone: passes until one
  // removes nothing more.
  bool removed = true;
  while (removed) {
    removed = false;
    for (std::size_t i = 0; i < kept; ++i) {
      if (folders[i] == nullptr) continue;
      if (::rmdir(folders[i] + 1) == 0 || errno == ENOENT) {
        folders[i] = nullptr;
        removed = true;
      }
    }
  }
  errno = saved_errno;
}

}  // namespace base
