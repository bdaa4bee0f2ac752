// Chunk reads for sibling readers that place chunks themselves: the entries
// of a version-1 B-tree with a check of every node, and a chunk
// decode into buffers reused from one chunk to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "layra/internal/format.hpp"

namespace layra {

// Called with a node's address and its first 8 bytes (signature, node type,
// level, entries used) before the node is read further; an error stops the
// walk and is returned as it is.
using BTreeV1NodeCheck = std::function<Status(std::uint64_t address, std::span<const std::uint8_t> head)>;

// The leaf entries of a version-1 B-tree, in index order: of a group tree
// when `rank` is none, else of a raw-data chunk tree (keys of `rank` + 1
// offsets) whose chunk lies in `range` (every entry when none). Undefined
// child addresses of inner nodes are skipped; leaf entries keep theirs.
// Depth and cycles are bounded as in walk_btree_v1.
Result<std::vector<BTreeV1Entry>> walk_btree_v1_checked(const StorageBackend& storage, std::uint64_t root,
                                                        std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                                        std::optional<std::uint64_t> rank,
                                                        const std::vector<std::uint64_t>& chunk_dims,
                                                        const std::optional<ChunkRange>& range,
                                                        const BTreeV1NodeCheck& check);

// Buffers one decoding thread reuses from chunk to chunk.
struct ChunkDecodeScratch {
  Bytes stored;  // a chunk's stored bytes, when read rather than mapped
  Bytes inflated;
  Bytes unshuffled;
  Bytes general;
};

// A decoded chunk: its bytes (in the scratch or in the stored bytes), and,
// when `shuffled` is not 0, the element size of a shuffle still to undo.
struct DecodedChunk {
  std::span<const std::uint8_t> bytes;
  std::uint64_t shuffled = 0;
};

// The text of the FilterPipelineFailed error of a chunk whose decoded size
// is not the chunk's; `available` holds the decoded size, `needed` the
// chunk's.
inline constexpr std::string_view kDecodedSizeMismatch = "decoded chunk size differs from the chunk size";

// Undoes a chunk's filter pipeline, giving exactly `expected_size` bytes.
// The usual pipelines (shuffle, deflate and Fletcher-32 in that order, each
// optional) inflate straight to the chunk size and unshuffle in one pass into
// `scratch`; any other order goes through apply_filter_pipeline. With
// `leave_shuffled`, a final shuffle of `element_size` is left for the caller
// to undo while it copies. Deflate, checksum and other filter failures are
// those of the filters themselves; a wrong decoded size is
// kDecodedSizeMismatch.
Result<DecodedChunk> decode_chunk_reusing(std::span<const std::uint8_t> stored,
                                          const std::vector<FilterDescription>& filters, std::uint32_t filter_mask,
                                          std::uint64_t element_size, const FilterRegistry* registry,
                                          std::uint64_t expected_size, ChunkDecodeScratch& scratch,
                                          bool leave_shuffled);

// Exactly `length` bytes at `offset` of an open file, read with positional
// reads into `into` (grown when too small, its contents not kept) and
// returned as a view of it. A read stopped by the end of the file is
// UnexpectedEof with the bytes there were; a failed read is Io; a buffer
// that cannot be allocated is InvalidData. Safe from several threads at
// once with distinct buffers.
Result<std::span<const std::uint8_t>> read_stored_at(int fd, std::uint64_t offset, std::uint64_t length, Bytes& into);

// Undoes a shuffle of element size `size` from `in` into `out` (same length).
void unshuffle_into(std::span<const std::uint8_t> in, std::uint64_t size, std::uint8_t* out);

}  // namespace layra
