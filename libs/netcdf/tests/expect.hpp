// Reads the .expect files that make_fixtures.py writes next to each fixture:
// what the reference library reads back from the file.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/files.hpp"
#include "varlume/slice.hpp"

namespace nctest {

using test_support::data_path;

// Parses fixture text into lines of a kind letter plus tokens, decodes tokens into values, and
// compares values with what a reader returned. Callers loop over read_expect and pass tokens on to
// the parse and compare functions. Floating-point numbers travel as the hex of their bits, so no
// decimal rounding enters a comparison. A lone "-" stands for something empty. The compare
// functions fill *why just on a mismatch.
struct Line {
  char kind = 0;
  std::vector<std::string> tok;  // tokens after the kind letter
};

// A file that cannot be opened gives an empty list, as an empty file does.
inline std::vector<Line> read_expect(const std::string& fixture) {
  std::ifstream in(data_path(fixture + ".expect"));
  std::vector<Line> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream ss(line);
    Line l;
    std::string t;
    ss >> t;
    // On a line of blanks t stays empty and t[0] is the terminating zero, so kind is 0.
    l.kind = t[0];
    while (ss >> t) l.tok.push_back(t);
    out.push_back(std::move(l));
  }
  return out;
}

// "3ff0000000000000" gives 1.0.
inline double f64_bits(const std::string& hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }
inline float f32_bits(const std::string& hex) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
}

// Takes two digits per byte, so "6162" gives "ab"; an odd last digit is dropped.
inline std::string unhex(const std::string& hex) {
  if (hex == "-") return {};
  std::string s;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    s.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return s;
}

// "2,3" gives {2, 3}; "-" gives the empty shape of a scalar.
inline std::vector<std::size_t> parse_shape(const std::string& t) {
  std::vector<std::size_t> s;
  if (t == "-") return s;
  std::stringstream ss(t);
  std::string p;
  while (std::getline(ss, p, ',')) s.push_back(std::stoull(p));
  return s;
}

inline varlume::NcSliceInfo parse_selection(const std::string& t) {
  varlume::NcSliceInfo sel;
  if (t.empty() || t == "-") return sel;
  std::stringstream ss(t);
  std::string p;
  while (std::getline(ss, p, ',')) {
    if (p[0] == 'i') {
      sel.selections.push_back(varlume::NcSliceInfoElem::at(std::stoull(p.substr(1))));
    } else {
      // For "r2:10:3" the colons are at 2 and 5, which gives start 2, end 10 and step 3. The first
      // letter is skipped unchecked.
      auto a = p.find(':', 1), b = p.find(':', a + 1);
      std::uint64_t start = std::stoull(p.substr(1, a - 1));
      std::string e = p.substr(a + 1, b - a - 1);
      std::uint64_t end = e == "max" ? varlume::kSliceToEnd : std::stoull(e);
      sel.selections.push_back(varlume::NcSliceInfoElem::range(start, end, std::stoull(p.substr(b + 1))));
    }
  }
  return sel;
}

inline std::vector<double> parse_values(const std::vector<std::string>& tok, std::size_t from) {
  std::vector<double> v;
  for (std::size_t i = from; i < tok.size(); ++i) v.push_back(f64_bits(tok[i]));
  return v;
}

// Bit-exact comparison; two NaNs compare equal whatever their payloads.
inline bool same_values(const std::vector<double>& a, const std::vector<double>& b, std::string* why) {
  // Equal counts must be settled first, since the loop indexes b by a's size.
  if (a.size() != b.size()) {
    *why = "count " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    // Comparing bits tells 0.0 from -0.0, which == would call equal.
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) {
      std::ostringstream o;
      // 17 significant digits are enough to tell any two different doubles apart.
      o.precision(17);
      o << "element " << i << ": " << a[i] << " vs " << b[i];
      *why = o.str();
      return false;
    }
  }
  return true;
}

}  // namespace nctest

#include "varlume/model.hpp"

namespace nctest {

// Compares an attribute value with the tokens of an "A" line after the tag.
inline bool same_attribute(const varlume::NcAttributeValue& v, const Line& l, std::string* why) {
  // The tag is the index of the variant's alternative, so reordering those alternatives breaks the
  // fixtures. It is compared because a short 5 and an int 5 both print as "5".
  const int tag = std::stoi(l.tok[2]);
  if (static_cast<int>(v.index()) != tag) {
    *why = "tag " + std::to_string(v.index()) + " vs " + std::to_string(tag);
    return false;
  }
  std::vector<std::string> want(l.tok.begin() + 3, l.tok.end());
  std::vector<std::string> got;
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::string>) {
          std::string h;
          static const char* d = "0123456789abcdef";
          // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127.
          for (unsigned char c : x) {
            h += d[c >> 4];
            h += d[c & 15];
          }
          got.push_back(h.empty() ? "-" : h);
        } else if constexpr (std::is_same_v<X, std::vector<std::string>>) {
          for (const auto& s : x) {
            std::string h;
            static const char* d = "0123456789abcdef";
            for (unsigned char c : s) {
              h += d[c >> 4];
              h += d[c & 15];
            }
            got.push_back(h.empty() ? "-" : h);
          }
        } else {
          for (auto e : x) {
            using E = std::decay_t<decltype(e)>;
            char buf[32];
            // The floating-point cases must come before the signed one, because std::is_signed_v
            // is true for float and double too.
            if constexpr (std::is_same_v<E, float>) {
              std::snprintf(buf, sizeof buf, "%08x", std::bit_cast<std::uint32_t>(e));
            } else if constexpr (std::is_same_v<E, double>) {
              std::snprintf(buf, sizeof buf, "%016llx",
                            static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(e)));
            } else if constexpr (std::is_signed_v<E>) {
              std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(e));
            } else {
              std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(e));
            }
            got.push_back(buf);
          }
        }
      },
      v);
  // An empty list renders no token at all, while the file writes "-" for it.
  if (got.empty() && want.size() == 1 && want[0] == "-") return true;
  if (got != want) {
    *why = "values differ";
    return false;
  }
  return true;
}

}  // namespace nctest
