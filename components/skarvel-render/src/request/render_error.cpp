/*
 * Turns a RenderError into one line of readable text. The error holds one of several alternatives
 * in its value, and fmt_render_error visits it with one lambda per alternative, each adding its
 * own fields to a shared string.
 */
#include "skarvel_render/request/render_error.hpp"

#include <string>
#include <type_traits>

namespace skarvel::render {

namespace {

// Joins several lambdas into one callable. The using line puts their call operators into one
// overload set; without it, a call would be ambiguous between the bases.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string fmt_render_error(const RenderError& e) {
  using std::to_string;
  std::string out;
  // std::visit needs a handler for every alternative, so adding one to the variant without a
  // lambda here fails to compile. The lambdas append to out and return nothing, which gives them
  // the common return type that visit requires.
  std::visit(Overload{
                 [&](const LayerShapeMismatch& v) {
                   out += "field grid shape does not match render layer length for " + v.layer + ": expected " +
                          to_string(v.expected) + ", got " + to_string(v.actual);
                 },
                 [&](const DegenerateProjectedGrid&) {
                   out += "render request requires at least two x/y points per dimension";
                 },
                 [&](const InvalidProjectedGrid&) { out += "render request requires matching projected x/y arrays"; },
                 [&](const ContourTopology& v) { out += "failed to build projected contour topology: " + v.text; },
                 [&](const InvalidPanelLayout& v) {
                   out += "invalid panel layout: rows=" + to_string(v.rows) + ", columns=" + to_string(v.columns) +
                          ", panel_width=" + to_string(v.panel_width) + ", panel_height=" + to_string(v.panel_height);
                 },
                 [&](const PanelLayoutOverflow&) { out += "panel layout dimensions overflowed u32 canvas bounds"; },
                 [&](const TooManyPanels& v) {
                   out += "panel count " + to_string(v.actual) + " exceeds layout capacity " + to_string(v.capacity);
                 },
                 [&](const PanelSizeMismatch& v) {
                   out += "panel " + to_string(v.index) + " had size " + to_string(v.actual_width) + "x" +
                          to_string(v.actual_height) + ", expected " + to_string(v.expected_width) + "x" +
                          to_string(v.expected_height);
                 },
                 [&](const ComposePanel& v) {
                   out += "failed to copy panel " + to_string(v.index) + " into the composed canvas: " + v.source;
                 },
                 [&](const WriteFile& v) { out += "failed to write rendered PNG to " + v.path + ": " + v.source; },
                 [&](const InvalidCanvas& v) {
                   // The pixel limit is part of the text and is not taken from v, so changing the
                   // limit means changing this message too.
                   out += "render canvas " + to_string(v.width) + "x" + to_string(v.height) + " at supersample " +
                          to_string(v.factor) + " is empty or exceeds 268435456 pixels";
                 },
             },
             e.value);
  return out;
}

std::string RenderError::message() const { return fmt_render_error(*this); }

}  // namespace skarvel::render
