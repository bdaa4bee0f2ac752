// Dense storage of a group's links or an object's attributes: the messages
// in a fractal heap, found through the version-2 B-tree that indexes them.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "layra/internal/format.hpp"
#include "reader.hpp"

namespace morvent::h5 {
namespace {

// The bytes of a record that come before its heap ID (link names: the name
// hash; link creation order: the order), and those that follow it
// (attribute names: flags, creation order and name hash; attribute creation
// order: flags and order).
struct RecordFields {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};

RecordFields record_fields(std::uint8_t type) {
  switch (type) {
    case 5:
      return {4, 0};
    case 6:
      return {8, 0};
    case 8:
      return {0, 9};
    case 9:
      return {0, 5};
    default:
      return {};
  }
}

// Every node of a name index is checked before it is read, so that a
// damaged one is named with its address.
layra::Status check_index_node(std::uint64_t address, std::span<const std::uint8_t> signature, bool leaf) {
  const char* want = leaf ? "BTLF" : "BTIN";
  if (std::memcmp(signature.data(), want, 4) == 0) return {};
  std::string text = std::string("Expected ") + want + " at " + hex_address(address);
  if (!leaf) text += ", got " + byte_list(signature);
  return std::unexpected(layra::other_error(std::move(text)));
}

}  // namespace

WrfResult<H5HeapInfo> h5_read_heap_header(const H5Reader& r, std::uint64_t address) {
  TESSOR_TRY(expect_signature(r, address, "FRHP", false));
  return lifted(layra::load_fractal_heap_header(*r.file->storage, address, 8, 8));
}

WrfResult<std::vector<layra::Bytes>> h5_btree2_heap_ids(const H5Reader& r, std::uint64_t address) {
  const auto& storage = *r.file->storage;
  TESSOR_TRY(expect_signature(r, address, "BTHD", false));
  TESSOR_ASSIGN_OR_RETURN(const auto tree, lifted(layra::load_btree_v2_header(storage, address, 8, 8)));
  if (!is_defined_address(tree.root_address) || tree.total_records == 0) return std::vector<layra::Bytes>{};
  const RecordFields fields = record_fields(tree.record_type);
  if (tree.record_size < fields.before + fields.after) {
    return std::unexpected(netcdf_error("B-tree v2 records of " + std::to_string(tree.record_size) +
                                        " bytes are too short for record type " + std::to_string(tree.record_type)));
  }
  TESSOR_ASSIGN_OR_RETURN(auto records, lifted(layra::collect_btree_v2_records(storage, tree, 8, 8, std::nullopt,
                                                                               std::nullopt, check_index_node)));
  std::vector<layra::Bytes> ids;
  ids.reserve(records.size());
  for (auto& rec : records) {
    if (std::all_of(rec.heap_id.begin(), rec.heap_id.end(), [](std::uint8_t b) { return b == 0; })) continue;
    ids.push_back(std::move(rec.heap_id));
  }
  return ids;
}

WrfResult<layra::Bytes> h5_heap_object(const H5Reader& r, const H5HeapInfo& heap, std::span<const std::uint8_t> id,
                                       layra::FractalHeapWalk& walk) {
  walk.check_direct_block = [&r](std::uint64_t block) -> layra::Status {
    auto checked = expect_signature(r, block, "FHDB", false);
    if (!checked) return std::unexpected(layra::other_error(checked.error().text));
    return {};
  };
  auto object = layra::read_fractal_heap_object(heap, id, *r.file->storage, 8, 8, walk);
  walk.check_direct_block = nullptr;
  return lifted(std::move(object));
}

namespace {

// The messages `parse` gives from the objects of the store; a record that
// cannot be read would leave its link or attribute silently missing, so the
// whole store is refused instead.
template <class Parse>
auto dense_messages(const H5Reader& r, std::uint64_t heap_address, std::uint64_t index_address, const char* what,
                    Parse parse) -> WrfResult<std::vector<typename decltype(parse(layra::Bytes{}))::value_type>> {
  using Message = typename decltype(parse(layra::Bytes{}))::value_type;
  TESSOR_ASSIGN_OR_RETURN(const H5HeapInfo heap, h5_read_heap_header(r, heap_address));
  TESSOR_ASSIGN_OR_RETURN(const auto ids, h5_btree2_heap_ids(r, index_address));
  auto refused = [&](const std::string& why) {
    return std::unexpected(netcdf_error(std::string("dense ") + what + " record cannot be read: " + why));
  };
  // The objects are read in the order of their place in the heap, so that
  // the walk decodes each block of a filtered heap once.
  const std::vector<std::span<const std::uint8_t>> views(ids.begin(), ids.end());
  layra::FractalHeapWalk walk;
  walk.decode_limit = r.file->max_read_bytes;
  std::vector<layra::Bytes> objects(ids.size());
  for (const std::size_t i : layra::fractal_heap_read_order(heap, views)) {
    auto object = h5_heap_object(r, heap, views[i], walk);
    if (!object) return refused(object.error().text);
    objects[i] = std::move(*object);
  }
  std::vector<Message> out;
  out.reserve(objects.size());
  for (const auto& object : objects) {
    auto m = parse(object);
    if (!m) return refused(from_layra(m.error()).text);
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace

WrfResult<std::vector<layra::LinkMessage>> h5_dense_links(const H5Reader& r, std::uint64_t heap_address,
                                                          std::uint64_t index_address) {
  return dense_messages(r, heap_address, index_address, "link",
                        [](const layra::Bytes& object) { return layra::parse_dense_link(object, 8); });
}

WrfResult<std::vector<layra::AttributeMessage>> h5_dense_attributes(const H5Reader& r, std::uint64_t heap_address,
                                                                    std::uint64_t index_address) {
  return dense_messages(r, heap_address, index_address, "attribute",
                        [](const layra::Bytes& object) { return layra::parse_dense_attribute(object, 8, 8); });
}

}  // namespace morvent::h5
