/*
 * Pins down the automatic eta level generator: which message each bad input gets, what levels good
 * input gives, and how the buffer-based export reports both. The tests start from one set of
 * controls and change single values, so a refusal can be traced to that change. Levels run from 1
 * down to exactly 0, and comparisons are exact, not within a tolerance. The export test covers
 * status codes, message truncation and null pointers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "preprocess_cpu/eta.hpp"

namespace np = nimbra_preprocess;

namespace {
// Baseline for the tests; with option 2 and 40 levels it is accepted as it stands, so changes to
// these numbers can shift which check fires first.
np::EtaControls controls(std::int32_t opt) {
  np::EtaControls c;
  c.auto_levels_opt = opt;
  c.p_top_requested = 5000.0f;
  c.max_dz = 1000.0f;
  c.dzbot = 50.0f;
  c.dzstretch_s = 1.3f;
  c.dzstretch_u = 1.1f;
  c.base_temp = 290.0f;
  return c;
}
}  // namespace

TEST(EtaLevels, RefusalMessagesInCheckOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::size_t e_vert;
    np::EtaControls c;
    std::string want;
  };
  // Takes the controls by value, so c1 and c2 stay unchanged from row to row.
  auto with = [](np::EtaControls c, auto f) {
    f(c);
    return c;
  };
  const auto c1 = controls(1);
  const auto c2 = controls(2);
  // Some rows fix the order of checks: option 3 together with max_dz = 0 must report max_dz, and 2
  // levels must get the general message rather than the one about 12 levels.
  const std::vector<Case> cases = {
      {2, c1, "e_vert must include at least two mass layers for automatic eta generation"},
      {40, with(c2, [&](auto& c) { c.base_temp = nan; }), "automatic eta controls must be finite FP32 values"},
      {40, with(c1, [](auto& c) { c.p_top_requested = 0.0f; }),
       "automatic eta generation requires 0 < p_top_requested < 100000 Pa"},
      {40, with(c1, [](auto& c) { c.p_top_requested = 100000.0f; }),
       "automatic eta generation requires 0 < p_top_requested < 100000 Pa"},
      {40, with(c1, [](auto& c) { c.max_dz = 0.0f; }), "max_dz must be positive for automatic eta generation"},
      {40, with(c1, [](auto& c) { c.auto_levels_opt = 3; }), "auto_levels_opt must be 1 or 2"},
      {40, with(c1, [](auto& c) { c.auto_levels_opt = 3, c.max_dz = 0.0f; }),
       "max_dz must be positive for automatic eta generation"},
      {11, c1, "auto_levels_opt=1 requires e_vert >= 12 for its fixed PBL and transition levels"},
      {40, with(c2, [](auto& c) { c.dzbot = 0.0f; }),
       "dzbot, dzstretch_s and dzstretch_u must be positive for auto_levels_opt=2"},
      {40, with(c2, [](auto& c) { c.dzstretch_u = -1.0f; }),
       "dzbot, dzstretch_s and dzstretch_u must be positive for auto_levels_opt=2"},
      {10, c2, "not enough eta levels to reach p_top; increase e_vert, dzbot or stretching, or adjust p_top_requested"},
      {12, with(c1, [](auto& c) { c.max_dz = 8000.0f; }),
       "WRF converged layer thickness exceeds max_dz; increase e_vert or max_dz, or adjust p_top_requested"},
      {12, with(c1, [](auto& c) { c.max_dz = 4000.0f; }),
       "WRF automatic layer thickness exceeds max_dz; increase e_vert or max_dz, or adjust p_top_requested"},
      {5, with(c2, [](auto& c) { c.dzbot = 4000.0f, c.dzstretch_u = 3.0f; }),
       "WRF automatic upper-layer thickness exceeds 1.5 * max_dz; increase e_vert or max_dz, or adjust "
       "generator controls"},
  };
  for (const auto& c : cases) {
    auto r = np::generate_auto_eta_levels(c.e_vert, c.c);
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(EtaLevels, TwelveLevelsOfOptionOne) {
  auto c = controls(1);
  // Twelve is the smallest count option 1 accepts, and so few layers are thick: limits of 4000 and
  // 8000 are refused in the test above, so a larger one is needed here.
  c.max_dz = 12000.0f;
  auto r = np::generate_auto_eta_levels(12, c);
  ASSERT_TRUE(r.has_value());
  const float ref[8] = {1.0f, 0.993f, 0.983f, 0.97f, 0.954f, 0.934f, 0.909f, 0.88f};
  ASSERT_EQ(r->size(), 12u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ((*r)[k], ref[k]);
  // Transition levels at quarter steps between level 8 and the first
  // iterated level above them.
  const float a = (*r)[7];
  const float b = (*r)[11];
  // With a = 0.88 and b = 0 the three levels come to about 0.66, 0.44 and 0.22.
  EXPECT_EQ((*r)[8], 0.25f * b + 0.75f * a);
  EXPECT_EQ((*r)[9], 0.5f * b + 0.5f * a);
  EXPECT_EQ((*r)[10], 0.75f * b + 0.25f * a);
  EXPECT_EQ((*r)[11], 0.0f);
}

TEST(EtaLevels, OptionTwoEndsAtExactlyZero) {
  auto r = np::generate_auto_eta_levels(40, controls(2));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->front(), 1.0f);
  EXPECT_EQ(r->back(), 0.0f);
  // Strictly falling, because two equal levels would enclose a layer of no thickness.
  for (std::size_t k = 0; k + 1 < r->size(); ++k) EXPECT_GT((*r)[k], (*r)[k + 1]);
}

TEST(EtaLevels, ExportBufferHandling) {
  float out[40];
  char err[10];
  // Filled with a non-zero byte so that the terminator found below must have been written by the
  // call.
  std::memset(err, 'x', sizeof err);
  EXPECT_EQ(np::wrf_eta_f32(out, 2, controls(1), err, sizeof err), 2);
  // Ten bytes leave room for nine characters and the terminator, so the message is cut, not
  // dropped.
  EXPECT_EQ(std::string(err), "e_vert mu");
  EXPECT_EQ(np::wrf_eta_f32(out, 40, controls(2), err, sizeof err), 0);
  EXPECT_EQ(err[0], '\0');
  EXPECT_EQ(np::wrf_eta_f32(nullptr, 40, controls(2), err, sizeof err), 1);
  // A null message buffer is refused only when its length is not zero, as the next call shows.
  EXPECT_EQ(np::wrf_eta_f32(out, 40, controls(2), nullptr, 5), 1);
  EXPECT_EQ(np::wrf_eta_f32(out, 40, controls(2), nullptr, 0), 0);
  // 2^61 floats would take 2^63 bytes; the call must return a status instead of writing past the
  // 40 floats of out.
  EXPECT_EQ(np::wrf_eta_f32(out, std::size_t{1} << 61, controls(2), err, sizeof err), 2);
}
