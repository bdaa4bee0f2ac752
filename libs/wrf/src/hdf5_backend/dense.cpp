// Dense storage of a group's links or an object's attributes: the messages
// in a fractal heap, found through the version-2 B-tree that indexes them.
#include <algorithm>

#include "base/result.hpp"
#include "layra/internal/format.hpp"
#include "reader.hpp"

namespace morvent::h5 {
namespace {

struct DenseStore {
  layra::FractalHeap heap;
  std::vector<layra::BTreeV2Record> records;
};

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
