// Version 2 array metadata: ".zarray" with ".zattrs" beside it.
#include "base/checked.hpp"
#include "base/result.hpp"
#include "internal.hpp"

namespace zarr::detail {
namespace {

// Keeps three outcomes apart: an empty optional for no compression, a codec kind, or an error
// text. parse_v2_array turns the optional into zero or one entry of the codec chain.
Reasoned<std::optional<BytesCodecKind>> v2_compressor(const json::Ordered* c) {
  // A missing key and an explicit JSON null both mean that chunks are stored uncompressed, so
  // neither is an error.
  if (!c || c->is_null()) return std::optional<BytesCodecKind>{};
  const auto* id = c->find("id");
  if (!c->as_object() || !id || !id->as_string())
    return std::unexpected("compressor must be null or an object with an id");
  const std::string& name = *id->as_string();
  if (name == "blosc") return std::optional(BytesCodecKind::Blosc);
  if (name == "zstd") return std::optional(BytesCodecKind::Zstd);
  if (name == "zlib") return std::optional(BytesCodecKind::Zlib);
  if (name == "gzip") return std::optional(BytesCodecKind::Gzip);
  if (name == "lz4") return std::optional(BytesCodecKind::Lz4);
  if (name == "bz2") return std::optional(BytesCodecKind::Bz2);
  return std::unexpected("compressor \"" + name + "\" is not supported (blosc, zstd, zlib, gzip, lz4 and bz2 are)");
}

}  // namespace

// Builds the metadata field by field and returns at the first field it cannot accept, so a caller
// never gets a half-filled result. A missing .zattrs is passed as an empty optional, which is
// different from one that fails to parse.
Reasoned<ArrayMetadata> parse_v2_array(std::string_view zarray, const std::optional<Bytes>& zattrs) {
  auto doc = json::parse_ordered(zarray);
  if (!doc) return std::unexpected(".zarray: " + doc.error().message());
  if (!doc->as_object()) return std::unexpected(".zarray must be a JSON object");
  ArrayMetadata m;
  m.zarr_format = 2;
  const auto* fmt = doc->find("zarr_format");
  if (!fmt || !fmt->as_integer() || *fmt->as_integer() != 2) return std::unexpected("zarr_format must be 2");
  TESSOR_ASSIGN_OR_RETURN(auto shape, read_extents(doc->find("shape"), "shape", false));
  TESSOR_ASSIGN_OR_RETURN(auto chunks, read_extents(doc->find("chunks"), "chunks", true));
  // Later code walks shape and chunk_shape with one dimension index, so their lengths have to
  // agree before either is stored.
  if (chunks.size() != shape.size()) {
    return std::unexpected("chunks has " + std::to_string(chunks.size()) + " entries for a shape of " +
                           std::to_string(shape.size()) + " dimensions");
  }
  m.shape = std::move(shape);
  m.chunk_shape = std::move(chunks);
  const auto* dtype = doc->find("dtype");
  if (!dtype || !dtype->as_string()) {
    return std::unexpected("data type " + (dtype ? show(*dtype) : std::string("(absent)")) + " is not supported");
  }
  auto dt = parse_v2_dtype(*dtype->as_string());
  if (!dt) return std::unexpected("data type \"" + *dtype->as_string() + "\" is not supported");
  m.data_type = *dt;
  const auto* order = doc->find("order");
  if (!order || !order->as_string()) return std::unexpected("order must be \"C\"");
  // Tested ahead of the general mismatch so that column-major arrays get a message that says how
  // to convert them.
  if (*order->as_string() == "F") {
    return std::unexpected("order \"F\" (column-major chunks) is not supported; rewrite the array with order \"C\"");
  }
  if (*order->as_string() != "C") return std::unexpected("order must be \"C\", found \"" + *order->as_string() + "\"");
  const auto* filters = doc->find("filters");
  // Absent, null and an empty list all mean no filters; anything else would change the decoded
  // bytes and is refused.
  if (filters && !filters->is_null() && !(filters->as_array() && filters->as_array()->empty())) {
    return std::unexpected("filters " + show(*filters) + " are not supported");
  }
  TESSOR_ASSIGN_OR_RETURN(auto comp, v2_compressor(doc->find("compressor")));
  // With no entry pushed, bytes_codecs stays empty, which read_plain takes as a chunk stored at
  // exactly its decoded size.
  if (comp) m.codecs.bytes_codecs.push_back(*comp);
  // Version 2 states the byte order in the dtype, but decode_chunk is given the codec chain and
  // the bare element type, so the order has to be copied into the chain.
  m.codecs.big_endian = dt->big_endian;
  const auto* sep = doc->find("dimension_separator");
  // The default holds when the key is absent or null: chunk (1, 2) is then named "1.2", and with
  // "/" it is "1/2".
  m.separator = '.';
  if (sep && !sep->is_null()) {
    if (!sep->as_string() || (*sep->as_string() != "." && *sep->as_string() != "/")) {
      return std::unexpected("dimension_separator must be \".\" or \"/\", found " + show(*sep));
    }
    m.separator = (*sep->as_string())[0];
  }
  m.key_style = ChunkKeyStyle::V2;
  TESSOR_ASSIGN_OR_RETURN(auto fill, read_fill_value(doc->find("fill_value"), dt->type, false));
  m.fill = std::move(fill);
  // Both multiplications are checked, and an overflow leaves bytes empty, which fails the same
  // test as a size over the limit. Chunks of 1000 by 1000 elements of 8 bytes give 8,000,000.
  auto elems = base::checked_product<std::uint64_t>(m.chunk_shape);
  auto bytes = elems ? base::checked_mul<std::uint64_t>(*elems, element_size(dt->type)) : std::nullopt;
  if (!bytes || *bytes > kChunkByteLimit) {
    return std::unexpected("chunks of more than " + std::to_string(kChunkByteLimit) + " bytes are not supported");
  }
  if (zattrs) {
    auto a = json::parse_ordered(std::string_view(reinterpret_cast<const char*>(zattrs->data()), zattrs->size()));
    if (!a) return std::unexpected(".zattrs: " + a.error().message());
    if (!a->as_object()) return std::unexpected(".zattrs must be a JSON object");
    m.attributes = std::move(*a);
  } else {
    // Attributes are an object even without .zattrs, so readers of the metadata need no separate
    // case.
    m.attributes = json::Ordered(json::Ordered::Object{});
  }
  // Moved last, because fmt, dtype, order, filters and sep all point into the document.
  m.document = std::move(*doc);
  return m;
}

}  // namespace zarr::detail
