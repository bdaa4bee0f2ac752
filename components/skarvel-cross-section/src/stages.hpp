// The drawing stages of render_section, shared between its source files.
#pragma once

#include <cstdint>
#include <optional>

#include "skarvel_cross_section/render.hpp"

namespace skarvel::section::detail {

struct StageContext {
  SectionCanvas& canvas;
  const SectionRenderOptions& options;
  const ScalarSection& working;
  const SectionStyle& style;
  PlotRect plot;
  float scale = 1.0f;
};

// Ramp colour at fraction q in [0, 1].
Color ramp_color(const std::vector<Color>& colors, double q);
// Fraction of a value in the style's range (0.5 for an empty range).
double value_fraction(const SectionStyle& style, double value);
// Max(round(n * s), 1).
std::int64_t at_least_one(double n, float s);
Color muted_text_color(const SectionRenderOptions& options);

void draw_title_line(StageContext& ctx);
void draw_legend(StageContext& ctx);
void draw_colorbar(StageContext& ctx);

}  // namespace skarvel::section::detail
