// Opened datasets, selections and chunk assembly, whole-dataset raw and
// string reads, element decoding and the typed reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/ndarray.hpp"
#include "layra/attribute.hpp"
#include "layra/error.hpp"
#include "layra/file.hpp"
#include "layra/types.hpp"

namespace layra {

struct ChunkRecordMemo;  // LRU of 32 chunk ranges -> shared record lists
struct ChunkRecordSlot;  // once-filled list of every chunk record
struct WholeDataSlot;    // once-filled bytes of the whole dataset

struct Hdf5Dataset {
  std::string name;
  std::vector<std::uint64_t> shape;
  std::optional<std::vector<std::uint64_t>> max_shape;
  DataspaceKind dataspace_kind = DataspaceKind::Scalar;
  std::uint8_t stored_rank = 0;
  std::vector<AttributeMessage> attributes;
  std::optional<FilterPipeline> filter_pipeline;
  DataLayout layout;
  std::optional<FillValue> fill_value;
  Datatype datatype;
  Hdf5File file;
  std::shared_ptr<ChunkCache> chunk_cache;
  std::shared_ptr<ChunkRecordMemo> chunk_record_memo;
  std::shared_ptr<ChunkRecordSlot> all_chunk_records;
  std::shared_ptr<WholeDataSlot> whole_data;
  std::shared_ptr<const FilterRegistry> filter_registry;
  std::uint64_t object_header_address = 0;
  // "/" + the path components joined by "/" when opened by path; the link
  // name under its group's path when opened from a listing.
  std::string path;
  // A dense attribute record that could not be read; attribute lookups
  // report it.
  std::optional<Hdf5Error> attribute_error;
  // The header names raw data files outside this one (an External Data
  // Files message); its elements are not read.
  bool external_storage = false;
};

// Everything of a dataset but its file-level handles; kept per path.
struct DatasetTemplate {
  Hdf5Dataset fields;  // file, chunk_cache and filter_registry are empty
};

Result<Hdf5Dataset> dataset_from_header(const Hdf5File& file, std::uint64_t address, std::string name,
                                        const ObjectHeader& header);
std::shared_ptr<const DatasetTemplate> dataset_template(const Hdf5Dataset& d);
Hdf5Dataset dataset_from_template(const Hdf5File& file, const std::shared_ptr<const DatasetTemplate>& t);

std::uint64_t dataspace_element_count(const Hdf5Dataset& d);
Bytes fill_value_buffer(const Hdf5Dataset& d, std::uint64_t n);
Bytes data_or_fill(const Hdf5Dataset& d, std::span<const std::uint8_t> data, std::uint64_t n);
Result<Hdf5Attribute> dataset_attribute(const Hdf5Dataset& d, std::string_view name);
Result<std::vector<Hdf5Attribute>> dataset_attributes(const Hdf5Dataset& d);
// The element size of the dataset's datatype in this file.
std::uint64_t dataset_element_size(const Hdf5Dataset& d);

// ---------------------------------------------------------------- selections

struct SliceInfoElem {
  enum class Kind : std::uint8_t { Index, Slice };
  Kind kind = Kind::Slice;
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::uint64_t end = ~std::uint64_t{0};
  std::uint64_t step = 1;

  static SliceInfoElem Index(std::uint64_t i) { return {Kind::Index, i, 0, 0, 1}; }
  static SliceInfoElem Slice(std::uint64_t start, std::uint64_t end, std::uint64_t step = 1) {
    return {Kind::Slice, 0, start, end, step};
  }
  static SliceInfoElem All() { return Slice(0, ~std::uint64_t{0}, 1); }
};
using SliceInfo = std::vector<SliceInfoElem>;

struct AxisSelection {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t step = 1;
  std::uint64_t count = 0;
  bool operator==(const AxisSelection&) const = default;
};

struct ResolvedSelection {
  std::vector<AxisSelection> axes;
  std::vector<std::uint64_t> shape;  // counts of the Slice axes only
  std::uint64_t element_count = 1;
};

struct ChunkRecordRequest {
  std::vector<std::uint64_t> shape;
  std::uint64_t rank = 0;
  std::uint64_t element_size = 0;
  std::optional<ChunkRange> range;
};

struct ChunkOverlap {
  std::vector<std::uint64_t> count;
  std::vector<std::uint64_t> chunk_offset;
  std::vector<std::uint64_t> result_offset;
};

struct ChunkCopyPlan {
  std::vector<std::uint64_t> origin;
  std::vector<std::uint64_t> chunk_dims;
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> dest_strides;
  std::vector<std::uint64_t> source_strides;
  std::uint64_t element_size = 0;
};

Result<ResolvedSelection> resolve_selection(const SliceInfo& selection, const std::vector<std::uint64_t>& shape);
std::vector<std::uint64_t> selection_result_shape(const ResolvedSelection& s);
bool selection_is_unit_stride(const ResolvedSelection& s);
Result<std::uint64_t> checked_usize_add(std::uint64_t a, std::uint64_t b, std::string_view label);
Result<std::uint64_t> checked_usize_mul(std::uint64_t a, std::uint64_t b, std::string_view label);
Result<std::uint64_t> checked_usize_product(std::span<const std::uint64_t> values, std::string_view label);
Result<std::vector<std::uint64_t>> row_major_strides(std::span<const std::uint64_t> shape, std::string_view label);
Result<std::uint64_t> selected_chunk_count(std::span<const std::uint64_t> first, std::span<const std::uint64_t> last);
Result<std::uint64_t> full_chunk_count(std::span<const std::uint64_t> shape, std::span<const std::uint64_t> chunk);
ChunkOverlap chunk_overlap(std::span<const std::uint64_t> origin, std::span<const std::uint64_t> chunk_dims,
                           std::span<const std::uint64_t> shape, std::uint64_t rank, const ResolvedSelection& sel);
void copy_chunk_region(std::span<const std::uint8_t> chunk, std::span<std::uint8_t> dest, const ChunkCopyPlan& plan);
Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> contiguous_selection_range(
    std::span<const std::uint64_t> shape, std::span<const std::uint64_t> strides, const ResolvedSelection& sel,
    std::uint64_t element_size, std::uint64_t storage_size);
Result<std::vector<ChunkRecord>> selected_chunk_records(const Hdf5Dataset& d, std::uint64_t index_address,
                                                        const std::vector<std::uint32_t>& chunk_dims,
                                                        const std::optional<ChunkIndex>& index,
                                                        const ChunkRecordRequest& request);
Result<std::shared_ptr<const Bytes>> cached_chunk(const Hdf5Dataset& d, const ChunkRecord& record,
                                                  std::uint64_t index_address,
                                                  const std::vector<std::uint64_t>& chunk_dims,
                                                  std::uint64_t element_size);

// ---------------------------------------------------------------- whole-dataset raw and string reads

// Every element's bytes as stored (file byte order), element count x
// element size bytes; unwritten parts hold the fill pattern.
Result<Bytes> read_raw(const Hdf5Dataset& d);
// Whether a read of `elements` values decoded to `result_width` bytes each,
// held beside their stored form, stays within the file's read limit
// (OpenOptions::max_read_bytes): the typed reads check their own results,
// and a caller that widens what it reads counts the widened form in
// result_width. Refusal: "{what} of {n} bytes passes the {limit}-byte read
// limit".
// Whether a contiguous dataset's storage was written: false when its address
// is undefined (its elements are its fill values) or it has no bytes to
// hold; InvalidData "its elements lie in external raw files: external
// storage is not supported" for a dataset kept in outside files, and
// "contiguous layout at address {a} holds no storage" for a layout of 0
// bytes at a defined address that a dataset of elements names.
Result<bool> contiguous_storage_written(const Hdf5Dataset& d, const ContiguousLayout& c);
Status check_read_within_limit(const Hdf5Dataset& d, std::uint64_t elements, std::uint64_t result_width,
                               std::string_view what);
Result<std::vector<std::string>> read_strings(const Hdf5Dataset& d);

// ---------------------------------------------------------------- element decoding and typed reads

// Decodes n elements at once, or declines (nullopt) without an error.
template <class T>
std::optional<std::vector<T>> decode_element_slice(std::span<const std::uint8_t> bytes, const Datatype& dt,
                                                   std::uint64_t n);
// One element; a datatype that cannot be read fails with its error
// (check_datatype_readable) before any other check.
template <class T>
Result<T> decode_one_element(std::span<const std::uint8_t> bytes, const Datatype& dt);
// The name of an element type in messages ("i8" ... "f64").
template <class T>
const char* element_type_name();

template <class T>
Result<base::NdArray<T>> decode_typed_elements(const Hdf5Dataset& d, std::span<const std::uint8_t> bytes,
                                               std::uint64_t n, const std::vector<std::uint64_t>& shape);
template <class T>
Result<base::NdArray<T>> fill_typed_array(const Hdf5Dataset& d, std::uint64_t n,
                                          const std::vector<std::uint64_t>& shape);
template <class T>
Result<base::NdArray<T>> decode_whole_dataset(const Hdf5Dataset& d, std::span<const std::uint8_t> bytes);
template <class T>
Result<base::NdArray<T>> fill_whole_dataset(const Hdf5Dataset& d);

// Every element of the dataset; errors carry the dataset's path as context.
template <class T>
Result<base::NdArray<T>> read_typed_dataset(const Hdf5Dataset& d);
// The elements a selection picks, shaped by its Slice axes.
template <class T>
Result<base::NdArray<T>> read_typed_slice(const Hdf5Dataset& d, const SliceInfo& selection);

// Receives one band of a streamed read; returning false stops the read.
using F64BandSink = std::function<bool(std::span<double> values)>;

// Every element of the dataset widened to f64, in row-major order, handed to
// the sink in bands (in order, each element once; the sink may change the
// values it is given). A band fixes the leading axes whose chunks are one
// element thick and takes one chunk row of the next axis, choosing the
// deepest such axis whose bands hold min_band_bytes; smaller bands are handed
// over in consecutive groups of at least that size. Chunks are decoded
// straight into the band buffers, side by side on the pool, a few bands ahead
// of the sink, so that memory in flight is a few bands. A dataset not stored
// as a complete set of two or more little-endian chunks is read whole and
// handed over as one band. Errors are those of read_typed_dataset<T>;
// Ok(false) when the sink stopped the read. Threads: 0 means every usable CPU
// (at most the file's decode_threads, when set) for a dataset of 4 MiB or
// more and the calling thread alone below that.
inline constexpr std::uint64_t kMinBandBytes = std::uint64_t{1} << 20;
template <class T>
Result<bool> read_typed_dataset_bands(const Hdf5Dataset& d, const F64BandSink& sink, std::size_t threads = 0,
                                      std::uint64_t min_band_bytes = kMinBandBytes);

// Where a placed read puts a dataset: given its element count, a span of
// exactly that many values to decode into, or nothing to decline the read.
using F64Target = std::function<std::optional<std::span<double>>(std::uint64_t elements)>;
// Receives a finished range of the target, values = target[first, first +
// size); it may run on several threads at once, once per range, and may
// change the values. Returning false stops the read.
using F64RangeSink = std::function<bool(std::uint64_t first, std::span<double> values)>;

// As read_typed_dataset_bands, with each group of bands first converted in
// place by `convert` on the thread that decoded its last chunk (several
// groups at once, in any order; first is the group's offset in the row-major
// order), then handed to the sink in order. A conversion that returns false
// stops the read (Ok(false)).
template <class T>
Result<bool> read_typed_dataset_bands(const Hdf5Dataset& d, const F64RangeSink& convert, const F64BandSink& sink,
                                      std::size_t threads = 0, std::uint64_t min_band_bytes = kMinBandBytes);

// As read_typed_dataset_bands, but the chunks are decoded straight into the
// target (asked for once the dataset is known to qualify, before any chunk
// is read) and each finished group of bands goes to the sink on the thread
// that finished it. No band buffers. A dataset not stored as a complete set
// of two or more chunks is read whole first, then copied into the target and
// handed over as one range. Ok(false) when the target declined or the sink
// stopped the read; the target's contents are then unspecified.
template <class T>
Result<bool> read_typed_dataset_placed(const Hdf5Dataset& d, const F64Target& target, const F64RangeSink& sink,
                                       std::size_t threads = 0, std::uint64_t min_band_bytes = kMinBandBytes);

std::uint64_t linear_element_index(std::span<const std::uint64_t> coords, std::span<const std::uint64_t> strides);

#define LAYRA_EXTERN_TYPED(T)                                                                                          \
  extern template std::optional<std::vector<T>> decode_element_slice<T>(std::span<const std::uint8_t>,                 \
                                                                        const Datatype&, std::uint64_t);               \
  extern template Result<T> decode_one_element<T>(std::span<const std::uint8_t>, const Datatype&);                     \
  extern template const char* element_type_name<T>();                                                                  \
  extern template Result<base::NdArray<T>> decode_typed_elements<T>(const Hdf5Dataset&, std::span<const std::uint8_t>, \
                                                                    std::uint64_t, const std::vector<std::uint64_t>&); \
  extern template Result<base::NdArray<T>> fill_typed_array<T>(const Hdf5Dataset&, std::uint64_t,                      \
                                                               const std::vector<std::uint64_t>&);                     \
  extern template Result<base::NdArray<T>> decode_whole_dataset<T>(const Hdf5Dataset&, std::span<const std::uint8_t>); \
  extern template Result<base::NdArray<T>> fill_whole_dataset<T>(const Hdf5Dataset&);                                  \
  extern template Result<base::NdArray<T>> read_typed_dataset<T>(const Hdf5Dataset&);                                  \
  extern template Result<base::NdArray<T>> read_typed_slice<T>(const Hdf5Dataset&, const SliceInfo&);                  \
  extern template Result<bool> read_typed_dataset_bands<T>(const Hdf5Dataset&, const F64BandSink&, std::size_t,        \
                                                           std::uint64_t);                                             \
  extern template Result<bool> read_typed_dataset_bands<T>(const Hdf5Dataset&, const F64RangeSink&,                    \
                                                           const F64BandSink&, std::size_t, std::uint64_t);            \
  extern template Result<bool> read_typed_dataset_placed<T>(const Hdf5Dataset&, const F64Target&, const F64RangeSink&, \
                                                            std::size_t, std::uint64_t);
LAYRA_EXTERN_TYPED(std::int8_t)
LAYRA_EXTERN_TYPED(std::uint8_t)
LAYRA_EXTERN_TYPED(std::int16_t)
LAYRA_EXTERN_TYPED(std::uint16_t)
LAYRA_EXTERN_TYPED(std::int32_t)
LAYRA_EXTERN_TYPED(std::uint32_t)
LAYRA_EXTERN_TYPED(std::int64_t)
LAYRA_EXTERN_TYPED(std::uint64_t)
LAYRA_EXTERN_TYPED(float)
LAYRA_EXTERN_TYPED(double)
#undef LAYRA_EXTERN_TYPED

}  // namespace layra
