/*
 * Checks the exact wording and keys of render advisories, then how they reach the standard error
 * stream. The emission tests run their body in a child process and judge it by its exit code and
 * error text. Emitting directly drops a repeated key process-wide, while a capture scope holds
 * advisories back until they are replayed against a caller's key set or flushed when the scope
 * ends.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "skarvel_render/theme/advisory.hpp"
#include "test_support.hpp"

namespace skarvel::render {

namespace {
using testing::count_lines_with;
using testing::run_in_child;
}  // namespace

TEST(Advisory, Texts) {
  const Advisory s = subtitle_truncated_advisory("right", "GFS \"0.25\"", "GFS...");
  EXPECT_EQ(s.message,
            "warning: the right subtitle does not fit the plot width and was drawn as \"GFS...\"; the full text is "
            "\"GFS \\\"0.25\\\"\" -- widen the image (--size WxH) to keep the whole provenance line");
  // The key joins the side and the full subtitle, not the shortened text, so the same title cut on
  // another side counts as a separate advisory.
  EXPECT_EQ(s.key, std::string("subtitle-truncated\x01right\x01GFS \"0.25\""));
  EXPECT_EQ(render_width_advisory(4, 2048, 12).message,
            "RENDER_WIDTH\t4\tfree memory (2048 MiB) rather than core count set the width; 12 products would have "
            "rendered at once on a box with room for them. Set SKARVEL_BATCH_RENDER_THREADS to override.");
  EXPECT_EQ(generic_style_advisory("T2").message,
            "GENERIC_STYLE\tT2\tno operational or curated colortable resolved; using the full-finite-range generic "
            "fill");
  EXPECT_FALSE(generic_style_advisory("T2").key);
}

TEST(Advisory, OncePerKeyAcrossThreads) {
  const auto r = run_in_child([] {
    std::vector<std::thread> threads;
    // The threads emit 400 "left" and 8 "center" advisories between them, racing on two keys; one
    // line of each must survive.
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([] {
        for (int k = 0; k < 50; ++k) emit_advisory(subtitle_truncated_advisory("left", "a long title", "a lo..."));
        emit_advisory(subtitle_truncated_advisory("center", "a long title", "a lo..."));
      });
    }
    for (auto& t : threads) t.join();
    emit_advisory(generic_style_advisory("X"));
    emit_advisory(generic_style_advisory("X"));
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(count_lines_with(r.err, "warning: the left"), 1u);
  EXPECT_EQ(count_lines_with(r.err, "warning: the center"), 1u);
  EXPECT_EQ(count_lines_with(r.err, "GENERIC_STYLE"), 2u);
  // One left, one center and two keyless lines make four, so nothing else was printed.
  EXPECT_EQ(count_lines_with(r.err, "\n"), 4u);
}

TEST(Advisory, CaptureReplayAndFlush) {
  const auto r = run_in_child([] {
    std::unordered_set<std::string> batch_keys;
    {
      auto scope = begin_advisory_capture();
      emit_advisory({"one", std::string("k")});
      emit_advisory({"two", std::nullopt});
      emit_advisory({"three", std::string("k")});
      // Taking the captured advisories leaves the scope open. "three" is dropped here because
      // "one" already put k into batch_keys.
      for (auto& a : take_captured_advisories(scope)) replay_advisory(std::move(a), batch_keys);
      emit_advisory({"four", std::string("k2")});
      {
        auto inner = begin_advisory_capture();
        emit_advisory({"inner", std::nullopt});
      }  // inner ends: prints "inner", outer keeps capturing
      emit_advisory({"five", std::string("k2")});
      end_advisory_capture(scope);  // prints four and five, keys not looked at
    }
    // Captured keys never entered the process-wide set.
    emit_advisory({"six", std::string("k")});
    try {
      auto scope = begin_advisory_capture();
      emit_advisory({"seven", std::nullopt});
      // Unwinding destroys the scope, which must still print "seven".
      throw std::runtime_error("early exit");
    } catch (const std::exception&) {
    }
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  // "inner" precedes "four", emitted earlier but still held by the outer scope.
  EXPECT_EQ(r.err, "one\ntwo\ninner\nfour\nfive\nsix\nseven\n");
}

}  // namespace skarvel::render
