/*
 * Builds JSON text by appending to one string, compact or indented by two spaces per level.
 * Scalars and opening brackets pass through before_value, which places commas and line breaks. It
 * relies on has_items_, a stack with one flag per open container, and on after_key_, which marks
 * that a member's value is due. Callers must pair begin and end calls and write a key before each
 * object member; take then hands over the text.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>

#include "base/num.hpp"
#include "json/ordered.hpp"
#include "json/value.hpp"

namespace json {

// Plain bytes are copied in runs, with run marking where the pending one starts: for a, newline, b
// it appends "a", then the escape, then "b" after the loop. Bytes from 0x80 up pass unchanged, so
// UTF-8 stays as it is.
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // As a signed char, a byte from 0x80 up would be negative and be taken for a control
    // character.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

Writer::Writer(Layout layout, FloatForm form) : layout_(layout), form_(form) {}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  // key() has already written the comma and indent for this member; its value follows on the same
  // line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At the top level there is nothing to separate.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (layout_ == Layout::Pretty) newline_indent(has_items_.size());
}

// Does the separator work of before_value itself, then sets after_key_ so that the value does not
// add a second comma.
void Writer::key(std::string_view k) {
  if (!has_items_.empty()) {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
    if (layout_ == Layout::Pretty) newline_indent(has_items_.size());
  }
  append_string(out_, k);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::open_container(char bracket) {
  before_value();
  out_.push_back(bracket);
  // Pushed after before_value has marked this container as an item of its parent; the new level
  // starts empty.
  has_items_.push_back(false);
}

// A container with elements closes on its own line in the pretty layout.
void Writer::close_container(char bracket) {
  // Read before the pop, while the indent uses the depth after it, so the bracket lines up with
  // the parent. An empty container stays "[]" or "{}" in both layouts.
  const bool items = !has_items_.empty() && has_items_.back();
  if (!has_items_.empty()) has_items_.pop_back();
  if (items && layout_ == Layout::Pretty) newline_indent(has_items_.size());
  out_.push_back(bracket);
}

void Writer::begin_object() { open_container('{'); }
void Writer::end_object() { close_container('}'); }
void Writer::begin_array() { open_container('['); }
void Writer::end_array() { close_container(']'); }

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  // The largest value has 20 digits, so the conversion cannot run out of room and its error code
  // needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
  before_value();
  if (form_ == FloatForm::JsonPlus)
    base::num::append_json_plus(out_, v);
  else
    base::num::append_json_ryu(out_, v);
}

void Writer::f32(float v) {
  before_value();
  out_ += form_ == FloatForm::JsonPlus ? base::num::json_plus(v) : base::num::json_ryu(v);
}

void Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

// The text goes in unchanged and counts as one item for the commas, so it must be one complete
// JSON value. The pretty layout does not indent its inside.
void Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
}

// Recurses once per nesting level. Integers are taken from the variant by their stored kind, so
// the full u64 range is written exactly.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      null();
      return;
    case Value::Kind::Bool:
      boolean(*v.as_bool());
      return;
    case Value::Kind::U64:
      u64(std::get<std::uint64_t>(v.variant()));
      return;
    case Value::Kind::I64:
      i64(std::get<std::int64_t>(v.variant()));
      return;
    case Value::Kind::F64:
      f64(std::get<double>(v.variant()));
      return;
    case Value::Kind::String:
      string(*v.as_string());
      return;
    case Value::Kind::Array:
      begin_array();
      for (const auto& e : *v.as_array()) value(e);
      end_array();
      return;
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, e] : *v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      return;
  }
}

// Same walk for the other document type, whose integers are signed.
void Writer::value(const Ordered& v) {
  switch (v.kind()) {
    case Ordered::Kind::Null:
      null();
      return;
    case Ordered::Kind::Bool:
      boolean(*v.as_bool());
      return;
    case Ordered::Kind::Integer:
      i64(*v.as_integer());
      return;
    case Ordered::Kind::Float:
      f64(*v.as_float());
      return;
    case Ordered::Kind::String:
      string(*v.as_string());
      return;
    case Ordered::Kind::Array:
      begin_array();
      for (const auto& e : *v.as_array()) value(e);
      end_array();
      return;
    case Ordered::Kind::Object:
      begin_object();
      for (const auto& [k, e] : *v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      return;
  }
}

// Moves the text out and drops the nesting state; final_lf adds one line feed after the document.
std::string Writer::take(bool final_lf) {
  if (final_lf) out_.push_back('\n');
  has_items_.clear();
  after_key_ = false;
  return std::move(out_);
}

std::string to_text(const Value& v, Layout layout, FloatForm form, bool final_lf) {
  Writer w(layout, form);
  w.value(v);
  return w.take(final_lf);
}

std::string to_text(const Ordered& v, Layout layout, FloatForm form, bool final_lf) {
  Writer w(layout, form);
  w.value(v);
  return w.take(final_lf);
}

}  // namespace json
