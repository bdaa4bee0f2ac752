// The frame exports, the field-set exports and caller-supplied field sets.
#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/text/debug_quote.hpp"
#include "base/source_rev.hpp"
#include "base/text/utf8.hpp"
#include "capi/frame.hpp"
#include "json/record.hpp"
#include "landbase/landbase.h"
#include "landbase/registry.hpp"

namespace landbase {

namespace capi {

// The exports store their failure text in this one object and nimbra_static_last_error reads it
// back; being a function-local static, it is built on first use.
base::c_seam::ThreadLastError& last_error() {
  static base::c_seam::ThreadLastError e;
  return e;
}

// The length is tested before the pointer, so null with length 0 is an empty text, while null with
// any other length is refused. The view points into the caller's bytes and must not outlive the
// call; the exports that need the name longer copy it into a string.
std::optional<std::string_view> text_in(const std::uint8_t* p, std::size_t n) {
  if (n == 0) return std::string_view{};
  if (p == nullptr) return std::nullopt;
  std::string_view s(reinterpret_cast<const char*>(p), n);
  if (!base::utf8::is_valid(s)) return std::nullopt;
  return s;
}

}  // namespace capi

namespace {

// Shape of one field in the caller's flat data block. It takes planes * ny * nx doubles there, so
// 2 planes of 3 by 4 take 24.
struct FieldsetSpecEntry {
  std::string name;
  std::uint64_t planes = 0;
  std::uint64_t ny = 0;
  std::uint64_t nx = 0;
};
// The order of the entries matters: each one takes the next stretch of the data block.
struct FieldsetSpec {
  std::vector<FieldsetSpecEntry> fields;
};

const json::Record<FieldsetSpecEntry>& json_record(json::Tag<FieldsetSpecEntry>) {
  using F = FieldsetSpecEntry;
  static const json::Record<F> r{"FieldsetSpecEntry",
                                 {json::field("name", &F::name), json::field("planes", &F::planes),
                                  json::field("ny", &F::ny), json::field("nx", &F::nx)}};
  return r;
}
const json::Record<FieldsetSpec>& json_record(json::Tag<FieldsetSpec>) {
  static const json::Record<FieldsetSpec> r{"FieldsetSpec", {json::field("fields", &FieldsetSpec::fields)}};
  return r;
}

std::string unknown_fieldset(std::uint64_t h) { return "unknown fieldset handle " + std::to_string(h); }

// A plane's nz plays no part in its count. This is the number that nimbra_static_field_read
// requires the caller to offer.
std::size_t value_count(const StaticField& f) { return f.three_d ? f.nz * f.ny * f.nx : f.ny * f.nx; }

}  // namespace

}  // namespace landbase

using landbase::capi::guarded;
using landbase::capi::set_last_error_message;
using landbase::capi::set_last_error_string;
using landbase::capi::text_in;

extern "C" {

uint32_t nimbra_static_abi_version(void) { return 1; }

const char* nimbra_static_source_rev(void) { return base::source_rev_marker(); }

// Does not clear the stored text first as the query exports do, because that text is what it has
// to return.
int64_t nimbra_static_last_error(uint8_t* buf, size_t cap) {
  return guarded(std::int64_t{0}, [&]() -> std::int64_t {
    return landbase::capi::text_out(landbase::capi::last_error().get(), buf, cap);
  });
}

int64_t nimbra_static_fieldset_len(uint64_t fieldset) {
  landbase::capi::last_error().clear();
  return guarded(std::int64_t{-1}, [&]() -> std::int64_t {
    // The callback can only hand its result out through a captured variable; a false return from
    // with_fieldset is reported as an unknown handle.
    std::int64_t n = -1;
    if (!landbase::with_fieldset(
            fieldset, [&](const landbase::Fieldset& s) { n = static_cast<std::int64_t>(s.fields.size()); })) {
      set_last_error_string(landbase::unknown_fieldset(fieldset));
      return -1;
    }
    return n;
  });
}

int64_t nimbra_static_fieldset_name(uint64_t fieldset, size_t index, uint8_t* buf, size_t cap) {
  landbase::capi::last_error().clear();
  return guarded(std::int64_t{-1}, [&]() -> std::int64_t {
    // Holds a copy of the name, so text_out can run after with_fieldset has returned. Left empty,
    // it tells an index out of range from an unknown handle.
    std::optional<std::string> name;
    if (!landbase::with_fieldset(fieldset, [&](const landbase::Fieldset& s) {
          // The bound is tested before std::next, since stepping an iterator past the end is
          // undefined. The index counts in the container's own iteration order.
          if (index < s.fields.size()) name = std::next(s.fields.begin(), static_cast<std::ptrdiff_t>(index))->first;
        })) {
      set_last_error_string(landbase::unknown_fieldset(fieldset));
      return -1;
    }
    if (!name) {
      set_last_error_string(fmt::format("fieldset index {} out of range", index));
      return -1;
    }
    return landbase::capi::text_out(*name, buf, cap);
  });
}

int32_t nimbra_static_field_dims(uint64_t fieldset, const uint8_t* name, size_t name_len, size_t* nz, size_t* ny,
                                 size_t* nx) {
  landbase::capi::last_error().clear();
  return guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    const auto n = text_in(name, name_len);
    if (!n) return set_last_error_message("field name pointer/UTF-8 invalid"), -1;
    const std::string key(*n);
    // A return inside the callback leaves only the callback, so failures are noted here and turned
    // into -1 after with_fieldset comes back.
    std::optional<std::string> err;
    if (!landbase::with_fieldset(fieldset, [&](const landbase::Fieldset& s) {
          auto it = s.fields.find(key);
          if (it == s.fields.end()) {
            err = "fieldset has no field " + base::debug_quote(key);
            return;
          }
          // All three pointers are tested before the first write, so a refused call changes none
          // of the outputs. A plane then reports nz as 1, which lets the caller use nz * ny * nx
          // as the count for either shape.
          if (nz == nullptr || ny == nullptr || nx == nullptr) {
            err = "dims out pointers are null";
            return;
          }
          *nz = it->second.three_d ? it->second.nz : 1;
          *ny = it->second.ny;
          *nx = it->second.nx;
        })) {
      err = landbase::unknown_fieldset(fieldset);
    }
    if (err) return set_last_error_string(*err), -1;
    return 0;
  });
}

int32_t nimbra_static_field_read(uint64_t fieldset, const uint8_t* name, size_t name_len, double* out, size_t count) {
  landbase::capi::last_error().clear();
  return guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    const auto n = text_in(name, name_len);
    if (!n) return set_last_error_message("field name pointer/UTF-8 invalid"), -1;
    const std::string key(*n);
    std::optional<std::string> err;
    if (!landbase::with_fieldset(fieldset, [&](const landbase::Fieldset& s) {
          auto it = s.fields.find(key);
          if (it == s.fields.end()) {
            err = "fieldset has no field " + base::debug_quote(key);
            return;
          }
          const std::size_t have = landbase::value_count(it->second);
          // The count must match exactly; a larger buffer is refused as well as a smaller one. A
          // null out is refused even for a field with no values.
          if (out == nullptr || count != have) {
            err = fmt::format("field {} has {} values, caller offered {}", base::debug_quote(key), have, count);
            return;
          }
          // An empty vector may return a null data pointer, which memcpy does not allow even for
          // zero bytes.
          if (have > 0) std::memcpy(out, it->second.values.data(), have * sizeof(double));
        })) {
      err = landbase::unknown_fieldset(fieldset);
    }
    if (err) return set_last_error_string(*err), -1;
    return 0;
  });
}

int64_t nimbra_static_field_coverage_json(uint64_t fieldset, const uint8_t* name, size_t name_len, uint8_t* buf,
                                          size_t cap) {
  landbase::capi::last_error().clear();
  return guarded(std::int64_t{-1}, [&]() -> std::int64_t {
    const auto n = text_in(name, name_len);
    if (!n) return set_last_error_message("field name pointer/UTF-8 invalid"), -1;
    const std::string key(*n);
    std::optional<std::string> receipt;
    if (!landbase::with_fieldset(fieldset, [&](const landbase::Fieldset& s) {
          // Receipts are kept in a map of their own under the field name, so a field can exist
          // without one. An unknown field name and a field without a receipt end in the same
          // error.
          auto it = s.receipts.find(key);
          if (it != s.receipts.end()) receipt = it->second;
        })) {
      set_last_error_string(landbase::unknown_fieldset(fieldset));
      return -1;
    }
    if (!receipt) {
      set_last_error_string("no coverage receipt for field " + base::debug_quote(key));
      return -1;
    }
    return landbase::capi::text_out(*receipt, buf, cap);
  });
}

void nimbra_static_fieldset_free(uint64_t fieldset) {
  // The stored error text is not cleared here, so a caller can free a handle after a failure and
  // still read why it failed. The 0 only gives guarded a value to return.
  guarded(0, [&] {
    landbase::remove_fieldset_handle(fieldset);
    return 0;
  });
}

// Works in two passes over the entries. The first adds up the declared sizes with overflow checks
// and compares the sum with count; the second copies. Entries of 1x2x3 and 4x2x3 need count 30 and
// are read from offsets 0 and 6.
int32_t nimbra_static_highres_fieldset_new(const uint8_t* spec, size_t spec_len, const double* data, size_t count,
                                           uint64_t* out_handle) {
  landbase::capi::last_error().clear();
  return guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    const auto text = text_in(spec, spec_len);
    if (!text) return set_last_error_message("fieldset spec pointer/UTF-8 invalid"), -1;
    auto parsed = json::from_text<landbase::FieldsetSpec>(*text);
    if (!parsed) return set_last_error_string("fieldset spec JSON: " + parsed.error().message()), -1;
    std::uint64_t total = 0;
    for (const auto& e : parsed->fields) {
      const auto block =
          base::checked_mul(e.planes, e.ny).and_then([&](std::uint64_t v) { return base::checked_mul(v, e.nx); });
      // An overflow inside one entry leaves block empty and one in the running sum leaves next
      // empty, so the single test below catches both.
      const auto next = block ? base::checked_add(total, *block) : std::nullopt;
      if (!next) {
        set_last_error_string(fmt::format("fieldset spec entry {} declares more values than a 64-bit count holds",
                                          base::debug_quote(e.name)));
        return -1;
      }
      total = *next;
    }
    // This equality is what bounds the copies below: the entry sizes add up to count, so no read
    // goes past the length the caller gave.
    if (total != count) {
      set_last_error_string(fmt::format("fieldset spec declares {} values, caller offered {}", total, count));
      return -1;
    }
    if (total != 0 && data == nullptr) return set_last_error_message("fieldset data pointer is null"), -1;
    landbase::Fieldset set;
    std::size_t offset = 0;
    for (const auto& e : parsed->fields) {
      // Cannot wrap, because the first pass already formed the same product with checked
      // multiplication and its sum equals count.
      const std::size_t n = e.planes * e.ny * e.nx;
      std::vector<double> values(n);
      if (n > 0) std::memcpy(values.data(), data + offset, n * sizeof(double));
      offset += n;
      // Exactly one plane gives a two-dimensional field; any other number, 0 included, gives a
      // stack.
      landbase::StaticField f = e.planes == 1 ? landbase::StaticField::plane({std::move(values), e.ny, e.nx})
                                              : landbase::StaticField::stack(std::move(values), e.planes, e.ny, e.nx);
      // A repeated name replaces the earlier field, though the values of both still count towards
      // the total and the offset.
      set.fields.insert_or_assign(e.name, std::move(f));
    }
    if (out_handle == nullptr) return set_last_error_message("out_handle is null"), -1;
    *out_handle = landbase::insert_fieldset_handle(std::move(set));
    return 0;
  });
}

}  // extern "C"
