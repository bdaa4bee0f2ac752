// Dense storage of a group's links or an object's attributes: the messages
// in a fractal heap, found through the version-2 B-tree that indexes them.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "layra/internal/format.hpp"
#include "reader.hpp"

namespace morvent::h5 {
namespace {

struct DenseStore {
  layra::FractalHeap heap;
  std::vector<layra::BTreeV2Record> records;
};

std::uint64_t le_value(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

// The leaves below a root internal node of depth 1: each child pointer is
// an address and the child's record count, 1 byte wide when the node size
// leaves room for fewer than 256 records, else 2. Their signatures are
// checked here so a damaged one names its node.
WrfResult<void> check_leaves(const H5Reader& r, const layra::BTreeV2Header& tree) {
  if (tree.record_size == 0 || tree.node_size < 10) return {};
  const std::uint64_t width = (tree.node_size - 10) / tree.record_size < 256 ? 1 : 2;
  const std::uint64_t records = tree.root_record_count;
  const std::uint64_t pointers = tree.root_address + 6 + records * tree.record_size;
  TESSOR_ASSIGN_OR_RETURN(const auto bytes, h5_read_bytes_at(r, pointers, (records + 1) * (8 + width)));
  for (std::uint64_t k = 0; k <= records; ++k) {
    const std::uint64_t child = le_value(std::span(bytes).subspan(k * (8 + width), 8));
    if (child != kUndefinedAddress) TESSOR_TRY(expect_signature(r, child, "BTLF", false));
  }
  return {};
}

// The direct block a managed object of an unfiltered heap lies in, when the
// root block is that block or one of the direct rows of the root indirect
// block; nothing otherwise (the heap's own lookup then finds it).
WrfResult<std::optional<std::uint64_t>> direct_block_of(const H5Reader& r, const layra::FractalHeap& heap,
                                                        std::span<const std::uint8_t> id) {
  const std::uint64_t offset_bytes = (std::uint64_t{heap.max_heap_size_bits} + 7) / 8;
  if (id.empty() || ((id[0] >> 4) & 3U) != 0 || offset_bytes == 0 || offset_bytes > 8 || id.size() < offset_bytes + 1 ||
      heap.root_block_address == kUndefinedAddress) {
    return std::nullopt;
  }
  std::uint64_t x = le_value(id.subspan(1, static_cast<std::size_t>(offset_bytes)));
  if (heap.max_heap_size_bits < 64) x &= (std::uint64_t{1} << heap.max_heap_size_bits) - 1;
  if (heap.current_root_rows == 0) return heap.root_block_address;
  const std::uint64_t w = heap.table_width;
  std::uint64_t start = 0;
  for (std::uint64_t row = 0; row < heap.current_root_rows && row < 64; ++row) {
    const std::uint64_t size = row == 0 ? heap.starting_block_size : heap.starting_block_size << (row - 1);
    if (size == 0 || size > heap.max_direct_block_size || (row > 1 && size >> (row - 1) != heap.starting_block_size)) {
      return std::nullopt;
    }
    for (std::uint64_t c = 0; c < w; ++c) {
      if (x >= start && x - start < size) {
        const std::uint64_t entry = heap.root_block_address + 5 + 8 + offset_bytes + (row * w + c) * 8;
        TESSOR_ASSIGN_OR_RETURN(const auto bytes, h5_read_bytes_at(r, entry, 8));
        const std::uint64_t block = le_value(bytes);
        if (block == kUndefinedAddress) return std::nullopt;
        return block;
      }
      start += size;
    }
  }
  return std::nullopt;
}

// Every record of an unfiltered heap must lie in a block that begins with
// "FHDB"; a damaged one names the block.
WrfResult<void> check_direct_blocks(const H5Reader& r, const layra::FractalHeap& heap,
                                    std::span<const layra::BTreeV2Record> records) {
  if (heap.io_filters_encoded_length != 0) return {};
  std::vector<std::uint64_t> checked;
  for (const auto& rec : records) {
    TESSOR_ASSIGN_OR_RETURN(const auto block, direct_block_of(r, heap, rec.heap_id));
    if (!block || std::find(checked.begin(), checked.end(), *block) != checked.end()) continue;
    TESSOR_TRY(expect_signature(r, *block, "FHDB", false));
    checked.push_back(*block);
  }
  return {};
}

// The heap header and the index records, after the checks whose failures
// this reader names itself. Records whose heap ID is all zero bytes name no
// object and are dropped.
WrfResult<DenseStore> dense_store(const H5Reader& r, std::uint64_t heap_address, std::uint64_t index_address) {
  const auto& storage = *r.file->storage;
  const std::uint8_t o = r.file->size_of_offsets();
  const std::uint8_t l = r.file->size_of_lengths();

  DenseStore store;
  TESSOR_TRY(expect_signature(r, heap_address, "FRHP", false));
  TESSOR_ASSIGN_OR_RETURN(store.heap, lifted(layra::load_fractal_heap_header(storage, heap_address, o, l)));
  TESSOR_TRY(expect_signature(r, index_address, "BTHD", false));
  TESSOR_ASSIGN_OR_RETURN(const auto tree, lifted(layra::load_btree_v2_header(storage, index_address, o, l)));
  if (tree.root_address == kUndefinedAddress || tree.total_records == 0) return store;
  // The root node's signature is checked here so its failure names the node.
  if (tree.depth == 0) {
    TESSOR_TRY(expect_signature(r, tree.root_address, "BTLF", false));
  } else {
    TESSOR_TRY(expect_signature(r, tree.root_address, "BTIN", true));
    if (tree.depth == 1) TESSOR_TRY(check_leaves(r, tree));
  }
  TESSOR_ASSIGN_OR_RETURN(store.records,
                          lifted(layra::collect_btree_v2_records(storage, tree, o, l, std::nullopt, std::nullopt)));
  std::erase_if(store.records, [](const layra::BTreeV2Record& rec) {
    return rec.heap_id.empty() ||
           std::all_of(rec.heap_id.begin(), rec.heap_id.end(), [](std::uint8_t b) { return b == 0; });
  });
  return store;
}

// The messages `read` gives from the store; a record that cannot be read
// would leave its link or attribute silently missing, so the whole store is
// refused instead.
template <class Read>
auto dense_messages(const H5Reader& r, std::uint64_t heap_address, std::uint64_t index_address, const char* what,
                    Read read) -> WrfResult<typename decltype(read(DenseStore{}))::value_type> {
  TESSOR_ASSIGN_OR_RETURN(const auto store, dense_store(r, heap_address, index_address));
  if (auto blocks = check_direct_blocks(r, store.heap, store.records); !blocks) {
    return std::unexpected(
        netcdf_error(std::string("dense ") + what + " record cannot be read: " + blocks.error().text));
  }
  auto messages = read(store);
  if (!messages) {
    return std::unexpected(
        netcdf_error(std::string("dense ") + what + " record cannot be read: " + from_layra(messages.error()).text));
  }
  return std::move(*messages);
}

}  // namespace

WrfResult<std::vector<layra::LinkMessage>> h5_dense_links(const H5Reader& r, std::uint64_t heap_address,
                                                          std::uint64_t index_address) {
  const auto& f = *r.file;
  return dense_messages(r, heap_address, index_address, "link", [&](const DenseStore& s) {
    return layra::read_dense_links(s.heap, s.records, *f.storage, f.size_of_offsets(), f.size_of_lengths(),
                                   f.max_read_bytes);
  });
}

WrfResult<std::vector<layra::AttributeMessage>> h5_dense_attributes(const H5Reader& r, std::uint64_t heap_address,
                                                                    std::uint64_t index_address) {
  const auto& f = *r.file;
  return dense_messages(r, heap_address, index_address, "attribute", [&](const DenseStore& s) {
    return layra::read_dense_attributes(s.heap, s.records, *f.storage, f.size_of_offsets(), f.size_of_lengths(),
                                        f.max_read_bytes);
  });
}

}  // namespace morvent::h5
