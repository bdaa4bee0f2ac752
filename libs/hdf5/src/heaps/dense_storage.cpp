// Dense storage: the attribute and link messages that a name or creation-
// order index points at in a fractal heap.
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

namespace {

// The heap objects that the records of the two given kinds point at, in
// record order, read through one walk.
Result<std::vector<Bytes>> dense_objects(const FractalHeap& heap, std::span<const BTreeV2Record> records,
                                         BTreeV2Record::Kind by_name, BTreeV2Record::Kind by_order,
                                         const StorageBackend& storage, std::uint8_t o, std::uint8_t l,
                                         std::uint64_t decode_limit) {
  // These are views into the records, so the records must stay alive until the objects are read.
  std::vector<std::span<const std::uint8_t>> ids;
  for (const auto& rec : records) {
    // Either index will do, because both kinds of record carry a heap ID. Records of other kinds
    // are skipped without an error.
    if (rec.kind == by_name || rec.kind == by_order) ids.emplace_back(rec.heap_id);
  }
  // One walk for all the objects makes decode_limit a limit on their total, and lets neighbours in
  // a filtered block share one decoding.
  FractalHeapWalk walk;
  walk.decode_limit = decode_limit;
  return read_fractal_heap_objects(heap, ids, storage, o, l, walk);
}

}  // namespace

// The result has one attribute for each matching record, in record order, and the first object
// that fails to read or parse fails the whole call. Parsing has no access to storage, so a
// committed datatype is still only an address in the result.
Result<std::vector<AttributeMessage>> read_dense_attributes(const FractalHeap& heap,
                                                            std::span<const BTreeV2Record> records,
                                                            const StorageBackend& storage, std::uint8_t o,
                                                            std::uint8_t l, std::uint64_t decode_limit) {
  using Kind = BTreeV2Record::Kind;
  TESSOR_ASSIGN_OR_RETURN(auto objects, dense_objects(heap, records, Kind::AttributeName, Kind::AttributeCreationOrder,
                                                      storage, o, l, decode_limit));
  std::vector<AttributeMessage> out;
  out.reserve(objects.size());
  for (const auto& bytes : objects) {
    TESSOR_ASSIGN_OR_RETURN(auto m, parse_dense_attribute(bytes, o, l));
    out.push_back(std::move(m));
  }
  return out;
}

// Works like read_dense_attributes, but over the two link record kinds; parsing a link needs no
// length width.
Result<std::vector<LinkMessage>> read_dense_links(const FractalHeap& heap, std::span<const BTreeV2Record> records,
                                                  const StorageBackend& storage, std::uint8_t o, std::uint8_t l,
                                                  std::uint64_t decode_limit) {
  using Kind = BTreeV2Record::Kind;
  TESSOR_ASSIGN_OR_RETURN(
      auto objects, dense_objects(heap, records, Kind::LinkName, Kind::LinkCreationOrder, storage, o, l, decode_limit));
  std::vector<LinkMessage> out;
  out.reserve(objects.size());
  for (const auto& bytes : objects) {
    TESSOR_ASSIGN_OR_RETURN(auto m, parse_dense_link(bytes, o));
    out.push_back(std::move(m));
  }
  return out;
}

Result<AttributeMessage> parse_dense_attribute(std::span<const std::uint8_t> object, std::uint8_t o, std::uint8_t l) {
  ByteReader r(object);
  return parse_attribute_message(r, o, l, object.size());
}

Result<LinkMessage> parse_dense_link(std::span<const std::uint8_t> object, std::uint8_t o) {
  std::span<const std::uint8_t> body(object);
  // A link message starts with version 1. If the first byte is something else and byte 4 is 1, the
  // message is taken to start after a 4-byte prefix. The size test comes before body[4] is read,
  // and an object that fits neither form goes to the parser unchanged.
  if (!body.empty() && body[0] != 1 && body.size() >= 5 && body[4] == 1) body = body.subspan(4);
  ByteReader r(body);
  return parse_link_message(r, o, body.size());
}

}  // namespace layra
