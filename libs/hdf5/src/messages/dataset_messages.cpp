// Dataspace, datatype wrapper, fill value, data layout, filter pipeline,
// external files and B-tree 'K' messages.
#include <fmt/format.h>

#include "common.hpp"
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

// Decodes the message bodies that describe a dataset's shape, fill value, storage layout, filters
// and external files, plus the B-tree 'K' message, from a ByteReader into plain structs. The
// public parsers note the start position, read the fields in stored order and end with
// trailing_skip, which moves the reader on to the end of the declared body if bytes are left.
// Fields that are not kept must still be consumed, because everything after them is found by
// position alone. An error returns at once and leaves the reader where it stopped.
Result<Dataspace> parse_dataspace_message(ByteReader& r, std::uint8_t l, std::uint64_t body_length) {
  const std::uint64_t start = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 1 && version != 2)
    return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedDataspaceVersion, version));
  TESSOR_ASSIGN_OR_RETURN(auto rank, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
  Dataspace ds;
  ds.rank = rank;
  if (version == 1) {
    TESSOR_TRY(r.skip(5));
    // Version 1 has no type byte, so the kind follows from the rank, and a null dataspace can only
    // come from version 2.
    ds.kind = rank == 0 ? DataspaceKind::Scalar : DataspaceKind::Simple;
  } else {
    TESSOR_ASSIGN_OR_RETURN(auto type, r.read_u8());
    if (type > 2) return std::unexpected(invalid_data(fmt::format("unknown dataspace type: {}", unsigned{type})));
    ds.kind = type == 0 ? DataspaceKind::Scalar : type == 1 ? DataspaceKind::Simple : DataspaceKind::Null;
  }
  for (unsigned i = 0; i < rank; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto d, r.read_length(l));
    ds.dims.push_back(d);
  }
  // Without bit 0 no maximum sizes are stored and max_dims is left untouched.
  if (flags & 1U) {
    std::vector<std::uint64_t> m;
    for (unsigned i = 0; i < rank; ++i) {
      TESSOR_ASSIGN_OR_RETURN(auto d, r.read_length(l));
      m.push_back(d);
    }
    ds.max_dims = std::move(m);
  }
  // Version 1 may also carry one permutation index per dimension; these are consumed and dropped.
  if (version == 1 && (flags & 2U) && rank > 0) {
    for (unsigned i = 0; i < rank; ++i) TESSOR_TRY(r.read_length(l));
  }
  TESSOR_TRY(trailing_skip(r, start, body_length));
  return ds;
}

// The datatype may need fewer bytes than its field holds. If 12 of 24 bytes are used, the other 12
// are skipped so that the next field starts in the right place.
Result<Datatype> parse_sized_datatype(ByteReader& r, std::uint64_t field_size) {
  const std::uint64_t start = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto p, parse_datatype_message(r));
  TESSOR_TRY(trailing_skip(r, start, field_size));
  return std::move(p.first);
}

Result<FillValue> parse_fill_value_message(ByteReader& r, std::uint64_t body_length) {
  const std::uint64_t start = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  FillValue fv;
  if (version == 1 || version == 2) {
    TESSOR_TRY(r.read_u8());
    TESSOR_ASSIGN_OR_RETURN(auto wt, r.read_u8());
    TESSOR_ASSIGN_OR_RETURN(auto defined, r.read_u8());
    // Write times above 2 are replaced by 0.
    fv.write_time = wt <= 2 ? wt : 0;
    fv.defined = defined != 0;
    if (defined) {
      TESSOR_ASSIGN_OR_RETURN(auto size, r.read_u32());
      // A size of 0 leaves the value unset while defined stays true, so callers must look at both.
      if (size > 0) {
        TESSOR_ASSIGN_OR_RETURN(auto b, r.read_bytes(size));
        fv.value = Bytes(b.begin(), b.end());
      }
    }
  } else if (version == 3) {
    TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
    // Bits 2 and 3 hold the write time: flags 0x29 give (0x29 >> 2) & 3 = 2, and its bit 0x20 says
    // that a value size follows.
    const unsigned wt = (flags >> 2) & 3U;
    fv.write_time = wt <= 2 ? static_cast<std::uint8_t>(wt) : 0;
    // The undefined bit is tested first, so it wins if both bits are set, and no size is read
    // then.
    if (flags & 0x10U) {
      fv.defined = false;
    } else if (flags & 0x20U) {
      fv.defined = true;
      TESSOR_ASSIGN_OR_RETURN(auto size, r.read_u32());
      if (size > 0) {
        TESSOR_ASSIGN_OR_RETURN(auto b, r.read_bytes(size));
        fv.value = Bytes(b.begin(), b.end());
      }
    }
  } else {
    return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedFillValueVersion, version));
  }
  TESSOR_TRY(trailing_skip(r, start, body_length));
  return fv;
}

namespace {

// The bias is added to the stored width of the dimensions, so a width byte of 1 reads 1-byte
// values with bias 0 and 2-byte values with bias 1. The caller chooses it.
Result<ChunkedLayout> parse_chunked_layout_v4(ByteReader& r, std::uint8_t o, std::uint8_t l, std::uint8_t bias) {
  TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto n, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto w, r.read_u8());
  ChunkedLayout c;
  for (unsigned i = 0; i < n; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto d, r.read_var_uint(std::uint64_t{w} + bias));
    c.chunk_dims.push_back(static_cast<std::uint32_t>(d));
  }
  TESSOR_ASSIGN_OR_RETURN(auto type, r.read_u8());
  switch (type) {
    case 1: {
      SingleChunkIndex s;
      // Only a filtered single chunk stores its size and mask here; otherwise the index keeps its
      // defaults.
      if (flags & 2U) {
        TESSOR_ASSIGN_OR_RETURN(auto fs, r.read_length(l));
        TESSOR_ASSIGN_OR_RETURN(auto mask, r.read_u32());
        s.filtered_size = fs;
        s.filter_mask = mask;
      }
      c.index = s;
      break;
    }
    case 2:
      c.index = ImplicitIndex{};
      break;
    case 3: {
      TESSOR_ASSIGN_OR_RETURN(auto pb, r.read_u8());
      c.index = FixedArrayIndex{pb};
      break;
    }
    case 4: {
      ExtensibleArrayIndex e;
      TESSOR_ASSIGN_OR_RETURN(auto a, r.read_u8());
      TESSOR_ASSIGN_OR_RETURN(auto b, r.read_u8());
      TESSOR_ASSIGN_OR_RETURN(auto cc, r.read_u8());
      TESSOR_ASSIGN_OR_RETURN(auto d, r.read_u8());
      // The fifth parameter byte is not kept but must be consumed, or the address after the switch
      // would be read one byte early.
      TESSOR_TRY(r.read_u8());
      e.max_bits = a;
      e.index_elements = b;
      e.min_pointers = cc;
      e.min_elements = d;
      c.index = e;
      break;
    }
    case 5:
      TESSOR_TRY(r.skip(6));
      c.index = BTreeV2Index{};
      break;
    default:
      return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedChunkIndexingType, type));
  }
  // The address follows the parameters of the index type, whose length differs by case, so it can
  // only be read after the switch.
  TESSOR_ASSIGN_OR_RETURN(auto addr, r.read_offset(o));
  c.address = addr;
  // Unlike split_element_size, this leaves chunk_dims as stored; 0 tells that no element size was
  // taken from it.
  c.element_size = 0;
  c.unfiltered_edge_chunks = (flags & 1U) != 0;
  return c;
}

Result<std::vector<std::uint32_t>> read_u32_dims(ByteReader& r, unsigned n) {
  std::vector<std::uint32_t> d;
  for (unsigned i = 0; i < n; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto x, r.read_u32());
    d.push_back(x);
  }
  return d;
}

// The last stored dimension is the element size: {100, 200, 8} becomes chunk dims {100, 200} and
// element size 8. An empty list leaves the element size at its default.
ChunkedLayout split_element_size(std::vector<std::uint32_t> dims, std::uint64_t address) {
  ChunkedLayout c;
  c.address = address;
  if (!dims.empty()) {
    c.element_size = dims.back();
    dims.pop_back();
  }
  c.chunk_dims = std::move(dims);
  return c;
}

}  // namespace

// Versions 1 and 2 store the dimension count before the class, while versions 3 to 5 start with
// the class, so the two branches share no field order.
Result<DataLayout> parse_data_layout_message(ByteReader& r, std::uint8_t o, std::uint8_t l, std::uint64_t body_length) {
  const std::uint64_t start = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  DataLayout out;
  if (version == 1 || version == 2) {
    TESSOR_ASSIGN_OR_RETURN(auto n, r.read_u8());
    TESSOR_ASSIGN_OR_RETURN(auto cls, r.read_u8());
    TESSOR_TRY(r.skip(5));
    std::uint64_t address = 0;
    // A compact layout has no address field in these versions; its data follows the dimensions.
    if (cls == 1 || cls == 2) {
      TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
      address = a;
    }
    TESSOR_ASSIGN_OR_RETURN(auto dims, read_u32_dims(r, n));
    if (cls == 0) {
      TESSOR_ASSIGN_OR_RETURN(auto csize, r.read_u32());
      TESSOR_ASSIGN_OR_RETURN(auto data, r.read_bytes(csize));
      out = CompactLayout{Bytes(data.begin(), data.end())};
    } else if (cls == 1) {
      // The size is the product of the dimensions, {10, 20, 4} giving 800. No dimensions must give
      // 0, not the empty product 1.
      std::uint64_t size = n == 0 ? 0 : 1;
      for (auto d : dims) size *= d;
      out = ContiguousLayout{address, size};
    } else if (cls == 2) {
      out = split_element_size(std::move(dims), address);
    } else {
      return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedLayoutClass, cls));
    }
  } else if (version >= 3 && version <= 5) {
    // Compact and contiguous layouts read the same from version 3 on; the
    // chunked layout gained its indexing types in version 4.
    TESSOR_ASSIGN_OR_RETURN(auto cls, r.read_u8());
    if (cls == 0) {
      TESSOR_ASSIGN_OR_RETURN(auto csize, r.read_u16());
      TESSOR_ASSIGN_OR_RETURN(auto data, r.read_bytes(csize));
      out = CompactLayout{Bytes(data.begin(), data.end())};
    } else if (cls == 1) {
      TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
      TESSOR_ASSIGN_OR_RETURN(auto s, r.read_length(l));
      out = ContiguousLayout{a, s};
    } else if (cls == 2 && version == 3) {
      TESSOR_ASSIGN_OR_RETURN(auto n, r.read_u8());
      TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
      TESSOR_ASSIGN_OR_RETURN(auto dims, read_u32_dims(r, n));
      out = split_element_size(std::move(dims), a);
    } else if (cls == 2) {
      // Remembered so that a second attempt can start again at the flags byte.
      const std::uint64_t after_class = r.position();
      auto first = parse_chunked_layout_v4(r, o, l, 0);
      if (!first && version == 4) {
        const auto& e = first.error();
        // These are the errors a wrong width leads to. Two 2-byte dims 100 and 8 stored with width
        // byte 1 first read as 100 and 0, and the next byte, 8, is no known index type. The text
        // must match the reader's message, or that case is no longer retried.
        const bool retry =
            e.kind == Hdf5ErrorKind::UnsupportedChunkIndexingType || e.kind == Hdf5ErrorKind::UnexpectedEof ||
            (e.kind == Hdf5ErrorKind::InvalidData && e.text.starts_with("unsupported variable integer size:"));
        if (retry) {
          r.set_position(after_class);
          first = parse_chunked_layout_v4(r, o, l, 1);
        }
      }
      // After a retry this is the second attempt's error; the first one is lost.
      if (!first) return std::unexpected(first.error());
      out = std::move(*first);
    } else {
      return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedLayoutClass, cls));
    }
  } else {
    return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedLayoutVersion, version));
  }
  TESSOR_TRY(trailing_skip(r, start, body_length));
  return out;
}

Result<FilterPipeline> parse_filter_pipeline_message(ByteReader& r, std::uint64_t body_length) {
  const std::uint64_t start = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 1 && version != 2)
    return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedFilterPipelineVersion, version));
  TESSOR_ASSIGN_OR_RETURN(auto k, r.read_u8());
  if (version == 1) TESSOR_TRY(r.skip(6));
  FilterPipeline p;
  for (unsigned i = 0; i < k; ++i) {
    FilterDescription f;
    TESSOR_ASSIGN_OR_RETURN(auto id, r.read_u16());
    f.id = id;
    std::uint16_t name_len = 0;
    // Version 2 leaves out the name length for ids below 256, so reading it there would shift all
    // later fields.
    if (version == 1 || id >= 256) {
      TESSOR_ASSIGN_OR_RETURN(auto nl, r.read_u16());
      name_len = nl;
    }
    TESSOR_TRY(r.read_u16());
    TESSOR_ASSIGN_OR_RETURN(auto m, r.read_u16());
    if (name_len > 0) {
      TESSOR_ASSIGN_OR_RETURN(auto name, r.read_fixed_string(name_len));
      f.name = std::move(name);
      // Version 1 pads names to a multiple of 8: a length of 13 rounds up to 16, so 3 bytes are
      // skipped.
      if (version == 1) TESSOR_TRY(r.skip((name_len + 7U) / 8 * 8 - name_len));
    }
    for (unsigned j = 0; j < m; ++j) {
      TESSOR_ASSIGN_OR_RETURN(auto cd, r.read_u32());
      f.client_data.push_back(cd);
    }
    // Version 1 pads an odd number of 4-byte values to a multiple of 8 bytes, so 3 values are
    // followed by 4 bytes of padding.
    if (version == 1 && (m % 2) == 1) TESSOR_TRY(r.skip(4));
    p.filters.push_back(std::move(f));
  }
  TESSOR_TRY(trailing_skip(r, start, body_length));
  return p;
}

Result<ExternalDataFiles> parse_external_files_message(ByteReader& r, std::uint8_t o, std::uint8_t l,
                                                       std::uint64_t body_length) {
  const std::uint64_t start = r.position();
  TESSOR_TRY(r.read_u8());
  TESSOR_TRY(r.skip(3));
  // The count of allocated slots is dropped; only the used slots that follow it are read.
  TESSOR_TRY(r.read_u16());
  TESSOR_ASSIGN_OR_RETURN(auto used, r.read_u16());
  TESSOR_ASSIGN_OR_RETURN(auto heap, r.read_offset(o));
  ExternalDataFiles x;
  x.heap_address = heap;
  for (unsigned i = 0; i < used; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto a, r.read_length(l));
    TESSOR_ASSIGN_OR_RETURN(auto b, r.read_length(l));
    TESSOR_ASSIGN_OR_RETURN(auto c, r.read_length(l));
    // The three lengths are filled in by position, so the entry's field order must match the
    // stored order.
    x.entries.push_back({a, b, c});
  }
  TESSOR_TRY(trailing_skip(r, start, body_length));
  return x;
}

// Only the first 16-bit value after the version byte is returned; the rest of the body is skipped.
Result<std::uint16_t> parse_btree_k_message(ByteReader& r, std::uint64_t body_length) {
  const std::uint64_t start = r.position();
  TESSOR_TRY(r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto k, r.read_u16());
  TESSOR_TRY(trailing_skip(r, start, body_length));
  return k;
}

}  // namespace layra
