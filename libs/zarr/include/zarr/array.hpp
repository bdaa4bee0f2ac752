// Zarr version 2 and version 3 groups and arrays over a Store, and box reads.
//
// Version 2: ".zgroup", ".zarray" and ".zattrs"; dtypes with byte order;
// order "C"; dimension_separator "." or "/"; fill_value as a number, "NaN",
// "Infinity", "-Infinity" or null (no fill); compressor null, blosc, zstd,
// zlib, gzip, lz4 or bz2; no filters.
// Version 3: "zarr.json"; the regular chunk grid; chunk_key_encoding
// "default" and "v2"; codecs transpose, bytes (either endian), blosc, gzip,
// zstd, crc32c, and sharding_indexed (index at the start or the end, read by
// byte ranges); dimension_names.
//
// Chunks that the store does not hold read as the fill value. An array
// whose fill_value is null (or absent) defines none: the elements of such a
// chunk have no value, so a floating-point array reads them as NaN and any
// other array refuses the read ("chunk KEY is not in the store and the array
// defines no fill_value, so its elements have no value; an array of int32
// has no value that marks one missing"). A box read
// fetches and decodes the chunks it touches in parallel on a process-wide
// pool (created on first use); the result does not depend on the pool's
// width, and when several chunks fail the failure of the first chunk in
// row-major chunk order is reported.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/ordered.hpp"
#include "zarr/dtype.hpp"
#include "zarr/error.hpp"
#include "zarr/store.hpp"

namespace par {
class Pool;
}

namespace zarr {

// Largest metadata document read (".zarray", ".zattrs", ".zgroup", "zarr.json").
inline constexpr std::uint64_t kMetadataCap = 16u << 20;
// Largest decoded chunk (or inner chunk of a shard), and largest shard index.
inline constexpr std::uint64_t kChunkByteLimit = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kShardIndexByteLimit = std::uint64_t{1} << 28;

enum class BytesCodecKind { Blosc, Zstd, Zlib, Gzip, Lz4, Bz2, Crc32c };
std::string_view bytes_codec_name(BytesCodecKind k) noexcept;

struct ShardingLayout;

// The codec chain of one chunk, in encoding order: array-to-array
// transposes, then the array-to-bytes step (plain bytes in the given byte
// order, or sharding), then the bytes-to-bytes codecs.
struct CodecChain {
  std::vector<std::vector<std::size_t>> transposes;
  bool big_endian = false;
  std::shared_ptr<const ShardingLayout> sharding;
  std::vector<BytesCodecKind> bytes_codecs;
};

struct ShardingLayout {
  std::vector<std::uint64_t> inner_chunk_shape;
  CodecChain inner;
  bool index_big_endian = false;
  bool index_crc32c = false;
  bool index_at_end = true;
};

enum class ChunkKeyStyle { V2, Default };

struct ArrayMetadata {
  int zarr_format = 2;
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> chunk_shape;  // of the chunk grid (the shard shape when sharded)
  DataType data_type;
  // One element in native byte order; none when fill_value is null and the
  // type has no NaN to stand for the absent elements.
  std::optional<Bytes> fill;
  ChunkKeyStyle key_style = ChunkKeyStyle::V2;
  char separator = '.';
  CodecChain codecs;
  json::Ordered document;    // the metadata document as stored
  json::Ordered attributes;  // ".zattrs" (v2) or the "attributes" member (v3); an object
};

struct Array {
  StorePtr store;
  std::string node_path;   // "/a/b"
  std::string key_prefix;  // "a/b/"
  ArrayMetadata meta;
};

struct Group {
  StorePtr store;
  std::string node_path;
  json::Ordered attributes;  // an object
};

// Node paths: "/" or "/" + segments joined by "/"; no empty, "." or ".."
// segment and no trailing "/". Refused with "invalid node path " + path.
std::expected<std::string, ZarrError> node_key_prefix(std::string_view node_path);

// "group metadata is missing" when neither "zarr.json" nor ".zgroup" is there.
std::expected<Group, ZarrError> open_group(StorePtr store, std::string_view node_path);
// "array metadata is missing" when neither "zarr.json" nor ".zarray" is
// there; "unsupported Zarr V2 array: " / "unsupported Zarr V3 array: " + the
// reason for metadata the reader cannot take.
std::expected<Array, ZarrError> open_array(StorePtr store, std::string_view node_path);

struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
};

// The elements of the box (one half-open range per dimension) in row-major
// order and native byte order. `want` must be the array's own element type.
// pool = nullptr uses the process-wide pool.
std::expected<Bytes, ZarrError> read_box(const Array& array, std::span<const Range> ranges, ElementType want,
                                         par::Pool* pool = nullptr);

// The store key of the chunk at these grid coordinates.
std::string chunk_key(const Array& array, std::span<const std::uint64_t> coords);

}  // namespace zarr
