// Opened datasets: construction from an object header, the per-path
// template, fill patterns, attributes, and the whole-dataset raw and string
// reads.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "alloc_guard.hpp"
#include "api/attribute_internal.hpp"
#include "dataset_state.hpp"
#include "fill_value.hpp"
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

// Builds a dataset value from an object header's messages and reads its elements back as raw bytes
// or strings. The value holds the shape, type, layout, filters and fill pattern, plus shared slots
// that remember chunk records and whole-dataset bytes. A read sizes its result first, then takes
// the bytes from the header, from one contiguous range or from the chunks, with the fill pattern
// standing in for storage that was not written. read_strings decodes on top of read_raw. Attribute
// problems are kept in the value and reported when attributes are asked for, so they do not stop
// the dataset from opening.
Result<Hdf5Dataset> dataset_from_header(const Hdf5File& file, std::uint64_t address, std::string name,
                                        const ObjectHeader& header) {
  TESSOR_ASSIGN_OR_RETURN(auto gathered, gather_attribute_messages(header, *file->storage, file->size_of_offsets(),
                                                                   file->size_of_lengths(), file->max_read_bytes));
  // These point into header.messages, so whatever the dataset keeps is copied out of them below.
  // When a kind of message occurs more than once, the last one wins.
  const Dataspace* ds = nullptr;
  const Datatype* dt = nullptr;
  const FillValue* fv = nullptr;
  const DataLayout* layout = nullptr;
  const FilterPipeline* pipeline = nullptr;
  bool external = false;
  for (const auto& m : header.messages) {
    if (const auto* x = std::get_if<Dataspace>(&m))
      ds = x;
    else if (const auto* x2 = std::get_if<Datatype>(&m))
      dt = x2;
    else if (const auto* x3 = std::get_if<FillValue>(&m))
      fv = x3;
    else if (const auto* x4 = std::get_if<DataLayout>(&m))
      layout = x4;
    else if (const auto* x5 = std::get_if<FilterPipeline>(&m))
      pipeline = x5;
    else if (std::holds_alternative<ExternalDataFiles>(m))
      external = true;
  }
  // Dataspace, datatype and layout are required; a missing fill value or filter pipeline only
  // leaves its field unset.
  if (!ds) return std::unexpected(invalid_data("dataset missing dataspace"));
  if (!dt) return std::unexpected(invalid_data("dataset missing datatype"));
  if (!layout) return std::unexpected(invalid_data("dataset missing data layout"));
  Hdf5Dataset d;
  d.name = std::move(name);
  d.shape = ds->dims;
  d.max_shape = ds->max_dims;
  d.dataspace_kind = ds->kind;
  d.stored_rank = ds->rank;
  // Names are checked for repeats only when gathering itself had no error, so an earlier error is
  // not replaced. Either way, a list with a repeated name always comes with attribute_error set,
  // which dataset_attribute relies on.
  if (!gathered.error) {
    if (auto unique = check_unique_attribute_names(gathered.messages, "dataset " + d.name); !unique)
      gathered.error = std::move(unique.error());
  }
  d.attributes = std::move(gathered.messages);
  d.attribute_error = std::move(gathered.error);
  if (pipeline) d.filter_pipeline = *pipeline;
  d.layout = *layout;
  d.external_storage = external;
  // A chunked layout can carry one dimension more than the dataset, the last being the element
  // size in bytes. Shape {100, 200} with chunk dimensions {10, 20, 8} becomes {10, 20}, and
  // element_size becomes 8 unless the layout already gave one.
  if (auto* c = std::get_if<ChunkedLayout>(&d.layout); c && c->chunk_dims.size() == d.shape.size() + 1) {
    const std::uint32_t last = c->chunk_dims.back();
    c->chunk_dims.pop_back();
    if (c->element_size == 0) c->element_size = last;
  }
  // A fill value message that carries a value takes precedence; without one, a `_FillValue`
  // attribute is tried.
  if (fv && fv->value) {
    d.fill_value = *fv;
  } else {
    for (const auto& a : d.attributes) {
      if (a.name != "_FillValue") continue;
      std::uint64_t n = 1;
      bool one = false;
      // Only an attribute of exactly one element can be a fill value: a scalar, or a simple
      // dataspace such as {1} or {1, 1}. Empty dimensions of any other kind do not count as one.
      if (a.dataspace.dims.empty()) {
        one = a.dataspace.kind == DataspaceKind::Scalar;
      } else {
        for (auto x : a.dataspace.dims) n *= x;
        one = a.dataspace.kind == DataspaceKind::Simple && n == 1;
      }
      if (!one) continue;
      auto value = fill_from_attribute(a, *dt);
      // A value that cannot be converted to the dataset's type ends the search and leaves the fill
      // value unset, so unwritten elements read as zero bytes.
      if (!value) break;
      FillValue f;
      // An attribute without data gives an empty pattern, which is marked as not defined and which
      // fill_value_buffer treats as zeros.
      f.defined = !value->empty();
      f.value = std::move(*value);
      f.write_time = 0;
      d.fill_value = std::move(f);
      break;
    }
  }
  d.datatype = *dt;
  d.file = file;
  d.chunk_cache = file->chunk_cache;
  // The three slots are held by shared pointer, so copies of this dataset share what any one of
  // them has read.
  d.chunk_record_memo = std::make_shared<ChunkRecordMemo>();
  d.all_chunk_records = std::make_shared<ChunkRecordSlot>();
  d.whole_data = std::make_shared<WholeDataSlot>();
  d.filter_registry = file->filter_registry;
  d.object_header_address = address;
  d.path = "/" + d.name;
  return d;
}

// Copies the dataset without its file, chunk cache and filter registry, so a template holds no
// reference to them. The record and whole-data slots stay in the copy, and datasets made from one
// template therefore share them.
std::shared_ptr<const DatasetTemplate> dataset_template(const Hdf5Dataset& d) {
  auto t = std::make_shared<DatasetTemplate>();
  t->fields = d;
  t->fields.file.reset();
  t->fields.chunk_cache.reset();
  t->fields.filter_registry.reset();
  return t;
}

Hdf5Dataset dataset_from_template(const Hdf5File& file, const std::shared_ptr<const DatasetTemplate>& t) {
  // The copied slots may already hold records and bytes read through an earlier dataset of this
  // template, so the file passed in has to be the one the template describes.
  Hdf5Dataset d = t->fields;
  d.file = file;
  d.chunk_cache = file->chunk_cache;
  d.filter_registry = file->filter_registry;
  return d;
}

std::uint64_t dataspace_element_count(const Hdf5Dataset& d) {
  // Without dimensions, a scalar has one element and any other kind of dataspace none.
  if (d.shape.empty()) return d.dataspace_kind == DataspaceKind::Scalar ? 1 : 0;
  std::uint64_t n = 1;
  for (auto x : d.shape) n *= x;
  return n;
}

std::uint64_t dataset_element_size(const Hdf5Dataset& d) {
  // The fields of a template have no file, so an offset size of 8 is used for them.
  return datatype_element_size(d.datatype, d.file ? d.file->size_of_offsets() : 8);
}

// Repeats the fill pattern over n bytes, starting from zeros. With no pattern, or an empty one,
// the zeros are the result.
Bytes fill_value_buffer(const Hdf5Dataset& d, std::uint64_t n) {
  Bytes out(n, 0);
  if (n == 0 || !d.fill_value || !d.fill_value->value || d.fill_value->value->empty()) return out;
  const Bytes& p = *d.fill_value->value;
  const std::uint64_t l = p.size();
  if (l == 1) {
    std::memset(out.data(), p[0], n);
    return out;
  }
  // Only whole patterns are written: for n = 10 and a 4-byte pattern, two copies cover bytes 0 to
  // 7 and the last two bytes stay zero.
  const std::uint64_t whole = n / l;
  for (std::uint64_t i = 0; i < whole; ++i) std::memcpy(out.data() + i * l, p.data(), l);
  return out;
}

// Gives exactly n bytes: longer data is cut, and shorter data is laid over a buffer already filled
// with the pattern. Filling from byte 0, not from the end of the data, keeps the pattern aligned
// with the elements.
Bytes data_or_fill(const Hdf5Dataset& d, std::span<const std::uint8_t> data, std::uint64_t n) {
  if (data.size() < n) {
    Bytes out = fill_value_buffer(d, n);
    if (!data.empty()) std::memcpy(out.data(), data.data(), data.size());
    return out;
  }
  return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
}

Result<Hdf5Attribute> dataset_attribute(const Hdf5Dataset& d, std::string_view name) {
  const auto named = [&](const AttributeMessage& m) { return m.name == name; };
  const auto first = std::find_if(d.attributes.begin(), d.attributes.end(), named);
  if (first != d.attributes.end()) {
    // A repeated name is ambiguous, so neither attribute is returned. The dereference holds
    // because dataset_from_header always records an error when names repeat.
    if (std::find_if(std::next(first), d.attributes.end(), named) != d.attributes.end())
      return std::unexpected(*d.attribute_error);
    return attribute_from_message(*first, *d.file->storage, d.file->size_of_offsets(), d.file->size_of_lengths());
  }
  // When gathering failed, the name may belong to an attribute that was not gathered, so that
  // error is returned instead of "not found".
  if (d.attribute_error) return std::unexpected(*d.attribute_error);
  return std::unexpected(text_error(Hdf5ErrorKind::AttributeNotFound, std::string(name)));
}

Result<std::vector<Hdf5Attribute>> dataset_attributes(const Hdf5Dataset& d) {
  // One recorded error fails the whole list, whereas dataset_attribute can still return a name it
  // finds once.
  if (d.attribute_error) return std::unexpected(*d.attribute_error);
  std::vector<Hdf5Attribute> out;
  for (const auto& m : d.attributes) {
    out.push_back(attribute_from_message(m, *d.file->storage, d.file->size_of_offsets(), d.file->size_of_lengths()));
  }
  return out;
}

namespace {

// Reads contiguous or chunked elements; read_raw has already handled compact ones. `total` is the
// result size in bytes and `z` the element size.
Result<Bytes> read_raw_stored(const Hdf5Dataset& d, std::uint64_t total, std::uint64_t z) {
  const std::uint8_t o = d.file->size_of_offsets();
  if (const auto* c = std::get_if<ContiguousLayout>(&d.layout)) {
    TESSOR_ASSIGN_OR_RETURN(auto written, contiguous_storage_written(d, *c));
    if (!written) return fill_value_buffer(d, total);
    if (c->size < total) {
      return std::unexpected(
          invalid_data(fmt::format("contiguous storage holds {} bytes, the dataset needs {}", c->size, total)));
    }
    TESSOR_ASSIGN_OR_RETURN(auto view, d.file->storage->read_range(c->address, total));
    return data_or_fill(d, storage_bytes(view), total);
  }
  const auto& ch = std::get<ChunkedLayout>(d.layout);
  // No chunk index was ever allocated, so the whole result is fill.
  if (is_undefined_address(ch.address, o)) return fill_value_buffer(d, total);
  const std::uint64_t rank = d.shape.size();
  if (ch.chunk_dims.size() < rank)
    return std::unexpected(invalid_data("chunked layout has fewer chunk dimensions than the dataset"));
  std::vector<std::uint64_t> cd(ch.chunk_dims.begin(), ch.chunk_dims.begin() + static_cast<std::ptrdiff_t>(rank));
  TESSOR_ASSIGN_OR_RETURN(auto ds, row_major_strides(d.shape, "dataset stride"));
  TESSOR_ASSIGN_OR_RETURN(auto cs, row_major_strides(cd, "chunk stride"));
  // Leaving the range empty asks for the records of all chunks, which selected_chunk_records keeps
  // in a slot of their own.
  ChunkRecordRequest req{d.shape, rank, z, std::nullopt};
  TESSOR_ASSIGN_OR_RETURN(auto records, selected_chunk_records(d, ch.address, ch.chunk_dims, ch.index, req));
  TESSOR_ASSIGN_OR_RETURN(auto full, full_chunk_count(d.shape, cd));
  // The result is kept only when it is at most 33554432 bytes and there is a record for each chunk
  // of the grid. Shape {10, 6} with chunks {4, 3} needs 3 * 2 = 6 records; with 5, part of the
  // result would be fill and it is read anew each time.
  const bool cacheable = total <= kWholeDataLimit && records.size() == full;
  if (cacheable) {
    std::lock_guard lock(d.whole_data->mutex);
    if (d.whole_data->bytes) return *d.whole_data->bytes;
  }
  // Fill goes in first because chunks without a record are not visited by the loop and must still
  // read as the fill value.
  Bytes out = fill_value_buffer(d, total);
  for (const auto& r : records) {
    TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, cd, z));
    copy_chunk_region(*chunk, out, ChunkCopyPlan{r.offsets, cd, d.shape, ds, cs, z});
  }
  if (cacheable) {
    std::lock_guard lock(d.whole_data->mutex);
    // The lock was not held while the chunks were read, so another thread may have stored its
    // bytes meanwhile; the first stored copy stays.
    if (!d.whole_data->bytes) d.whole_data->bytes = std::make_shared<const Bytes>(out);
  }
  return out;
}

}  // namespace

// Tells whether there are bytes to read: false means the caller should use fill values, and an
// error means the layout cannot be read.
Result<bool> contiguous_storage_written(const Hdf5Dataset& d, const ContiguousLayout& c) {
  // The layout of a dataset whose elements lie in raw files outside this
  // one names no storage here; those files are never opened.
  if (d.external_storage) {
    return std::unexpected(invalid_data("its elements lie in external raw files: external storage is not supported"));
  }
  if (is_undefined_address(c.address, d.file->size_of_offsets())) return false;
  // Zero bytes at a defined address is normal for a dataset that needs none, but contradicts one
  // that has elements of nonzero size.
  if (c.size == 0) {
    if (dataspace_element_count(d) == 0 || dataset_element_size(d) == 0) return false;
    return std::unexpected(invalid_data(fmt::format("contiguous layout at address {} holds no storage", c.address)));
  }
  return true;
}

Status check_read_within_limit(const Hdf5Dataset& d, std::uint64_t elements, std::uint64_t result_width,
                               std::string_view what) {
  return check_typed_read(d, elements, result_width, what);
}

Result<Bytes> read_raw(const Hdf5Dataset& d) {
  if (auto st = check_element_size(d); !st) return std::unexpected(with_context(st.error(), d.name));
  const std::uint64_t z = dataset_element_size(d);
  const std::uint64_t n = dataspace_element_count(d);
  // The size is multiplied with an overflow check and held against the allocation limit before any
  // buffer of that size is made.
  TESSOR_ASSIGN_OR_RETURN(auto total, checked_usize_mul(n, z, "dataset size in bytes"));
  if (auto st = check_allocation(d.file, total, "dataset buffer"); !st)
    return std::unexpected(with_context(st.error(), d.name));
  if (const auto* c = std::get_if<CompactLayout>(&d.layout)) {
    if (c->data.size() < total) {
      return std::unexpected(
          invalid_data(fmt::format("compact storage holds {} bytes, the dataset needs {}", c->data.size(), total)));
    }
    return data_or_fill(d, c->data, total);
  }
  // A size that passes the limit can still be more than memory allows; the exception becomes an
  // ordinary error carrying the dataset's name.
  try {
    auto r = read_raw_stored(d, total, z);
    if (!r) return std::unexpected(with_context(std::move(r.error()), d.name));
    return r;
  } catch (const std::bad_alloc&) {
    return std::unexpected(with_context(invalid_data("dataset buffer cannot be allocated"), d.name));
  }
}

Result<std::vector<std::string>> read_strings(const Hdf5Dataset& d) {
  const std::uint64_t n = dataspace_element_count(d);
  const std::uint8_t o = d.file->size_of_offsets();
  const std::uint8_t l = d.file->size_of_lengths();
  // A variable-length element is stored as a 4-byte length, a heap address and a 4-byte object
  // index: 16 bytes with 8-byte offsets, 12 with 4-byte ones.
  const std::uint64_t ref = 4 + std::uint64_t{o} + 4;
  std::vector<std::string> out;
  if (const auto* s = std::get_if<String>(&d.datatype.v)) {
    TESSOR_ASSIGN_OR_RETURN(auto raw, read_raw(d));
    if (!s->size.variable) {
      const std::uint64_t len = s->size.fixed;
      TESSOR_ASSIGN_OR_RETURN(auto need, checked_usize_mul(n, len, "dataset string byte size"));
      // This check keeps the subspans below inside the buffer: with n = 3 and len = 5, the last
      // string takes bytes 10 to 14 of the 15 needed.
      if (raw.size() < need) {
        return std::unexpected(invalid_data(
            fmt::format("dataset '{}' string data too short: need {} bytes, have {}", d.name, need, raw.size())));
      }
      out.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        TESSOR_ASSIGN_OR_RETURN(
            auto t, decode_fixed_string(std::span<const std::uint8_t>(raw).subspan(i * len, len), s->padding));
        out.push_back(std::move(t));
      }
      return out;
    }
    TESSOR_ASSIGN_OR_RETURN(auto need, checked_usize_mul(n, ref, "dataset string reference byte size"));
    if (raw.size() < need) {
      return std::unexpected(invalid_data(
          fmt::format("dataset '{}' vlen string data too short: need {} bytes, have {}", d.name, need, raw.size())));
    }
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      TESSOR_ASSIGN_OR_RETURN(
          auto t, vlen_string_from_reference(std::span<const std::uint8_t>(raw).subspan(i * ref, ref), *d.file->storage,
                                             o, l, s->padding));
      out.push_back(std::move(t));
    }
    return out;
  }
  if (const auto* v = std::get_if<VarLen>(&d.datatype.v)) {
    const auto* base = std::get_if<FixedPoint>(&v->base->v);
    // Variable-length sequences of one-byte integers are also accepted as strings; any other base
    // type falls through to the type mismatch.
    if (base && base->size == 1) {
      TESSOR_ASSIGN_OR_RETURN(auto raw, read_raw(d));
      TESSOR_ASSIGN_OR_RETURN(auto need, checked_usize_mul(n, ref, "dataset string reference byte size"));
      if (raw.size() < need) {
        return std::unexpected(invalid_data(fmt::format(
            "dataset '{}' vlen byte string data too short: need {} bytes, have {}", d.name, need, raw.size())));
      }
      out.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        auto one = std::span<const std::uint8_t>(raw).subspan(i * ref, ref);
        auto bytes = resolve_vlen_value(one, *d.file->storage, o, l);
        // The resolver's own error is replaced by one that names the dataset and the element.
        if (!bytes) {
          return std::unexpected(invalid_data(
              fmt::format("dataset '{}' element {}: variable-length string cannot be resolved", d.name, i)));
        }
        TESSOR_ASSIGN_OR_RETURN(auto t, decode_vlen_string(*bytes));
        out.push_back(std::move(t));
      }
      return out;
    }
  }
  return std::unexpected(type_mismatch("String dataset", fmt_datatype_debug(d.datatype)));
}

}  // namespace layra
