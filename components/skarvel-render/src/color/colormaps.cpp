// The built-in weather palettes.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "skarvel_render/color/weather.hpp"

namespace skarvel::render {

namespace {

using Texts = std::vector<std::string_view>;

int palette_hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does not return, which lets parse_hex_rgb index the literal right after its length check.
[[noreturn]] void broken_literal(const char* what) {
  std::fprintf(stderr, "skarvel-render: built-in colour literal has no %s\n", what);
  std::abort();
}

// Keeps the colours exactly as listed, one entry per text with no blending, and goes through
// parse_hex_rgb, so a bad digit aborts instead of turning into 0.
std::vector<Rgba> literals(std::initializer_list<std::string_view> texts) {
  std::vector<Rgba> out;
  out.reserve(texts.size());
  for (auto t : texts) out.push_back(parse_hex_rgb(t));
  return out;
}

// One stretch of a palette: the stops in texts are blended into n colours, and n need not match
// the number of stops.
struct Piece {
  Texts texts;
  std::size_t n;
};

// Each piece is resampled on its own, so nothing is blended across a join, and both end stops of a
// piece show up unmixed when its n is at least 2. The order of the list is the order of the
// palette.
std::vector<Rgba> pieces(std::initializer_list<Piece> list) {
  std::vector<Rgba> out;
  for (const auto& p : list) {
    auto part = colormap_from_hex_list(p.texts, p.n);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Tail shared by the Ehi and Srh palettes, which blend it into 50 and 45 colours, so an edit here
// changes both. The views point at string literals and stay valid for the whole run.
const Texts kTailSix = {"#806a70", "#535057", "#20242a", "#31535a", "#55a3aa", "#83edf2"};

// a and b must be different vectors, since inserting a vector's own range into itself is not
// allowed.
void append(std::vector<Rgba>& a, const std::vector<Rgba>& b) { a.insert(a.end(), b.begin(), b.end()); }

}  // namespace

// Nineteen stops, which named_colormap_ramp treats as 18 equal steps from -60 to 120 and indexes
// up to 18. Adding or removing a stop means changing the numbers there too.
const std::vector<std::string_view>& temperature_stops() {
  static const std::vector<std::string_view> stops = {
      "#2b5d7e", "#75a8b0", "#aee3dc", "#a0b8d6", "#968bc5", "#8243b2", "#a343b3", "#f7f7ff", "#a0b8d6", "#0f5575",
      "#6d8c77", "#f8eea2", "#aa714d", "#5f0000", "#852c40", "#b28f85", "#e7e0da", "#959391", "#454844"};
  return stops;
}

// Unlike parse_palette_hex, aborts on a bad digit as well as on short text. The length is tested
// pair by pair so that the message can name the channel: "#12345" passes red and green and stops
// at blue. Characters after the sixth digit are ignored.
Rgba parse_hex_rgb(std::string_view literal) {
  while (!literal.empty() && literal.front() == '#') literal.remove_prefix(1);
  const char* names[3] = {"valid red component", "valid green component", "valid blue component"};
  std::uint8_t ch[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const auto at = static_cast<std::size_t>(i) * 2;
    if (literal.size() < at + 2) broken_literal(names[i]);
    const int hi = palette_hex_digit(literal[at]);
    const int lo = palette_hex_digit(literal[at + 1]);
    if (hi < 0 || lo < 0) broken_literal(names[i]);
    ch[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return {ch[0], ch[1], ch[2], 255};
}

// Counts give the number of colours taken from each two-colour segment, in order. A count of 0
// leaves its segment out and a count of 1 yields just its start colour; {40, 10, 10, 10, 10, 0, 0}
// makes 80 colours from the first five segments.
std::vector<Rgba> ramp_palette_from_stops(const std::array<std::uint64_t, 7>& counts) {
  static const std::string_view seg[7][2] = {{"#ffffff", "#696969"}, {"#37536a", "#a7c8ce"}, {"#e9dd96", "#e16f02"},
                                             {"#dc4110", "#8b0950"}, {"#73088a", "#da99e7"}, {"#e9bec3", "#b2445a"},
                                             {"#893d48", "#bc9195"}};
  std::vector<Rgba> out;
  for (std::size_t i = 0; i < 7; ++i) {
    if (counts[i] == 0) continue;
    append(out, colormap_from_hex_list({seg[i][0], seg[i][1]}, static_cast<std::size_t>(counts[i])));
  }
  return out;
}

// The counts add up to 130, and level_colors_from_ramp relies on that total when it maps 130
// degrees to indexes 0 to 129.
std::vector<Rgba> builtin_ramp_palette() {
  return pieces({{{"#996f4f", "#4d4236", "#f2f2d8"}, 80},
                 {{"#e3f3e6", "#64c461"}, 10},
                 {{"#32ae32", "#084d06"}, 10},
                 {{"#66a3ad", "#12292a"}, 10},
                 {{"#66679d", "#2b1e63"}, 10},
                 {{"#714270", "#a27382"}, 10}});
}

std::vector<Rgba> weather_palette_colors(WeatherPalette p) {
  using P = WeatherPalette;
  switch (p) {
    case P::Cape:
      // The same counts stand in color_scale_for_palette, which builds its ramp directly, so
      // change both together. The same holds for Range0To500, Range2To10 and Uh.
      return ramp_palette_from_stops({10, 10, 10, 10, 10, 10, 20});
    case P::Ecape:
      return literals({"#f7fbff", "#deebf7", "#c6dbef", "#9ecae1", "#6baed6", "#31a354", "#fdd049", "#fdae61",
                       "#f46d43", "#d73027", "#7f0000", "#4d004b"});
    case P::Range0To500:
      return ramp_palette_from_stops({10, 10, 10, 10, 10, 10, 40});
    case P::Ncape:
      return literals(
          {"#f7fbff", "#deebf7", "#c6dbef", "#9ecae1", "#6baed6", "#31a354", "#fed976", "#fd8d3c", "#bd0026"});
    case P::Cin:
      return literals({"#35004f", "#5f006d", "#8b0f6f", "#b52e57", "#d95f35", "#f29f3d", "#f7d77a"});
    case P::Scp:
      return literals({"#f7fbff", "#c6dbef", "#6baed6", "#2171b5", "#31a354", "#ffd92f", "#fc8d59", "#d7301f",
                       "#7f0000", "#54278f"});
    case P::Ehi: {
      // 130 colours from the segments plus 50 from the tail make 180.
      auto out = ramp_palette_from_stops({10, 10, 20, 20, 20, 30, 20});
      append(out, colormap_from_hex_list(kTailSix, 50));
      return out;
    }
    case P::Tehi:
      return literals({"#fff7bc", "#fee391", "#fec44f", "#fe9929", "#ec7014", "#cc4c02", "#8c2d04", "#4d004b"});
    case P::Tts:
      return literals({"#f7fcf5", "#c7e9c0", "#74c476", "#31a354", "#006d2c", "#fdd049", "#f16913", "#a63603"});
    case P::VtpMod:
      return literals(
          {"#edf8fb", "#b2e2e2", "#66c2a4", "#238b45", "#fdd049", "#fdae6b", "#e6550d", "#7f2704", "#4a1486"});
    case P::Srh: {
      auto out = ramp_palette_from_stops({10, 10, 10, 10, 10, 25, 20});
      append(out, colormap_from_hex_list(kTailSix, 45));
      return out;
    }
    case P::Stp:
      // 100 colours in all. The Stp levels in color_scale_for_palette run from 0 to 20, so a unit
      // there spans about five colours, and the first six pieces take roughly one unit each.
      return pieces({{{"#ffffff", "#696969"}, 5},
                     {{"#37536a", "#a7c8ce"}, 5},
                     {{"#e9dd96", "#e16f02"}, 5},
                     {{"#dc4110", "#8b0950"}, 5},
                     {{"#73088a", "#9e3fba", "#d992df", "#e9bec3"}, 5},
                     {{"#e9bec3", "#cf8f99", "#a95d69"}, 5},
                     {{"#a95d69", "#93606b", "#806a70"}, 10},
                     {{"#806a70", "#6a6066", "#535057"}, 10},
                     {{"#535057", "#403f46", "#2d3034"}, 10},
                     {{"#2d3034", "#20242a", "#15191d", "#20252a"}, 10},
                     {{"#20252a", "#263941", "#31535a"}, 10},
                     {{"#31535a", "#426f76", "#55a3aa", "#83edf2"}, 20}});
    case P::LclLfc:
      return literals({"#ffffe5", "#fff7bc", "#fee391", "#fec44f", "#fe9929", "#ec7014", "#cc4c02", "#8c2d04"});
    case P::El:
      return literals(
          {"#f7fcfd", "#e0ecf4", "#bfd3e6", "#9ebcda", "#8c96c6", "#8c6bb1", "#88419d", "#810f7c", "#4d004b"});
    case P::Range2To10:
      return ramp_palette_from_stops({40, 10, 10, 10, 10, 0, 0});
    case P::Uh:
      return ramp_palette_from_stops({10, 10, 10, 10, 20, 20, 0});
    case P::EcapeRatio:
      return literals({"#7f1d1d", "#b91c1c", "#dc2626", "#f97316", "#f59e0b", "#facc15", "#fde047", "#bef264",
                       "#84cc16", "#22c55e", "#15803d"});
    case P::Segments70:
      return ramp_palette_from_stops({10, 10, 10, 10, 10, 10, 10});
    case P::Stops27: {
      const Texts t = {"#ffffff", "#f2f6fc", "#d9e3f4", "#b0c6e6", "#8aa7da", "#648bcb", "#396dc1",
                       "#1350b4", "#0d4f5d", "#43736f", "#77987b", "#a8bf8b", "#fdf273", "#f2d45a",
                       "#eeb247", "#e1932d", "#d97517", "#cd5403", "#cd0002", "#a10206", "#75030b",
                       "#9e37ab", "#83259d", "#601490", "#818181", "#b3b3b3", "#e8e8e8"};
      std::vector<Rgba> out;
      for (auto s : t) out.push_back(parse_palette_hex(s));
      return out;
    }
    case P::Wind:
      return colormap_from_hex_list({"#ffffff", "#87cefa", "#6a5acd", "#e696dc", "#c85abe", "#a01496", "#c80028",
                                     "#dc283c", "#f05050", "#faf064", "#dcbe46", "#be8c28", "#a05a0a"},
                                    60);
    case P::Temperature:
      // About one colour per unit over the 180 units from -60 to 120 that named_colormap_ramp
      // assumes.
      return colormap_from_hex_list(temperature_stops(), 180);
    case P::Dewpoint:
      return builtin_ramp_palette();
    case P::Humidity:
      return pieces({{{"#a5734d", "#382f28", "#6e6559", "#a59b8e", "#ddd1c3"}, 40},
                     {{"#c8d7c0", "#004a2f"}, 50},
                     {{"#004123", "#28588c"}, 10}});
    case P::Stops21:
      return colormap_from_hex_list({"#323232", "#4d4d4d", "#707070", "#8A8A8A", "#a1a1a1", "#c0c0c0", "#d6d6d6",
                                     "#e5e5e5", "#ffffff", "#fdd244", "#fea000", "#f16702", "#da2422", "#ab029b",
                                     "#78008f", "#44008b", "#000160", "#244488", "#4f85b2", "#73cadb", "#91fffd"},
                                    100);
    case P::Diverging:
      return literals(
          {"#0b3c5d", "#328cc1", "#74b3ce", "#d9ecf2", "#f7f7f7", "#f3d9ca", "#e39b7b", "#c75d43", "#8f2d1f"});
    case P::Brightness:
      return pieces(
          {{{"#7f017f", "#e36fbe"}, 10},
           {{"#ffffff", "#d8d8d8", "#8a8a8a", "#000000"}, 10},
           {{"#000000", "#5b0000", "#fd0100", "#ff7f00", "#fcff05", "#03fd03", "#00651f", "#010077", "#0ff6ef"}, 50},
           {{"#ffffff", "#d5d5d5", "#a4a4a4"}, 20},
           {{"#9a9a9a", "#606060", "#242424", "#000000"}, 40},
           {{"#000000", "#000000"}, 10}});
    case P::Stops17:
      return colormap_from_hex_list(
          {"#c9f2fc", "#e684f4", "#732164", "#7b2b8d", "#8a41d6", "#253fba", "#7089cb", "#c0d5e8", "#ffffff", "#fbcfa1",
           "#fc984b", "#b83800", "#a3241a", "#5e1425", "#42293e", "#557b75", "#ddd5cf"},
          100);
    case P::Precipitation:
      // The first piece has n = 1, which resample_color_ramp answers with the first stop alone, so
      // the palette starts with a single white entry. The counts add up to 1500.
      return pieces({{{"#ffffff", "#ffffff"}, 1},
                     {{"#dcdcdc", "#bebebe", "#9e9e9e", "#818181"}, 9},
                     {{"#b8f0c1", "#156471"}, 40},
                     {{"#164fba", "#d8edf5"}, 50},
                     {{"#cfbddd", "#a134b1"}, 100},
                     {{"#a43c32", "#dd9c98"}, 200},
                     {{"#f6f0a3", "#7e4b26", "#542f17"}, 1100}});
    case P::Shade:
      // The one palette here with alpha below 255. Alpha is blended like the other channels, so
      // resampling fades from clear to partly opaque black.
      return {Rgba{0, 0, 0, 0}, Rgba{0, 0, 0, 96}};
  }
  // Reached only when p is none of the enumerators above; the empty list makes discretize_colormap
  // return without band colours.
  return {};
}

}  // namespace skarvel::render
