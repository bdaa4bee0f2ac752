#include "json/canonical.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/hash/sha256.hpp"
#include "json/writer.hpp"

namespace json {
namespace {

void write_canonical(Writer& w, const Value& v);
void write_canonical(Writer& w, const Ordered& v);

// An array: its elements' canonical texts in order.
template <class Array>
void write_canonical_array(Writer& w, const Array& a) {
  w.begin_array();
  for (const auto& e : a) write_canonical(w, e);
  w.end_array();
}

// "key":value, the value in its canonical text.
void write_canonical_member(Writer& w, std::string_view key, const Ordered& value) {
  w.key(key);
  write_canonical(w, value);
}

// Value objects are maps, so their member texts come in sorted key order.
void write_canonical(Writer& w, const Value& v) {
  if (const auto* a = v.as_array()) {
    write_canonical_array(w, *a);
    return;
  }
  if (const auto* o = v.as_object()) {
    std::string text = "{";
    for (const auto& member : *o) {
      if (text.size() > 1) text += ',';
      text += canonical_member_text(member.first, *o);
    }
    text += '}';
    w.raw(text);
    return;
  }
  w.value(v);
}

// Ordered objects keep document order, so their members are written in
// sorted key order here (std::string's < is bytewise).
void write_canonical(Writer& w, const Ordered& v) {
  if (const auto* a = v.as_array()) {
    write_canonical_array(w, *a);
    return;
  }
  if (const auto* o = v.as_object()) {
    std::vector<const Ordered::Member*> members;
    members.reserve(o->size());
    for (const auto& m : *o) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(),
                     [](const Ordered::Member* a, const Ordered::Member* b) { return a->first < b->first; });
    w.begin_object();
    for (const auto* m : members) write_canonical_member(w, m->first, m->second);
    w.end_object();
    return;
  }
  w.value(v);
}

}  // namespace

std::string canonical_member_text(std::string_view key, const Value::Object& object) {
  const auto it = object.find(key);
  if (it == object.end()) {
    // The keys come from the object itself.
    std::fprintf(stderr, "internal error: canonical member text of a key the object does not hold\n");
    std::abort();
  }
  Writer w(Layout::Compact, FloatForm::JsonPlus);
  w.string(it->first);
  return w.take() + ":" + canonical_json_text(it->second);
}

std::string canonical_json_text(const Value& v) {
  Writer w(Layout::Compact, FloatForm::JsonPlus);
  write_canonical(w, v);
  return w.take();
}

std::string canonical_json_text(const Ordered& v) {
  Writer w(Layout::Compact, FloatForm::JsonPlus);
  write_canonical(w, v);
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
