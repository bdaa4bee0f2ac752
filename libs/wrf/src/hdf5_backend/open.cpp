// Opening a NetCDF-4 WRF file: the superblock, the root group's links (old-
// and new-style, compact and dense) and its attributes, and the backend that
// serves WrfFile from them.
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "base/num.hpp"
#include "base/result.hpp"
#include "layra/attribute.hpp"
#include "layra/group.hpp"
#include "layra/internal/format.hpp"
#include "morvent/file.hpp"
#include "reader.hpp"

namespace morvent::h5 {
namespace {

// h5_open_storage compares the first eight bytes of the storage with these before it reads any
// other field.
constexpr std::uint8_t kSignature[8] = {0x89, 0x48, 0x44, 0x46, 0x0D, 0x0A, 0x1A, 0x0A};

// The root's attributes: a name held twice is refused (which of the two is
// meant is unknown), then the accepted values are kept.
WrfResult<void> add_attributes(H5Reader& r, const std::vector<layra::AttributeMessage>& messages) {
  // The whole list is checked before the first insert, so a refused list leaves global_attrs as it
  // was.
  TESSOR_TRY(lifted(layra::check_unique_attribute_names(messages, "group /")));
  for (const auto& m : messages) {
    // An attribute that attr_value gives no value for is skipped without an error; asking for it
    // later ends in AttrNotFound from find_attr.
    if (auto v = attr_value(m)) r.global_attrs.insert_or_assign(m.name, std::move(*v));
  }
  return {};
}

// The root's hard links, compact (or from its symbol table) and dense; a
// name held twice for two objects is refused.
WrfResult<void> add_links(H5Reader& r, std::vector<layra::GroupMember> listed, std::vector<layra::GroupMember> dense) {
  // Both lists are merged before any name enters var_index, so a refusal leaves the index
  // unchanged.
  TESSOR_ASSIGN_OR_RETURN(auto members, lifted(layra::merge_group_members(std::move(listed), std::move(dense), "/")));
  for (auto& m : members) r.var_index.insert_or_assign(std::move(m.name), m.address);
  return {};
}

// A link whose target is not a HardLink is dropped without an error and so adds no name to
// var_index.
void add_hard_link(std::vector<layra::GroupMember>& into, const layra::LinkMessage& link) {
  if (const auto* hard = std::get_if<layra::HardLink>(&link.target)) into.push_back({link.name, hard->address});
}

// ---------------------------------------------------------------- new-style root

WrfResult<void> read_new_style_root(H5Reader& r, std::uint64_t root) {
  // read_root passes kUndefinedAddress when the superblock gives no root address, and this check
  // is the first step to meet it.
  TESSOR_TRY(expect_signature(r, root, "OHDR", false));

  // All four stay undefined unless an info message gives a defined address, which is how a root
  // without dense storage skips the dense reads below.
  std::uint64_t link_heap = kUndefinedAddress, link_index = kUndefinedAddress;
  std::uint64_t attr_heap = kUndefinedAddress, attr_index = kUndefinedAddress;
  std::vector<layra::GroupMember> compact_links, dense_links;
  std::vector<layra::AttributeMessage> attrs;
  // One walk gathers the compact messages and the dense addresses. The dense stores are read only
  // after it, when every message of the header has been seen.
  TESSOR_TRY(h5_walk_messages(r, root, [&](const layra::HeaderMessage& m) -> WrfResult<void> {
    if (const auto* link = std::get_if<layra::LinkMessage>(&m)) {
      add_hard_link(compact_links, *link);
    } else if (const auto* info = std::get_if<layra::LinkInfo>(&m)) {
      // Each address is taken on its own: an undefined one never erases one found earlier, and of
      // several defined ones the last is kept.
      if (is_defined_address(info->fractal_heap_address)) link_heap = info->fractal_heap_address;
      if (is_defined_address(info->name_index_address)) link_index = info->name_index_address;
    } else if (const auto* a = std::get_if<layra::AttributeMessage>(&m)) {
      attrs.push_back(*a);
    } else if (const auto* ai = std::get_if<layra::AttributeInfo>(&m)) {
      if (is_defined_address(ai->fractal_heap_address)) attr_heap = ai->fractal_heap_address;
      if (is_defined_address(ai->name_index_address)) attr_index = ai->name_index_address;
    }
    return {};
  }));
  // Both addresses are needed: the index yields the heap IDs, and the heap turns those IDs into
  // messages.
  if (is_defined_address(link_heap) && is_defined_address(link_index)) {
    TESSOR_ASSIGN_OR_RETURN(const auto links, h5_dense_links(r, link_heap, link_index));
    for (const auto& link : links) add_hard_link(dense_links, link);
  }
  TESSOR_TRY(add_links(r, std::move(compact_links), std::move(dense_links)));
  if (is_defined_address(attr_heap) && is_defined_address(attr_index)) {
    TESSOR_ASSIGN_OR_RETURN(auto dense, h5_dense_attributes(r, attr_heap, attr_index));
    // Compact and dense attributes end up in one list, so that the check in add_attributes also
    // catches a name held once in each.
    if (attrs.empty()) {
      attrs = std::move(dense);
    } else {
      attrs.insert(attrs.end(), std::make_move_iterator(dense.begin()), std::make_move_iterator(dense.end()));
    }
  }
  return add_attributes(r, attrs);
}

// ---------------------------------------------------------------- old-style root

// Every node of the group tree must be a group node; its failures name it.
layra::Status check_group_node(std::uint64_t address, std::span<const std::uint8_t> head) {
  // The head must hold at least five bytes: four of signature and then the node type.
  if (std::memcmp(head.data(), "TREE", 4) != 0) {
    return std::unexpected(
        layra::other_error("Expected TREE at " + hex_address(address) + ", got " + byte_list(head.first(4))));
  }
  // Type 1 nodes index dataset chunks and have keys of another layout, so reading one as a group
  // node would give meaningless children.
  if (head[4] != 0) {
    return std::unexpected(
        layra::other_error("Expected B-tree v1 node_type=0 (group), got " + std::to_string(head[4])));
  }
  return {};
}

// The tree's leaves lead to symbol table nodes, whose entries hold an object address and an offset
// into the local heap's data segment, where the name is. The segment is therefore read whole
// before the tree is walked.
WrfResult<void> read_old_style_links(H5Reader& r, std::uint64_t btree, std::uint64_t heap_address) {
  TESSOR_TRY(expect_signature(r, heap_address, "HEAP", true));
  TESSOR_ASSIGN_OR_RETURN(const auto heap, lifted(layra::read_local_heap(*r.file->storage, heap_address, 8, 8)));
  layra::Bytes segment;
  // Without a data segment the vector stays empty, and the offset check below then skips every
  // entry: the root comes out with no links, not with an error.
  if (is_defined_address(heap.data_segment_address) && heap.data_segment_size != 0) {
    TESSOR_ASSIGN_OR_RETURN(segment, h5_read_bytes_at(r, heap.data_segment_address, heap.data_segment_size));
  }

  std::vector<layra::GroupMember> members;
  TESSOR_ASSIGN_OR_RETURN(const auto leaves,
                          lifted(layra::walk_btree_v1_checked(*r.file->storage, btree, 8, 8, std::nullopt, {},
                                                              std::nullopt, check_group_node)));
  for (const auto& leaf : leaves) {
    if (!is_defined_address(leaf.child)) continue;
    const std::uint64_t node = leaf.child;
    TESSOR_TRY(expect_signature(r, node, "SNOD", true));
    // The entry count follows the signature, a version byte and a reserved byte, hence offset 6.
    TESSOR_ASSIGN_OR_RETURN(const std::uint16_t count, h5_read_u16_at(r, node + 6));
    // The node is an 8-byte header and 40 bytes per entry: name offset 8, object address 8, cache
    // type 4, reserved 4, scratch space 16. A count of 3 reads 128 bytes. The 40 holds only for
    // 8-byte offsets, which h5_open_storage has made sure of.
    TESSOR_ASSIGN_OR_RETURN(const auto bytes, h5_read_bytes_at(r, node, 8 + 40 * std::uint64_t{count}));
    layra::ByteReader br(bytes);
    TESSOR_ASSIGN_OR_RETURN(const auto entries, lifted(layra::parse_symbol_table_node(br, 8, 8)));
    for (const auto& e : entries) {
      // Soft links (cache type 2) name no object of their own.
      if (!is_defined_address(e.object_header_address) || e.cache_type == 2) continue;
      // subspan needs an offset within the segment; an entry that points past it is skipped.
      if (e.link_name_offset >= segment.size()) continue;
      auto rest = std::span<const std::uint8_t>(segment).subspan(static_cast<std::size_t>(e.link_name_offset));
      // The name runs to the first zero byte, or to the end of the segment if there is none. With
      // the segment bytes 0, 'T', '2', 0, offset 1 gives "T2", while offset 0 gives an empty name,
      // which is skipped.
      const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
      const std::string name = lossy_text(rest.first(static_cast<std::size_t>(end - rest.begin())));
      if (name.empty()) continue;
      members.push_back({name, e.object_header_address});
    }
  }
  return add_links(r, std::move(members), {});
}

WrfResult<void> read_root(H5Reader& r) {
  const auto& sb = r.file->superblock;
  // From version 2 on, the superblock holds the address of the root's object header itself;
  // earlier versions hold a symbol table entry for the root.
  if (sb.version >= 2) return read_new_style_root(r, sb.root_object_header_address.value_or(kUndefinedAddress));
  if (!sb.root_symbol_table_entry) return std::unexpected(netcdf_error("superblock has no root group entry"));
  const auto& entry = *sb.root_symbol_table_entry;
  const std::uint64_t root = entry.object_header_address;
  // An older superblock can still point to a newer object header. Only that header starts with
  // OHDR, so the header and not the superblock version decides how the root is read.
  TESSOR_ASSIGN_OR_RETURN(const bool new_style, has_signature(r, root, "OHDR"));
  if (new_style) return read_new_style_root(r, root);

  std::uint64_t btree = kUndefinedAddress, heap = kUndefinedAddress;
  // Cache type 1 means that the entry carries the B-tree and heap addresses itself, which spares a
  // walk of the header. Otherwise they come from the symbol table message.
  if (entry.cache_type == 1 && entry.cached_btree_address && entry.cached_local_heap_address) {
    btree = *entry.cached_btree_address;
    heap = *entry.cached_local_heap_address;
  } else {
    bool found = false;
    TESSOR_TRY(h5_walk_messages(r, root, [&](const layra::HeaderMessage& m) -> WrfResult<void> {
      if (const auto* st = std::get_if<layra::SymbolTableMessage>(&m)) {
        btree = st->btree_address;
        heap = st->local_heap_address;
        found = true;
      }
      return {};
    }));
    // The flag records that a message was there, not that its addresses are defined; those go on
    // to read_old_style_links as they are.
    if (!found) return std::unexpected(netcdf_error("No symbol table message found in root group object header"));
  }
  TESSOR_TRY(read_old_style_links(r, btree, heap));
  std::vector<layra::AttributeMessage> attrs;
  // The attributes need a walk of their own, since the one above is not made when the entry has
  // the addresses cached.
  TESSOR_TRY(h5_walk_messages(r, root, [&](const layra::HeaderMessage& m) -> WrfResult<void> {
    if (const auto* a = std::get_if<layra::AttributeMessage>(&m)) attrs.push_back(*a);
    return {};
  }));
  return add_attributes(r, attrs);
}

// The pointer leads into r.global_attrs, so it must not outlive the reader.
WrfResult<const H5AttrValue*> find_attr(const H5Reader& r, std::string_view name) {
  auto it = r.global_attrs.find(std::string(name));
  if (it == r.global_attrs.end()) return wrf_error(WrfErrorKind::AttrNotFound, std::string(name));
  return &it->second;
}

// NaN has to be tested first: it fails both comparisons, and casting it, or a value out of range,
// is undefined. The cast drops the fraction, so -7.9 gives -7, while 3e9 gives 2147483647.
std::int32_t saturate_i32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

}  // namespace

WrfResult<std::unique_ptr<H5Reader>> h5_open(const std::filesystem::path& path) {
  layra::Hdf5Error err;
  // The structure is read through a read-only map, and chunk data with
  // positional reads of the same open file: the map is made through the
  // descriptor, so both are the one file even if the path is replaced
  // meanwhile. Where that cannot be done, the map serves chunk data too.
  if (auto fd = base::fs::open_read(path)) {
    // Only a failed open or map falls through to the plain path below. Once the map is made, an
    // error from h5_open_storage is returned at once.
    if (auto storage = layra::make_mapped_storage("/proc/self/fd/" + std::to_string(fd->get()), &err)) {
      TESSOR_ASSIGN_OR_RETURN(auto r, h5_open_storage(std::move(storage)));
      // The reader takes over the descriptor last, so the root has already been read through the
      // map alone.
      r->data_fd = std::move(*fd);
      return r;
    }
  }
  auto storage = layra::make_mapped_storage(path, &err);
  if (!storage) return std::unexpected(from_layra(err));
  return h5_open_storage(std::move(storage));
}

WrfResult<std::unique_ptr<H5Reader>> h5_open_storage(std::shared_ptr<layra::StorageBackend> storage) {
  // The signature is looked for at offset 0 only.
  if (storage->len() < 8) return std::unexpected(netcdf_error("Not an HDF5 file"));
  TESSOR_ASSIGN_OR_RETURN(const auto head, lifted(storage->read_range(0, 8)));
  if (std::memcmp(layra::storage_bytes(head).data(), kSignature, 8) != 0) {
    return std::unexpected(netcdf_error("Not an HDF5 file"));
  }
  TESSOR_ASSIGN_OR_RETURN(const std::uint8_t version, h5_read_u8_at(*storage, 8));
  // The sizes of offsets and of lengths, one byte each.
  TESSOR_ASSIGN_OR_RETURN(const std::uint16_t sizes, h5_read_u16_at(*storage, version <= 1 ? 13 : 9));
  // Versions 0 and 1 hold the two sizes at offsets 13 and 14, later ones at 9 and 10. The first
  // byte is the low one: 0x0804 means offsets of 4 and lengths of 8, which is refused.
  const unsigned offsets = sizes & 0xFFU, lengths = sizes >> 8;
  // The backend passes 8 and 8 to the layra parsers as fixed widths, so other sizes must stop
  // here.
  if (offsets != 8 || lengths != 8) {
    return std::unexpected(
        netcdf_error("Unsupported offset_size=" + std::to_string(offsets) + " length_size=" + std::to_string(lengths)));
  }

  auto r = std::make_unique<H5Reader>();
  // The storage is moved away here, so the direct reads through it have to come earlier.
  TESSOR_ASSIGN_OR_RETURN(r->file, lifted(layra::open_hdf5_storage(std::move(storage))));
  // A file shorter than its end-of-file address has lost its last objects
  // and data: refused here, before any of its fields is read as missing.
  TESSOR_TRY(lifted(layra::check_end_of_file(r->file)));
  // This fills var_index and global_attrs. On failure the reader is dropped, and no caller gets a
  // half-filled one.
  TESSOR_TRY(read_root(*r));
  return r;
}

WrfResult<double> h5_global_attr_f64(const H5Reader& r, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(const H5AttrValue* a, find_attr(r, name));
  switch (a->kind) {
    case H5AttrValue::Kind::F64:
      return a->f64;
    case H5AttrValue::Kind::F32:
      return static_cast<double>(a->f32);
    case H5AttrValue::Kind::I32:
      return static_cast<double>(a->i32);
    case H5AttrValue::Kind::I64:
      // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(a->i64);
    // Text is never parsed as a number, so "1.5" held as text is an AttrType error.
    case H5AttrValue::Kind::Text:
      break;
  }
  return wrf_error(WrfErrorKind::AttrType, "'" + std::string(name) + "' is not numeric");
}

WrfResult<std::int32_t> h5_global_attr_i32(const H5Reader& r, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(const H5AttrValue* a, find_attr(r, name));
  switch (a->kind) {
    case H5AttrValue::Kind::I32:
      return a->i32;
    case H5AttrValue::Kind::F32:
      // Floating values are clamped where 64-bit integers are refused: 3e9 as a float gives
      // 2147483647, but 3000000000 as an I64 is an AttrType error.
      return saturate_i32(static_cast<double>(a->f32));
    case H5AttrValue::Kind::F64:
      return saturate_i32(a->f64);
    case H5AttrValue::Kind::I64:
      // An integer of any width is its value; one beyond 32 bits (a domain
      // number of 2^40, say) is no value a caller could use.
      if (a->i64 < std::numeric_limits<std::int32_t>::min() || a->i64 > std::numeric_limits<std::int32_t>::max()) {
        return wrf_error(WrfErrorKind::AttrType, "'" + std::string(name) + "' does not fit a 32-bit integer");
      }
      return static_cast<std::int32_t>(a->i64);
    case H5AttrValue::Kind::Text:
      break;
  }
  return wrf_error(WrfErrorKind::AttrType, "'" + std::string(name) + "' is not numeric");
}

WrfResult<std::string> h5_global_attr_str(const H5Reader& r, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(const H5AttrValue* a, find_attr(r, name));
  switch (a->kind) {
    case H5AttrValue::Kind::Text:
      return a->text;
    case H5AttrValue::Kind::I32:
      return std::to_string(a->i32);
    case H5AttrValue::Kind::I64:
      return std::to_string(a->i64);
    case H5AttrValue::Kind::F32:
      return base::num::display_float(a->f32);
    // A double is refused here, although a float is formatted as text.
    case H5AttrValue::Kind::F64:
      break;
  }
  return wrf_error(WrfErrorKind::AttrType, "'" + std::string(name) + "' cannot be read as string");
}

}  // namespace morvent::h5

namespace morvent {
namespace {

// Serves the BackendOps calls by handing each to the reader filled at open. It holds that reader
// as const, so no call here adds to the index or the attributes.
class Hdf5Backend final : public BackendOps {
 public:
  explicit Hdf5Backend(std::shared_ptr<const h5::H5Reader> reader) : r_(std::move(reader)) {}

  // True for any hard link of the root, whatever kind of object it leads to.
  bool has_var(std::string_view name) const override { return r_->var_index.contains(std::string(name)); }
  WrfResult<std::vector<std::uint64_t>> var_shape(std::string_view name) const override {
    return h5::h5_var_shape(*r_, name);
  }
  WrfResult<std::vector<double>> read_var(std::string_view name, std::uint64_t t) const override {
    return h5::h5_read_var(*r_, name, t);
  }
  WrfResult<std::vector<std::uint8_t>> read_raw_bytes(std::string_view name) const override {
    return h5::h5_read_raw_bytes(*r_, name);
  }
  WrfResult<double> global_attr_f64(std::string_view name) const override { return h5::h5_global_attr_f64(*r_, name); }
  WrfResult<std::int32_t> global_attr_i32(std::string_view name) const override {
    return h5::h5_global_attr_i32(*r_, name);
  }
  WrfResult<std::string> global_attr_str(std::string_view name) const override {
    return h5::h5_global_attr_str(*r_, name);
  }
  std::string var_units(std::string_view name) const override { return h5::h5_var_units(*r_, name); }

 private:
  // Shared, because open_hdf5_backend may give the same reader to two backends in turn.
  std::shared_ptr<const h5::H5Reader> r_;
};

}  // namespace

// Unlike open_hdf5_backend, this does not ask h5_unserved_dataset and never turns to the access
// layer.
WrfResult<WrfBackend> open_built_in_hdf5_backend(const std::filesystem::path& path) {
  TESSOR_ASSIGN_OR_RETURN(auto reader, h5::h5_open(path));
  return WrfBackend{WrfBackendKind::Hdf5, std::make_unique<Hdf5Backend>(std::move(reader)), {}};
}

WrfResult<WrfBackend> open_hdf5_backend(const std::filesystem::path& path) {
  TESSOR_ASSIGN_OR_RETURN(std::shared_ptr<const h5::H5Reader> reader, h5::h5_open(path));
  if (auto why = h5::h5_unserved_dataset(*reader)) {
    // The global attributes the built-in reader read at open keep its rules.
    auto access = open_access_layer_backend(path, std::move(*why), std::make_unique<Hdf5Backend>(reader),
                                            h5::h5_text_datasets(*reader));
    // A failure of the access layer is not reported: the built-in backend is returned instead. The
    // reader was copied into the call above, not moved, so it is still there for that.
    if (access) return access;
  }
  return WrfBackend{WrfBackendKind::Hdf5, std::make_unique<Hdf5Backend>(std::move(reader)), {}};
}

}  // namespace morvent
