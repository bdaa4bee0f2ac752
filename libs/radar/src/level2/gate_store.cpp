// The gate store: large chunks handed out in slices.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "beamly/level2.hpp"

namespace beamly {
namespace {

constexpr std::size_t kFirstChunk = std::size_t{64} << 10;
constexpr std::size_t kLargestChunk = std::size_t{16} << 20;
constexpr std::size_t kMappedChunk = std::size_t{1} << 20;
constexpr std::size_t kPage = 4096;

void release(std::byte* data, std::size_t size) {
  if (size >= kMappedChunk) {
    ::munmap(data, size);
  } else {
    std::free(data);
  }
}

}  // namespace

GateStore::~GateStore() {
  for (const Chunk& c : chunks_) release(c.data, c.size);
}

void GateStore::add_chunk(std::size_t size) {
  std::byte* data = nullptr;
  if (size >= kMappedChunk) {
    // Large chunks are mapped with their pages already present: a volume's
    // gates fill hundreds of megabytes, each byte written once, and taking
    // one fault per page costs more than the writing.
    size = (size + kPage - 1) / kPage * kPage;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data = static_cast<std::byte*>(p);
  } else {
    size = (size + 63) / 64 * 64;
    data = static_cast<std::byte*>(std::aligned_alloc(64, size));
    if (data == nullptr) throw std::bad_alloc();
  }
  chunks_.push_back({data, size, 0});
}

void GateStore::reserve(std::size_t bytes) {
  const std::size_t at = chunks_.empty() ? 0 : (chunks_.back().used + 3) & ~std::size_t{3};
  if (bytes == 0 || (!chunks_.empty() && at + bytes <= chunks_.back().size)) return;
  add_chunk(bytes);
}

GateStore::Slot GateStore::allocate(std::size_t n) {
  const std::size_t need = 5 * n;  // four bytes per value, one per flag
  std::size_t at = chunks_.empty() ? 0 : (chunks_.back().used + 3) & ~std::size_t{3};
  if (chunks_.empty() || at + need > chunks_.back().size) {
    next_chunk_ = next_chunk_ == 0 ? kFirstChunk : std::min(next_chunk_ * 2, kLargestChunk);
    add_chunk(std::max(next_chunk_, need));
    at = 0;
  }
  Chunk& c = chunks_.back();
  c.used = at + need;
  auto* values = reinterpret_cast<float*>(c.data + at);
  auto* flags = reinterpret_cast<GateFlag*>(c.data + at + 4 * n);
  return Slot{std::span<float>(values, n), std::span<GateFlag>(flags, n)};
}

void GateStore::adopt(GateStore&& other) {
  // The adopted chunks go first, so that this store keeps filling its own
  // last chunk.
  chunks_.insert(chunks_.begin(), other.chunks_.begin(), other.chunks_.end());
  other.chunks_.clear();
}

}  // namespace beamly
