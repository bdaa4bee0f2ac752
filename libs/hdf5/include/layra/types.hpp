// The records of the HDF5 format as the reader keeps them: datatypes, the
// header messages, object headers, the superblock and chunk records.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace layra {

using Bytes = std::vector<std::uint8_t>;

// An owned, deep-copied value held by pointer (for recursive records).
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT(google-explicit-constructor)
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};

// ---------------------------------------------------------------- datatypes

enum class ByteOrder : std::uint8_t { LittleEndian, BigEndian };
enum class StringEncoding : std::uint8_t { Ascii, Utf8 };
enum class StringPadding : std::uint8_t { NullTerminate, NullPad, SpacePad };
enum class ReferenceType : std::uint8_t { Object, DatasetRegion };

// Fixed(n) or Variable.
struct StringSize {
  bool variable = false;
  std::uint32_t fixed = 0;
  bool operator==(const StringSize&) const = default;
};

struct Datatype;

// The size of a number, bitfield or reference is the description's whole
// 32-bit size field: a size no reader supports is refused by that reader
// under its own width, never read as a smaller one.
struct FixedPoint {
  std::uint32_t size = 0;
  bool is_signed = false;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  // The bits that hold the value: `precision` bits from bit `bit_offset` up
  // (precision 0: every bit of the size). A narrower value is read from
  // those bits alone, sign-extended when signed; the padding bits around it
  // do not count.
  std::uint16_t bit_offset = 0;
  std::uint16_t precision = 0;
  // The description gives the value no bits (a stored precision of 0), or
  // bits past the element (offset + precision beyond 8 x size): the
  // datatype is damaged and no element of it is read (bit_offset and
  // precision hold what was stored).
  bool unreadable_bits = false;
  bool operator==(const FixedPoint&) const = default;
};

// Whether the value takes every bit of its size.
inline bool uses_every_bit(const FixedPoint& f) {
  return !f.unreadable_bits && f.bit_offset == 0 && (f.precision == 0 || f.precision >= 8ULL * f.size);
}
// Where a floating-point value's sign, exponent and mantissa lie, as the
// datatype message gives them (bit positions count from the element's least
// significant bit).
struct FloatBitFields {
  std::uint16_t bit_offset = 0;
  std::uint16_t precision = 0;
  std::uint8_t sign_location = 0;
  std::uint8_t exponent_location = 0;
  std::uint8_t exponent_size = 0;
  std::uint8_t mantissa_location = 0;
  std::uint8_t mantissa_size = 0;
  std::uint32_t exponent_bias = 0;
  std::uint8_t normalization = 0;  // 0 none, 1 most significant bit set, 2 implied
  bool operator==(const FloatBitFields&) const = default;
};

// The IEEE 754 fields of a binary16, binary32 or binary64 value; all zero for
// any other size.
inline FloatBitFields ieee_float_bit_fields(std::uint32_t size) {
  switch (size) {
    case 2:
      return {0, 16, 15, 10, 5, 0, 10, 15, 2};
    case 4:
      return {0, 32, 31, 23, 8, 0, 23, 127, 2};
    case 8:
      return {0, 64, 63, 52, 11, 0, 52, 1023, 2};
    default:
      return {};
  }
}

struct FloatingPoint {
  std::uint32_t size = 0;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  // The bit fields when they are not the IEEE layout of the size; such
  // values are not IEEE numbers and are refused where elements are read.
  std::optional<FloatBitFields> non_ieee_fields;
  bool operator==(const FloatingPoint&) const = default;
};
struct String {
  StringSize size;
  StringEncoding encoding = StringEncoding::Ascii;
  StringPadding padding = StringPadding::NullTerminate;
  bool operator==(const String&) const = default;
};
struct CompoundField {
  std::string name;
  std::uint32_t byte_offset = 0;
  Box<Datatype> datatype;
  bool operator==(const CompoundField&) const = default;
};
struct Compound {
  std::uint32_t size = 0;
  std::vector<CompoundField> fields;
  bool operator==(const Compound&) const = default;
};
struct Array {
  Box<Datatype> base;
  std::vector<std::uint64_t> dims;
  bool operator==(const Array&) const = default;
};
struct EnumMember {
  std::string name;
  Bytes value;
  bool operator==(const EnumMember&) const = default;
};
struct Enum {
  Box<Datatype> base;
  std::vector<EnumMember> members;
  bool operator==(const Enum&) const = default;
};
struct VarLen {
  Box<Datatype> base;
  bool operator==(const VarLen&) const = default;
};
struct Opaque {
  std::uint32_t size = 0;
  std::string tag;
  bool operator==(const Opaque&) const = default;
};
struct Reference {
  ReferenceType ref_type = ReferenceType::Object;
  std::uint32_t size = 0;
  bool operator==(const Reference&) const = default;
};
struct Bitfield {
  std::uint32_t size = 0;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  bool operator==(const Bitfield&) const = default;
};

// One element type; the alternatives are in the order of the format's
// variants (FixedPoint first, Bitfield last).
struct Datatype {
  std::variant<FixedPoint, FloatingPoint, String, Compound, Array, Enum, VarLen, Opaque, Reference, Bitfield> v;
  // The version of a description the format does not define (0, or 6 and
  // above): its class properties were read as the nearest defined version
  // lays them out (version 1 for 0, version 5 above it), which it need not
  // mean, so no element of it is read (check_datatype_readable).
  std::optional<std::uint8_t> unsupported_version = std::nullopt;
  bool operator==(const Datatype&) const = default;
};

// ---------------------------------------------------------------- dataset messages

enum class DataspaceKind : std::uint8_t { Null = 0, Scalar = 1, Simple = 2 };

struct Dataspace {
  std::vector<std::uint64_t> dims;
  std::optional<std::vector<std::uint64_t>> max_dims;
  DataspaceKind kind = DataspaceKind::Scalar;
  std::uint8_t rank = 0;
  bool operator==(const Dataspace&) const = default;
};

struct FillValue {
  std::optional<Bytes> value;
  bool defined = false;
  std::uint8_t write_time = 0;
  bool operator==(const FillValue&) const = default;
};

struct SingleChunkIndex {
  std::uint64_t filtered_size = 0;
  std::uint32_t filter_mask = 0;
  bool operator==(const SingleChunkIndex&) const = default;
};
struct ImplicitIndex {
  bool operator==(const ImplicitIndex&) const = default;
};
struct FixedArrayIndex {
  std::uint8_t page_bits = 0;
  bool operator==(const FixedArrayIndex&) const = default;
};
struct ExtensibleArrayIndex {
  std::uint8_t max_bits = 0;
  std::uint8_t index_elements = 0;
  std::uint8_t min_pointers = 0;
  std::uint8_t min_elements = 0;
  bool operator==(const ExtensibleArrayIndex&) const = default;
};
struct BTreeV2Index {
  bool operator==(const BTreeV2Index&) const = default;
};

// SingleChunk (1), Implicit (2), FixedArray (3), ExtensibleArray (4), BTreeV2 (5).
using ChunkIndex = std::variant<SingleChunkIndex, ImplicitIndex, FixedArrayIndex, ExtensibleArrayIndex, BTreeV2Index>;

struct CompactLayout {
  Bytes data;
  bool operator==(const CompactLayout&) const = default;
};
struct ContiguousLayout {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  bool operator==(const ContiguousLayout&) const = default;
};
struct ChunkedLayout {
  std::vector<std::uint32_t> chunk_dims;
  std::optional<ChunkIndex> index;  // absent: version-1 B-tree
  std::uint64_t address = 0;
  std::uint32_t element_size = 0;
  // Layout message versions 4 and 5, flags bit 0 ("do not filter partial
  // edge chunks"): a chunk that reaches past the current dimensions is
  // stored without the filter pipeline.
  bool unfiltered_edge_chunks = false;
  bool operator==(const ChunkedLayout&) const = default;
};
using DataLayout = std::variant<CompactLayout, ContiguousLayout, ChunkedLayout>;

struct FilterDescription {
  std::uint16_t id = 0;
  std::optional<std::string> name;
  std::vector<std::uint32_t> client_data;
  bool operator==(const FilterDescription&) const = default;
};
struct FilterPipeline {
  std::vector<FilterDescription> filters;
  bool operator==(const FilterPipeline&) const = default;
};

struct ExternalFileEntry {
  std::uint64_t name_offset = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
  bool operator==(const ExternalFileEntry&) const = default;
};
struct ExternalDataFiles {
  std::uint64_t heap_address = 0;
  std::vector<ExternalFileEntry> entries;
  bool operator==(const ExternalDataFiles&) const = default;
};

// ---------------------------------------------------------------- link, group, attribute messages

struct HardLink {
  std::uint64_t address = 0;
  bool operator==(const HardLink&) const = default;
};
struct SoftLink {
  std::string path;
  bool operator==(const SoftLink&) const = default;
};
struct ExternalLink {
  std::string file_name;
  std::string object_path;
  bool operator==(const ExternalLink&) const = default;
};
using LinkTarget = std::variant<HardLink, SoftLink, ExternalLink>;

struct LinkMessage {
  std::optional<std::uint64_t> creation_order;
  std::string name;
  LinkTarget target;
  bool operator==(const LinkMessage&) const = default;
};

struct LinkInfo {
  std::optional<std::uint64_t> max_creation_index;
  std::uint64_t fractal_heap_address = 0;
  std::uint64_t name_index_address = 0;
  std::optional<std::uint64_t> order_index_address;
  bool order_tracked = false;
  bool order_indexed = false;
  bool operator==(const LinkInfo&) const = default;
};

struct AttributeInfo {
  std::optional<std::uint16_t> max_creation_index;
  std::uint64_t fractal_heap_address = 0;
  std::uint64_t name_index_address = 0;
  std::optional<std::uint64_t> order_index_address;
  bool order_tracked = false;
  bool order_indexed = false;
  bool operator==(const AttributeInfo&) const = default;
};

struct GroupInfo {
  std::optional<std::uint16_t> max_compact;
  std::optional<std::uint16_t> min_dense;
  std::optional<std::uint16_t> est_num_entries;
  std::optional<std::uint16_t> est_name_length;
  bool operator==(const GroupInfo&) const = default;
};

struct AttributeMessage {
  std::string name;
  Dataspace dataspace;
  Bytes data;
  Datatype datatype;
  // The object header address of the committed datatype the attribute's
  // elements are of, until that datatype is read into `datatype` (`data`
  // then holds the rest of the message).
  std::optional<std::uint64_t> committed_datatype_address;
  bool operator==(const AttributeMessage&) const = default;
};

// ---------------------------------------------------------------- header messages

struct NilMessage {
  bool operator==(const NilMessage&) const = default;
};
struct SymbolTableMessage {
  std::uint64_t btree_address = 0;
  std::uint64_t local_heap_address = 0;
  bool operator==(const SymbolTableMessage&) const = default;
};
struct ObjectHeaderContinuation {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ObjectHeaderContinuation&) const = default;
};
struct ModificationTime {
  std::uint32_t seconds = 0;
  bool operator==(const ModificationTime&) const = default;
};
struct BTreeKValues {
  std::uint16_t k = 0;
  bool operator==(const BTreeKValues&) const = default;
};
struct SharedAddress {
  std::uint64_t address = 0;
  bool operator==(const SharedAddress&) const = default;
};
struct SharedHeapId {
  std::array<std::uint8_t, 8> id{};
  bool operator==(const SharedHeapId&) const = default;
};
using SharedMessageRef = std::variant<SharedAddress, SharedHeapId>;
struct SharedMessage {
  SharedMessageRef ref;
  bool operator==(const SharedMessage&) const = default;
};
struct ContinuationMarker {
  bool operator==(const ContinuationMarker&) const = default;
};
struct CommentMessage {
  std::string text;
  bool operator==(const CommentMessage&) const = default;
};
struct ReferenceCount {
  std::uint32_t count = 0;
  bool operator==(const ReferenceCount&) const = default;
};
struct UnknownMessage {
  std::uint16_t type = 0;
  Bytes body;
  bool operator==(const UnknownMessage&) const = default;
};

// One decoded header message; the alternatives are in the variant order
// Nil, Dataspace, Datatype, FillValue, DataLayout, FilterPipeline,
// Attribute, AttributeInfo, Link, LinkInfo, GroupInfo, SymbolTable,
// ObjectHeaderContinuation, ModificationTime, BTreeKValues,
// ExternalDataFiles, Shared, ContinuationMarker, Comment, ReferenceCount,
// Unknown.
using HeaderMessage =
    std::variant<NilMessage, Dataspace, Datatype, FillValue, DataLayout, FilterPipeline, AttributeMessage,
                 AttributeInfo, LinkMessage, LinkInfo, GroupInfo, SymbolTableMessage, ObjectHeaderContinuation,
                 ModificationTime, BTreeKValues, ExternalDataFiles, SharedMessage, ContinuationMarker, CommentMessage,
                 ReferenceCount, UnknownMessage>;

struct ObjectHeader {
  std::uint8_t version = 0;
  std::vector<HeaderMessage> messages;
  std::optional<std::uint32_t> modification_time;
  std::uint32_t reference_count = 0;
};

// ---------------------------------------------------------------- superblock

struct SymbolTableEntry {
  std::uint64_t link_name_offset = 0;
  std::uint64_t object_header_address = 0;
  std::uint32_t cache_type = 0;
  std::array<std::uint8_t, 16> scratch_pad{};
  std::optional<std::uint64_t> cached_btree_address;
  std::optional<std::uint64_t> cached_local_heap_address;
  bool operator==(const SymbolTableEntry&) const = default;
};

struct Superblock {
  std::uint8_t version = 0;
  std::uint8_t size_of_offsets = 0;
  std::uint8_t size_of_lengths = 0;
  std::uint16_t group_leaf_node_k = 0;
  std::uint16_t group_internal_node_k = 0;
  std::uint16_t indexed_storage_internal_node_k = 0;
  std::uint32_t consistency_flags = 0;
  std::uint64_t base_address = 0;
  std::uint64_t free_space_address = 0;
  std::uint64_t end_of_file_address = 0;
  std::uint64_t driver_info_address = 0;
  std::optional<std::uint64_t> superblock_extension_address;
  std::optional<std::uint64_t> root_object_header_address;
  std::optional<SymbolTableEntry> root_symbol_table_entry;
  // Where the signature was found in the storage. Every address of the file
  // counts from here (the format's base address: a user block in front of
  // the superblock shifts every address by its size).
  std::uint64_t signature_offset = 0;
};

// ---------------------------------------------------------------- chunks

// One stored chunk: element offsets of its first element (one per dataset
// dimension), file address, stored size (0: unfiltered full chunk) and
// filter mask.
struct ChunkRecord {
  std::vector<std::uint64_t> offsets;
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::uint32_t filter_mask = 0;
  bool operator==(const ChunkRecord&) const = default;
};

// First and last chunk index per dimension, both inclusive.
struct ChunkRange {
  std::vector<std::uint64_t> first;
  std::vector<std::uint64_t> last;
  bool operator==(const ChunkRange&) const = default;
};

// The all-ones address at width O (2, 4 or 8); false for other widths.
bool is_undefined_address(std::uint64_t address, std::uint8_t size_of_offsets) noexcept;

// ceil(size / chunk) per dimension (0 for a dimension of size 0).
std::vector<std::uint64_t> chunk_grid_counts(const std::vector<std::uint64_t>& dims,
                                             const std::vector<std::uint64_t>& chunk_dims);
// chunk index x chunk dimension per dimension.
std::vector<std::uint64_t> chunk_index_offsets(const std::vector<std::uint64_t>& indices,
                                               const std::vector<std::uint64_t>& chunk_dims);

// ---------------------------------------------------------------- datatype helpers

// Bytes one element occupies in the file. Variable-length elements are a
// length, a heap collection address of the file's size of offsets and an
// index: 4 + O + 4 bytes.
std::uint64_t datatype_element_size(const Datatype& dt, std::uint8_t size_of_offsets = 8);
// The text form used in error texts, e.g.
// FixedPoint { size: 4, signed: true, byte_order: LittleEndian }.
std::string fmt_datatype_debug(const Datatype& dt);

}  // namespace layra
