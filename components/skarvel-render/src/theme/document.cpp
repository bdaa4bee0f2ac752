// The theme file document: typed records read strictly (unknown and
// repeated keys refused, null for absent, object or positional array form).
#include "skarvel_render/theme/theme.hpp"

#include "base/result.hpp"

namespace skarvel::render {

namespace {

constexpr json::Presence kOpt = json::Presence::Default;

// Shared by the records below. With the positional form on, the order of the fields in a record's
// list is part of the file format: moving one changes what an array means.
json::RecordOptions strict() { return json::RecordOptions{.deny_unknown = true, .positional = true, .expecting = {}}; }

// A section member of the document, read by its section reader.
template <class S>
json::Field<RenderThemeFile> section_field(std::string name, std::optional<S> RenderThemeFile::*member,
                                           std::expected<std::optional<S>, json::Error> (*reader)(json::Reader&)) {
  // Starts from the ordinary field for the member, so name and presence are set in the usual way,
  // and then replaces only the read step.
  json::Field<RenderThemeFile> f = json::field(std::move(name), member, kOpt);
  // Both pointers are captured by value because the field ends up in a static record and outlives
  // this call.
  f.read = [member, reader](json::Reader& r, RenderThemeFile& out) -> std::expected<void, json::Error> {
    // On a failed read the error is passed on and the member keeps the value it had.
    TESSOR_ASSIGN_OR_RETURN(out.*member, reader(r));
    return {};
  };
  return f;
}

}  // namespace

// This and the five readers after it have the exact signature section_field expects for its reader
// pointer. Reading an optional lets a null section come back as an empty optional instead of an
// error.
std::expected<std::optional<SurfaceSpec>, json::Error> deserialize_surface_spec(json::Reader& r) {
  return json::read<std::optional<SurfaceSpec>>(r);
}
std::expected<std::optional<InkSpec>, json::Error> deserialize_ink_spec(json::Reader& r) {
  return json::read<std::optional<InkSpec>>(r);
}
std::expected<std::optional<ColormapSpec>, json::Error> deserialize_colormap_spec(json::Reader& r) {
  return json::read<std::optional<ColormapSpec>>(r);
}
std::expected<std::optional<MeshSpec>, json::Error> deserialize_mesh_spec(json::Reader& r) {
  return json::read<std::optional<MeshSpec>>(r);
}
std::expected<std::optional<FooterSpec>, json::Error> deserialize_footer_spec(json::Reader& r) {
  return json::read<std::optional<FooterSpec>>(r);
}
std::expected<std::optional<ColorbarSpec>, json::Error> deserialize_colorbar_spec(json::Reader& r) {
  return json::read<std::optional<ColorbarSpec>>(r);
}

// The unnamed tag carries no data and only selects the overload; an unqualified call finds it
// through the namespace of SurfaceSpec. The record is a function-local static, built once on the
// first call even with several threads, so the returned reference stays valid between calls. The
// other json_record functions follow the same pattern.
const json::Record<SurfaceSpec>& json_record(json::Tag<SurfaceSpec>) {
  using F = SurfaceSpec;
  static const json::Record<F> r{
      "SurfaceSpec",
      {json::field("canvas", &F::canvas, kOpt), json::field("map", &F::map, kOpt),
       json::field("ocean", &F::ocean, kOpt), json::field("land", &F::land, kOpt), json::field("lake", &F::lake, kOpt)},
      strict()};
  return r;
}

// Colours are plain strings at this stage. resolve_theme parses them and fills gaps from one ink
// to the next, so leaving a key out differs from repeating a colour.
const json::Record<InkSpec>& json_record(json::Tag<InkSpec>) {
  using F = InkSpec;
  static const json::Record<F> r{
      "InkSpec",
      {json::field("primary", &F::primary, kOpt), json::field("secondary", &F::secondary, kOpt),
       json::field("muted", &F::muted, kOpt), json::field("subtle", &F::subtle, kOpt),
       json::field("halo", &F::halo, kOpt), json::field("highlight", &F::highlight, kOpt),
       json::field("attention", &F::attention, kOpt), json::field("contour", &F::contour, kOpt)},
      strict()};
  return r;
}

// The alpha is kept apart from the colour here; resolve_theme checks its range and multiplies it
// into the colour's own alpha.
const json::Record<GridSpec>& json_record(json::Tag<GridSpec>) {
  using F = GridSpec;
  static const json::Record<F> r{"GridSpec",
                                 {json::field("color", &F::color, kOpt), json::field("alpha", &F::alpha, kOpt),
                                  json::field("frame", &F::frame, kOpt), json::field("hairline", &F::hairline, kOpt)},
                                 strict()};
  return r;
}

// The lake here is the colour of the shoreline, while the one in SurfaceSpec is the fill; they end
// up as lake_line and lake in the map style.
const json::Record<LineworkSpec>& json_record(json::Tag<LineworkSpec>) {
  using F = LineworkSpec;
  static const json::Record<F> r{
      "LineworkSpec",
      {json::field("coast", &F::coast, kOpt), json::field("state", &F::state, kOpt),
       json::field("international", &F::international, kOpt), json::field("county", &F::county, kOpt),
       json::field("lake", &F::lake, kOpt), json::field("county_visible", &F::county_visible, kOpt)},
      strict()};
  return r;
}

// Keys left out take the grid frame, the grid hairline or the secondary ink in resolve_theme.
const json::Record<ColorbarSpec>& json_record(json::Tag<ColorbarSpec>) {
  using F = ColorbarSpec;
  static const json::Record<F> r{"ColorbarSpec",
                                 {json::field("frame", &F::frame, kOpt), json::field("divider", &F::divider, kOpt),
                                  json::field("tick", &F::tick, kOpt), json::field("label", &F::label, kOpt)},
                                 strict()};
  return r;
}

// The two stacks have an empty list as their default, so resolve_theme copies them without testing
// for absence. The two font files are optional strings and are made into paths there.
const json::Record<FontSpec>& json_record(json::Tag<FontSpec>) {
  using F = FontSpec;
  static const json::Record<F> r{"FontSpec",
                                 {json::field("regular", &F::regular, kOpt), json::field("bold", &F::bold, kOpt),
                                  json::field("stack", &F::stack, std::vector<std::string>{}),
                                  json::field("mono_stack", &F::mono_stack, std::vector<std::string>{})},
                                 strict()};
  return r;
}

// Any number of the right type is accepted for the sizes; text_scale later brings them into range
// or falls back to 1000.
const json::Record<TextSpec>& json_record(json::Tag<TextSpec>) {
  using F = TextSpec;
  static const json::Record<F> r{
      "TextSpec",
      {json::field("title_size", &F::title_size, kOpt), json::field("label_size", &F::label_size, kOpt),
       json::field("source_label", &F::source_label, kOpt)},
      strict()};
  return r;
}

// An omitted list and an empty one look the same after reading. That is accepted for sequential
// and diverging, but an entry in products must list at least two colours or resolve_theme refuses
// it.
const json::Record<ColormapSpec>& json_record(json::Tag<ColormapSpec>) {
  using F = ColormapSpec;
  static const json::Record<F> r{
      "ColormapSpec",
      {json::field("sequential", &F::sequential, std::vector<std::string>{}),
       json::field("diverging", &F::diverging, std::vector<std::string>{}),
       json::field("products", &F::products, std::map<std::string, std::vector<std::string>>{})},
      strict()};
  return r;
}

// The width is only read here; its limit of 0 to 8 pixels is enforced in resolve_theme.
const json::Record<MeshSpec>& json_record(json::Tag<MeshSpec>) {
  using F = MeshSpec;
  static const json::Record<F> r{"MeshSpec",
                                 {json::field("edge", &F::edge, kOpt), json::field("edge_width", &F::edge_width, kOpt),
                                  json::field("edges", &F::edges, kOpt), json::field("empty", &F::empty, kOpt)},
                                 strict()};
  return r;
}

// The heights and the placeholders in title and caption are checked in resolve_theme, which also
// supplies the defaults that depend on other keys, such as a logo height derived from the strip
// height.
const json::Record<FooterSpec>& json_record(json::Tag<FooterSpec>) {
  using F = FooterSpec;
  static const json::Record<F> r{
      "FooterSpec",
      {json::field("height", &F::height, kOpt), json::field("background", &F::background, kOpt),
       json::field("rule", &F::rule, kOpt), json::field("logo", &F::logo, kOpt),
       json::field("logo_height", &F::logo_height, kOpt), json::field("title", &F::title, kOpt),
       json::field("caption", &F::caption, kOpt), json::field("title_ink", &F::title_ink, kOpt),
       json::field("ink", &F::ink, kOpt)},
      strict()};
  return r;
}

// Ties the sections together. Six go through section_field and its reader functions, the other
// four through the plain field; both ways fill an optional member. As the nested records use the
// same strict options, a misspelt key inside a section is refused like one at the top level.
const json::Record<RenderThemeFile>& json_record(json::Tag<RenderThemeFile>) {
  using F = RenderThemeFile;
  static const json::Record<F> r{
      "RenderThemeFile",
      {json::field("name", &F::name, kOpt), section_field("surface", &F::surface, &deserialize_surface_spec),
       section_field("ink", &F::ink, &deserialize_ink_spec), json::field("grid", &F::grid, kOpt),
       json::field("linework", &F::linework, kOpt), section_field("colorbar", &F::colorbar, &deserialize_colorbar_spec),
       json::field("fonts", &F::fonts, kOpt), json::field("text", &F::text, kOpt),
       section_field("colormaps", &F::colormaps, &deserialize_colormap_spec),
       section_field("mesh", &F::mesh, &deserialize_mesh_spec),
       section_field("footer", &F::footer, &deserialize_footer_spec)},
      strict()};
  return r;
}

// Checks shape only: a result from here can still hold a bad colour or an out-of-range number,
// which resolve_theme reports.
std::expected<RenderThemeFile, std::string> parse_theme_json(std::string_view text) {
  auto r = json::from_text<RenderThemeFile>(text);
  if (!r) return std::unexpected("theme JSON: " + r.error().message());
  // The value is moved out and wrapped again because the two expected types differ in their error
  // type.
  return std::move(*r);
}

}  // namespace skarvel::render
