// The one error value of the HDF5 reader: a kind with its values, and its
// display text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace layra {

enum class Hdf5ErrorKind : std::uint8_t {
  Io,
  InvalidMagic,
  UnsupportedSuperblockVersion,
  UnsupportedObjectHeaderVersion,
  UnsupportedBTreeVersion,
  UnsupportedSymbolTableNodeVersion,
  UnsupportedLocalHeapVersion,
  UnsupportedGlobalHeapVersion,
  UnsupportedFractalHeapVersion,
  UnsupportedDataspaceVersion,
  UnsupportedDatatypeClass,
  UnsupportedLayoutClass,
  UnsupportedLayoutVersion,
  UnsupportedFilterPipelineVersion,
  UnsupportedFillValueVersion,
  UnsupportedLinkMessageVersion,
  UnsupportedLinkType,
  UnsupportedAttributeMessageVersion,
  UnsupportedBTreeV2RecordType,
  UnsupportedChunkIndexingType,
  UnsupportedSizeOfOffsets,
  UnsupportedSizeOfLengths,
  InvalidBTreeSignature,
  InvalidSymbolTableNodeSignature,
  InvalidLocalHeapSignature,
  InvalidGlobalHeapSignature,
  InvalidFractalHeapSignature,
  InvalidObjectHeaderSignature,
  InvalidBTreeV2Signature,
  InvalidFixedArraySignature,
  InvalidExtensibleArraySignature,
  ChecksumMismatch,
  UnexpectedEof,
  OffsetOutOfBounds,
  GroupNotFound,
  DatasetNotFound,
  AttributeNotFound,
  TypeMismatch,
  UnsupportedFilter,
  DecompressionFailed,
  FilterPipelineFailed,
  InvalidData,
  SliceOutOfBounds,
  UndefinedAddress,
  Other,
  Context,
};

// One error. Which members carry meaning depends on the kind:
// - `byte`: the version/class/type/width of kinds UnsupportedSuperblockVersion
//   through UnsupportedSizeOfLengths;
// - `text`: Io (the I/O error's own text), kinds 28-30 (the fixed detail),
//   GroupNotFound, DatasetNotFound, AttributeNotFound, UnsupportedFilter,
//   DecompressionFailed, FilterPipelineFailed, InvalidData, Other, the
//   expected side of TypeMismatch, and the context label of Context;
// - `actual`: the actual side of TypeMismatch;
// - `io_code`: the errno of Io (0 for an unexpected end of file);
// - `expected_sum`/`actual_sum`: ChecksumMismatch;
// - `offset`/`needed`/`available`: UnexpectedEof; `offset`: OffsetOutOfBounds;
// - `dimension`/`index`/`size`: SliceOutOfBounds;
// - `source`: the wrapped error of Context.
struct Hdf5Error {
  Hdf5ErrorKind kind = Hdf5ErrorKind::Other;
  std::uint8_t byte = 0;
  int io_code = 0;
  std::string text;
  std::string actual;
  std::uint32_t expected_sum = 0;
  std::uint32_t actual_sum = 0;
  std::uint64_t offset = 0;
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
  std::uint64_t dimension = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::shared_ptr<const Hdf5Error> source;

  // The display text, built exactly from the kind and its values.
  [[nodiscard]] std::string message() const;
  // The innermost error below any Context wrappers.
  [[nodiscard]] const Hdf5Error& root() const;
};

// The display text of an error, built exactly from its kind and values; a
// context is followed by ": " and its source's text.
std::string fmt_hdf5_error(const Hdf5Error& e);

template <class T>
using Result = std::expected<T, Hdf5Error>;
using Status = std::expected<void, Hdf5Error>;

// Wraps an error as Context {context, source}.
Hdf5Error with_context(Hdf5Error source, std::string context);

// Constructors, one per kind family.
Hdf5Error io_error(std::string text, int code = 0);
Hdf5Error simple_error(Hdf5ErrorKind kind);                    // kinds without values
Hdf5Error byte_error(Hdf5ErrorKind kind, std::uint8_t value);  // kinds 2-21
Hdf5Error text_error(Hdf5ErrorKind kind, std::string text);    // text kinds
Hdf5Error invalid_data(std::string text);
Hdf5Error other_error(std::string text);
Hdf5Error checksum_mismatch(std::uint32_t expected, std::uint32_t actual);
Hdf5Error unexpected_eof(std::uint64_t offset, std::uint64_t needed, std::uint64_t available);
Hdf5Error offset_out_of_bounds(std::uint64_t offset);
Hdf5Error type_mismatch(std::string expected, std::string actual);
Hdf5Error slice_out_of_bounds(std::uint64_t dimension, std::uint64_t index, std::uint64_t size);
// InvalidData "<label> exceeds platform usize capacity".
Hdf5Error capacity_error(std::string_view label);

}  // namespace layra
