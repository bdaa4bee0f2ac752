// Version 3 array metadata: "zarr.json" with node_type "array".
#include "base/checked.hpp"
#include "base/result.hpp"
#include "internal.hpp"

namespace zarr::detail {
namespace {

// Shared by array codecs and shard index codecs; callers test the result for null, since a codec
// may come without a configuration.
const json::Ordered* config_of(const json::Ordered& codec) { return codec.find("configuration"); }

// A codec may be written as a bare string or as an object with a name. When neither form fits, the
// result is empty, matches no known codec and ends in the caller's "not supported" error.
std::string name_of(const json::Ordered& codec) {
  if (const auto* s = codec.as_string()) return *s;
  const auto* n = codec.find("name");
  return n && n->as_string() ? *n->as_string() : std::string();
}

// Returns true for big endian and false for little. The where text only names the codec in error
// messages, since both the array's bytes codec and the shard index use this check.
Reasoned<bool> read_endian(const json::Ordered* config, ElementType type, std::string_view where) {
  const auto* e = config ? config->find("endian") : nullptr;
  if (!e || e->is_null()) {
    // Byte order has no meaning for one-byte elements, so it may be left out there; for wider
    // types a guess could silently scramble values, so it is required.
    if (element_size(type) == 1) return false;
    return std::unexpected(std::string(where) + " needs an endian for " + std::string(element_name(type)));
  }
  if (e->as_string() && *e->as_string() == "little") return false;
  if (e->as_string() && *e->as_string() == "big") return true;
  return std::unexpected(std::string(where) + " endian must be \"little\" or \"big\", found " + show(*e));
}

// Declared ahead because the two parsers call each other: a chain may hold a sharding codec, whose
// configuration holds a chain of its own.
Reasoned<CodecChain> parse_chain(const json::Ordered* list, std::size_t ndim, ElementType type,
                                 const std::vector<std::uint64_t>& chunk_shape, bool inside_shard);

// Turns a sharding configuration into a layout: inner chunk shape, inner codec chain, and the
// place and encoding of the index. The shard shape must have ndim entries, because it is indexed
// by dimension without a check here.
Reasoned<std::shared_ptr<const ShardingLayout>> parse_sharding(const json::Ordered* config, std::size_t ndim,
                                                               ElementType type,
                                                               const std::vector<std::uint64_t>& shard_shape,
                                                               bool inside_shard) {
  // Stops the recursion after one level, since the inner chain is parsed with inside_shard set to
  // true.
  if (inside_shard) return std::unexpected("sharding_indexed inside a shard is not supported");
  if (!config || !config->as_object()) return std::unexpected("sharding_indexed needs a configuration");
  TESSOR_ASSIGN_OR_RETURN(auto inner, read_extents(config->find("chunk_shape"), "sharding_indexed chunk_shape", true));
  if (inner.size() != ndim)
    return std::unexpected("sharding_indexed chunk_shape does not match the array's dimensions");
  for (std::size_t i = 0; i < ndim; ++i) {
    // Inner chunks must tile the shard exactly, because the reader gets their number per axis by
    // plain division. A shard extent of 64 takes inner extents of 32, giving 2 per axis, while 48
    // leaves a remainder of 16 and is refused.
    if (shard_shape[i] % inner[i] != 0) {
      return std::unexpected("sharding_indexed chunk_shape " + std::to_string(inner[i]) +
                             " does not divide the shard extent " + std::to_string(shard_shape[i]));
    }
  }
  auto layout = std::make_shared<ShardingLayout>();
  layout->inner_chunk_shape = inner;
  // The inner chain works on one inner chunk, so it gets the inner shape rather than the shard's.
  TESSOR_ASSIGN_OR_RETURN(auto chain, parse_chain(config->find("codecs"), ndim, type, inner, true));
  layout->inner = std::move(chain);
  const auto* loc = config->find("index_location");
  // When the key is absent, null or "end", index_at_end keeps the value that ShardingLayout gives
  // it.
  if (loc && !loc->is_null()) {
    if (loc->as_string() && *loc->as_string() == "start") {
      layout->index_at_end = false;
    } else if (!(loc->as_string() && *loc->as_string() == "end")) {
      return std::unexpected("sharding_indexed index_location must be \"start\" or \"end\", found " + show(*loc));
    }
  }
  const auto* index_codecs = config->find("index_codecs");
  if (!index_codecs || !index_codecs->as_array() || index_codecs->as_array()->empty()) {
    return std::unexpected("sharding_indexed needs index_codecs");
  }
  const auto& ic = *index_codecs->as_array();
  // The index is an array of integers, so the first codec has to say how these become bytes; only
  // a checksum may follow.
  if (name_of(ic[0]) != "bytes") return std::unexpected("sharding_indexed index_codecs must begin with bytes");
  // Index entries are 64-bit whatever the array holds, so UInt64 is passed in place of the array's
  // type, and the endian is mandatory even for an array of one-byte elements.
  TESSOR_ASSIGN_OR_RETURN(auto big, read_endian(config_of(ic[0]), ElementType::UInt64, "index bytes codec"));
  layout->index_big_endian = big;
  for (std::size_t i = 1; i < ic.size(); ++i) {
    // The flag also catches repeats: a second crc32c finds it set and falls through to the error.
    // The reader accounts for a single 4-byte checksum only.
    if (name_of(ic[i]) == "crc32c" && !layout->index_crc32c) {
      layout->index_crc32c = true;
    } else {
      return std::unexpected("sharding_indexed index codec " + show(ic[i]) + " is not supported");
    }
  }
  // Converted to a pointer to const, so the layout cannot be altered through the metadata that
  // shares it.
  return std::shared_ptr<const ShardingLayout>(std::move(layout));
}

// Reads the codecs in list order with a two-state machine: transposes while the data is still an
// array, then exactly one codec that turns it into bytes, then byte-to-byte codecs. The same
// function serves the array's own chain and the chain inside a shard, told apart by inside_shard.
Reasoned<CodecChain> parse_chain(const json::Ordered* list, std::size_t ndim, ElementType type,
                                 const std::vector<std::uint64_t>& chunk_shape, bool inside_shard) {
  if (!list || !list->as_array()) return std::unexpected("codecs must be a list");
  CodecChain chain;
  // Moves forward once, at bytes or sharding_indexed, and never back. That single step enforces
  // both the order of the codecs and the limit of one array-to-bytes codec.
  enum class Stage { Array, Bytes } stage = Stage::Array;
  for (const auto& c : *list->as_array()) {
    const std::string name = name_of(c);
    const auto* config = config_of(c);
    if (name == "transpose") {
      if (stage != Stage::Array) return std::unexpected("transpose must come before the bytes codec");
      std::vector<std::size_t> order;
      const auto* o = config ? config->find("order") : nullptr;
      if (o && o->as_string() && (*o->as_string() == "C" || *o->as_string() == "F")) {
        // The letter forms are expanded to explicit permutations, so later code sees only one
        // form. For three dimensions "C" becomes 0, 1, 2 and "F" becomes 2, 1, 0.
        for (std::size_t i = 0; i < ndim; ++i) order.push_back(*o->as_string() == "C" ? i : ndim - 1 - i);
      } else if (o && o->as_array() && o->as_array()->size() == ndim) {
        // With exactly ndim entries, all in range and none repeated, the list must be a full
        // permutation. For three dimensions [2, 0, 1] passes, while [0, 0, 1] fails at its second
        // entry.
        std::vector<bool> seen(ndim, false);
        for (const auto& e : *o->as_array()) {
          const auto* i = e.as_integer();
          // The sign is tested before the cast, since a negative number would turn into a huge
          // unsigned one, and the range before seen is indexed.
          if (!i || *i < 0 || static_cast<std::uint64_t>(*i) >= ndim || seen[static_cast<std::size_t>(*i)]) {
            return std::unexpected("transpose order " + show(*o) + " is not a permutation of the dimensions");
          }
          seen[static_cast<std::size_t>(*i)] = true;
          order.push_back(static_cast<std::size_t>(*i));
        }
      } else {
        return std::unexpected("transpose order " + (o ? show(*o) : std::string("(absent)")) +
                               " is not a permutation of the dimensions");
      }
      chain.transposes.push_back(std::move(order));
    } else if (name == "bytes") {
      if (stage != Stage::Array) return std::unexpected("the chain holds more than one array-to-bytes codec");
      TESSOR_ASSIGN_OR_RETURN(auto big, read_endian(config, type, "bytes codec"));
      chain.big_endian = big;
      stage = Stage::Bytes;
    } else if (name == "sharding_indexed") {
      if (stage != Stage::Array) return std::unexpected("the chain holds more than one array-to-bytes codec");
      // Covers codecs listed before the sharding codec; those listed after it are caught in the
      // branch for byte codecs.
      if (!chain.transposes.empty()) return std::unexpected("sharding_indexed must be the only codec of its chain");
      // At this level the chunk shape is the shard shape, which the inner chunks have to divide.
      TESSOR_ASSIGN_OR_RETURN(auto s, parse_sharding(config, ndim, type, chunk_shape, inside_shard));
      chain.sharding = std::move(s);
      stage = Stage::Bytes;
    } else if (name == "blosc" || name == "gzip" || name == "zstd" || name == "crc32c") {
      if (stage != Stage::Bytes) return std::unexpected(name + " must come after the bytes codec");
      if (chain.sharding) return std::unexpected("sharding_indexed must be the only codec of its chain");
      // Kept in the order of the list, which is the order of encoding. The final branch can only
      // be crc32c, because the enclosing condition admits just these four names.
      chain.bytes_codecs.push_back(name == "blosc"  ? BytesCodecKind::Blosc
                                   : name == "gzip" ? BytesCodecKind::Gzip
                                   : name == "zstd" ? BytesCodecKind::Zstd
                                                    : BytesCodecKind::Crc32c);
    } else {
      return std::unexpected("codec " + (name.empty() ? show(c) : "\"" + name + "\"") + " is not supported");
    }
  }
  // A list that is empty or holds only transposes never leaves the first stage and would give no
  // way to turn stored bytes into elements.
  if (stage != Stage::Bytes) return std::unexpected("codecs lack an array-to-bytes codec (bytes or sharding_indexed)");
  return chain;
}

}  // namespace

// Owns its copy of the document, so it can search it through pointers and at the end move it into
// the result. Fields are read in order of need: the codec chain depends on the element type, the
// number of dimensions and the chunk shape, and the size limits depend on the chain.
Reasoned<ArrayMetadata> parse_v3_array(json::Ordered doc) {
  if (!doc.as_object()) return std::unexpected("zarr.json must be a JSON object");
  ArrayMetadata m;
  m.zarr_format = 3;
  const auto* fmt = doc.find("zarr_format");
  if (!fmt || !fmt->as_integer() || *fmt->as_integer() != 3) return std::unexpected("zarr_format must be 3");
  const auto* node_type = doc.find("node_type");
  if (!node_type || !node_type->as_string() || *node_type->as_string() != "array") {
    return std::unexpected("node_type must be \"array\"");
  }
  TESSOR_ASSIGN_OR_RETURN(auto shape, read_extents(doc.find("shape"), "shape", false));
  m.shape = std::move(shape);
  const auto* dt = doc.find("data_type");
  // Stays empty both for a data_type that is not a string and for an unknown name, so a single
  // check reports either case with the offending value.
  std::optional<ElementType> type;
  if (dt && dt->as_string()) type = parse_v3_data_type(*dt->as_string());
  if (!type) return std::unexpected("data type " + (dt ? show(*dt) : std::string("(absent)")) + " is not supported");
  const auto* grid = doc.find("chunk_grid");
  const auto* grid_name = grid ? grid->find("name") : nullptr;
  if (!grid_name || !grid_name->as_string() || *grid_name->as_string() != "regular") {
    return std::unexpected("chunk grid " + (grid ? show(*grid) : std::string("(absent)")) +
                           " is not supported (only \"regular\" is)");
  }
  const auto* grid_config = grid->find("configuration");
  // A missing configuration is passed on as null, like a missing chunk_shape, so read_extents
  // handles both.
  TESSOR_ASSIGN_OR_RETURN(auto chunks,
                          read_extents(grid_config ? grid_config->find("chunk_shape") : nullptr, "chunk_shape", true));
  // The chain parser and the reader index chunk_shape by the array's dimensions, so the counts
  // must match before either runs.
  if (chunks.size() != m.shape.size()) {
    return std::unexpected("chunk_shape has " + std::to_string(chunks.size()) + " entries for a shape of " +
                           std::to_string(m.shape.size()) + " dimensions");
  }
  m.chunk_shape = std::move(chunks);
  const auto* enc = doc.find("chunk_key_encoding");
  const auto* enc_name = enc ? enc->find("name") : nullptr;
  const auto* enc_config = enc ? enc->find("configuration") : nullptr;
  const auto* sep = enc_config ? enc_config->find("separator") : nullptr;
  if (!enc_name || !enc_name->as_string() || (*enc_name->as_string() != "default" && *enc_name->as_string() != "v2")) {
    return std::unexpected("chunk key encoding " + (enc ? show(*enc) : std::string("(absent)")) +
                           " is not supported (\"default\" and \"v2\" are)");
  }
  m.key_style = *enc_name->as_string() == "default" ? ChunkKeyStyle::Default : ChunkKeyStyle::V2;
  // The default separator depends on the key style, so the style is settled first; an explicit
  // separator then overrides it. Chunk (1, 2) is "c/1/2" in the default style and "1.2" in the v2
  // style.
  m.separator = m.key_style == ChunkKeyStyle::Default ? '/' : '.';
  if (sep && !sep->is_null()) {
    if (!sep->as_string() || (*sep->as_string() != "." && *sep->as_string() != "/")) {
      return std::unexpected("chunk key separator must be \".\" or \"/\", found " + show(*sep));
    }
    m.separator = (*sep->as_string())[0];
  }
  const auto* transformers = doc.find("storage_transformers");
  // Only an absent key or an empty list passes. Unlike separator or attributes, an explicit null
  // is refused.
  if (transformers && !(transformers->as_array() && transformers->as_array()->empty())) {
    return std::unexpected("storage transformers are not supported");
  }
  TESSOR_ASSIGN_OR_RETURN(auto chain, parse_chain(doc.find("codecs"), m.shape.size(), *type, m.chunk_shape, false));
  m.codecs = std::move(chain);
  // The version 3 data type name carries no byte order, so this field can be filled only once the
  // chain is parsed.
  m.data_type = DataType{*type, m.codecs.big_endian};
  TESSOR_ASSIGN_OR_RETURN(auto fill, read_fill_value(doc.find("fill_value"), *type, true));
  m.fill = std::move(fill);
  // The grid chunk is decoded whole unless it is a shard; then its inner
  // chunks are, and its index is read whole.
  const auto& decoded = m.codecs.sharding ? m.codecs.sharding->inner_chunk_shape : m.chunk_shape;
  // The product is checked for overflow, and for a sharded array it limits the inner chunk, so a
  // shard itself may be far larger than kChunkByteLimit.
  auto elems = base::checked_product<std::uint64_t>(decoded);
  auto bytes = elems ? base::checked_mul<std::uint64_t>(*elems, element_size(*type)) : std::nullopt;
  if (!bytes || *bytes > kChunkByteLimit) {
    return std::unexpected("chunks of more than " + std::to_string(kChunkByteLimit) + " bytes are not supported");
  }
  if (m.codecs.sharding) {
    // Counts the inner chunks of one shard. Each takes 16 bytes of index, an offset and a length
    // of 8 bytes each. A 1024 by 1024 shard with 32 by 32 inner chunks has 32 * 32 = 1024 of them
    // and an index of 16,384 bytes.
    std::uint64_t inner = 1;
    bool ok = true;
    for (std::size_t i = 0; i < m.chunk_shape.size() && ok; ++i) {
      auto next = base::checked_mul<std::uint64_t>(inner, m.chunk_shape[i] / decoded[i]);
      ok = next.has_value();
      // On overflow the zero is only a placeholder: ok ends the loop and is tested before inner.
      inner = next.value_or(0);
    }
    // Dividing the limit avoids the multiplication by 16, which could itself overflow.
    if (!ok || inner > kShardIndexByteLimit / 16) {
      return std::unexpected("shard indexes of more than " + std::to_string(kShardIndexByteLimit) +
                             " bytes are not supported");
    }
  }
  const auto* attrs = doc.find("attributes");
  if (attrs && !attrs->is_null() && !attrs->as_object()) return std::unexpected("attributes must be a JSON object");
  // Copied rather than moved out, because the document is kept whole in the result.
  m.attributes = attrs && attrs->as_object() ? *attrs : json::Ordered(json::Ordered::Object{});
  // Comes after the last use of attrs and the other pointers into doc.
  m.document = std::move(doc);
  return m;
}

}  // namespace zarr::detail
