// Stacking, unit conversion, axis mapping and missing counts of field arrays.
#include "mapped_engine/common/array.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/checked.hpp"
#include "mapped_engine/common/pool.hpp"

namespace mapped_engine {

namespace {

// Values per pool block of the whole-array passes.
constexpr std::size_t kArrayGrain = 1 << 16;

}  // namespace

// Rewrites each value as x * scale + offset in the by-value array, so 300 with scale 1 and offset
// -273.15 becomes 26.85. The conversion is refused only when a finite value turns non-finite, for
// example 1e308 times 10. NaN or infinity already in the input passes through without a refusal,
// so missing data survives.
Outcome<FieldArray> apply_unit_conversion(FieldArray array, double scale, double offset, std::string_view field_name) {
  // Blocks may run on different pool threads, so the shared flag is atomic. Each block gathers its
  // result in the local any and stores to the flag at most once.
  std::atomic<bool> turned = false;
  engine_pool_blocks(array.data.size(), kArrayGrain, [&](std::size_t b, std::size_t e) {
    bool any = false;
    for (std::size_t i = b; i < e; ++i) {
      double& x = array.data[i];
      const bool was_finite = std::isfinite(x);
      const double product = x * scale;
      x = product + offset;
      any = any || (was_finite && !std::isfinite(x));
    }
    if (any) turned = true;
  });
  if (turned)
    return std::unexpected(
        refuse_frame_invalid("unit conversion for " + std::string(field_name) + " produced non-finite data"));
  return array;
}

// Writes the names as a bracketed list of quoted strings for refusal messages. An empty list gives
// "[]", and bytes from 0x80 up are copied unchanged, which keeps UTF-8 text intact.
std::string quoted_name_list(std::span<const std::string> names) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (const char ch : names[i]) {
      // Without the cast, a byte from 0x80 up would be negative where char is signed. It would
      // then pass the c < 0x20 test and give a negative index into kHex.
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += ch;
          }
      }
    }
    out += '"';
  }
  return out + "]";
}

// Reorders the axes of an array to the target order. Both lists must hold the same names, since
// this function only permutes and never adds or drops an axis.
Outcome<FieldArray> map_source_axes_to_target(FieldArray array, std::span<const std::string> source_axes,
                                              std::span<const std::string> target_axes, std::string_view field_name) {
  // Sorting pointers compares the names regardless of order while the caller's lists stay as they
  // are; their original order is needed below to build the permutation.
  std::vector<const std::string*> s, t;
  for (const auto& n : source_axes) s.push_back(&n);
  for (const auto& n : target_axes) t.push_back(&n);
  const auto by_text = [](const std::string* a, const std::string* b) { return *a < *b; };
  std::sort(s.begin(), s.end(), by_text);
  std::sort(t.begin(), t.end(), by_text);
  const bool same = s.size() == t.size() &&
                    std::equal(s.begin(), s.end(), t.begin(), [](const auto* a, const auto* b) { return *a == *b; });
  if (!same)
    return std::unexpected(refuse_frame_invalid(
        std::string(field_name) + " cannot map source axes " + quoted_name_list(source_axes) + " to target axes " +
        quoted_name_list(target_axes) + " without an explicit stacking dimension"));
  const std::size_t rank = target_axes.size();
  std::vector<std::size_t> p(rank);
  bool identity = true;
  for (std::size_t i = 0; i < rank; ++i) {
    // p[i] is the source position of target axis i. For source axes (y, x) and target axes (x, y),
    // p is (1, 0). The search finds a match because the sorted lists were equal.
    p[i] = static_cast<std::size_t>(std::find(source_axes.begin(), source_axes.end(), target_axes[i]) -
                                    source_axes.begin());
    identity = identity && p[i] == i;
  }
  // Storage is always row-major here, so the identity needs no copy.
  if (identity || array.shape.size() != rank) return array;

  // walk[i] is how far the source offset moves for one step along target axis i. A source shape
  // (2, 3) has strides (3, 1), so p = (1, 0) gives shape (3, 2) and walk (1, 3).
  const auto src_strides = array.strides();
  std::vector<std::size_t> shape(rank), walk(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    shape[i] = array.shape[p[i]];
    walk[i] = src_strides[p[i]];
  }
  FieldArray out;
  out.shape = shape;
  out.data.resize(array.data.size());
  if (out.data.empty()) return out;
  std::vector<std::size_t> index(rank, 0);
  std::size_t src = 0;
  // The output is filled in storage order while index counts like an odometer, last axis fastest.
  // With shape (3, 2) and walk (1, 3), src runs through 0, 3, 1, 4, 2, 5.
  for (double& dst : out.data) {
    dst = array.data[src];
    for (std::size_t i = rank; i-- > 0;) {
      if (++index[i] < shape[i]) {
        src += walk[i];
        break;
      }
      // The axis has advanced shape[i] - 1 times by now, so this takes it back to its start before
      // the next outer axis moves on.
      src -= walk[i] * (shape[i] - 1);
      index[i] = 0;
    }
  }
  return out;
}

// Joins equally shaped members along a new axis inserted at position, whose extent is the number
// of members. Only shapes are compared here, so each view's data must be as long as its shape
// says.
Outcome<FieldArray> stack_member_views(std::span<const ArrayView> members, std::size_t position,
                                       std::string_view field_name) {
  if (members.empty())
    return std::unexpected(refuse_frame_invalid(std::string(field_name) + " has no records to stack"));
  const std::vector<std::size_t> first(members.front().shape.begin(), members.front().shape.end());
  for (const auto& m : members)
    if (!std::equal(m.shape.begin(), m.shape.end(), first.begin(), first.end()))
      return std::unexpected(
          refuse_frame_invalid(std::string(field_name) + " stacking members do not share one shape"));
  // A position beyond the rank is pulled back to it, which makes the new axis the last one. It
  // also keeps the insert iterator below within the shape.
  if (position > first.size()) position = first.size();
  std::vector<std::size_t> shape = first;
  shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(position), members.size());
  // The element count is checked before any storage is reserved, so an overflowing product becomes
  // a refusal rather than a wrapped size.
  const auto total = base::shape_element_count(shape);
  if (!total)
    return std::unexpected(
        refuse_frame_invalid(std::string(field_name) + " stacking failed: the element count overflows"));
  // Outer block: the axes before the position; inner block: the axes after it.
  std::size_t outer = 1;
  for (std::size_t i = 0; i < position; ++i) outer *= first[i];
  std::size_t inner = 1;
  for (std::size_t i = position; i < first.size(); ++i) inner *= first[i];
  FieldArray out;
  out.shape = std::move(shape);
  // Filled by appending, so the storage is written once.
  out.data.reserve(*total);
  // Takes one inner block from each member in turn, for each outer index. Two members of shape (2,
  // 3) at position 1 give outer 2 and inner 3: values 0 to 2 of the first, 0 to 2 of the second,
  // then 3 to 5 of each.
  for (std::size_t o = 0; o < outer; ++o)
    for (const auto& m : members) {
      const auto src = m.data.begin() + static_cast<std::ptrdiff_t>(o * inner);
      out.data.insert(out.data.end(), src, src + static_cast<std::ptrdiff_t>(inner));
    }
  return out;
}

Outcome<FieldArray> stack_member_arrays(std::span<const FieldArray> members, std::size_t position,
                                        std::string_view field_name) {
  std::vector<ArrayView> views;
  views.reserve(members.size());
  for (const auto& m : members) views.push_back({m.shape, m.data});
  return stack_member_views(views, position, field_name);
}

// The negated comparison catches NaN as well as both infinities, because NaN < INFINITY is false.
bool contains_non_finite(std::span<const double> values) {
  return std::any_of(values.begin(), values.end(), [](double x) { return !(std::fabs(x) < INFINITY); });
}

// Only NaN differs from itself, so infinities are not counted. Each block counts locally and adds
// to the atomic total once, which avoids contention on every value.
std::uint64_t count_nan_values(std::span<const double> values) noexcept {
  std::atomic<std::uint64_t> total = 0;
  engine_pool_blocks(values.size(), kArrayGrain, [&](std::size_t b, std::size_t e) {
    std::uint64_t n = 0;
    for (std::size_t i = b; i < e; ++i) n += (values[i] != values[i]) ? 1u : 0u;
    total += n;
  });
  return total;
}

}  // namespace mapped_engine
