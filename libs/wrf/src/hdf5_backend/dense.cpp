// Dense storage of a group's links or an object's attributes: the objects of
// a fractal heap, found through the version-2 B-tree that indexes them.
#include <algorithm>

#include "base/result.hpp"
#include "layra/internal/format.hpp"
#include "reader.hpp"

namespace morvent::h5 {

WrfResult<std::vector<layra::Bytes>> h5_dense_objects(const H5Reader& r, std::uint64_t heap_address,
                                                      std::uint64_t index_address) {
  const auto& storage = *r.file->storage;
  const std::uint8_t o = r.file->size_of_offsets();
  const std::uint8_t l = r.file->size_of_lengths();

  TESSOR_TRY(expect_signature(r, heap_address, "FRHP", false));
  TESSOR_ASSIGN_OR_RETURN(const auto heap, lifted(layra::load_fractal_heap_header(storage, heap_address, o, l)));
  TESSOR_TRY(expect_signature(r, index_address, "BTHD", false));
  TESSOR_ASSIGN_OR_RETURN(const auto tree, lifted(layra::load_btree_v2_header(storage, index_address, o, l)));

  std::vector<layra::Bytes> out;
  if (tree.root_address == kUndefinedAddress || tree.total_records == 0) return out;
  // The root node's signature is checked here so its failure names the node.
  if (tree.depth == 0) {
    TESSOR_TRY(expect_signature(r, tree.root_address, "BTLF", false));
  } else {
    TESSOR_TRY(expect_signature(r, tree.root_address, "BTIN", true));
  }
  TESSOR_ASSIGN_OR_RETURN(const auto records,
                          lifted(layra::collect_btree_v2_records(storage, tree, o, l, std::nullopt, std::nullopt)));

  using Kind = layra::BTreeV2Record::Kind;
  for (const auto& rec : records) {
    if (rec.kind != Kind::LinkName && rec.kind != Kind::LinkCreationOrder && rec.kind != Kind::AttributeName &&
        rec.kind != Kind::AttributeCreationOrder) {
      continue;
    }
    const auto& id = rec.heap_id;
    if (id.empty() || std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) continue;
    auto object = layra::read_fractal_heap_object(heap, id, storage, o, l);
    if (!object) continue;  // a single unreadable object is skipped
    out.push_back(std::move(*object));
  }
  return out;
}

}  // namespace morvent::h5
