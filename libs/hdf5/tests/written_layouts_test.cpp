// Files the HDF5 library writes (through h5py with the latest and the
// earliest format, h5repack, nccopy and ncgen), each past the thresholds of
// the structure it is made for, read as the reference readers read them:
// every value, whole and by hyperslabs, every attribute and every link.
//
// tests/data/make_written_layouts.py writes the files and, beside each, what
// h5py read from it; it runs once per build of this program. The table names
// the structure each object must have, so that a row proves the reader on
// that structure and not on a simpler one the library chose instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fixtures.hpp"
#include "layra/internal/format.hpp"
#include "layra/layra.hpp"
#include "slices.hpp"
#include "test_support/files.hpp"
#include "test_support/shared_fixture.hpp"

using namespace layra;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- the files

struct WrittenFiles {
  // Usable only while error is empty; on failure error holds the reason and dir stays empty.
  fs::path dir;
  std::string error;
};

// The static is initialized by the first caller, and C++ makes other threads wait for it. A
// failure is kept as well: it isn't retried, and each later open_written reports the same text.
const WrittenFiles& written_files() {
  static const WrittenFiles files = [] {
    WrittenFiles w;
    const fs::path script = test_support::data_path("make_written_layouts.py");
    auto identity = test_support::file_identity(script);
    if (!identity) {
      w.error = identity.error();
      return w;
    }
    auto dir = test_support::shared_fixture(
        fs::path(TESSOR_BINARY_DIR) / "hdf5-written-layouts", "files-", script.string() + "|" + *identity,
        [&](const fs::path& out) -> std::expected<void, std::string> {
          // Error output is merged into standard output, so that made.out, and with it the failure
          // text, can carry what Python printed.
          const auto made =
              test_support::run_command("/usr/bin/python3 " + script.string() + " " + out.string() + " 2>&1");
          if (made.status != 0) return std::unexpected("the generator failed: " + made.out);
          return {};
        });
    if (!dir) {
      w.error = dir.error();
      return w;
    }
    w.dir = *dir;
    return w;
  }();
  return files;
}

// ---------------------------------------------------------------- the oracle

struct Record {
  // One of "dataset", "members", "attributes" or "attribute"; compare_object chooses its check by
  // it.
  std::string tag;
  std::string object;
  // The attribute's name in an "attribute" record. In the two listing records it is a mark
  // instead, where "ordered" asks for a comparison in order.
  std::string name;
  // Either a numpy type string such as "<f8" or a word for a value compared in its own way:
  // "enum", "str", "empty", "ref", "vref" or "compound".
  std::string kind;
  std::vector<std::uint64_t> shape;
  // Raw element values for numeric kinds, and NUL-terminated items for texts, references,
  // compounds and listings.
  std::vector<std::uint8_t> bytes;
};

// Each record is a run of text fields, then a decimal byte count, then exactly that many raw
// bytes. The order of these reads is the file format, so it must change together with the script
// that writes it. A count that is not a number makes std::stoull throw, which fails the test.
std::vector<Record> read_oracle(const fs::path& path) {
  const auto raw = test_support::read_u8(path);
  std::vector<Record> out;
  layra_test::RecordCursor c{raw};
  while (!c.done()) {
    Record r;
    r.tag = c.line();
    r.object = c.line();
    r.name = c.line();
    r.kind = c.line();
    r.shape = c.numbers();
    r.bytes = c.take(std::stoull(c.line()));
    out.push_back(std::move(r));
  }
  return out;
}

// The NUL-terminated items of a record.
std::vector<std::string> items_of(const std::vector<std::uint8_t>& bytes) {
  // An item is added only when its NUL arrives, so bytes after the last NUL are dropped and no
  // bytes give no items. An empty string still counts: the bytes 'a', 0, 0 give "a" and "".
  std::vector<std::string> out;
  std::string cur;
  for (auto b : bytes) {
    if (b == 0) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next item is
      // gathered.
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(b));
    }
  }
  return out;
}

// Splits at the unit separator, 0x1F, and keeps empty parts. Unlike items_of, the separator stands
// between parts, so n of them give n + 1 parts, and an empty string gives one empty part.
std::vector<std::string> split_unit(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    const std::size_t j = s.find('\x1f', i);
    out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// ---------------------------------------------------------------- reading with layra

struct OpenFile {
  // Stays empty when open_written fails, so a test must check it before using anything else here.
  Hdf5File file;
  std::vector<Record> oracle;
  // Every path by which an object is reached (hard and soft links).
  std::map<std::uint64_t, std::set<std::string>> paths;
};

// Records each link's path under the address it leads to. Only the first path found for an address
// is followed further, which ends the walk on cyclic links; a group with two names is therefore
// walked once, and its members are recorded below the first name only. A group that can't be
// listed or opened ends its branch silently here, and WrittenFile then reports the oracle's
// objects below it as not reached.
void map_paths(const Hdf5Group& g, OpenFile& f, int depth) {
  if (depth > 16) return;
  auto links = list_group_links(g);
  if (!links) return;
  for (const auto& m : *links) {
    // The root's path already ends in a slash, so adding another would give "//name", which
    // matches no oracle path.
    const std::string path = (g.path == "/" ? "/" : g.path + "/") + m.name;
    const bool fresh = f.paths[m.address].insert(path).second;
    // A failed type check counts as "not a group": the path stays recorded, but nothing below it
    // is visited.
    if (fresh && f.paths[m.address].size() == 1 && object_is_group(g.file, m.address).value_or(false)) {
      if (auto child = open_child_group(g, m.name)) map_paths(*child, f, depth + 1);
    }
  }
}

// Uses EXPECT checks and plain returns, because the ASSERT macros of GoogleTest work only in
// functions that return void. After a failure the caller gets a partly filled value, which is why
// the tests go on to assert f.file.
OpenFile open_written(const std::string& name) {
  OpenFile f;
  const auto& w = written_files();
  EXPECT_TRUE(w.error.empty()) << w.error;
  if (!w.error.empty()) return f;
  auto opened = open_hdf5_file(w.dir / name);
  EXPECT_TRUE(opened.has_value()) << name << ": " << (opened ? "" : opened.error().message());
  if (!opened) return f;
  f.file = *opened;
  f.oracle = read_oracle(w.dir / (name + ".oracle"));
  // With no records the comparison loops would have nothing to do and a test could pass unread.
  EXPECT_FALSE(f.oracle.empty()) << name;
  auto root = root_group(f.file);
  EXPECT_TRUE(root.has_value());
  if (root) {
    // The root must be recorded before the walk: a link back to it then finds the address already
    // taken and is not followed again.
    f.paths[root->address].insert("/");
    map_paths(*root, f, 0);
  }
  return f;
}

// Opens one group per path component, each from the one before, starting at the root. With no
// components the root itself is the result.
Result<Hdf5Group> open_group_path(const Hdf5File& file, const std::string& path) {
  TESSOR_ASSIGN_OR_RETURN(auto g, root_group(file));
  for (const auto& part : split_path_components(path)) {
    TESSOR_ASSIGN_OR_RETURN(auto next, open_child_group(g, part));
    g = std::move(next);
  }
  return g;
}

// Turns an address into a path that can be compared with the oracle's text. An object may have
// several names, so the wanted one is returned if it is among them. Otherwise the first in sorted
// order is returned, and the mismatch message shows a real path. An address that no link reached
// gives text such as "<address 800>", which can't equal a path.
std::string path_of(const OpenFile& f, std::uint64_t address, const std::string& want) {
  auto it = f.paths.find(address);
  if (it == f.paths.end()) return "<address " + std::to_string(address) + ">";
  if (it->second.count(want)) return want;
  return *it->second.begin();
}

// Checks the whole read first, then every selection. The expected slices are cut from the oracle's
// bytes and not from the whole read, so an error common to both reads still shows.
template <class T>
void compare_values(const Hdf5Dataset& d, const Record& x) {
  auto whole = read_typed_dataset<T>(d);
  ASSERT_TRUE(whole.has_value()) << x.object << ": " << whole.error().message();
  std::vector<std::uint64_t> shape(whole->shape.begin(), whole->shape.end());
  ASSERT_EQ(shape, x.shape) << x.object;
  ASSERT_EQ(whole->data.size() * sizeof(T), x.bytes.size()) << x.object;
  std::vector<T> full(x.bytes.size() / sizeof(T));
  // Copied into a vector of T, since the byte buffer must not be read through a pointer to another
  // type.
  if (!full.empty()) std::memcpy(full.data(), x.bytes.data(), x.bytes.size());
  std::size_t wrong = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    // Compares bytes and not values, so a NaN matches the same NaN and -0.0 differs from 0.0. The
    // counter is raised only on a difference and was 0 only at the first one, so first keeps the
    // lowest wrong index.
    if (std::memcmp(&full[i], &whole->data[i], sizeof(T)) != 0 && wrong++ == 0) first = i;
  }
  EXPECT_EQ(wrong, 0u) << x.object << ": " << wrong << " of " << full.size() << " values differ, the first at "
                       << first;
  // A scalar has no dimension to select from.
  if (x.shape.empty()) return;
  std::size_t slabs = 0;
  std::size_t wrong_slabs = 0;
  // Wrong slabs are counted and reported together, so the message tells one bad selection from a
  // general failure. A slab that can't be read at all stops the comparison at once.
  for (const auto& sel : layra_test::selections_for(x.shape)) {
    std::vector<std::uint64_t> eshape;
    const auto want = layra_test::expected_slice(full, x.shape, sel, eshape);
    auto got = read_typed_slice<T>(d, sel);
    ASSERT_TRUE(got.has_value()) << x.object << ": " << got.error().message();
    std::vector<std::uint64_t> gshape(got->shape.begin(), got->shape.end());
    ++slabs;
    // The order matters: equal sizes are established before memcmp runs over want.size() elements,
    // and an empty result skips it.
    if (gshape != eshape || got->data.size() != want.size() ||
        (!want.empty() && std::memcmp(got->data.data(), want.data(), want.size() * sizeof(T)) != 0)) {
      ++wrong_slabs;
    }
  }
  EXPECT_EQ(wrong_slabs, 0u) << x.object << ": " << wrong_slabs << " of " << slabs << " hyperslabs differ";
}

// Calls f with a value of the element type of a numpy type string.
template <class F>
bool with_numeric(const std::string& kind, F&& f) {
  // '<' means little-endian and '|' a type without byte order, such as "|u1"; any other prefix is
  // refused. "<f8" becomes "f8" and calls f(double{}), where the value serves only to carry its
  // type. The comma operator runs f and then yields true. Callers turn a false result into a test
  // failure, so a new type in the oracle can't go unchecked.
  if (kind.size() < 3 || (kind[0] != '<' && kind[0] != '|')) return false;
  const std::string t = kind.substr(1);
  if (t == "i1") return f(std::int8_t{}), true;
  if (t == "u1") return f(std::uint8_t{}), true;
  if (t == "i2") return f(std::int16_t{}), true;
  if (t == "u2") return f(std::uint16_t{}), true;
  if (t == "i4") return f(std::int32_t{}), true;
  if (t == "u4") return f(std::uint32_t{}), true;
  if (t == "i8") return f(std::int64_t{}), true;
  if (t == "u8") return f(std::uint64_t{}), true;
  if (t == "f4") return f(float{}), true;
  if (t == "f8") return f(double{}), true;
  return false;
}

// The kinds "enum" and "str" must be handled before with_numeric, which knows neither word and
// would report them as having no comparison.
void compare_dataset(const Hdf5Dataset& d, const Record& x) {
  if (x.kind == "enum") {
    // Enumerations are no element type of the typed reads.
    auto got = read_typed_dataset<std::int64_t>(d);
    ASSERT_FALSE(got.has_value()) << x.object;
    EXPECT_EQ(got.error().root().kind, Hdf5ErrorKind::TypeMismatch) << x.object;
    return;
  }
  if (x.kind == "str") {
    auto got = read_strings(d);
    ASSERT_TRUE(got.has_value()) << x.object << ": " << got.error().message();
    EXPECT_EQ(*got, items_of(x.bytes)) << x.object;
    return;
  }
  const bool numeric = with_numeric(x.kind, [&](auto t) { compare_values<decltype(t)>(d, x); });
  EXPECT_TRUE(numeric) << x.object << ": no comparison for " << x.kind;
}

// Accepts every variable-length type, sequences of non-text included, so it is meaningful only
// once the oracle has called the value a string, as compare_attribute makes sure.
bool is_variable_text(const Datatype& t) {
  if (const auto* s = std::get_if<String>(&t.v)) return s->size.variable;
  return std::holds_alternative<VarLen>(t.v);
}

// The bytes of one object reference: the size its datatype gives (the
// library writes 8, whatever the file's size of offsets).
std::uint8_t reference_width(const Datatype& t, std::uint8_t o) {
  return static_cast<std::uint8_t>(datatype_element_size(t, o));
}

// The text form the oracle gives a compound element.
Result<std::string> compound_text(const OpenFile& f, const Compound& c, std::span<const std::uint8_t> e,
                                  const std::vector<std::string>& want_parts) {
  // Joins "name=value" parts with the unit separator, in the order of the datatype's fields. A
  // reference r to /x and an integer n of 3 give "r=/x" and "n=3" with 0x1F between them. A field
  // of another type is an error and not a gap in the text, so it can't pass unnoticed.
  const std::uint8_t o = f.file->size_of_offsets();
  std::string out;
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    const auto& field = c.fields[i];
    if (i) out += '\x1f';
    out += field.name + "=";
    // Runs from the field's offset to the end of the element; each branch below cuts it to the
    // field's own width.
    const auto at = e.subspan(field.byte_offset);
    if (std::holds_alternative<Reference>(field.datatype->v)) {
      const auto w = reference_width(*field.datatype, o);
      TESSOR_ASSIGN_OR_RETURN(auto refs, decode_object_references(at.first(w), w));
      // The text after '=' is only a hint for path_of when the object has several names. It can't
      // hide a wrong reference, since path_of returns it only if the decoded address really has
      // that path.
      const std::string want = i < want_parts.size() ? want_parts[i].substr(want_parts[i].find('=') + 1) : "";
      out += refs.empty() ? "" : path_of(f, refs[0], want);
    } else if (const auto* fp = std::get_if<FixedPoint>(&field.datatype->v)) {
      // The oracle's integer fields are 4-byte signed (dimension numbers).
      if (fp->size != 4 || !fp->is_signed) return std::unexpected(other_error("no text for field " + field.name));
      TESSOR_ASSIGN_OR_RETURN(auto v, decode_one_element<std::int32_t>(at.first(4), *field.datatype));
      out += std::to_string(v);
    } else {
      return std::unexpected(other_error("no text for field " + field.name));
    }
  }
  return out;
}

void compare_attribute(const OpenFile& f, const Hdf5Attribute& a, const Record& x) {
  const std::string where = x.object + " @" + x.name;
  const auto& s = *f.file->storage;
  const std::uint8_t o = f.file->size_of_offsets();
  const std::uint8_t l = f.file->size_of_lengths();
  // Only the element count is checked for such an attribute. The return has to come before the
  // shape comparison below, which doesn't apply to it.
  if (x.kind == "empty") {
    EXPECT_EQ(attribute_element_count(a), 0u) << where;
    return;
  }
  EXPECT_EQ(a.shape, x.shape) << where;
  const auto want = items_of(x.bytes);
  if (x.kind == "str") {
    // A placeholder that each branch below replaces. The reader depends on how the text is stored:
    // variable-length text is read with the file's storage and address sizes, while fixed-length
    // text needs only the attribute, with separate calls for a scalar and an array.
    Result<std::vector<std::string>> got = std::vector<std::string>{};
    if (is_variable_text(a.datatype)) {
      got = attribute_read_vlen_strings(a, s, o, l);
    } else if (a.shape.empty()) {
      auto one = attribute_read_string(a);
      if (one)
        got = std::vector<std::string>{*one};
      else
        got = std::unexpected(one.error());
    } else {
      got = attribute_read_string_array(a);
    }
    ASSERT_TRUE(got.has_value()) << where << ": " << got.error().message();
    EXPECT_EQ(*got, want) << where;
    return;
  }
  if (x.kind == "ref") {
    auto refs = decode_object_references(a.data, reference_width(a.datatype, o));
    ASSERT_TRUE(refs.has_value()) << where << ": " << refs.error().message();
    // An ASSERT, because the loop below indexes refs by the size of want.
    ASSERT_EQ(refs->size(), want.size()) << where;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(path_of(f, (*refs)[i], want[i]), want[i]) << where;
    return;
  }
  if (x.kind == "vref") {
    const auto* sequence = std::get_if<VarLen>(&a.datatype.v);
    ASSERT_NE(sequence, nullptr) << where;
    const std::uint8_t w = reference_width(*sequence->base, o);
    // One element is a 4-byte count, a heap address as wide as the file's offsets and a 4-byte
    // object index: 16 bytes with 8-byte offsets, 10 with 2-byte ones. The references in the heap
    // have their own width, w, taken from the base datatype.
    const std::size_t each = 4u + o + 4u;
    ASSERT_EQ(a.data.size(), want.size() * each) << where;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // A sequence of references: its length counts references, not bytes.
      ByteReader r(std::span<const std::uint8_t>(a.data).subspan(i * each, each));
      const auto count = r.read_u32();
      const auto heap = r.read_offset(o);
      const auto index = r.read_u32();
      ASSERT_TRUE(count && heap && index) << where;
      std::vector<std::uint64_t> refs_v;
      // An empty sequence has no heap object to look up, so its heap address is not followed;
      // refs_v stays empty and the text becomes "".
      if (*count > 0) {
        auto c = read_global_heap_collection(s, *heap, l);
        ASSERT_TRUE(c.has_value()) << where << ": " << c.error().message();
        // Object indexes inside a global heap collection are 16 bits wide, although the element
        // stores this one in 32.
        const auto* obj = find_global_heap_object(*c, static_cast<std::uint16_t>(*index));
        ASSERT_NE(obj, nullptr) << where;
        // Must come before first(), which requires that many bytes to exist. The product is taken
        // in 64 bits here, so a large count can't wrap around and pass.
        ASSERT_GE(obj->data.size(), std::uint64_t{*count} * w) << where;
        auto decoded = decode_object_references(std::span<const std::uint8_t>(obj->data).first(*count * w), w);
        ASSERT_TRUE(decoded.has_value()) << where << ": " << decoded.error().message();
        refs_v = *decoded;
      }
      const auto* refs = &refs_v;
      const auto want_paths = split_unit(want[i]);
      std::string got;
      for (std::size_t k = 0; k < refs->size(); ++k) {
        if (k) got += '\x1f';
        // Beyond the expected paths the hint is empty, so surplus references still add text and
        // make the comparison fail.
        got += path_of(f, (*refs)[k], k < want_paths.size() ? want_paths[k] : "");
      }
      EXPECT_EQ(got, want[i]) << where;
    }
    return;
  }
  if (x.kind == "compound") {
    const auto* c = std::get_if<Compound>(&a.datatype.v);
    ASSERT_NE(c, nullptr) << where;
    // Elements lie back to back, c->size bytes each. The total is checked first because the loop
    // takes one slice of a.data per expected item.
    ASSERT_EQ(a.data.size(), want.size() * c->size) << where;
    for (std::size_t i = 0; i < want.size(); ++i) {
      auto got = compound_text(f, *c, std::span<const std::uint8_t>(a.data).subspan(i * c->size, c->size),
                               split_unit(want[i]));
      ASSERT_TRUE(got.has_value()) << where << ": " << got.error().message();
      EXPECT_EQ(*got, want[i]) << where;
    }
    return;
  }
  const bool numeric = with_numeric(x.kind, [&](auto t) {
    using T = decltype(t);
    auto got = attribute_read_values<T>(a);
    // An ASSERT here leaves only the lambda; with_numeric still returns true, so the line after it
    // doesn't add a second, misleading failure.
    ASSERT_TRUE(got.has_value()) << where << ": " << got.error().message();
    ASSERT_EQ(got->size() * sizeof(T), x.bytes.size()) << where;
    EXPECT_EQ(std::memcmp(got->data(), x.bytes.data(), x.bytes.size()), 0) << where;
  });
  EXPECT_TRUE(numeric) << where << ": no comparison for " << x.kind;
}

// Whether a listing must come in the reference reader's order: members in
// dense storage (more than 8, the library's default) of an object that
// tracks creation order come in that order. Compact members come in the
// order of the object header, which may differ from the creation order the
// reference reader sorts by; they are compared as sets.
bool listed_in_order(const Record& x, std::size_t count) { return x.name == "ordered" && count > 8; }

// Compares the oracle's records of one object (its value, its attributes
// and their order, its links and their order).
void compare_object(const OpenFile& f, const std::string& object) {
  // These three carry state from one record to the next, so the oracle's order matters. The
  // "dataset" or "members" record fills dataset or group, the "attributes" record needs one of
  // them to fill attrs, and each "attribute" record looks up its name in attrs. Out of order, the
  // check fails with "no object" or "no attribute" instead of being skipped.
  std::optional<Hdf5Dataset> dataset;
  std::optional<Hdf5Group> group;
  std::vector<Hdf5Attribute> attrs;
  bool seen = false;
  for (const auto& x : f.oracle) {
    if (x.object != object) continue;
    // Without this flag, a misspelt object in the table would match no record and pass with
    // nothing compared.
    seen = true;
    if (x.tag == "dataset") {
      auto d = resolve_dataset_path(f.file, object);
      ASSERT_TRUE(d.has_value()) << object << ": " << d.error().message();
      dataset = *d;
      compare_dataset(*d, x);
    } else if (x.tag == "members") {
      auto g = open_group_path(f.file, object);
      ASSERT_TRUE(g.has_value()) << object << ": " << g.error().message();
      group = *g;
      auto links = list_group_links(*g);
      ASSERT_TRUE(links.has_value()) << object << ": " << links.error().message();
      std::vector<std::string> got;
      for (const auto& m : *links) got.push_back(m.name);
      // Links to other files are not followed and not listed.
      std::vector<std::string> want;
      for (const auto& item : items_of(x.bytes)) {
        const auto parts = split_unit(item);
        // An item is a name and a kind with 0x1F between them; items of any other form are left
        // out.
        if (parts.size() == 2 && parts[1] != "external") want.push_back(parts[0]);
      }
      // Both sides are sorted, so only the set of names counts, while a missing or doubled name
      // still shows.
      if (!listed_in_order(x, want.size())) {
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(got, want) << object << ": links (" << x.name << ")";
      // The members split as the reference reader splits them: groups,
      // datasets, and committed datatypes, which are neither. A soft link
      // counts as what it names.
      auto members = group_members(*g);
      ASSERT_TRUE(members.has_value()) << object << ": " << members.error().message();
      std::map<std::string, std::string> kinds;
      // Maps each name to the kind that group_members gave it; a name missing here was listed as
      // neither group nor dataset.
      for (const auto& sub : members->subgroups) kinds[sub.name] = "group";
      for (const auto& d : members->datasets) kinds[d.name] = "dataset";
      for (const auto& item : items_of(x.bytes)) {
        const auto parts = split_unit(item);
        if (parts.size() != 2 || parts[1] == "external") continue;
        const auto it = kinds.find(parts[0]);
        if (parts[1] == "datatype") {
          // The streamed text is evaluated only when the check fails, that is, when it points to
          // an entry, so it->second is never read from end(). Soft links are checked by neither
          // branch, since their record doesn't say what they name.
          EXPECT_TRUE(it == kinds.end()) << object << ": the datatype " << parts[0] << " is listed as a " << it->second;
        } else if (parts[1] != "soft") {
          ASSERT_TRUE(it != kinds.end()) << object << ": " << parts[0] << " is not listed";
          EXPECT_EQ(it->second, parts[1]) << object << ": " << parts[0];
        }
      }
    } else if (x.tag == "attributes") {
      // Dataset and group attributes come from different calls. With neither object at hand, the
      // error value makes the next line fail with a message.
      auto got = dataset ? dataset_attributes(*dataset)
                 : group ? group_attributes(*group)
                         : Result<std::vector<Hdf5Attribute>>(std::unexpected(other_error("no object")));
      ASSERT_TRUE(got.has_value()) << object << ": " << got.error().message();
      attrs = std::move(*got);
      std::vector<std::string> names;
      for (const auto& a : attrs) names.push_back(a.name);
      auto want = items_of(x.bytes);
      if (!listed_in_order(x, want.size())) {
        std::sort(names.begin(), names.end());
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(names, want) << object << ": attributes (" << x.name << ")";
    } else if (x.tag == "attribute") {
      // Looked up by name, so the attribute records need not follow the order of the listing.
      auto it = std::find_if(attrs.begin(), attrs.end(), [&](const Hdf5Attribute& a) { return a.name == x.name; });
      ASSERT_NE(it, attrs.end()) << object << ": no attribute " << x.name;
      compare_attribute(f, *it, x);
    }
  }
  EXPECT_TRUE(seen) << object << ": not in the oracle";
}

// ---------------------------------------------------------------- the table

enum class Structure {
  // Marks a row with no data layout: WrittenLayout skips the structure and filter checks for it
  // and goes straight to the contents.
  Group,
  Compact,
  Contiguous,
  SingleChunk,
  Implicit,
  FixedArray,
  ExtensibleArray,
  BTreeV2,
  BTreeV1
};

// Tests compare these texts and not the enumerators, so a failure prints words instead of numbers.
const char* structure_name(Structure s) {
  switch (s) {
    case Structure::Group:
      return "group";
    case Structure::Compact:
      return "compact";
    case Structure::Contiguous:
      return "contiguous";
    case Structure::SingleChunk:
      return "single chunk";
    case Structure::Implicit:
      return "implicit";
    case Structure::FixedArray:
      return "fixed array";
    case Structure::ExtensibleArray:
      return "extensible array";
    case Structure::BTreeV2:
      return "version-2 B-tree";
    case Structure::BTreeV1:
      return "version-1 B-tree";
  }
  return "?";
}

// Expects one of three layouts: std::get throws if the dataset is neither compact, contiguous nor
// chunked.
Structure structure_of(const Hdf5Dataset& d) {
  if (std::holds_alternative<CompactLayout>(d.layout)) return Structure::Compact;
  if (std::holds_alternative<ContiguousLayout>(d.layout)) return Structure::Contiguous;
  const auto& c = std::get<ChunkedLayout>(d.layout);
  // A chunked layout that names no index type is the older form, whose chunks are found through a
  // version-1 B-tree.
  if (!c.index) return Structure::BTreeV1;
  // These numbers are positions in the variant of chunk indexes, and the default takes whatever
  // follows position 3. Reordering or extending that variant would change the answers here without
  // a compile error.
  switch (c.index->index()) {
    case 0:
      return Structure::SingleChunk;
    case 1:
      return Structure::Implicit;
    case 2:
      return Structure::FixedArray;
    case 3:
      return Structure::ExtensibleArray;
    default:
      return Structure::BTreeV2;
  }
}

struct Row {
  // File and object together must be unique across the table, because row_name builds the test's
  // name from them.
  std::string file;
  std::string object;
  Structure structure;
  // Filter ids of the dataset's pipeline, in pipeline order.
  std::vector<std::uint16_t> filters;
};

// The ids that files store in their filter pipelines. They are compared with those read back, so
// they can't be renumbered.
constexpr std::uint16_t kDeflate = 1, kShuffle = 2, kFletcher32 = 3, kNbit = 5, kScaleOffset = 6;

// Used by both layout_rows and written_file_names, so the two agree: sizes 2 and 8 with the latest
// format give "sizes_o2_l8_latest.h5".
std::string sized_file(int o, int l, bool latest) {
  return "sizes_o" + std::to_string(o) + "_l" + std::to_string(l) + (latest ? "_latest" : "_earliest") + ".h5";
}

std::vector<Row> layout_rows() {
  using S = Structure;
  // Each row states file, object, expected structure and filters. The filters are compared in
  // order, so {kShuffle, kDeflate} and {kDeflate, kShuffle} are different expectations.
  std::vector<Row> rows = {
      // Chunk indexes.
      {"indexes_latest.h5", "/single", S::SingleChunk, {}},
      {"indexes_latest.h5", "/single_filtered", S::SingleChunk, {kShuffle, kDeflate}},
      {"indexes_latest.h5", "/implicit", S::Implicit, {}},
      {"indexes_latest.h5", "/fixed_array", S::FixedArray, {}},
      {"indexes_latest.h5", "/fixed_array_filtered", S::FixedArray, {kDeflate}},
      {"indexes_latest.h5", "/fixed_array_paged", S::FixedArray, {}},
      {"indexes_latest.h5", "/fixed_array_paged_filtered", S::FixedArray, {kDeflate}},
      {"earray_paged.h5", "/dense", S::ExtensibleArray, {}},
      {"earray_paged_filtered.h5", "/checked", S::ExtensibleArray, {kFletcher32}},
      {"earray_sparse.h5", "/sparse", S::ExtensibleArray, {}},
      {"earray_second_axis.h5", "/grid", S::ExtensibleArray, {}},
      {"ncgen_repacked_earray.nc", "/V", S::ExtensibleArray, {}},
      {"indexes_latest.h5", "/btree2_deep", S::BTreeV2, {}},
      {"indexes_latest.h5", "/btree2_deep_filtered", S::BTreeV2, {kDeflate, kFletcher32}},
      {"indexes_latest.h5", "/btree2_sparse", S::BTreeV2, {}},
      {"btree1_deep.h5", "/deep", S::BTreeV1, {}},
      {"btree1_deep.h5", "/deep_filtered", S::BTreeV1, {kShuffle, kDeflate}},
      {"objects_earliest.h5", "/index/btree1", S::BTreeV1, {}},
      {"objects_earliest.h5", "/index/btree1_unlimited", S::BTreeV1, {}},
  };
  // Storage, filters, groups and attributes in both formats.
  for (const bool latest : {true, false}) {
    const std::string file = latest ? "objects_latest.h5" : "objects_earliest.h5";
    // Datasets of fixed extent get a fixed array in the newer format, while the earliest format
    // indexes chunks with a version-1 B-tree. "/storage/empty" names its structure itself because
    // it expects an extensible array in the latest file.
    const S chunked = latest ? S::FixedArray : S::BTreeV1;
    const std::vector<Row> each = {
        {file, "/storage/compact", S::Compact, {}},
        {file, "/storage/contiguous", S::Contiguous, {}},
        {file, "/storage/contiguous_unwritten", S::Contiguous, {}},
        {file, "/storage/chunked_edges", chunked, {}},
        {file, "/storage/fill_set", chunked, {}},
        {file, "/storage/fill_unset", chunked, {}},
        {file, "/storage/never_written", chunked, {}},
        {file, "/storage/big_endian", chunked, {}},
        {file, "/storage/narrow_integers", S::Contiguous, {}},
        {file, "/storage/scalar", S::Contiguous, {}},
        {file, "/storage/empty", latest ? S::ExtensibleArray : S::BTreeV1, {}},
        {file, "/storage/strings_fixed", S::Contiguous, {}},
        {file, "/storage/strings_vlen", S::Contiguous, {}},
        {file, "/storage/strings_vlen_chunked", chunked, {kDeflate}},
        {file, "/filters/deflate", chunked, {kDeflate}},
        {file, "/filters/shuffle", chunked, {kShuffle}},
        {file, "/filters/fletcher32", chunked, {kFletcher32}},
        {file, "/filters/shuffle_deflate_fletcher32", chunked, {kShuffle, kDeflate, kFletcher32}},
        {file, "/filters/scaleoffset_int", chunked, {kScaleOffset}},
        {file, "/filters/scaleoffset_int_bits", chunked, {kScaleOffset}},
        {file, "/filters/scaleoffset_int_deflate", chunked, {kScaleOffset, kDeflate}},
        {file, "/filters/scaleoffset_uint", chunked, {kScaleOffset}},
        {file, "/filters/scaleoffset_big_endian", chunked, {kScaleOffset}},
        {file, "/filters/scaleoffset_float", chunked, {kScaleOffset}},
        {file, "/filters/scaleoffset_double_shuffle", chunked, {kScaleOffset, kShuffle}},
        {file, "/filters/scaleoffset_fill", chunked, {kScaleOffset}},
        {file, "/filters/nbit_signed", chunked, {kNbit}},
        {file, "/filters/nbit_unsigned", chunked, {kNbit}},
        {file, "/filters/nbit_big_endian", chunked, {kNbit}},
        {file, "/filters/nbit_offset", chunked, {kNbit}},
        {file, "/filters/nbit_deflate", chunked, {kNbit, kDeflate}},
        {file, "/groups", S::Group, {}},
        {file, "/groups/compact", S::Group, {}},
        {file, "/groups/dense", S::Group, {}},
        {file, "/groups/dense_ordered", S::Group, {}},
        {file, "/groups/compact_ordered", S::Group, {}},
        {file, "/groups/attrs", S::Group, {}},
        {file, "/groups/many_attrs", S::Group, {}},
        {file, "/groups/many_attrs_ordered", S::Group, {}},
        {file, "/groups/few_attrs_ordered", S::Group, {}},
    };
    rows.insert(rows.end(), each.begin(), each.end());
  }
  // Listed for the latest file only, hence outside the loop over both formats.
  rows.push_back({"objects_latest.h5", "/groups/huge_attrs", S::Group, {}});
  rows.push_back({"objects_latest.h5", "/groups/dataset_attrs", S::Contiguous, {}});
  // h5repack with both lower bounds, its filters and their combinations.
  struct Repack {
    // Completes the file name: "low2_gzip" stands for "repack_low2_gzip.h5".
    const char* tag;
    // Selects the expected chunk index: newer structures when true, a version-1 B-tree when false.
    bool low2;
    // Filters expected on /i4, /i2 and /u2; the list after it is for /f4 and /f8.
    std::vector<std::uint16_t> ints;
    std::vector<std::uint16_t> floats;
  };
  const std::vector<Repack> repacks = {
      {"low0", false, {}, {}},
      {"low2", true, {}, {}},
      {"low2_gzip", true, {kDeflate}, {kDeflate}},
      {"low0_shuffle_gzip", false, {kShuffle, kDeflate}, {kShuffle, kDeflate}},
      {"low2_fletcher32", true, {kFletcher32}, {kFletcher32}},
      {"low2_nbit", true, {kNbit}, {kNbit}},
      {"low2_scaleoffset", true, {kScaleOffset}, {kScaleOffset}},
      {"low0_scaleoffset_gzip", false, {kScaleOffset, kDeflate}, {kScaleOffset, kDeflate}},
      {"low2_shuffle_fletcher32_gzip", true, {kShuffle, kFletcher32, kDeflate}, {kShuffle, kFletcher32, kDeflate}},
  };
  for (const auto& r : repacks) {
    const std::string file = std::string("repack_") + r.tag + ".h5";
    const S chunked = r.low2 ? S::FixedArray : S::BTreeV1;
    rows.push_back({file, "/i4", chunked, r.ints});
    rows.push_back({file, "/i2", chunked, r.ints});
    rows.push_back({file, "/u2", chunked, r.ints});
    // One chunk holds the whole of f4.
    rows.push_back({file, "/f4", r.low2 ? S::SingleChunk : S::BTreeV1, r.floats});
    rows.push_back({file, "/f8", chunked, r.floats});
  }
  // nccopy and ncgen (the netCDF library writes the earliest format, so its
  // chunks are indexed by version-1 B-trees).
  const std::vector<Row> netcdf = {
      {"nccopy_chunked.nc", "/T", S::BTreeV1, {kShuffle, kDeflate}},
      {"nccopy_chunked.nc", "/S", S::BTreeV1, {kShuffle, kDeflate}},
      {"nccopy_chunked.nc", "/time", S::BTreeV1, {kShuffle, kDeflate}},
      {"nccopy_chunked.nc", "/", S::Group, {}},
      {"nccopy_plain.nc", "/T", S::BTreeV1, {}},
      {"ncgen_model.nc", "/T", S::BTreeV1, {kShuffle, kDeflate}},
      {"ncgen_model.nc", "/U", S::Contiguous, {}},
      {"ncgen_model.nc", "/big", S::Compact, {}},
      {"ncgen_model.nc", "/label", S::Contiguous, {}},
      {"ncgen_model.nc", "/flags", S::BTreeV1, {kFletcher32}},
      {"ncgen_model.nc", "/sparse", S::BTreeV1, {}},
      {"ncgen_model.nc", "/", S::Group, {}},
      {"ncgen_model.nc", "/inner", S::Group, {}},
      {"ncgen_model.nc", "/inner/d", S::Contiguous, {}},
  };
  rows.insert(rows.end(), netcdf.begin(), netcdf.end());
  // Every pair of sizes of offsets and lengths.
  for (const bool latest : {false, true}) {
    // Nine pairs of sizes in two formats make 18 files. An earliest file adds 20 rows; a latest
    // one adds 25, 28 or 31 for lengths of 2, 4 or 8 bytes, because of the conditions below.
    for (const int o : {2, 4, 8}) {
      for (const int l : {2, 4, 8}) {
        const std::string file = sized_file(o, l, latest);
        const S chunked = latest ? S::FixedArray : S::BTreeV1;
        const std::vector<Row> each = {
            {file, "/storage/compact", S::Compact, {}},
            {file, "/storage/contiguous", S::Contiguous, {}},
            {file, "/storage/contiguous_unwritten", S::Contiguous, {}},
            {file, "/storage/scalar", S::Contiguous, {}},
            {file, "/storage/chunked_edges", chunked, {}},
            {file, "/storage/big_endian", chunked, {}},
            {file, "/storage/fill_set", chunked, {}},
            {file, "/storage/never_written", chunked, {}},
            {file, "/storage/deflate", chunked, {kDeflate}},
            {file, "/storage/shuffle_deflate_fletcher32", chunked, {kShuffle, kDeflate, kFletcher32}},
            {file, "/storage/strings_fixed", S::Contiguous, {}},
            {file, "/storage/strings_vlen", S::Contiguous, {}},
            {file, "/storage/strings_vlen_chunked", chunked, {kDeflate}},
            {file, "/storage/many_chunks", chunked, {}},
            {file, "/groups", S::Group, {}},
            {file, "/groups/compact", S::Group, {}},
            {file, "/groups/attrs", S::Group, {}},
        };
        rows.insert(rows.end(), each.begin(), each.end());
        // The three large groups are expected in every earliest file, but in a latest file only
        // when lengths take 4 bytes or more.
        if (!latest || l >= 4) {
          rows.push_back({file, "/groups/many", S::Group, {}});
          rows.push_back({file, "/groups/many_links", S::Group, {}});
          rows.push_back({file, "/groups/many_attrs", S::Group, {}});
        }
        // The rows from here on use chunk indexes that the earliest format lacks, or an old-style
        // group copied into a newer file.
        if (!latest) continue;
        const std::vector<Row> newer = {
            {file, "/storage/single", S::SingleChunk, {}},
            {file, "/storage/single_filtered", S::SingleChunk, {kShuffle, kDeflate}},
            {file, "/storage/implicit", S::Implicit, {}},
            {file, "/storage/btree2", S::BTreeV2, {}},
            {file, "/storage/btree2_filtered", S::BTreeV2, {kDeflate}},
            {file, "/storage/btree2_many", S::BTreeV2, {}},
            // An old-style group copied in: its symbol table, and its
            // dataset's version-1 B-tree.
            {file, "/old", S::Group, {}},
            {file, "/old/values", S::BTreeV1, {kDeflate}},
        };
        rows.insert(rows.end(), newer.begin(), newer.end());
        // The extensible array rows are added only where lengths take 8 bytes.
        if (l == 8) {
          rows.push_back({file, "/storage/earray", S::ExtensibleArray, {}});
          rows.push_back({file, "/storage/earray_filtered", S::ExtensibleArray, {kDeflate}});
          rows.push_back({file, "/storage/earray_many", S::ExtensibleArray, {}});
        }
      }
    }
  }
  // Partial edge chunks stored unfiltered, over each chunk index.
  for (const std::string file : {"edges_unfiltered_latest.h5", "edges_unfiltered_earliest.h5"}) {
    // Both files are held to the same newer indexes here, the one named earliest included, unlike
    // the rest of the table. Three filter sets over three indexes and the three rows after this
    // loop make 12 datasets per file, the number that WrittenEdgeChunks expects.
    for (const auto& [tag, filters] : std::vector<std::pair<std::string, std::vector<std::uint16_t>>>{
             {"shuffle", {kShuffle}},
             {"deflate", {kDeflate}},
             {"shuffle_deflate_fletcher32", {kShuffle, kDeflate, kFletcher32}}}) {
      rows.push_back({file, "/fixed_array_" + tag, S::FixedArray, filters});
      rows.push_back({file, "/earray_" + tag, S::ExtensibleArray, filters});
      rows.push_back({file, "/btree2_" + tag, S::BTreeV2, filters});
    }
    rows.push_back({file, "/one_chunk_partial", S::FixedArray, {kShuffle, kDeflate}});
    rows.push_back({file, "/implicit", S::Implicit, {}});
    rows.push_back({file, "/earray_extended", S::ExtensibleArray, {kShuffle, kDeflate}});
  }
  // Committed datatypes beside groups and datasets.
  rows.push_back({"committed_types.h5", "/", S::Group, {}});
  rows.push_back({"committed_types.h5", "/types", S::Group, {}});
  rows.push_back({"netcdf4_user_type.nc", "/", S::Group, {}});
  return rows;
}

// GoogleTest finds this by its name and argument type when it prints a parameter; without it a
// failing row would appear as a dump of bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.file << " " << r.object; }

// GoogleTest allows only letters, digits and underscores in these names, and they must be unique.
// "btree1_deep.h5" with "/deep" becomes "btree1_deep_h5_deep". Two rows that differ only in
// punctuation would collide.
std::string row_name(const Row& r) {
  std::string s = r.file + r.object;
  for (auto& c : s) {
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // may hold.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return s;
}

// A whole read is the dataset's fill value where nothing is stored, and the
// decoding of its stored bytes otherwise: the same array, or the same
// failure behind the dataset's path.
template <class T>
void expect_same_result(const Hdf5Dataset& d, const Result<base::NdArray<T>>& want) {
  const auto got = read_typed_dataset<T>(d);
  // Both must succeed or both must fail. A shared failure is then compared by message, with the
  // dataset's path in front, and there is no data left to compare.
  ASSERT_EQ(got.has_value(), want.has_value()) << d.path << ": " << (got ? "" : got.error().message());
  if (!got) {
    EXPECT_EQ(got.error().message(), d.path + ": " + want.error().message());
    return;
  }
  EXPECT_EQ(got->shape, want->shape) << d.path;
  ASSERT_EQ(got->data.size(), want->data.size()) << d.path;
  // A comparison of bytes, so NaN results count as equal when their bits are.
  EXPECT_EQ(0, std::memcmp(got->data.data(), want->data.data(), got->data.size() * sizeof(T))) << d.path;
}

TEST(WholeRead, IsTheFillOrTheDecodeOfTheDataset) {
  for (const std::string file : {"objects_latest.h5", "objects_earliest.h5"}) {
    SCOPED_TRACE(file);
    const auto f = open_written(file);
    ASSERT_TRUE(f.file);
    auto open = [&](const char* path) {
      auto d = resolve_dataset_path(f.file, path);
      EXPECT_TRUE(d.has_value()) << path;
      return *d;
    };
    // Nothing stored: a contiguous dataset never written, and a chunked
    // one without an index; read as their own type and as another.
    const auto unwritten = open("/storage/contiguous_unwritten");
    const auto never = open("/storage/never_written");
    ASSERT_TRUE(std::holds_alternative<ContiguousLayout>(unwritten.layout));
    expect_same_result<double>(unwritten, fill_whole_dataset<double>(unwritten));
    // A fixed expectation beside the comparison above: if the whole read and the fill helper were
    // wrong in the same way, only the literal values would show it. The same holds for the 81
    // values of 4321 below.
    EXPECT_EQ(fill_whole_dataset<double>(unwritten)->data, std::vector<double>(20, 7.25));
    expect_same_result<float>(unwritten, fill_whole_dataset<float>(unwritten));
    expect_same_result<std::uint16_t>(never, fill_whole_dataset<std::uint16_t>(never));
    EXPECT_EQ(fill_whole_dataset<std::uint16_t>(never)->data, std::vector<std::uint16_t>(81, 4321));
    expect_same_result<std::int64_t>(never, fill_whole_dataset<std::int64_t>(never));
    // Compact: the message's bytes; contiguous: the bytes at its address.
    const auto compact = open("/storage/compact");
    const auto* c = std::get_if<CompactLayout>(&compact.layout);
    ASSERT_TRUE(c);
    expect_same_result<std::int32_t>(compact, decode_whole_dataset<std::int32_t>(compact, c->data));
    // Reads the stored 32-bit integers as another type, so the conversion is compared as well as
    // the plain copy.
    expect_same_result<double>(compact, decode_whole_dataset<double>(compact, c->data));
    for (const char* path : {"/storage/contiguous", "/storage/scalar"}) {
      const auto d = open(path);
      const auto* k = std::get_if<ContiguousLayout>(&d.layout);
      ASSERT_TRUE(k) << path;
      // Fetches exactly the bytes that the layout describes, so the expected result is built
      // without the dataset read under test.
      auto view = read_storage_range(d.file, k->address, k->size);
      ASSERT_TRUE(view.has_value()) << path;
      expect_same_result<double>(d, decode_whole_dataset<double>(d, storage_bytes(*view)));
      expect_same_result<std::int32_t>(d, decode_whole_dataset<std::int32_t>(d, storage_bytes(*view)));
    }
  }
}

// Partial edge chunks stored unfiltered: every dataset of these files says
// so in its layout, and reads in bands (chunks decoded straight into the
// band buffers) as h5py reads it.
TEST(WrittenEdgeChunks, UnfilteredEdgeChunksReadInBandsAsTheReferenceReaderReadsThem) {
  for (const std::string file : {"edges_unfiltered_latest.h5", "edges_unfiltered_earliest.h5"}) {
    SCOPED_TRACE(file);
    const auto f = open_written(file);
    ASSERT_TRUE(f.file);
    std::size_t datasets = 0;
    for (const auto& x : f.oracle) {
      if (x.tag != "dataset") continue;
      ++datasets;
      auto d = resolve_dataset_path(f.file, x.object);
      ASSERT_TRUE(d.has_value()) << x.object << ": " << d.error().message();
      const auto* layout = std::get_if<ChunkedLayout>(&d->layout);
      ASSERT_NE(layout, nullptr) << x.object;
      // Proves that the file has the property the test is about; without it the values could match
      // on ordinary chunks.
      EXPECT_TRUE(layout->unfiltered_edge_chunks) << x.object;
      const bool numeric = with_numeric(x.kind, [&](auto t) {
        using T = decltype(t);
        std::vector<T> stored(x.bytes.size() / sizeof(T));
        if (!stored.empty()) std::memcpy(stored.data(), x.bytes.data(), x.bytes.size());
        // Bands arrive as doubles whatever the stored type is, so the oracle's values are widened
        // in the same way before the comparison.
        const std::vector<double> want(stored.begin(), stored.end());
        // Runs with one thread and with three. The callback appends to got without a lock and the
        // result is compared in order, so the test relies on bands being handed over one at a time
        // and from first to last, however many threads decode.
        for (const std::size_t threads : {1, 3}) {
          std::vector<double> got;
          auto r = read_typed_dataset_bands<T>(
              *d,
              [&](std::span<double> band) {
                got.insert(got.end(), band.begin(), band.end());
                return true;
              },
              threads, 0);
          ASSERT_TRUE(r.has_value()) << x.object << ": " << r.error().message();
          EXPECT_EQ(got, want) << x.object << " on " << threads << " threads";
        }
      });
      EXPECT_TRUE(numeric) << x.object;
    }
    // Guards against an oracle with missing records, for which the loop would check less and still
    // pass.
    EXPECT_EQ(datasets, 12u);
  }
}

class WrittenLayout : public ::testing::TestWithParam<Row> {};

TEST_P(WrittenLayout, ReadsAsTheReferenceReaderReadsIt) {
  const Row& row = GetParam();
  const auto f = open_written(row.file);
  ASSERT_TRUE(f.file);
  // Structure and filters are checked before the values, but with EXPECT, so a file with an
  // unexpected index still has its contents compared.
  if (row.structure != Structure::Group) {
    auto d = resolve_dataset_path(f.file, row.object);
    ASSERT_TRUE(d.has_value()) << row.object << ": " << d.error().message();
    EXPECT_STREQ(structure_name(structure_of(*d)), structure_name(row.structure)) << row.object;
    // Stays empty when the dataset has no pipeline, which equals the {} of an unfiltered row.
    std::vector<std::uint16_t> ids;
    if (d->filter_pipeline) {
      for (const auto& fd : d->filter_pipeline->filters) ids.push_back(fd.id);
    }
    EXPECT_EQ(ids, row.filters) << row.object;
  }
  compare_object(f, row.object);
}

INSTANTIATE_TEST_SUITE_P(Written, WrittenLayout, ::testing::ValuesIn(layout_rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return row_name(info.param); });

// Every object the reference reader found in each file, and nothing else.
class WrittenFile : public ::testing::TestWithParam<std::string> {};

TEST_P(WrittenFile, EveryObjectMatches) {
  const auto f = open_written(GetParam());
  ASSERT_TRUE(f.file);
  // An object has several records, and the set reduces them to one comparison each.
  std::set<std::string> objects;
  for (const auto& x : f.oracle) objects.insert(x.object);
  for (const auto& object : objects) {
    SCOPED_TRACE(object);
    // An ASSERT that fails inside leaves only compare_object, so the remaining objects are still
    // compared.
    compare_object(f, object);
  }
  // The reader reaches the same objects (soft links name theirs twice).
  std::set<std::string> reached;
  // Gathers all the names of all addresses, because the oracle may list an object under any one of
  // them. This direction finds objects the reader missed; a surplus link shows in the "members"
  // comparison of its group.
  for (const auto& [address, paths] : f.paths) reached.insert(paths.begin(), paths.end());
  for (const auto& object : objects) EXPECT_TRUE(reached.count(object)) << object << " is not reached";
}

std::vector<std::string> written_file_names() {
  // Kept by hand apart from layout_rows: a file added only there would have its listed rows
  // tested, but not the rest of its objects. The 25 names here and the 18 from the loop below make
  // 43 files.
  std::vector<std::string> names = {"indexes_latest.h5",
                                    "earray_paged.h5",
                                    "earray_paged_filtered.h5",
                                    "earray_sparse.h5",
                                    "earray_second_axis.h5",
                                    "btree1_deep.h5",
                                    "objects_latest.h5",
                                    "objects_earliest.h5",
                                    "repack_low0.h5",
                                    "repack_low2.h5",
                                    "repack_low2_gzip.h5",
                                    "repack_low0_shuffle_gzip.h5",
                                    "repack_low2_fletcher32.h5",
                                    "repack_low2_nbit.h5",
                                    "repack_low2_scaleoffset.h5",
                                    "repack_low0_scaleoffset_gzip.h5",
                                    "repack_low2_shuffle_fletcher32_gzip.h5",
                                    "ncgen_repacked_earray.nc",
                                    "nccopy_chunked.nc",
                                    "nccopy_plain.nc",
                                    "ncgen_model.nc",
                                    "edges_unfiltered_latest.h5",
                                    "edges_unfiltered_earliest.h5",
                                    "committed_types.h5",
                                    "netcdf4_user_type.nc"};
  for (const bool latest : {false, true}) {
    for (const int o : {2, 4, 8}) {
      for (const int l : {2, 4, 8}) names.push_back(sized_file(o, l, latest));
    }
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(Written, WrittenFile, ::testing::ValuesIn(written_file_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The same replacement as in row_name, for the same rule on test names:
                           // "ncgen_model.nc" becomes "ncgen_model_nc".
                           std::string s = info.param;
                           for (auto& c : s) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return s;
                         });

}  // namespace
