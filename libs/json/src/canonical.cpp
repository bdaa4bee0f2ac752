#include "json/canonical.hpp"

#include <algorithm>
#include <vector>

#include "base/hash/sha256.hpp"
#include "json/writer.hpp"

namespace json {
namespace {

// Ordered objects keep document order, so their members are written in
// sorted key order here (std::string's < is bytewise).
void write_sorted(Writer& w, const Ordered& v) {
  if (const auto* a = v.as_array()) {
    w.begin_array();
    for (const auto& e : *a) write_sorted(w, e);
    w.end_array();
    return;
  }
  if (const auto* o = v.as_object()) {
    std::vector<const Ordered::Member*> members;
    members.reserve(o->size());
    for (const auto& m : *o) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(),
                     [](const Ordered::Member* a, const Ordered::Member* b) { return a->first < b->first; });
    w.begin_object();
    for (const auto* m : members) {
      w.key(m->first);
      write_sorted(w, m->second);
    }
    w.end_object();
    return;
  }
  w.value(v);
}

}  // namespace

std::string canonical_json_text(const Value& v) { return to_text(v, Layout::Compact, FloatForm::JsonPlus); }

std::string canonical_json_text(const Ordered& v) {
  Writer w(Layout::Compact, FloatForm::JsonPlus);
  write_sorted(w, v);
  return w.take();
}

std::string canonical_sha256_hex(const Value& v) {
  const std::string t = canonical_json_text(v);
  return base::sha256::hex(std::as_bytes(std::span<const char>(t.data(), t.size())));
}

std::string canonical_sha256_hex(const Ordered& v) {
  const std::string t = canonical_json_text(v);
  return base::sha256::hex(std::as_bytes(std::span<const char>(t.data(), t.size())));
}

}  // namespace json
