// Dense storage: the attribute and link messages that a name or creation-
// order index points at in a fractal heap.
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

namespace {

// The heap IDs of the records of the two given kinds, in record order.
std::vector<std::span<const std::uint8_t>> heap_ids_of(std::span<const BTreeV2Record> records,
                                                       BTreeV2Record::Kind by_name, BTreeV2Record::Kind by_order) {
  std::vector<std::span<const std::uint8_t>> ids;
  for (const auto& rec : records) {
    if (rec.kind == by_name || rec.kind == by_order) ids.emplace_back(rec.heap_id);
  }
  return ids;
}

}  // namespace

Result<std::vector<AttributeMessage>> read_dense_attributes(const FractalHeap& heap,
                                                            std::span<const BTreeV2Record> records,
                                                            const StorageBackend& storage, std::uint8_t o,
                                                            std::uint8_t l, std::uint64_t decode_limit) {
  using Kind = BTreeV2Record::Kind;
  const auto ids = heap_ids_of(records, Kind::AttributeName, Kind::AttributeCreationOrder);
  FractalHeapWalk walk;
  walk.decode_limit = decode_limit;
  TESSOR_ASSIGN_OR_RETURN(auto objects, read_fractal_heap_objects(heap, ids, storage, o, l, walk));
  std::vector<AttributeMessage> out;
  out.reserve(objects.size());
  for (const auto& bytes : objects) {
    ByteReader r(bytes);
    TESSOR_ASSIGN_OR_RETURN(auto m, parse_attribute_message(r, o, l, bytes.size()));
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<LinkMessage>> read_dense_links(const FractalHeap& heap, std::span<const BTreeV2Record> records,
                                                  const StorageBackend& storage, std::uint8_t o, std::uint8_t l,
                                                  std::uint64_t decode_limit) {
  using Kind = BTreeV2Record::Kind;
  const auto ids = heap_ids_of(records, Kind::LinkName, Kind::LinkCreationOrder);
  FractalHeapWalk walk;
  walk.decode_limit = decode_limit;
  TESSOR_ASSIGN_OR_RETURN(auto objects, read_fractal_heap_objects(heap, ids, storage, o, l, walk));
  std::vector<LinkMessage> out;
  out.reserve(objects.size());
  for (const auto& bytes : objects) {
    std::span<const std::uint8_t> body(bytes);
    if (!body.empty() && body[0] != 1 && body.size() >= 5 && body[4] == 1) body = body.subspan(4);
    ByteReader r(body);
    TESSOR_ASSIGN_OR_RETURN(auto m, parse_link_message(r, o, body.size()));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace layra
