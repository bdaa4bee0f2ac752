/*
 * Checks the rules ClassicSchema enforces while a classic NetCDF file is being described. The
 * calls that define dimensions, variables and attributes report a refusal as an NcWriteError, and
 * the tests compare its full text, so rewording a message means editing the table here. Ids are
 * handed out in order of definition and later calls pass them as bare numbers, so dimensions have
 * to exist before the variables that use them, and variables before their attributes. A refused
 * call must leave no trace, neither a used id nor a reserved name.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ncsink/schema.hpp"

namespace ncsink {
namespace {

using Ids = std::vector<std::uint64_t>;

// A CDF-2 schema with dimensions time (unlimited), x and y, and variable v(x).
ClassicSchema base_schema(NcFormat f = NcFormat::Offset64) {
  ClassicSchema s(f);
  // The ids are pinned because the tests below pass them as numbers: time is 0, x is 1, y is 2,
  // and v is variable 0. Another dimension or variable here would also change the counts quoted in
  // messages such as "only 3 dimension(s) are defined".
  EXPECT_EQ(s.define_dimension("time", 99, true).value(), 0u);
  EXPECT_EQ(s.define_dimension("x", 3, false).value(), 1u);
  EXPECT_EQ(s.define_dimension("y", 2, false).value(), 2u);
  EXPECT_EQ(s.define_variable("v", ClassicType::Float, Ids{1}).value(), 0u);
  return s;
}

// A success becomes "ok", so a call that should have been refused shows up as a text mismatch;
// error() must not be read from an expected that holds a value. The two overloads cover calls that
// return an id and calls that return nothing.
std::string failure(const std::expected<std::uint64_t, NcWriteError>& r) { return r ? "ok" : r.error().message(); }
std::string failure(const std::expected<void, NcWriteError>& r) { return r ? "ok" : r.error().message(); }

TEST(Schema, EveryRefusalText) {
  struct Case {
    const char* what;
    std::function<std::string(ClassicSchema&)> call;
    std::string message;
  };
  const std::string safe = " is not NC-safe (must start [A-Za-z_], rest [A-Za-z0-9_+.@-])";
  const Case cases[] = {
      {"empty dimension name", [](auto& s) { return failure(s.define_dimension("", 1, false)); },
       "ncsink schema: dimension name is empty"},
      {"unsafe dimension name", [](auto& s) { return failure(s.define_dimension("1x", 1, false)); },
       "ncsink schema: dimension name '1x'" + safe},
      {"duplicate dimension", [](auto& s) { return failure(s.define_dimension("x", 1, false)); },
       "ncsink schema: duplicate dimension name 'x'"},
      {"second unlimited", [](auto& s) { return failure(s.define_dimension("t2", 0, true)); },
       "ncsink schema: 't2' would be a second unlimited dimension; the classic format allows exactly one and "
       "'time' already claims it"},
      {"zero length", [](auto& s) { return failure(s.define_dimension("z", 0, false)); },
       "ncsink schema: dimension 'z' has length 0; only the unlimited dimension may be zero-length (pass "
       "unlimited=true if that is what it is)"},
      {"empty variable name", [](auto& s) { return failure(s.define_variable("", ClassicType::Int, Ids{})); },
       "ncsink schema: variable name is empty"},
      {"unsafe variable name", [](auto& s) { return failure(s.define_variable("a b", ClassicType::Int, Ids{})); },
       "ncsink schema: variable name 'a b'" + safe},
      {"duplicate variable", [](auto& s) { return failure(s.define_variable("v", ClassicType::Int, Ids{})); },
       "ncsink schema: duplicate variable name 'v'"},
      {"CDF-5 type in CDF-2", [](auto& s) { return failure(s.define_variable("u", ClassicType::UByte, Ids{1})); },
       "ncsink schema: variable 'u' is NC_UBYTE which exists only in CDF-5; this file is CDF-2 and a CDF-2 reader "
       "has no code for it. Create the schema with NcFormat::Cdf5, or narrow the type"},
      {"unknown dimid",
       [](auto& s) {
         // Ids 0 to 2 exist, so 3 is the first one out of range.
         return failure(s.define_variable("w", ClassicType::Int, Ids{1, 3}));
       },
       "ncsink schema: variable 'w' references dimid 3 but only 3 dimension(s) are defined"},
      {"record dimension not first",
       [](auto& s) {
         // The 0 at position 0 is legal; the one at position 2, counted from zero, is refused.
         return failure(s.define_variable("w", ClassicType::Int, Ids{0, 1, 0}));
       },
       "ncsink schema: variable 'w' puts the record dimension 'time' at position 2; classic NetCDF interleaves "
       "records, so the record dimension must be the first dimension of a record variable"},
      {"dimension twice",
       [](auto& s) {
         // No record dimension is involved, so the repetition of x is what gets reported.
         return failure(s.define_variable("w", ClassicType::Int, Ids{1, 2, 1}));
       },
       "ncsink schema: variable 'w' uses dimension 'x' twice"},
      {"empty global attribute name",
       [](auto& s) { return failure(s.add_global_attribute("", AttributeValue::text("a"))); },
       "ncsink schema: attribute name is empty"},
      {"unsafe global attribute name",
       [](auto& s) { return failure(s.add_global_attribute("\xC3\xA9t\xC3\xA9", AttributeValue::text("a"))); },
       "ncsink schema: attribute name '\xC3\xA9t\xC3\xA9'" + safe},
      {"CDF-5 global attribute",
       [](auto& s) { return failure(s.add_global_attribute("g", AttributeValue::uint64s({1}))); },
       "ncsink schema: global attribute 'g' is NC_UINT64 which exists only in CDF-5; this file is CDF-2"},
      {"duplicate global attribute",
       [](auto& s) {
         (void)s.add_global_attribute("g", AttributeValue::ints({1}));
         // The values differ, so the clash is on the name alone.
         return failure(s.add_global_attribute("g", AttributeValue::ints({2})));
       },
       "ncsink schema: duplicate global attribute name 'g'"},
      {"empty variable attribute name",
       [](auto& s) { return failure(s.add_variable_attribute(0, "", AttributeValue::text("a"))); },
       "ncsink schema: attribute name is empty"},
      {"unsafe variable attribute name",
       [](auto& s) { return failure(s.add_variable_attribute(0, "_a/b", AttributeValue::text("a"))); },
       "ncsink schema: attribute name '_a/b'" + safe},
      {"CDF-5 variable attribute",
       [](auto& s) { return failure(s.add_variable_attribute(0, "a", AttributeValue::ushorts({1}))); },
       "ncsink schema: variable attribute 'a' is NC_USHORT which exists only in CDF-5; this file is CDF-2"},
      {"unknown varid", [](auto& s) { return failure(s.add_variable_attribute(1, "a", AttributeValue::text("a"))); },
       "ncsink schema: attribute 'a' targets varid 1 but only 1 variable(s) are defined"},
      {"duplicate variable attribute",
       [](auto& s) {
         (void)s.add_variable_attribute(0, "units", AttributeValue::text("K"));
         return failure(s.add_variable_attribute(0, "units", AttributeValue::text("C")));
       },
       "ncsink schema: duplicate attribute name 'units' on variable 'v'"},
  };
  for (const Case& c : cases) {
    // A fresh schema per case keeps accepted first calls, such as the one adding attribute 'g',
    // from leaking into later cases.
    ClassicSchema s = base_schema();
    EXPECT_EQ(c.call(s), c.message) << c.what;
  }
}

TEST(Schema, RefusalLeavesTheSchemaAndNextIdUnchanged) {
  ClassicSchema s = base_schema();
  // Refused because x appears twice. Had it used up an id or kept the name, the next definition of
  // w could not succeed with id 1.
  ASSERT_FALSE(s.define_variable("w", ClassicType::Int, Ids{1, 1}));
  EXPECT_EQ(s.variables().size(), 1u);
  EXPECT_EQ(s.define_variable("w", ClassicType::Int, Ids{1}).value(), 1u);
  // The same for dimensions: the refused duplicate must not use up id 3.
  ASSERT_FALSE(s.define_dimension("x", 4, false));
  EXPECT_EQ(s.define_dimension("z", 4, false).value(), 3u);
}

TEST(Schema, UnlimitedDimensionStoresZeroAndBecomesTheRecordDimension) {
  ClassicSchema s(NcFormat::Classic);
  EXPECT_EQ(s.define_dimension("x", 1, false).value(), 0u);  // length 1 is fine
  EXPECT_EQ(s.define_dimension("t", 99, true).value(), 1u);
  // The 99 passed in is discarded; a stored length of 0 is how the classic format marks the record
  // dimension.
  EXPECT_EQ(s.dimensions()[1].length, 0u);
  EXPECT_TRUE(s.dimensions()[1].unlimited);
  EXPECT_EQ(s.record_dimension(), 1u);
  // Here t has id 1, unlike time in base_schema, so r is a record variable because its first dimid
  // equals record_dimension(), not because that id is 0.
  ASSERT_TRUE(s.define_variable("r", ClassicType::Short, Ids{1, 0}));
  ASSERT_TRUE(s.define_variable("f", ClassicType::Short, Ids{0}));
  EXPECT_TRUE(s.is_record_variable(s.variables()[0]));
  EXPECT_FALSE(s.is_record_variable(s.variables()[1]));
}

TEST(Schema, NameRules) {
  for (const char* ok : {"_x", "a+b", "a.b", "a-b", "a@b", "Z9"}) EXPECT_TRUE(is_nc_safe_name(ok)) << ok;
  // '+' and '-' are allowed later in a name but not as its first character, and bytes outside
  // ASCII are refused in both positions.
  for (const char* bad : {"", "9a", "a b", "\xC3\xA9", "a\xC3\xA9", "+a", "-a", "a/b"})
    EXPECT_FALSE(is_nc_safe_name(bad)) << bad;
}

TEST(Schema, AcceptedDefinitions) {
  ClassicSchema s = base_schema();
  // A scalar; the repetition rule versus the record rule.
  EXPECT_TRUE(s.define_variable("scalar", ClassicType::Double, Ids{}));
  // These ids break two rules, a repeated dimension and a record dimension that is not first. The
  // record rule has to win, which the position in the text shows.
  auto r = s.define_variable("w", ClassicType::Int, Ids{0, 1, 0});
  EXPECT_NE(r.error().message().find("at position 2"), std::string::npos);
  // Zero values; the same name on two variables and globally.
  ASSERT_TRUE(s.add_variable_attribute(0, "empty", AttributeValue::doubles({})));
  // Varid 1 is 'scalar', since the refused w took no id.
  ASSERT_TRUE(s.add_variable_attribute(1, "empty", AttributeValue::doubles({})));
  ASSERT_TRUE(s.add_global_attribute("empty", AttributeValue::text("")));
  EXPECT_EQ(s.variables()[0].attributes[0].value.count(), 0u);
  EXPECT_EQ(s.global_attributes()[0].value.type(), ClassicType::Char);

  ClassicSchema five(NcFormat::Cdf5);
  ASSERT_TRUE(five.define_dimension("x", 2, false));
  // The CDF-2 table above refuses this type; Cdf5 lifts that restriction.
  EXPECT_TRUE(five.define_variable("u", ClassicType::UByte, Ids{0}));
  EXPECT_TRUE(five.add_global_attribute("g", AttributeValue::int64s({-1})));
}

}  // namespace
}  // namespace ncsink
