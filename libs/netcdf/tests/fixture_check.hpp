// Compares every line of a fixture's .expect file with what the reader
// returns, through the classic or the NetCDF-4 reads as the file's form asks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "expect.hpp"
#include "varlume/classic.hpp"
#include "varlume/file.hpp"
#include "varlume/nc4.hpp"

namespace nctest {

// Replays a fixture's expected lines against an opened file. check_fixture takes the lines one by
// one, picks the check by kind letter, and reads values through the helpers that choose the
// classic or NetCDF-4 functions. It ends with check_file_order, which goes through the same lines
// again for order alone. A failed ASSERT leaves the function it stands in, so later lines go
// unchecked, while a failed EXPECT lets the run go on.
inline varlume::NcFormat format_named(const std::string& s) {
  using varlume::NcFormat;
  if (s == "NETCDF3_CLASSIC") return NcFormat::Classic;
  if (s == "NETCDF3_64BIT_OFFSET") return NcFormat::Offset64;
  if (s == "NETCDF3_64BIT_DATA") return NcFormat::Cdf5;
  if (s == "NETCDF4_CLASSIC") return NcFormat::Nc4Classic;
  // Any other name, even a misspelled one, counts as Nc4.
  return NcFormat::Nc4;
}

// is_nc4() is asked before nc4() is dereferenced; the other two read helpers follow the same
// pattern.
inline std::expected<base::NdArray<double>, varlume::NcError> read_whole(const varlume::NcFile& f, std::string_view n) {
  return f.is_nc4() ? varlume::nc4_read_variable_f64(*f.nc4(), n) : varlume::classic_read_variable_f64(f, n);
}
inline std::expected<base::NdArray<double>, varlume::NcError> read_slice(const varlume::NcFile& f, std::string_view n,
                                                                         const varlume::NcSliceInfo& s) {
  return f.is_nc4() ? varlume::nc4_read_variable_slice_f64(*f.nc4(), n, s)
                    : varlume::classic_read_variable_slice_f64(f, n, s);
}
inline std::expected<std::vector<std::string>, varlume::NcError> read_texts(const varlume::NcFile& f,
                                                                            std::string_view n) {
  return f.is_nc4() ? varlume::nc4_read_strings(*f.nc4(), n) : varlume::classic_read_strings(f, n);
}

// Gives "t:2:1 x:3:0" for an unlimited t of length 2 and a fixed x of length 3, the same form as
// the dimension tokens of a 'W' line.
inline std::string dims_text(const std::vector<varlume::NcDimension>& dims) {
  std::string s;
  for (const auto& d : dims) {
    if (!s.empty()) s += ' ';
    s += d.name + ":" + std::to_string(d.length) + ":" + (d.is_unlimited ? "1" : "0");
  }
  return s;
}

// The root variables, the global attributes and each root variable's
// attributes come in the order the reference library lists them (the order
// they were created in), whatever storage form the file uses for them.
inline void check_file_order(const varlume::NcFile& f, const std::string& name, const std::set<std::string>& scales) {
  auto root = varlume::nc_root_group(f);
  ASSERT_TRUE(root) << name << ": " << root.error().message();
  std::vector<std::string> want_vars;
  std::map<std::string, std::vector<std::string>> want_attrs;
  for (const auto& l : read_expect(name)) {
    // The empty check must come first, because the scale lookup reads tok[0].
    if (l.tok.empty() || scales.count(l.tok[0])) continue;
    // A name with a slash lies in a subgroup, so it is not among the root's variables.
    if (l.kind == 'W' && l.tok[0].find('/') == std::string::npos) want_vars.push_back(l.tok[0]);
    // Keyed by owner, with "/" for the global attributes; push_back keeps the order of the file's
    // lines.
    if (l.kind == 'A' && l.tok.size() > 1) want_attrs[l.tok[0]].push_back(l.tok[1]);
  }
  // Only the listed names are compared: the order, not the extras.
  auto in_order = [](const auto& items, const std::vector<std::string>& want) {
    // Keeps the reader's order and drops unlisted names. Items c, a, b against a wanted a, b give
    // a, b and pass; against b, a they fail. A wanted name that the reader lacks makes the list
    // shorter, which fails too.
    std::vector<std::string> got;
    for (const auto& i : items) {
      if (std::find(want.begin(), want.end(), i.name) != want.end()) got.push_back(i.name);
    }
    return got;
  };
  EXPECT_EQ(in_order((*root)->variables, want_vars), want_vars) << name << " variables";
  EXPECT_EQ(in_order((*root)->attributes, want_attrs["/"]), want_attrs["/"]) << name << " global attributes";
  for (const auto& v : (*root)->variables) {
    // For a variable without 'A' lines, operator[] creates an empty list, and the comparison then
    // holds trivially.
    const auto& want = want_attrs[v.name];
    EXPECT_EQ(in_order(v.attributes, want), want) << name << " attributes of " << v.name;
  }
}

// Checks a file against its .expect lines; names in `skip_values` are not
// compared value by value. Names in `scales` are NetCDF-4 coordinate
// variables, which the reference library lists as variables and this reader
// keeps as dimensions only: they must be absent from the variables, their
// attributes are not compared, and their values are read by dataset path.
inline void check_fixture(const varlume::NcFile& f, const std::string& name,
                          const std::set<std::string>& skip_values = {}, const std::set<std::string>& scales = {}) {
  using namespace varlume;
  for (const auto& l : read_expect(name)) {
    // Fresh for each line, so a reason from an earlier mismatch cannot show up in a later message.
    std::string why;
    // Just 'W' and 'A' lines are diverted here; value lines that name a scale still reach the
    // switch.
    if ((l.kind == 'W' || l.kind == 'A') && !l.tok.empty() && scales.count(l.tok[0])) {
      if (l.kind == 'W') {
        EXPECT_FALSE(nc_variable(f, l.tok[0])) << name << " " << l.tok[0] << " is a dimension scale, not a variable";
      }
      continue;
    }
    switch (l.kind) {
      case 'F':
        EXPECT_EQ(f.format(), format_named(l.tok[0])) << name;
        break;
      case 'D': {
        auto d = nc_dimension(f, l.tok[0]);
        // Must be an ASSERT, since the next lines dereference the result.
        ASSERT_TRUE(d) << name << " " << l.tok[0] << ": " << d.error().message();
        EXPECT_EQ((*d)->length, std::stoull(l.tok[1])) << name << " " << l.tok[0];
        EXPECT_EQ((*d)->is_unlimited, l.tok[2] == "1") << name << " " << l.tok[0];
        break;
      }
      case 'W': {
        auto v = nc_variable(f, l.tok[0]);
        ASSERT_TRUE(v) << name << " " << l.tok[0] << ": " << v.error().message();
        EXPECT_EQ(fmt_nc_type_debug((*v)->dtype), l.tok[1]) << name << " " << l.tok[0];
        std::string want;
        // Tokens from index 3 on are the dimensions, joined by single spaces to match dims_text.
        // Token 2 is not compared.
        for (std::size_t i = 3; i < l.tok.size(); ++i) want += (want.empty() ? "" : " ") + l.tok[i];
        EXPECT_EQ(dims_text((*v)->dimensions), want) << name << " " << l.tok[0];
        break;
      }
      case 'A': {
        const NcAttribute* a = nullptr;
        // The owner is tried as the root, then as a variable, then as a group whose attribute is
        // looked up by path, such as "g/units". A variable that exists but lacks the attribute
        // leaves a null, and the group is not tried.
        if (l.tok[0] == "/") {
          auto r = nc_global_attribute(f, l.tok[1]);
          ASSERT_TRUE(r) << name << " " << l.tok[1] << ": " << r.error().message();
          a = *r;
        } else if (auto v = nc_variable(f, l.tok[0])) {
          for (const auto& x : (*v)->attributes) {
            // With duplicate names the first attribute is kept.
            if (x.name == l.tok[1] && !a) a = &x;
          }
        } else if (auto g = nc_global_attribute(f, l.tok[0] + "/" + l.tok[1])) {
          a = *g;
        }
        ASSERT_NE(a, nullptr) << name << " " << l.tok[0] << ":" << l.tok[1];
        EXPECT_TRUE(same_attribute(a->value, l, &why)) << name << " " << l.tok[0] << ":" << l.tok[1] << " " << why;
        break;
      }
      case 'V': {
        if (skip_values.count(l.tok[0])) break;
        auto r = read_whole(f, l.tok[0]);
        ASSERT_TRUE(r) << name << " " << l.tok[0] << ": " << r.error().message();
        // The shape is compared apart from the values, since shapes 2,3 and 3,2 hold equally many.
        EXPECT_EQ(r->shape, parse_shape(l.tok[1])) << name << " " << l.tok[0];
        EXPECT_TRUE(same_values(r->data, parse_values(l.tok, 2), &why)) << name << " " << l.tok[0] << " " << why;
        break;
      }
      case 'S': {
        if (skip_values.count(l.tok[0])) break;
        // The tokens are name, selection, expected shape, then the values from index 3.
        auto r = read_slice(f, l.tok[0], parse_selection(l.tok[1]));
        ASSERT_TRUE(r) << name << " " << l.tok[0] << " " << l.tok[1] << ": " << r.error().message();
        EXPECT_EQ(r->shape, parse_shape(l.tok[2])) << name << " " << l.tok[0] << " " << l.tok[1];
        EXPECT_TRUE(same_values(r->data, parse_values(l.tok, 3), &why))
            << name << " " << l.tok[0] << " " << l.tok[1] << " " << why;
        break;
      }
      case 'T': {
        auto r = read_texts(f, l.tok[0]);
        ASSERT_TRUE(r) << name << " " << l.tok[0] << ": " << r.error().message();
        std::vector<std::string> want;
        // Token 1 is the count and the texts follow in hex. The loop below fills up with empty
        // strings, so a count of 3 with the single token "61" expects "a", "", "".
        for (std::size_t i = 2; i < l.tok.size(); ++i) want.push_back(unhex(l.tok[i]));
        while (want.size() < std::stoull(l.tok[1])) want.emplace_back();
        EXPECT_EQ(*r, want) << name << " " << l.tok[0];
        break;
      }
      default:
        // Lines of any other kind are ignored.
        break;
    }
  }
  // Reached just when no ASSERT above has failed.
  check_file_order(f, name, scales);
}

}  // namespace nctest
