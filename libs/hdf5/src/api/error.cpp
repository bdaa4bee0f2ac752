/*
 * Builds Hdf5Error values and turns them into readable messages. Small factory functions fill in
 * just the fields that their kind needs, and fmt_hdf5_error later picks the wording and the fields
 * to print from the kind alone, so the two sides must agree on which field holds what. An error
 * can wrap another one as context, which forms a chain: formatting prints it from the outermost
 * link inwards, while root() skips to the innermost cause.
 */
#include "layra/error.hpp"

#include <fmt/format.h>

namespace layra {

namespace {

// Returns null for a kind whose message is not a fixed prefix followed by one byte; fmt_hdf5_error
// takes that null as the signal to use its own switch. A kind created through byte_error needs a
// case here, since otherwise its number never reaches the message.
const char* byte_prefix(Hdf5ErrorKind k) {
  switch (k) {
    case Hdf5ErrorKind::UnsupportedSuperblockVersion:
      return "unsupported superblock version ";
    case Hdf5ErrorKind::UnsupportedObjectHeaderVersion:
      return "unsupported object header version ";
    case Hdf5ErrorKind::UnsupportedBTreeVersion:
      return "unsupported B-tree version ";
    case Hdf5ErrorKind::UnsupportedSymbolTableNodeVersion:
      return "unsupported symbol table node version ";
    case Hdf5ErrorKind::UnsupportedLocalHeapVersion:
      return "unsupported local heap version ";
    case Hdf5ErrorKind::UnsupportedGlobalHeapVersion:
      return "unsupported global heap version ";
    case Hdf5ErrorKind::UnsupportedFractalHeapVersion:
      return "unsupported fractal heap version ";
    case Hdf5ErrorKind::UnsupportedDataspaceVersion:
      return "unsupported dataspace version ";
    case Hdf5ErrorKind::UnsupportedDatatypeClass:
      return "unsupported datatype class ";
    case Hdf5ErrorKind::UnsupportedLayoutClass:
      return "unsupported layout class ";
    case Hdf5ErrorKind::UnsupportedLayoutVersion:
      return "unsupported layout version ";
    case Hdf5ErrorKind::UnsupportedFilterPipelineVersion:
      return "unsupported filter pipeline version ";
    case Hdf5ErrorKind::UnsupportedFillValueVersion:
      return "unsupported fill value version ";
    case Hdf5ErrorKind::UnsupportedLinkMessageVersion:
      return "unsupported link message version ";
    case Hdf5ErrorKind::UnsupportedLinkType:
      return "unsupported link type ";
    case Hdf5ErrorKind::UnsupportedAttributeMessageVersion:
      return "unsupported attribute message version ";
    case Hdf5ErrorKind::UnsupportedBTreeV2RecordType:
      return "unsupported B-tree v2 record type ";
    case Hdf5ErrorKind::UnsupportedChunkIndexingType:
      return "unsupported chunk indexing type ";
    case Hdf5ErrorKind::UnsupportedSizeOfOffsets:
      return "unsupported size of offsets: ";
    case Hdf5ErrorKind::UnsupportedSizeOfLengths:
      return "unsupported size of lengths: ";
    default:
      return nullptr;
  }
}

}  // namespace

std::string Hdf5Error::message() const { return fmt_hdf5_error(*this); }

std::string fmt_hdf5_error(const Hdf5Error& e) {
  using K = Hdf5ErrorKind;
  // The byte is widened to unsigned and printed in decimal: UnsupportedSuperblockVersion with byte
  // 9 gives "unsupported superblock version 9".
  if (const char* p = byte_prefix(e.kind)) return fmt::format("{}{}", p, unsigned{e.byte});
  switch (e.kind) {
    case K::Io:
      return "I/O error: " + e.text;
    case K::InvalidMagic:
      return "invalid HDF5 magic bytes";
    case K::InvalidBTreeSignature:
      return "invalid B-tree signature";
    case K::InvalidSymbolTableNodeSignature:
      return "invalid symbol table node signature";
    case K::InvalidLocalHeapSignature:
      return "invalid local heap signature";
    case K::InvalidGlobalHeapSignature:
      return "invalid global heap signature";
    case K::InvalidFractalHeapSignature:
      return "invalid fractal heap signature";
    case K::InvalidObjectHeaderSignature:
      return "invalid object header signature";
    case K::InvalidBTreeV2Signature:
      return "invalid B-tree v2 signature: " + e.text;
    case K::InvalidFixedArraySignature:
      return "invalid fixed array signature: " + e.text;
    case K::InvalidExtensibleArraySignature:
      return "invalid extensible array signature: " + e.text;
    case K::ChecksumMismatch:
      // Both sums are padded to eight hex digits, the full width of 32 bits, so they line up when
      // compared: 0x1a2b prints as 0x00001a2b.
      return fmt::format("checksum mismatch: expected 0x{:08x}, got 0x{:08x}", e.expected_sum, e.actual_sum);
    case K::UnexpectedEof:
      // With offset 4, needed 1 and available 0 this reads "unexpected end of data at offset 4
      // (need 1 bytes, have 0)".
      return fmt::format("unexpected end of data at offset {} (need {} bytes, have {})", e.offset, e.needed,
                         e.available);
    case K::OffsetOutOfBounds:
      return fmt::format("offset 0x{:x} is out of bounds", e.offset);
    case K::GroupNotFound:
      return "group not found: " + e.text;
    case K::DatasetNotFound:
      return "dataset not found: " + e.text;
    case K::AttributeNotFound:
      return "attribute not found: " + e.text;
    case K::TypeMismatch:
      return "type mismatch: expected " + e.text + ", got " + e.actual;
    case K::UnsupportedFilter:
      return "unsupported filter: " + e.text;
    case K::DecompressionFailed:
      return "decompression error: " + e.text;
    case K::FilterPipelineFailed:
      return "filter pipeline error: " + e.text;
    case K::InvalidData:
      return "invalid data: " + e.text;
    case K::SliceOutOfBounds:
      return fmt::format("slice out of bounds: dimension {}, index {}, size {}", e.dimension, e.index, e.size);
    case K::UndefinedAddress:
      return "undefined address (0xFFFFFFFFFFFFFFFF)";
    case K::Other:
      return e.text;
    case K::Context:
      // Recurses once per wrapped error, so a GroupNotFound for "b" under the context "/a/b" reads
      // "/a/b: group not found: b". A context without a source ends after its colon and space.
      return e.text + ": " + (e.source ? fmt_hdf5_error(*e.source) : std::string{});
    default:
      return e.text;
  }
}

// The result refers either to this error or to one kept alive by its source chain, so it must not
// outlive the error it was called on. A Context that has no source counts as its own root.
const Hdf5Error& Hdf5Error::root() const {
  const Hdf5Error* e = this;
  while (e->kind == Hdf5ErrorKind::Context && e->source) e = e->source.get();
  return *e;
}

// The source moves into a shared, immutable object, so copies of the returned error share one
// inner error instead of duplicating the chain.
Hdf5Error with_context(Hdf5Error source, std::string context) {
  Hdf5Error e;
  e.kind = Hdf5ErrorKind::Context;
  e.text = std::move(context);
  e.source = std::make_shared<const Hdf5Error>(std::move(source));
  return e;
}

// The code is stored for callers to inspect; the formatted message shows only the text.
Hdf5Error io_error(std::string text, int code) {
  Hdf5Error e;
  e.kind = Hdf5ErrorKind::Io;
  e.text = std::move(text);
  e.io_code = code;
  return e;
}

Hdf5Error simple_error(Hdf5ErrorKind kind) {
  Hdf5Error e;
  e.kind = kind;
  return e;
}

Hdf5Error byte_error(Hdf5ErrorKind kind, std::uint8_t value) {
  Hdf5Error e;
  e.kind = kind;
  e.byte = value;
  return e;
}

// What the text means depends on the kind: a bare name for GroupNotFound, a whole sentence for
// InvalidData. The formatter adds the lead-in, so the text should not repeat it.
Hdf5Error text_error(Hdf5ErrorKind kind, std::string text) {
  Hdf5Error e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

Hdf5Error invalid_data(std::string text) { return text_error(Hdf5ErrorKind::InvalidData, std::move(text)); }
Hdf5Error other_error(std::string text) { return text_error(Hdf5ErrorKind::Other, std::move(text)); }

// Both parameters have the same type, so swapped arguments compile and silently exchange the two
// labels in the message.
Hdf5Error checksum_mismatch(std::uint32_t expected, std::uint32_t actual) {
  Hdf5Error e;
  e.kind = Hdf5ErrorKind::ChecksumMismatch;
  e.expected_sum = expected;
  e.actual_sum = actual;
  return e;
}

Hdf5Error unexpected_eof(std::uint64_t offset, std::uint64_t needed, std::uint64_t available) {
  Hdf5Error e;
  e.kind = Hdf5ErrorKind::UnexpectedEof;
  e.offset = offset;
  e.needed = needed;
  e.available = available;
  return e;
}

// Uses the same offset field as unexpected_eof, but this kind prints it in hex: 4096 appears as
// 0x1000.
Hdf5Error offset_out_of_bounds(std::uint64_t offset) {
  Hdf5Error e;
  e.kind = Hdf5ErrorKind::OffsetOutOfBounds;
  e.offset = offset;
  return e;
}

// The expected type travels in the general text field and only the type found has a field of its
// own; the formatter reads them back in that order.
Hdf5Error type_mismatch(std::string expected, std::string actual) {
  Hdf5Error e;
  e.kind = Hdf5ErrorKind::TypeMismatch;
  e.text = std::move(expected);
  e.actual = std::move(actual);
  return e;
}

Hdf5Error slice_out_of_bounds(std::uint64_t dimension, std::uint64_t index, std::uint64_t size) {
  Hdf5Error e;
  e.kind = Hdf5ErrorKind::SliceOutOfBounds;
  e.dimension = dimension;
  e.index = index;
  e.size = size;
  return e;
}

// The label is copied into a string first because a string_view cannot be joined to a literal with
// +. The result has kind InvalidData, so the label "chunk size" reads "invalid data: chunk size
// exceeds platform usize capacity".
Hdf5Error capacity_error(std::string_view label) {
  return invalid_data(std::string(label) + " exceeds platform usize capacity");
}

}  // namespace layra
