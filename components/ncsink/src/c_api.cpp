// The exported C functions: pointer and encoding checks, conversion of C
// buffers into typed values, and failures turned into NULL/-1 plus the
// calling thread's last-error text. No exception leaves this file.
#include "ncsink/ncsink.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <fmt/format.h>

#include "base/c_seam.hpp"
#include "base/source_rev.hpp"
#include "base/text/utf8.hpp"
#include "ncsink/scan.hpp"
#include "ncsink/schema.hpp"
#include "ncsink/writer.hpp"
#include "utf8_reason.hpp"

#define NCSINK_EXPORT __attribute__((visibility("default")))

// The handle C callers hold for a schema. It wraps the schema by value, so deleting the handle
// releases everything; ownership passes to nimbra_ncwrite_create when the handle is given to it.
struct NcsinkSchema {
  ncsink::ClassicSchema schema;
};
struct NcsinkWriter {
  ncsink::ClassicWriter writer;
};

namespace {

constexpr std::string_view kPanic = "panic in the ncsink seam: ";

base::c_seam::ThreadLastError g_last_error;

// The report of the latest scan on this thread. A function-local thread_local gives each thread
// its own string, so nimbra_ncwrite_last_scan must be called on the thread that ran the scan.
std::string& last_scan() {
  thread_local std::string text;
  return text;
}

// A pointer-and-length text; none when it is not UTF-8 (a NULL pointer with
// a non-zero length included).
std::optional<std::string_view> text_in(const std::uint8_t* p, std::size_t n) {
  // The length is tested before the pointer, so NULL with length 0 is an empty text and not an
  // error. Whether an empty name is acceptable is not decided here.
  if (n == 0) return std::string_view{};
  if (p == nullptr) return std::nullopt;
  std::string_view s(reinterpret_cast<const char*>(p), n);
  if (!base::utf8::is_valid(s)) return std::nullopt;
  return s;
}

// The code is printed as unsigned, so -1 appears in the message as 4294967295.
std::string unknown_type(std::int32_t code) {
  return fmt::format("unknown nc_type code {}", static_cast<std::uint32_t>(code));
}

template <class T>
ncsink::AttributeValue copy_values(const void* data, std::size_t n) {
  // Copying bytes into a typed vector puts no alignment demand on the caller's buffer. The test on
  // n keeps a NULL data pointer, allowed for zero elements, away from memcpy.
  std::vector<T> v(n);
  if (n > 0) std::memcpy(v.data(), data, n * sizeof(T));
  return {ncsink::AttributeData{std::move(v)}};
}

ncsink::AttributeValue attribute_value(ncsink::ClassicType t, const void* data, std::size_t n) {
  using ncsink::ClassicType;
  switch (t) {
    case ClassicType::Byte:
      return copy_values<std::int8_t>(data, n);
    case ClassicType::Char:
      // The explicit length keeps embedded NUL characters; nothing here looks for a terminator.
      return ncsink::AttributeValue::text(std::string(static_cast<const char*>(data), n));
    case ClassicType::Short:
      return copy_values<std::int16_t>(data, n);
    case ClassicType::Int:
      return copy_values<std::int32_t>(data, n);
    case ClassicType::Float:
      return copy_values<float>(data, n);
    case ClassicType::Double:
      return copy_values<double>(data, n);
    case ClassicType::UByte:
      return copy_values<std::uint8_t>(data, n);
    case ClassicType::UShort:
      return copy_values<std::uint16_t>(data, n);
    case ClassicType::UInt:
      return copy_values<std::uint32_t>(data, n);
    case ClassicType::Int64:
      return copy_values<std::int64_t>(data, n);
    case ClassicType::UInt64:
      return copy_values<std::uint64_t>(data, n);
  }
  // Each enumerator returns above, so this is reached only for a value outside the enum, which
  // type_from_code does not produce.
  return copy_values<std::int8_t>(data, n);
}

void fail(std::string text) { g_last_error.set(std::move(text)); }
void fail(const ncsink::NcWriteError& e) { g_last_error.set(e.message()); }

// The checks write_var and write_record share; on success the payload.
std::optional<ncsink::Payload> payload_in(const char* call, const NcsinkWriter* w, std::int32_t nc_type,
                                          const void* data, std::size_t nbytes) {
  // The writer is tested first and its absence reported here, so callers may dereference it once
  // they hold a payload.
  if (w == nullptr) {
    fail(fmt::format("{} called with a null writer", call));
    return std::nullopt;
  }
  if (nbytes > 0 && data == nullptr) {
    fail(fmt::format("{} data is null but nbytes > 0", call));
    return std::nullopt;
  }
  const auto type = ncsink::type_from_code(nc_type);
  if (!type) {
    fail(unknown_type(nc_type));
    return std::nullopt;
  }
  const std::size_t size = ncsink::element_size(*type);
  // Ten bytes of NC_INT give 10 % 4 = 2 and are refused; zero bytes pass as an empty payload.
  // Without this test Payload::count() would silently round down.
  if (nbytes % size != 0) {
    fail(fmt::format("{} payload of {} byte(s) is not a whole number of {}-byte elements", ncsink::type_name(*type),
                     nbytes, size));
    return std::nullopt;
  }
  // The payload is a view of the caller's buffer, not a copy, so the buffer must stay valid for
  // the whole write call.
  return ncsink::Payload{*type, std::span(static_cast<const std::byte*>(data), nbytes)};
}

}  // namespace

extern "C" {

NCSINK_EXPORT uint32_t nimbra_ncwrite_abi_version(void) { return NCSINK_ABI_VERSION; }

NCSINK_EXPORT const char* nimbra_ncwrite_source_rev(void) { return base::source_rev_marker(); }

NCSINK_EXPORT NcsinkSchema* nimbra_ncwrite_schema_new(int32_t format) {
  g_last_error.clear();
  // The body runs inside guard so that an exception becomes the given failure value, here NULL,
  // with a message starting with kPanic. The other guarded calls follow the same pattern with
  // their own failure value.
  return base::c_seam::guard(g_last_error, kPanic, static_cast<NcsinkSchema*>(nullptr), [&]() -> NcsinkSchema* {
    const auto f = ncsink::format_from_code(format);
    if (!f) {
      fail(fmt::format("unknown classic format code {}; expected 1 (CDF-1), 2 (CDF-2) or 5 (CDF-5)",
                       static_cast<std::uint32_t>(format)));
      return nullptr;
    }
    // The caller owns the result and must either free it with nimbra_ncwrite_schema_free or hand
    // it to nimbra_ncwrite_create, not both.
    return new NcsinkSchema{ncsink::ClassicSchema(*f)};
  });
}

// NULL is accepted, as delete ignores it. A schema already passed to nimbra_ncwrite_create must
// not come here, since that call has freed it.
NCSINK_EXPORT void nimbra_ncwrite_schema_free(NcsinkSchema* schema) { delete schema; }

NCSINK_EXPORT int64_t nimbra_ncwrite_def_dim(NcsinkSchema* schema, const uint8_t* name, size_t name_len, size_t len,
                                             int32_t unlimited) {
  g_last_error.clear();
  return base::c_seam::guard(g_last_error, kPanic, std::int64_t{-1}, [&]() -> std::int64_t {
    // The comma operator runs fail() first and then yields -1, which lets a failure be recorded
    // and returned in one statement.
    if (schema == nullptr) return fail("def_dim called with a null schema"), -1;
    const auto n = text_in(name, name_len);
    if (!n) return fail("def_dim name is not valid UTF-8"), -1;
    auto id = schema->schema.define_dimension(*n, len, unlimited != 0);
    if (!id) return fail(id.error()), -1;
    return static_cast<std::int64_t>(*id);
  });
}

NCSINK_EXPORT int64_t nimbra_ncwrite_def_var(NcsinkSchema* schema, const uint8_t* name, size_t name_len,
                                             int32_t nc_type, size_t ndims, const uint64_t* dimids) {
  g_last_error.clear();
  return base::c_seam::guard(g_last_error, kPanic, std::int64_t{-1}, [&]() -> std::int64_t {
    if (schema == nullptr) return fail("def_var called with a null schema"), -1;
    const auto n = text_in(name, name_len);
    if (!n) return fail("def_var name is not valid UTF-8"), -1;
    const auto type = ncsink::type_from_code(nc_type);
    if (!type) return fail(unknown_type(nc_type)), -1;
    if (ndims > 0 && dimids == nullptr) return fail("def_var dimids is null but ndims > 0"), -1;
    // With ndims 0 a NULL dimids forms an empty range, which is why the check above refuses NULL
    // only for a positive count.
    std::vector<std::uint64_t> ids(dimids, dimids + ndims);
    auto id = schema->schema.define_variable(*n, *type, ids);
    if (!id) return fail(id.error()), -1;
    return static_cast<std::int64_t>(*id);
  });
}

NCSINK_EXPORT int32_t nimbra_ncwrite_put_att(NcsinkSchema* schema, int64_t varid, const uint8_t* name, size_t name_len,
                                             int32_t nc_type, size_t nelems, const void* data) {
  g_last_error.clear();
  return base::c_seam::guard(g_last_error, kPanic, std::int32_t{-1}, [&]() -> std::int32_t {
    if (schema == nullptr) return fail("put_att called with a null schema"), -1;
    const auto n = text_in(name, name_len);
    if (!n) return fail("put_att name is not valid UTF-8"), -1;
    const auto type = ncsink::type_from_code(nc_type);
    if (!type) return fail(unknown_type(nc_type)), -1;
    std::size_t nbytes = 0;
    // The product must be known to fit before the length is used: 2^61 doubles would need 2^64
    // bytes and wrap to 0, which would slip past the null check below. It also covers the
    // multiplication in copy_values.
    if (__builtin_mul_overflow(nelems, ncsink::element_size(*type), &nbytes))
      return fail("attribute byte length overflows platform usize"), -1;
    if (nbytes > 0 && data == nullptr) return fail("put_att data is null but nelems > 0"), -1;
    // Text attributes must be UTF-8, and utf8_error supplies the reason for the message. Char data
    // written through the payload calls does not get this check here.
    if (*type == ncsink::ClassicType::Char && nelems > 0) {
      if (auto why = ncsink::utf8_error(std::string_view(static_cast<const char*>(data), nelems)))
        return fail("NC_CHAR attribute is not valid UTF-8: " + *why), -1;
    }
    ncsink::AttributeValue value = attribute_value(*type, data, nelems);
    // Any negative varid, not just -1, selects the global attributes. The cast to unsigned happens
    // only on the non-negative branch.
    auto r = varid < 0 ? schema->schema.add_global_attribute(*n, std::move(value))
                       : schema->schema.add_variable_attribute(static_cast<std::uint64_t>(varid), *n, std::move(value));
    if (!r) return fail(r.error()), -1;
    return 0;
  });
}

// Unlike the calls that can fail with a message, this one does not clear the slot first, since
// that would erase the text it is asked for.
NCSINK_EXPORT size_t nimbra_ncwrite_last_error(uint8_t* buf, size_t cap) {
  return base::c_seam::guard(g_last_error, kPanic, std::size_t{0},
                             [&] { return g_last_error.copy_out(reinterpret_cast<char*>(buf), cap); });
}

NCSINK_EXPORT NcsinkWriter* nimbra_ncwrite_create(NcsinkSchema* schema, const uint8_t* path, size_t path_len) {
  g_last_error.clear();
  return base::c_seam::guard(g_last_error, kPanic, static_cast<NcsinkWriter*>(nullptr), [&]() -> NcsinkWriter* {
    if (schema == nullptr) return fail("create called with a null schema"), nullptr;
    // Ownership is taken before the path is examined, so the schema is freed on every way out from
    // here, a bad path or an exception included. The caller must not use or free the handle after
    // the call, whatever it returns.
    std::unique_ptr<NcsinkSchema> owned(schema);
    const auto p = text_in(path, path_len);
    if (!p) return fail("create path is not valid UTF-8"), nullptr;
    // The schema is moved out of the handle, and the emptied handle is deleted when owned goes out
    // of scope.
    auto w = ncsink::ClassicWriter::create(std::string(*p), std::move(owned->schema));
    if (!w) return fail(w.error()), nullptr;
    return new NcsinkWriter{std::move(*w)};
  });
}

NCSINK_EXPORT int32_t nimbra_ncwrite_write_var(NcsinkWriter* writer, uint64_t varid, int32_t nc_type, const void* data,
                                               size_t nbytes) {
  g_last_error.clear();
  return base::c_seam::guard(g_last_error, kPanic, std::int32_t{-1}, [&]() -> std::int32_t {
    const auto payload = payload_in("write_var", writer, nc_type, data, nbytes);
    if (!payload) return -1;
    // Dereferencing writer without a test is sound because payload_in returned a value, which it
    // does not do for NULL.
    auto r = writer->writer.write_fixed_var_data(varid, *payload);
    if (!r) return fail(r.error()), -1;
    return 0;
  });
}

NCSINK_EXPORT int32_t nimbra_ncwrite_write_record(NcsinkWriter* writer, uint64_t record, uint64_t varid,
                                                  int32_t nc_type, const void* data, size_t nbytes) {
  g_last_error.clear();
  return base::c_seam::guard(g_last_error, kPanic, std::int32_t{-1}, [&]() -> std::int32_t {
    const auto payload = payload_in("write_record", writer, nc_type, data, nbytes);
    if (!payload) return -1;
    auto r = writer->writer.write_record(record, varid, *payload);
    if (!r) return fail(r.error()), -1;
    return 0;
  });
}

NCSINK_EXPORT int64_t nimbra_ncwrite_num_records(const NcsinkWriter* writer) {
  // A NULL writer gives -1 without recording a message, and the call leaves an earlier last-error
  // text in place. It runs outside guard because num_records() is noexcept.
  if (writer == nullptr) return -1;
  return static_cast<std::int64_t>(writer->writer.num_records());
}

NCSINK_EXPORT int32_t nimbra_ncwrite_finish(NcsinkWriter* writer) {
  g_last_error.clear();
  return base::c_seam::guard(g_last_error, kPanic, std::int32_t{-1}, [&]() -> std::int32_t {
    if (writer == nullptr) return fail("finish called with a null writer"), -1;
    // From here the handle is deleted on success, failure or exception alike. Calling
    // nimbra_ncwrite_abort or finish on it again would touch freed memory.
    std::unique_ptr<NcsinkWriter> owned(writer);
    auto r = std::move(owned->writer).finish();
    if (!r) return fail(r.error()), -1;
    return 0;
  });
}

NCSINK_EXPORT void nimbra_ncwrite_abort(NcsinkWriter* writer) {
  base::c_seam::guard(g_last_error, kPanic, 0, [&] {
    // Deleting the handle runs the ClassicWriter destructor, which drops the temporary file and
    // prints the warning. NULL is harmless. The last error is not cleared first, so the reason of
    // a failed write can still be read after this cleanup.
    delete writer;
    return 0;
  });
}

NCSINK_EXPORT int32_t nimbra_ncwrite_scan_nonfinite(const uint8_t* path, size_t path_len) {
  g_last_error.clear();
  // The old report goes before the scan starts, so a failed scan leaves an empty report and not
  // the names found in an earlier file.
  last_scan().clear();
  return base::c_seam::guard(g_last_error, kPanic, std::int32_t{-1}, [&]() -> std::int32_t {
    const auto p = text_in(path, path_len);
    if (!p) return fail("scan_nonfinite path is not valid UTF-8"), -1;
    auto report = ncsink::scan_nonfinite(*p);
    if (!report) return fail(report.error()), -1;
    last_scan() = std::move(*report);
    // Zero says that the scan ran to its end, not that no value was found; the caller has to read
    // the report through nimbra_ncwrite_last_scan.
    return 0;
  });
}

NCSINK_EXPORT size_t nimbra_ncwrite_last_scan(uint8_t* buf, size_t cap) {
  return base::c_seam::guard(g_last_error, kPanic, std::size_t{0}, [&] {
    const std::string& s = last_scan();
    // At most cap bytes are copied and no terminator is added. The full length is returned either
    // way, so a caller can ask with NULL and 0, allocate, and call again; a 10-byte report with
    // cap 4 copies 4 bytes and returns 10.
    if (buf != nullptr && cap > 0) std::memcpy(buf, s.data(), std::min(cap, s.size()));
    return s.size();
  });
}

}  // extern "C"
