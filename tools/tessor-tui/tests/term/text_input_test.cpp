#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tessor_tui/term/widgets/text_input.hpp"

namespace term = tessor_tui::term;

namespace {

term::TextInput editing_with(std::string text) {
  term::TextInput input;
  input.text = std::move(text);
  input.editing = true;
  return input;
}

TEST(TextInputTest, ControlCharactersAreSkippedAndTheRestKept) {
  struct Case {
    std::string_view pasted;
    std::string_view expected;
  };
  const Case cases[] = {
      {"ab\ncd", "abcd"},
      {"a\tb\rc", "abc"},
      {"\x1b[31mred", "[31mred"},
      {"x\x7fy", "xy"},
      {"p\xc2\x85q\xc2\x9fr", "pqr"},    // U+0085 and U+009F are control characters
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is the first character taken again
      {"caf\xc3\xa9 \xf0\x9f\x8c\xa7", "caf\xc3\xa9 \xf0\x9f\x8c\xa7"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},  // a malformed byte counts as U+FFFD
  };
  for (const Case& c : cases) {
    term::TextInput input = editing_with("");
    term::append_input_text(input, c.pasted);
    EXPECT_EQ(input.text, c.expected) << c.pasted;
  }
}

TEST(TextInputTest, FieldStopsAtFullSizeAndDropsTheRestOfThePaste) {
  term::TextInput input = editing_with(std::string(4095, 'k'));
  term::append_input_text(input,
                          "\xc3\xa9"
                          "a");  // two bytes refused, and the shorter letter after it too
  EXPECT_EQ(input.text.size(), 4095u);
  term::append_input_text(input, "a");
  EXPECT_EQ(input.text.size(), 4096u);
  EXPECT_EQ(input.text.back(), 'a');
  term::append_input_text(input, "b");
  EXPECT_EQ(input.text.size(), 4096u);

  // A long paste into an empty field keeps its first whole characters only.
  term::TextInput paste = editing_with("");
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "\xf0\x9f\x8c\xa7";  // 8,000 bytes of four-byte characters
  term::append_input_text(paste, big);
  EXPECT_EQ(paste.text.size(), 4096u);
  EXPECT_EQ(paste.text, big.substr(0, 4096));
}

TEST(TextInputTest, NothingIsTakenWhileNotEditing) {
  term::TextInput input;
  input.text = "kept";
  term::append_input_text(input, "more");
  EXPECT_EQ(input.text, "kept");
  input.editing = true;
  term::append_input_text(input, "!");
  EXPECT_EQ(input.text, "kept!");
}

TEST(TextInputTest, WipeZeroesTheWholeStorage) {
  term::TextInput input = editing_with("");
  term::append_input_text(input, "secret-key-0123456789");
  const char* storage = input.text.data();
  const std::size_t capacity = input.text.capacity();
  ASSERT_GE(capacity, term::kTextInputMaxBytes);
  term::wipe_input_text(input);
  EXPECT_TRUE(input.text.empty());
  ASSERT_EQ(input.text.data(), storage);  // the same buffer, now all zero
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(storage[i], '\0') << i;
}

}  // namespace
