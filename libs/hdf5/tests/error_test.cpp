/*
 * Pins the exact display text of the library's errors. A table pairs an error, built by one of the
 * helper functions, with the full string it must give, and a single loop compares the two. The
 * helpers differ by what they carry (nothing, a byte, a text, offsets and sizes, or another error
 * with a prefix), so the rows also fix how those values are formatted. A compile-time check at the
 * end holds the error type to the concept from base, so a change to its interface stops the build
 * before a test runs.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "layra/internal/format.hpp"
#include "layra/layra.hpp"

using namespace layra;

namespace {

// One row of the table. The text is a literal written out in full and not assembled from the
// error's own fields, so a mistake in the formatting code can't appear on both sides of the
// comparison.
struct Case {
  Hdf5Error error;
  const char* text;
};

// The two hexadecimal styles differ and both are fixed here: checksums are padded to eight digits
// (0x1234 shows as 0x00001234), while offsets are not padded (0 shows as 0x0). Context goes in
// front with a colon, the latest first: wrapping with "inner" and then "outer" gives "outer:
// inner: ...".
TEST(Hdf5ErrorText, EveryKindDisplaysExactly) {
  using K = Hdf5ErrorKind;
  // The loop checks just what this table holds, so a new error kind needs its own row. The byte
  // values reach 255, which would show as another character or a negative number if the byte were
  // printed as a char.
  const Case cases[] = {
      {io_error("failed to fill whole buffer"), "I/O error: failed to fill whole buffer"},
      {simple_error(K::InvalidMagic), "invalid HDF5 magic bytes"},
      {byte_error(K::UnsupportedSuperblockVersion, 255), "unsupported superblock version 255"},
      {byte_error(K::UnsupportedObjectHeaderVersion, 3), "unsupported object header version 3"},
      {byte_error(K::UnsupportedBTreeVersion, 1), "unsupported B-tree version 1"},
      {byte_error(K::UnsupportedSymbolTableNodeVersion, 2), "unsupported symbol table node version 2"},
      {byte_error(K::UnsupportedLocalHeapVersion, 1), "unsupported local heap version 1"},
      {byte_error(K::UnsupportedGlobalHeapVersion, 2), "unsupported global heap version 2"},
      {byte_error(K::UnsupportedFractalHeapVersion, 1), "unsupported fractal heap version 1"},
      {byte_error(K::UnsupportedDataspaceVersion, 3), "unsupported dataspace version 3"},
      {byte_error(K::UnsupportedDatatypeClass, 11), "unsupported datatype class 11"},
      {byte_error(K::UnsupportedLayoutClass, 3), "unsupported layout class 3"},
      {byte_error(K::UnsupportedLayoutVersion, 6), "unsupported layout version 6"},
      {byte_error(K::UnsupportedFilterPipelineVersion, 3), "unsupported filter pipeline version 3"},
      {byte_error(K::UnsupportedFillValueVersion, 4), "unsupported fill value version 4"},
      {byte_error(K::UnsupportedLinkMessageVersion, 2), "unsupported link message version 2"},
      {byte_error(K::UnsupportedLinkType, 65), "unsupported link type 65"},
      {byte_error(K::UnsupportedAttributeMessageVersion, 4), "unsupported attribute message version 4"},
      {byte_error(K::UnsupportedBTreeV2RecordType, 12), "unsupported B-tree v2 record type 12"},
      {byte_error(K::UnsupportedChunkIndexingType, 6), "unsupported chunk indexing type 6"},
      {byte_error(K::UnsupportedSizeOfOffsets, 3), "unsupported size of offsets: 3"},
      {byte_error(K::UnsupportedSizeOfLengths, 16), "unsupported size of lengths: 16"},
      {simple_error(K::InvalidBTreeSignature), "invalid B-tree signature"},
      {simple_error(K::InvalidSymbolTableNodeSignature), "invalid symbol table node signature"},
      {simple_error(K::InvalidLocalHeapSignature), "invalid local heap signature"},
      {simple_error(K::InvalidGlobalHeapSignature), "invalid global heap signature"},
      {simple_error(K::InvalidFractalHeapSignature), "invalid fractal heap signature"},
      {simple_error(K::InvalidObjectHeaderSignature), "invalid object header signature"},
      {text_error(K::InvalidBTreeV2Signature, "leaf node"), "invalid B-tree v2 signature: leaf node"},
      {text_error(K::InvalidFixedArraySignature, "header signature mismatch"),
       "invalid fixed array signature: header signature mismatch"},
      {text_error(K::InvalidExtensibleArraySignature, "index block signature mismatch"),
       "invalid extensible array signature: index block signature mismatch"},
      {checksum_mismatch(0x1234, 0xABCDEF01), "checksum mismatch: expected 0x00001234, got 0xabcdef01"},
      {unexpected_eof(9, 1, 0), "unexpected end of data at offset 9 (need 1 bytes, have 0)"},
      {offset_out_of_bounds(0), "offset 0x0 is out of bounds"},
      {offset_out_of_bounds(0xFFFFFFFFFFFFFFF8ULL), "offset 0xfffffffffffffff8 is out of bounds"},
      {text_error(K::GroupNotFound, "g"), "group not found: g"},
      {text_error(K::DatasetNotFound, "x"), "dataset not found: x"},
      {text_error(K::AttributeNotFound, "units"), "attribute not found: units"},
      {type_mismatch("f32", "FloatingPoint(size=8)"), "type mismatch: expected f32, got FloatingPoint(size=8)"},
      {text_error(K::UnsupportedFilter, "filter id 4"), "unsupported filter: filter id 4"},
      {text_error(K::DecompressionFailed, "LZ4: truncated block data"),
       "decompression error: LZ4: truncated block data"},
      {text_error(K::FilterPipelineFailed, "data too short for Fletcher-32 checksum"),
       "filter pipeline error: data too short for Fletcher-32 checksum"},
      {invalid_data("slice step cannot be 0"), "invalid data: slice step cannot be 0"},
      {slice_out_of_bounds(0, 11, 10), "slice out of bounds: dimension 0, index 11, size 10"},
      {simple_error(K::UndefinedAddress), "undefined address (0xFFFFFFFFFFFFFFFF)"},
      {other_error("soft link target 'x' not found"), "soft link target 'x' not found"},
      {with_context(text_error(K::DatasetNotFound, "x"), "/a/b"), "/a/b: dataset not found: x"},
      {with_context(with_context(invalid_data("y"), "inner"), "outer"), "outer: inner: invalid data: y"},
      {capacity_error("chunk stride"), "invalid data: chunk stride exceeds platform usize capacity"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports the wrong rows together. No
  // row index is printed; the two strings in the failure message identify the row.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<layra::Hdf5Error>);
