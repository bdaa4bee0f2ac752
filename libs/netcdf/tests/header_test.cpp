// Hostile and edge-case classic headers, built byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "varlume/classic.hpp"
#include "varlume/file.hpp"
#include "test_support/files.hpp"

using namespace varlume;
using namespace std::literals;

namespace {

// Builds classic headers field by field and checks how the library takes them. The chained calls
// append big-endian fields after the signature that cdf() writes. The bytes then go either
// straight to the header parser through parse_error, or through a temporary file to the opener
// through open_error. Both return the error text, or a marker in angle brackets on success, so one
// string comparison covers either outcome. Later tests cover system errors, error texts and type
// descriptions.
struct Bytes {
  std::vector<std::byte> b;
  bool wide = false;  // CDF-5 counts
  Bytes& raw(std::string_view s) {
    // Zero bytes are kept, but a plain literal ends at its first one. Callers that need zeros pass
    // an sv literal.
    for (char c : s) b.push_back(static_cast<std::byte>(c));
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    // The highest byte goes first, so 0x0A is appended as 00 00 00 0A.
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::byte>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(std::uint64_t v) {
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::byte>(v >> (8 * i)));
    return *this;
  }
  // Counts and lengths take 8 bytes in CDF-5 and 4 otherwise, where a larger value loses its upper
  // half. Tags and type codes go through u32 in each version.
  Bytes& w(std::uint64_t v) { return wide ? u64(v) : u32(static_cast<std::uint32_t>(v)); }
  // The length counts the text without its padding. Zeros are added until the whole buffer is a
  // multiple of 4, which pads the name correctly as long as the name starts on such a boundary.
  // name("x") takes 8 bytes in CDF-1: 4 for the length, 1 for the letter, 3 of padding.
  Bytes& name(std::string_view s) {
    w(s.size());
    raw(s);
    while (b.size() % 4) b.push_back(std::byte{0});
    return *this;
  }
};

// The version is not checked, so a bad one can be built. The signature is 4 bytes long, which
// keeps the fields after it aligned.
Bytes cdf(int version) {
  Bytes x;
  x.wide = version == 5;
  x.raw("CDF").b.push_back(static_cast<std::byte>(version));
  return x;
}

// The format is passed separately from the version byte in x, so the caller must keep the two in
// step.
std::string parse_error(const Bytes& x, NcFormat f) {
  auto h = parse_classic_header(x.b, f);
  if (h) return "<parsed>";
  return h.error().message();
}

// Owns a file on disk for as long as the object lives.
struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::vector<std::byte>& bytes) {
    // The process id keeps test processes that run side by side apart, and the counter keeps files
    // within one process apart.
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("varlume-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".nc");
    // The stream is local to the constructor, so the bytes are flushed and the file closed before
    // anyone opens it by path.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path); }
};

std::string open_error(const std::vector<std::byte>& bytes) {
  TempFile f(bytes);
  // r is declared after f and so is destroyed first: an opened file is let go before its path is
  // removed.
  auto r = open_netcdf_by_magic(f.path);
  if (r) return "<opened>";
  return r.error().message();
}

}  // namespace

// Every malformed header is refused with its exact message and never read
// past the end of the bytes, whatever the counts promise.
TEST(ClassicHeader, HostileHeadersTable) {
  struct Case {
    const char* what;
    Bytes bytes;
    NcFormat format;
    const char* text;
  };
  std::vector<Case> cases;
  // The signature fills offsets 0 to 3, so the first missing field is the record count at offset
  // 4.
  cases.push_back({"header of 4 bytes, CDF-1", cdf(1), NcFormat::Classic,
                   "invalid data: unexpected end of header at offset 4: need 4 bytes, have 0"});
  cases.push_back({"header of 4 bytes, CDF-5", cdf(5), NcFormat::Cdf5,
                   "invalid data: unexpected end of header at offset 4: need 8 bytes, have 0"});
  // The fields are the record count at 4, the tag at 8 and the element count at 12.
  cases.push_back({"wrong dimension tag", cdf(1).u32(0).u32(0x0B).u32(0), NcFormat::Classic,
                   "invalid data: expected NC_DIMENSION tag (0x0000000A), got 0x0000000B"});
  // The count itself is read, and the failure comes at the first entry's name length, at offset
  // 16.
  cases.push_back({"huge dimension count", cdf(1).u32(0).u32(0x0A).u32(0xFFFFFFFF), NcFormat::Classic,
                   "invalid data: unexpected end of header at offset 16: need 4 bytes, have 0"});
  // The wider fields move the first entry to 4 + 8 + 4 + 8 = 24.
  cases.push_back({"huge dimension count, CDF-5", cdf(5).u64(0).u32(0x0A).u64(1ULL << 62), NcFormat::Cdf5,
                   "invalid data: unexpected end of header at offset 24: need 8 bytes, have 0"});
  cases.push_back({"name longer than the header", cdf(1).u32(0).u32(0x0A).u32(1).u32(0xFFFFFFF0).raw("ab"),
                   NcFormat::Classic,
                   "invalid data: unexpected end of header at offset 20: need 4294967280 bytes, have 2"});
  // Offset 32 plus this length would wrap round to 31 in 64 bits. The length has to be compared
  // with the bytes that are left, not added to the offset first.
  cases.push_back({"name length of 2^64-1, CDF-5", cdf(5).u64(0).u32(0x0A).u64(1).u64(~0ULL), NcFormat::Cdf5,
                   "invalid data: unexpected end of header at offset 32: need 18446744073709551615 bytes, have 0"});
  // The name ends at offset 21 and its padding up to 24 is required, even at the end of the input.
  cases.push_back({"file ends inside name padding", cdf(1).u32(0).u32(0x0A).u32(1).u32(1).raw("x"), NcFormat::Classic,
                   "invalid data: unexpected end of header at offset 21: need 3 bytes, have 0"});
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, so just the first byte is at
  // fault.
  cases.push_back({"invalid UTF-8 name", cdf(1).u32(0).u32(0x0A).u32(1).u32(2).raw("\xC3\x28").raw("\0\0"sv),
                   NcFormat::Classic,
                   "invalid data: invalid UTF-8 name: invalid utf-8 sequence of 1 bytes from index 0"});
  // 0xE2 opens a three-byte sequence and the name ends after two of them. This gets a different
  // text from a wrong byte, and the index counts the valid "a" before it.
  cases.push_back({"incomplete UTF-8 name", cdf(1).u32(0).u32(0x0A).u32(1).u32(3).raw("a\xE2\x82").raw("\0"sv),
                   NcFormat::Classic, "invalid data: invalid UTF-8 name: incomplete utf-8 byte sequence from index 1"});
  // The three bytes would encode U+D800, which UTF-8 forbids. After 0xED the second byte may be at
  // most 0x9F, so the fault lies at the first byte.
  cases.push_back({"surrogate in name", cdf(1).u32(0).u32(0x0A).u32(1).u32(3).raw("\xED\xA0\x80").raw("\0"sv),
                   NcFormat::Classic,
                   "invalid data: invalid UTF-8 name: invalid utf-8 sequence of 1 bytes from index 0"});
  cases.push_back({"dimension length missing", cdf(1).u32(0).u32(0x0A).u32(1).name("x"), NcFormat::Classic,
                   "invalid data: unexpected end of header at offset 24: need 4 bytes, have 0"});
  // The two zeros after the record count, tag and count, stand for an absent dimension list.
  cases.push_back({"wrong attribute tag", cdf(1).u32(0).u32(0).u32(0).u32(1).u32(0), NcFormat::Classic,
                   "invalid data: expected NC_ATTRIBUTE tag (0x0000000C), got 0x00000001"});
  cases.push_back({"attribute type code 0", cdf(1).u32(0).u32(0).u32(0).u32(0x0C).u32(1).name("a").u32(0).u32(1),
                   NcFormat::Classic, "invalid data: unknown NC type code 0"});
  cases.push_back({"attribute type code 12", cdf(1).u32(0).u32(0).u32(0).u32(0x0C).u32(1).name("a").u32(12).u32(1),
                   NcFormat::Classic, "invalid data: unknown NC type code 12"});
  // Values are taken one at a time: the single value 7 at offset 40 is read, and the second one
  // fails at 44.
  cases.push_back({"huge attribute value count",
                   cdf(1).u32(0).u32(0).u32(0).u32(0x0C).u32(1).name("a").u32(4).u32(0x7FFFFFFF).u32(7),
                   NcFormat::Classic, "invalid data: unexpected end of header at offset 44: need 4 bytes, have 0"});
  // Unlike the int values above, a byte attribute asks for its whole run at once, so the full
  // count appears in the message.
  cases.push_back({"huge byte attribute", cdf(1).u32(0).u32(0).u32(0).u32(0x0C).u32(1).name("a").u32(1).u32(0xFFFFFFFF),
                   NcFormat::Classic,
                   "invalid data: unexpected end of header at offset 40: need 4294967295 bytes, have 0"});
  // The five characters fill offsets 40 to 44, and three more bytes are needed to reach 48.
  cases.push_back({"char attribute padding missing",
                   cdf(1).u32(0).u32(0).u32(0).u32(0x0C).u32(1).name("a").u32(2).u32(5).raw("abc\0\0"sv),
                   NcFormat::Classic, "invalid data: unexpected end of header at offset 45: need 3 bytes, have 0"});
  // One short takes 2 bytes, which leaves 2 of padding to the next multiple of 4.
  cases.push_back({"odd short attribute padding missing",
                   cdf(1).u32(0).u32(0).u32(0).u32(0x0C).u32(1).name("a").u32(3).u32(1).raw("\0\1"sv),
                   NcFormat::Classic, "invalid data: unexpected end of header at offset 42: need 2 bytes, have 0"});
  cases.push_back({"wrong variable tag", cdf(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0x0A).u32(0), NcFormat::Classic,
                   "invalid data: expected NC_VARIABLE tag (0x0000000B), got 0x0000000A"});
  // Ids count from 0, so with a single dimension just id 0 is valid.
  cases.push_back(
      {"dimension id out of range",
       cdf(1).u32(0).u32(0x0A).u32(1).name("x").u32(3).u32(0).u32(0).u32(0x0B).u32(1).name("v").u32(1).u32(1),
       NcFormat::Classic, "invalid data: variable 'v' references dimension index 1 but only 1 dimensions exist"});
  cases.push_back({"variable type code 13",
                   cdf(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0x0B).u32(1).name("v").u32(0).u32(0).u32(0).u32(13),
                   NcFormat::Classic, "invalid data: unknown NC type code 13"});
  // The count is read at offset 40 and the first dimension id is already missing at 44.
  cases.push_back({"variable dimension count huge",
                   cdf(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0x0B).u32(1).name("v").u32(0xFFFFFFFF),
                   NcFormat::Classic, "invalid data: unexpected end of header at offset 44: need 4 bytes, have 0"});
  cases.push_back({"variable count huge", cdf(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0x0B).u32(0xFFFFFFFF),
                   NcFormat::Classic, "invalid data: unexpected end of header at offset 32: need 4 bytes, have 0"});
  // CDF-2 keeps 4-byte counts but has an 8-byte begin. The one zero word at offset 60 supplies
  // half of it.
  cases.push_back(
      {"8-byte begin cut short, CDF-2",
       cdf(2).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0x0B).u32(1).name("v").u32(0).u32(0).u32(0).u32(5).u32(4).u32(0),
       NcFormat::Offset64, "invalid data: unexpected end of header at offset 60: need 8 bytes, have 4"});
  // A variable whose data would begin inside the header (80 bytes long).
  cases.push_back({"begin inside the header",
                   cdf(1)
                       .u32(0)
                       .u32(0x0A)
                       .u32(1)
                       .name("x")
                       .u32(2)
                       .u32(0)
                       .u32(0)
                       .u32(0x0B)
                       .u32(1)
                       .name("v")
                       .u32(1)
                       .u32(0)
                       .u32(0)
                       .u32(0)
                       .u32(4)
                       .u32(8)
                       .u32(40),
                   NcFormat::Classic,
                   "invalid data: variable 'v' data begins at offset 40, inside the header that ends at offset 80"});
  // A begin of 0 gets no special meaning, even for a variable without dimensions.
  cases.push_back(
      {"begin 0, CDF-2",
       cdf(2).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0x0B).u32(1).name("w").u32(0).u32(0).u32(0).u32(5).u32(4).u64(0),
       NcFormat::Offset64,
       "invalid data: variable 'w' data begins at offset 0, inside the header that ends at offset 68"});
  for (const auto& c : cases) {
    // The whole message is compared, so a change to an offset or a word in the parser's texts must
    // be made here too.
    EXPECT_EQ(parse_error(c.bytes, c.format), c.text) << c.what;
  }
  // Data right at the header's end is accepted.
  auto edge = cdf(1)
                  .u32(0)
                  .u32(0x0A)
                  .u32(1)
                  .name("x")
                  .u32(2)
                  .u32(0)
                  .u32(0)
                  .u32(0x0B)
                  .u32(1)
                  .name("v")
                  .u32(1)
                  .u32(0)
                  .u32(0)
                  .u32(0)
                  .u32(4)
                  .u32(8)
                  .u32(80);
  // The same 80-byte header as in the table, with begin moved from 40 to 80. No data follows it,
  // so parsing a header does not require the data to be present.
  EXPECT_EQ(parse_error(edge, NcFormat::Classic), "<parsed>");
}

// A long dimension name referenced from many four-byte entries: each
// reference copies the name, so the header is refused before it expands to
// many times its size. Short names referenced as often are fine.
TEST(ClassicHeader, DimensionNameCopiesBounded) {
  // Builds one dimension and one variable that refers to it refs times, at 4 bytes per reference.
  auto many_refs = [](std::size_t name_len, std::uint32_t refs) {
    auto x = cdf(1).u32(0).u32(0x0A).u32(1).name(std::string(name_len, 'd')).u32(2).u32(0).u32(0);
    x.u32(0x0B).u32(1).name("v").u32(refs);
    for (std::uint32_t i = 0; i < refs; ++i) x.u32(0);
    // The begin of 1 << 24 lies past the end of both headers built below, so the check on begin
    // cannot be what refuses them.
    x.u32(0).u32(0).u32(5).u32(4).u32(1u << 24);
    return x;
  };
  // The refusal comes at the 21st of 4096 references: 21 * 262144 = 5505024 bytes of copies. The
  // size in the message is what has been read by then, 262196 bytes before the references plus 21
  // * 4, and not the full length of the header.
  EXPECT_EQ(parse_error(many_refs(1u << 18, 4096), NcFormat::Classic),
            "invalid data: variable 'v' dimension references copy 5505024 bytes of names, too many for a header of "
            "262280 bytes");
  // The 4096 copies of 64 bytes add up to 262144 bytes, about 16 times this header's 16520, and
  // are still accepted.
  EXPECT_EQ(parse_error(many_refs(64, 4096), NcFormat::Classic), "<parsed>");
}

TEST(ClassicHeader, LeniencesAccepted) {
  // An absent dimension list with a non-zero count; streaming numrecs; two
  // unlimited dimensions; type code 10 in CDF-1; a char attribute whose
  // trailing NULs go and whose invalid byte becomes U+FFFD.
  auto x = cdf(1).u32(0xFFFFFFFF).u32(0).u32(7);
  x.u32(0).u32(0);  // no global attributes
  x.u32(0x0B).u32(0);
  auto h = parse_classic_header(x.b, NcFormat::Classic);
  ASSERT_TRUE(h) << h.error().message();
  // The all-ones record count comes back as 0 here, unlike in the CDF-5 case at the end of this
  // test.
  EXPECT_EQ(h->numrecs, 0u);
  EXPECT_TRUE(h->dimensions.empty());

  // A stored length of 0 marks a dimension as unlimited, and its reported length is then the
  // record count, here 2.
  auto y = cdf(1).u32(2).u32(0x0A).u32(2).name("t").u32(0).name("u").u32(0);
  // Five characters are declared: a, 0xFF, b and two zeros. The last three zeros are padding
  // outside the value. The literal is split after \xFF because a following b would be read as a
  // further hex digit.
  y.u32(0x0C).u32(1).name("c").u32(2).u32(5).raw("a\xFF").raw("b\0\0"sv).raw("\0\0\0"sv);
  // The variable names dimension 1 twice, then has no attributes, type code 10, a stored size of
  // 16 and a begin of 200.
  y.u32(0x0B).u32(1).name("v").u32(2).u32(1).u32(1).u32(0).u32(0).u32(10).u32(16).u32(200);
  auto g = parse_classic_header(y.b, NcFormat::Classic);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->dimensions[0].length, 2u);
  EXPECT_TRUE(g->dimensions[1].is_unlimited);
  EXPECT_EQ(g->dimensions[1].length, 2u);
  EXPECT_EQ(std::get<std::string>(g->attributes[0].value),
            "a\xEF\xBF\xBD"
            "b");
  const auto& v = g->variables[0];
  EXPECT_EQ(v.dtype.kind, NcTypeKind::Int64);
  // It is a record variable because its first dimension is unlimited.
  EXPECT_TRUE(v.is_record);
  // One record spans the second axis alone: 2 values of 8 bytes.
  EXPECT_EQ(v.record_size, 16u);
  EXPECT_EQ(v.size, 0u);
  EXPECT_EQ(v.begin, 200u);
  ASSERT_EQ(v.dimensions.size(), 2u);
  EXPECT_EQ(v.dimensions[0].name, "u");
  EXPECT_EQ(v.dimensions[0].length, 2u);

  // CDF-5 streaming value stays as read.
  auto z = cdf(5).u64(~0ULL).u32(0x0A).u64(1).name("t").u64(0).u32(0).u64(0).u32(0).u64(0);
  auto s = parse_classic_header(z.b, NcFormat::Cdf5);
  ASSERT_TRUE(s) << s.error().message();
  // With 64-bit counts the all-ones value is kept as a number, and the unlimited dimension takes
  // it as its length.
  EXPECT_EQ(s->numrecs, ~0ULL);
  EXPECT_EQ(s->dimensions[0].length, ~0ULL);
}

TEST(ClassicOpen, SignatureTable) {
  auto bytes = [](std::string_view s) {
    std::vector<std::byte> b;
    for (char c : s) b.push_back(static_cast<std::byte>(c));
    return b;
  };
  // An empty file and one of three bytes are too short for a signature, and get the same error as
  // a wrong one.
  EXPECT_EQ(open_error({}), "invalid NetCDF magic bytes");
  EXPECT_EQ(open_error(bytes("CDF")), "invalid NetCDF magic bytes");
  EXPECT_EQ(open_error(bytes("CDF\x03")), "unsupported NetCDF format version 3");
  // The version byte is read as unsigned: 0xFF is 255, not -1.
  EXPECT_EQ(open_error(bytes("CDF\xFF")), "unsupported NetCDF format version 255");
  // Once the signature is accepted, the opener passes the header parser's own message on
  // unchanged.
  EXPECT_EQ(open_error(bytes("CDF\x01")), "invalid data: unexpected end of header at offset 4: need 4 bytes, have 0");
  EXPECT_EQ(open_error(bytes("CDF\x05")), "invalid data: unexpected end of header at offset 4: need 8 bytes, have 0");
  // The HDF5 signature is 8 bytes long, and this input stops one byte short.
  EXPECT_EQ(open_error(bytes("\x89HDF\r\n\x1a")), "invalid NetCDF magic bytes");
  EXPECT_EQ(open_error(bytes("XDF\x01xxxx")), "invalid NetCDF magic bytes");
  // HDF5 itself allows a user block of 512 bytes before the signature, so this is a legal place
  // for one in that format.
  std::vector<std::byte> userblock(512, std::byte{0});
  auto sig = bytes("\x89HDF\r\n\x1a\n");
  userblock.insert(userblock.end(), sig.begin(), sig.end());
  // Only offset 0 is probed: a signature after a 512-byte user block, or at
  // an offset that is no power of two, does not make a NetCDF file.
  EXPECT_EQ(open_error(userblock), "invalid NetCDF magic bytes");
  std::vector<std::byte> odd(768, std::byte{0});
  odd.insert(odd.end(), sig.begin(), sig.end());
  EXPECT_EQ(open_error(odd), "invalid NetCDF magic bytes");
  auto missing = open_netcdf_by_magic("/nonexistent/varlume/none.nc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, NcErrorKind::Io);
  // Just the prefix is checked, since the rest is the system's text.
  EXPECT_TRUE(missing.error().message().starts_with("I/O error: ")) << missing.error().message();
}

// A file that cannot be opened, read or mapped is an I/O error whose text is
// the system's alone: the path is the caller's to name.
TEST(ClassicOpen, IoErrorsGiveTheSystemsTextAlone) {
  test_support::TempDir dir("tessor-nc-io");
  for (const auto& c : test_support::unopenable_paths(dir.path(), "x.nc")) {
    // Names the failing case in each message from the loop body.
    SCOPED_TRACE(c.what);
    auto r = open_netcdf_by_magic(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, NcErrorKind::Io);
    EXPECT_EQ(r.error().io.code, c.code);
    const std::string text = r.error().message();
    EXPECT_TRUE(text.starts_with("I/O error: ")) << text;
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(c.code) + ")")) << text;
    // Equality with the full text also proves that the path is not in it; the two checks before it
    // show which end differs when this one fails.
    EXPECT_EQ(text, "I/O error: " + base::fs::os_error_text(c.code));
  }
}

TEST(ClassicOpen, ErrorTexts) {
  EXPECT_EQ(NcError::type_mismatch("Char", "Short").message(), "type mismatch: expected Char, got Short");
  EXPECT_EQ(NcError::nc4_not_enabled().message(), "NetCDF-4 support not enabled (enable 'netcdf4' feature)");
  EXPECT_EQ(NcError::group_not_found("/a/c").message(), "group not found: /a/c");
  // The debug form names the error's kind and its fields, where message() gives a sentence.
  EXPECT_EQ(fmt_nc_error_debug(NcError::unsupported_version(3)), "UnsupportedVersion(3)");
  EXPECT_EQ(fmt_nc_error_debug(NcError::invalid_magic()), "InvalidMagic");
  // Quotes and line breaks inside the text come out as escapes, so the debug form stays on one
  // line.
  EXPECT_EQ(fmt_nc_error_debug(NcError::invalid_data("a\"b\n")), "InvalidData(\"a\\\"b\\n\")");
  EXPECT_EQ(fmt_nc_error_debug(NcError::type_mismatch("x", "y")), "TypeMismatch { expected: \"x\", actual: \"y\" }");
}

TEST(NcTypes, TextFormsSizesAndEquality) {
  // The outer array has 3 elements, each an array of 2 floats. The text nests the same way, base
  // before dims.
  NcType arr = NcType::array(NcType::array(NcTypeKind::Float, {2}), {3});
  EXPECT_EQ(fmt_nc_type_debug(arr), "Array { base: Array { base: Float, dims: [2] }, dims: [3] }");
  EXPECT_EQ(fmt_nc_type_debug(NcType::compound(0, {})), "Compound { size: 0, fields: [] }");
  EXPECT_EQ(fmt_nc_type_debug(NcType::vlen(NcTypeKind::UInt64)), "VLen { base: UInt64 }");
  EXPECT_EQ(fmt_nc_type_debug(NcType::compound(8, {{"a\"", 0, NcTypeKind::Float}})),
            "Compound { size: 8, fields: [NcCompoundField { name: \"a\\\"\", offset: 0, dtype: Float }] }");
  EXPECT_EQ(fmt_nc_type_debug(NcType::opaque(4, "tag")), "Opaque { size: 4, tag: \"tag\" }");
  // 2 * 3 elements of 4 bytes.
  EXPECT_EQ(nc_type_size(NcType::array(NcTypeKind::Int, {2, 3})), 24u);
  // An array without dimensions counts as one element, as an empty product is 1.
  EXPECT_EQ(nc_type_size(NcType::array(NcTypeKind::Double, {})), 8u);
  // A compound's size is the one it was given, not a sum over its fields.
  EXPECT_EQ(nc_type_size(NcType::compound(12, {})), 12u);
  EXPECT_EQ(nc_type_size(NcTypeKind::String), 8u);
  // A variable-length value takes 8 bytes here although its base is a single byte.
  EXPECT_EQ(nc_type_size(NcType::vlen(NcTypeKind::Byte)), 8u);
  // Both hold six ints, so equality looks at the order of the dimensions and not just at the
  // total.
  EXPECT_FALSE(nc_type_eq(NcType::array(NcTypeKind::Int, {2, 3}), NcType::array(NcTypeKind::Int, {3, 2})));
  // Size, offset and field type agree; the field's name alone makes the types differ.
  EXPECT_FALSE(
      nc_type_eq(NcType::compound(4, {{"a", 0, NcTypeKind::Int}}), NcType::compound(4, {{"b", 0, NcTypeKind::Int}})));
  EXPECT_TRUE(nc_type_eq(NcType::vlen(NcTypeKind::Int), NcType::vlen(NcTypeKind::Int)));
}

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<varlume::NcError>);
