// Dense storage of a group's links or an object's attributes: the objects of
// a fractal heap, found through the version-2 B-tree that indexes them.
#include <algorithm>

#include "layra/internal/format.hpp"
#include "reader.hpp"

namespace morvent::h5 {

WrfResult<std::vector<layra::Bytes>> h5_dense_objects(const H5Reader& r, std::uint64_t heap_address,
                                                      std::uint64_t index_address) {
  const auto& storage = *r.file->storage;
  const std::uint8_t o = r.file->size_of_offsets();
  const std::uint8_t l = r.file->size_of_lengths();

  auto frhp = has_signature(r, heap_address, "FRHP");
  if (!frhp) return std::unexpected(frhp.error());
  if (!*frhp) return std::unexpected(netcdf_error("Expected FRHP at " + hex_address(heap_address)));
  auto heap = layra::load_fractal_heap_header(storage, heap_address, o, l);
  if (!heap) return std::unexpected(from_layra(heap.error()));

  auto bthd = has_signature(r, index_address, "BTHD");
  if (!bthd) return std::unexpected(bthd.error());
  if (!*bthd) return std::unexpected(netcdf_error("Expected BTHD at " + hex_address(index_address)));
  auto tree = layra::load_btree_v2_header(storage, index_address, o, l);
  if (!tree) return std::unexpected(from_layra(tree.error()));

  std::vector<layra::Bytes> out;
  if (tree->root_address == kUndefinedAddress || tree->total_records == 0) return out;
  // The root node's signature is checked here so its failure names the node.
  layra::Bytes got;
  if (tree->depth == 0) {
    auto ok = has_signature(r, tree->root_address, "BTLF");
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return std::unexpected(netcdf_error("Expected BTLF at " + hex_address(tree->root_address)));
  } else {
    auto ok = has_signature(r, tree->root_address, "BTIN", &got);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) {
      return std::unexpected(
          netcdf_error("Expected BTIN at " + hex_address(tree->root_address) + ", got " + byte_list(got)));
    }
  }
  auto records = layra::collect_btree_v2_records(storage, *tree, o, l, std::nullopt, std::nullopt);
  if (!records) return std::unexpected(from_layra(records.error()));

  using Kind = layra::BTreeV2Record::Kind;
  for (const auto& rec : *records) {
    if (rec.kind != Kind::LinkName && rec.kind != Kind::LinkCreationOrder && rec.kind != Kind::AttributeName &&
        rec.kind != Kind::AttributeCreationOrder) {
      continue;
    }
    const auto& id = rec.heap_id;
    if (id.empty() || std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) continue;
    auto object = layra::read_fractal_heap_object(*heap, id, storage, o);
    if (!object) continue;  // a single unreadable object is skipped
    out.push_back(std::move(*object));
  }
  return out;
}

}  // namespace morvent::h5
