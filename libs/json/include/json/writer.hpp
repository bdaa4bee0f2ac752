// JSON writer. Keys are written in the order the caller emits them.
//
// Compact: no white space at all.
// Pretty: an opening bracket, then a line feed; 2 spaces per level;
//   "key": value; "," at the end of every line but the last; the closing
//   bracket on its own line at the opener's indentation; empty containers
//   are "{}" and "[]".
// Strings: \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx (lower
//   case), everything else raw (including "/", 0x7F and non-ASCII).
// Floats: json_plus ("1e+16") or json_ryu ("1e16") (see base/num.hpp);
//   f32 values use f32 digits; non-finite floats are null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

class Value;
class Ordered;

enum class Layout : std::uint8_t { Compact, Pretty };
enum class FloatForm : std::uint8_t { JsonPlus, JsonRyu };
// How an absent optional is written.
enum class NoneRule : std::uint8_t { NullIfNone, OmitIfNone };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact, FloatForm form = FloatForm::JsonPlus);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member (written with its separator and indentation).
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void f32(float v);
  void string(std::string_view s);
  void value(const Value& v);
  void value(const Ordered& v);
  // Pre-formed JSON text written as one value (the caller vouches for it).
  void raw(std::string_view json_text);

  // The text so far; take() ends it, optionally with a final line feed.
  [[nodiscard]] const std::string& text() const noexcept { return out_; }
  // Drops the text so far (once the caller has used it) and keeps writing
  // where it was, so a long document can leave in pieces.
  void clear_text() noexcept { out_.clear(); }
  std::string take(bool final_lf = false);

  [[nodiscard]] Layout layout() const noexcept { return layout_; }
  [[nodiscard]] FloatForm float_form() const noexcept { return form_; }

 private:
  void before_value();
  void newline_indent(std::size_t depth);
  void open_container(char bracket);
  void close_container(char bracket);

  Layout layout_;
  FloatForm form_;
  std::string out_;
  // Per open container: whether it holds an element already.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

// Appends s as a JSON string (with quotes).
void append_string(std::string& out, std::string_view s);

std::string to_text(const Value& v, Layout layout = Layout::Compact, FloatForm form = FloatForm::JsonPlus,
                    bool final_lf = false);
std::string to_text(const Ordered& v, Layout layout = Layout::Compact, FloatForm form = FloatForm::JsonPlus,
                    bool final_lf = false);

}  // namespace json
