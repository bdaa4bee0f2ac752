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

// Each held path is one entry, the path and its NUL, and its slot holds the
// entry's address with the kind in the low bit (a folder's is set; malloc's
// alignment leaves it clear). A slot holds an entry, nothing (0), or kTaken
// once the removal has taken the entry over (it is then never freed: the
// process is ending). Whoever swaps an entry out of its slot owns it, and the
// removal reads the kind from the slot, so it never reads an entry its
// holder frees.
constinit std::atomic<std::uintptr_t> g_slots[kSlots] = {};
constinit std::atomic<std::size_t> g_next{0};
constexpr std::uintptr_t kTaken = 2;
constexpr std::uintptr_t kFolderBit = 1;

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

bool is_entry(std::uintptr_t word) { return word != 0 && word != kTaken; }
const char* entry_path(std::uintptr_t word) { return reinterpret_cast<const char*>(word & ~kFolderBit); }

}  // namespace

SignalLeftover::SignalLeftover(const std::filesystem::path& path, Kind kind) noexcept {
  const std::string& text = path.native();
  if (text.empty() || text.find('\0') != std::string::npos) return;
  auto* entry = static_cast<char*>(std::malloc(text.size() + 1));
  if (entry == nullptr) return;
  std::memcpy(entry, text.data(), text.size());
  entry[text.size()] = '\0';
  const std::uintptr_t word =
      reinterpret_cast<std::uintptr_t>(entry) | (kind == Kind::Folder ? kFolderBit : std::uintptr_t{0});
  const std::size_t start = g_next.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t k = 0; k < kSlots; ++k) {
    const std::size_t slot = (start + k) % kSlots;
    std::uintptr_t expected = 0;
    if (g_slots[slot].compare_exchange_strong(expected, word)) {
      slot_ = slot;
      word_ = word;
      return;
    }
  }
  std::free(entry);
}

SignalLeftover& SignalLeftover::operator=(SignalLeftover&& o) noexcept {
  if (this != &o) {
    release();
    slot_ = o.slot_;
    word_ = o.word_;
    o.word_ = 0;
  }
  return *this;
}

void SignalLeftover::release() noexcept {
  if (word_ == 0) return;
  std::uintptr_t expected = word_;
  // Lost only to the removal, which then owns the entry.
  if (g_slots[slot_].compare_exchange_strong(expected, 0)) std::free(const_cast<char*>(entry_path(word_)));
  word_ = 0;
}

void remove_signal_leftovers() noexcept {
  const int saved_errno = errno;
  const char* folders[kFoldersKept];
  std::size_t kept = 0;
  for (auto& slot : g_slots) {
    std::uintptr_t word = slot.load();
    if (!is_entry(word) || (word & kFolderBit) != 0) continue;
    if (slot.compare_exchange_strong(word, kTaken)) (void)::unlink(entry_path(word));
  }
  for (auto& slot : g_slots) {
    std::uintptr_t word = slot.load();
    if (!is_entry(word) || (word & kFolderBit) == 0) continue;
    if (!slot.compare_exchange_strong(word, kTaken)) continue;
    if (kept < kFoldersKept) {
      folders[kept++] = entry_path(word);
    } else {
      (void)::rmdir(entry_path(word));
    }
  }
  // A folder empties once the folders below it are gone: passes until one
  // removes nothing more.
  bool removed = true;
  while (removed) {
    removed = false;
    for (std::size_t i = 0; i < kept; ++i) {
      if (folders[i] == nullptr) continue;
      if (::rmdir(folders[i]) == 0 || errno == ENOENT) {
        folders[i] = nullptr;
        removed = true;
      }
    }
  }
  errno = saved_errno;
}

}  // namespace base
