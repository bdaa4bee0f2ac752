/*
 * Checks that model names parse from loose spellings and print as canonical texts, and that
 * unknown names fail with the normalised input in the message.
 */
#include "skarvel/model_id.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace skarvel {
namespace {

TEST(ModelId, Spellings) {
  struct Case {
    const char* text;
    ModelId id;
  };
  // The wrf row has a no-break space (C2 A0) in front and an ideographic space (E3 80 80) behind.
  const Case cases[] = {
      {"  GFS  ", ModelId::Gfs},
      {"Hrrr-Alaska", ModelId::HrrrAk},
      {"ECMWF-Open-Data", ModelId::EcmwfOpenData},
      {"\xC2\xA0wrf\xE3\x80\x80", ModelId::WrfGdex},
      {"european", ModelId::EcmwfOpenData},
      {"aifs-single-1.1", ModelId::Aifs},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_model_id(c.text).value(), c.id) << c.text;
  // Each canonical text must itself be an accepted spelling.
  for (std::size_t i = 0; i < kModelIdCount; ++i) {
    auto m = static_cast<ModelId>(i);
    EXPECT_EQ(parse_model_id(model_id_text(m)).value(), m);
  }
}

TEST(ModelId, Unknown) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Inner spaces are kept, and a spelling missing from the table fails even if its hyphenated form
  // exists. The last literal is split because the f after \x87 would otherwise be read as another
  // hex digit.
  const Case cases[] = {
      {"", "unknown model ''"},
      {"   ", "unknown model ''"},
      {"  Foo ", "unknown model 'foo'"},
      {"ECMWF Open Data", "unknown model 'ecmwf open data'"},
      {"gefs_ensemble", "unknown model 'gefs_ensemble'"},
      {"\xEF\xBD\x87"
       "fs",
       "unknown model '\xEF\xBD\x87"
       "fs'"},
  };
  for (const auto& c : cases) {
    auto r = parse_model_id(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(SourceId, Texts) {
  std::ostringstream os;
  os << SourceId::AifsInference << ' ' << SourceId::Earth2Archive << ' ' << ModelId::HrrrAk;
  EXPECT_EQ(os.str(), "aifs-inference earth2-archive hrrr-ak");
}

}  // namespace
}  // namespace skarvel
