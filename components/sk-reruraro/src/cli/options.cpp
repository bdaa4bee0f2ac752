/*
 * Turns the words of a batch command line into one BatchCommand, and hands refusals back as text
 * instead of printing them. A single pass from left to right stores simple values directly and
 * keeps the raw text of those that need a further parser or a file. After the pass come the checks
 * that depend on the whole line, then the parsing of the kept texts. The first problem met in that
 * order is the one reported, so moving a check changes which message a user sees.
 */
#include "sk_reruraro/cli/options.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/num.hpp"
#include "base/text/utf8.hpp"

namespace sk_reruraro {

// Returns the reason a text is not an unsigned number up to max, or nothing when it is one. A
// single leading plus is allowed, but a plus alone is not. Callers dereference the result of the
// real parser right after a clean answer, so this check must not accept a text which that parser
// refuses. max must be at least 9, or max - d could wrap around.
std::optional<std::string_view> unsigned_parse_error(std::string_view text, std::uint64_t max) {
  if (text.empty()) return "cannot parse integer from empty string";
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return "invalid digit found in string";
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never exceeds max. For max 4294967295 and v 429496729, a next
    // digit 5 gives the limit 429496729 and fits, while 6 gives 429496728 and overflows.
    if (!overflow && (v > (max - d) / 10)) overflow = true;
    if (!overflow) v = v * 10 + d;
  }
  // Overflow is reported only after the full scan, so a long number with a stray letter is called
  // an invalid digit and not too large.
  if (overflow) return "number too large to fit in target type";
  return std::nullopt;
}

namespace {

// Texts held back until the pass over the words has ended. A repeated option overwrites the
// earlier text, so only the last one is parsed. The two flags record that a directory option was
// given, whatever its value.
struct PendingFiles {
  std::optional<std::string> theme;
  std::optional<std::string> section;
  std::optional<std::string> isotherms;
  std::optional<std::string> overlays;
  std::optional<std::string> annotations;
  bool have_store_root = false;
  bool have_out_dir = false;
};

bool is_blank(std::string_view s) { return base::utf8::trim(s).empty(); }

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale
// and multi-byte characters survive.
std::string lower_ascii_word(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Splits at the first x or X and trims each side, so "1200 x 900" gives {1200, 900}. Both sides
// must lie within 200 to 12000, ends included; "100x900" is refused for its width. out is written
// only on success.
std::optional<std::string> parse_section_size(std::string_view value, std::pair<std::uint32_t, std::uint32_t>& out) {
  const auto cut = value.find_first_of("xX");
  if (cut == std::string_view::npos) return fmt::format("--section-size '{}' is not WxH", value);
  const std::string_view sides[2] = {value.substr(0, cut), value.substr(cut + 1)};
  const char* names[2] = {"width", "height"};
  std::uint32_t got[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const auto n = base::num::parse_u32(base::utf8::trim(sides[i]));
    if (!n || *n < 200 || *n > 12000) {
      return fmt::format("--section-size {} '{}' is not 200-12000 pixels", names[i], sides[i]);
    }
    got[i] = *n;
  }
  out = {got[0], got[1]};
  return std::nullopt;
}

// Splits at the first comma only, so "A,B,C" gives the names "A" and "B,C". A side that is blank
// after trimming is refused, and out keeps its former value on refusal.
std::optional<std::string> parse_mesh_labels(std::string_view value, std::pair<std::string, std::string>& out) {
  const auto comma = value.find(',');
  const std::string refusal = fmt::format("--mesh-labels '{}' is not two comma-separated leg names", value);
  if (comma == std::string_view::npos) return refusal;
  std::string a = base::utf8::trim(value.substr(0, comma));
  std::string b = base::utf8::trim(value.substr(comma + 1));
  if (a.empty() || b.empty()) return refusal;
  out = {std::move(a), std::move(b)};
  return std::nullopt;
}

std::optional<std::string> parse_mesh_bounds(std::string_view value, std::array<double, 4>& out) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (true) {
    // The last piece has no comma after it and runs to the end of the text. After a final comma
    // start equals the length, which substr still accepts and answers with an empty piece.
    const auto at = value.find(',', start);
    const std::string_view piece =
        value.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (auto v = base::num::parse_f64(base::utf8::trim(piece))) numbers.push_back(*v);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  bool finite = numbers.size() == 4;
  for (double v : numbers) finite = finite && std::isfinite(v);
  if (!finite) return fmt::format("--mesh-bounds '{}' is not four finite degrees W,E,S,N", value);
  // Written as a negated comparison, so equal latitudes are refused too. West and east are not
  // compared: "170,-170,-10,10" passes, with west greater than east.
  if (!(numbers[2] < numbers[3])) {
    return fmt::format("--mesh-bounds '{}': south {} is not below north {}", value,
                       base::num::display_float(numbers[2]), base::num::display_float(numbers[3]));
  }
  out = {numbers[0], numbers[1], numbers[2], numbers[3]};
  return std::nullopt;
}

BatchCommand usage(std::string message) { return BatchUsage{std::move(message)}; }

}  // namespace

// Returns as soon as the outcome is known. --help and --abi take effect when the pass reaches
// them, so an unknown option before them is reported first, and faults after them are never seen.
BatchCommand parse_batch_options(const std::vector<std::string>& args, const std::optional<std::string>& theme_env) {
  BatchOptions o;
  PendingFiles pending;
  const std::size_t n = args.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& word = args[i];
    // Checked before the word is compared or quoted, so later messages can repeat it as it stands.
    // Positions count from 1.
    if (!base::utf8::is_valid(word)) {
      return usage(fmt::format("argument {} is not valid UTF-8: {}", i + 1, base::utf8::lossy(word)));
    }
    // The value of an option: the next word, whatever it looks like.
    auto value = [&](std::string_view missing) -> std::optional<std::string> {
      if (i + 1 >= n) return std::nullopt;
      (void)missing;
      // Advances the loop index, so the value is not read again as a word of its own. It is taken
      // even when it looks like an option: in "--store-root --help" the directory is named --help
      // and no help is shown.
      return args[++i];
    };
    auto need = [&](std::string_view missing, std::optional<std::string>& out) -> bool {
      out = value(missing);
      return out.has_value();
    };
    std::optional<std::string> v;
    if (word == "-h" || word == "--help") return BatchHelp{};
    if (word == "--abi") return BatchAbi{};
    if (word == "--heavy") {
      o.heavy = true;
      continue;
    }
    if (word == "--streamlines") {
      o.wind_overlay = WindOverlayChoice::Streamlines;
      continue;
    }
    if (word == "--barbs") {
      o.wind_overlay = WindOverlayChoice::Barbs;
      continue;
    }
    if (word == "--list-products") {
      o.list_products = true;
      continue;
    }
    // Options that take a value, with the refusal when it is missing.
    static const std::pair<std::string_view, std::string_view> kValued[] = {
        {"--store-root", "--store-root requires a directory"},
        {"--out-dir", "--out-dir requires a directory"},
        {"--products", "--products requires a value"},
        {"--frames", "--frames requires 'all' or an index"},
        {"--width", "--width requires a value"},
        {"--height", "--height requires a value"},
        {"--source-label", "--source-label requires a value"},
        {"--theme", "--theme requires a name or a JSON file"},
        {"--section", "--section requires lat,lon,lat,lon or a JSON file"},
        {"--section-across", "--section-across requires a length in km"},
        {"--isotherms", "--isotherms requires levels in C (or none)"},
        {"--section-top-km", "--section-top-km requires a height in km"},
        {"--section-size", "--section-size requires WxH in pixels"},
        {"--section-reference-km", "--section-reference-km requires a height in km"},
        {"--mesh-grid", "--mesh-grid requires an MPAS grid file"},
        {"--mesh-reference", "--mesh-reference requires the other leg's frame directory or file"},
        {"--mesh-labels", "--mesh-labels requires A,B"},
        {"--mesh-bounds", "--mesh-bounds requires W,E,S,N"},
        {"--footer-title", "--footer-title requires text"},
        {"--footer-valid", "--footer-valid requires text"},
        {"--footer-mesh", "--footer-mesh requires text"},
        {"--footer-leg", "--footer-leg requires text"},
        {"--footer-note", "--footer-note requires text"},
        {"--overlays", "--overlays requires a JSON file"},
        {"--annotate", "--annotate requires a JSON file"},
    };
    // Doubles as the sign that the word takes a value: it stays empty when no table entry matches.
    // Each entry therefore needs a non-empty text, and an option added to the table also needs a
    // branch in the chain below, or its value is read and dropped.
    std::string_view missing;
    for (const auto& [name, text] : kValued) {
      if (word == name) missing = text;
    }
    if (missing.empty()) {
      // A lone "-" is refused as an unknown option too. The empty test protects front(), and words
      // without a leading dash become inputs in the order given.
      if (!word.empty() && word.front() == '-') return usage(fmt::format("unknown option {}", word));
      o.inputs.emplace_back(word);
      continue;
    }
    if (!need(missing, v)) return usage(std::string(missing));
    if (!base::utf8::is_valid(*v)) {
      // The index has already moved to the value, so i + 1 is the position of the value: for a bad
      // value after a leading --width the message says argument 2.
      return usage(fmt::format("argument {} is not valid UTF-8: {}", i + 1, base::utf8::lossy(*v)));
    }
    const std::string& val = *v;
    if (word == "--store-root") {
      o.store_root = val;
      pending.have_store_root = true;
    } else if (word == "--out-dir") {
      o.out_dir = val;
      pending.have_out_dir = true;
    } else if (word == "--products") {
      o.products = val;
    } else if (word == "--frames") {
      // The word all is accepted in any ASCII case and leaves o.frames as it stands; otherwise the
      // text must be an index that fits 64 bits.
      if (lower_ascii_word(val) == "all") continue;
      if (auto e = unsigned_parse_error(val, std::numeric_limits<std::uint64_t>::max())) {
        return usage(fmt::format("invalid --frames: {}", *e));
      }
      o.frames = *base::num::parse_u64(val);
    } else if (word == "--width" || word == "--height") {
      if (auto e = unsigned_parse_error(val, std::numeric_limits<std::uint32_t>::max())) {
        return usage(fmt::format("invalid {}: {}", word, *e));
      }
      (word == "--width" ? o.width : o.height) = *base::num::parse_u32(val);
    } else if (word == "--source-label") {
      // The label is stored trimmed, whereas a theme is only tested for blankness and kept as
      // typed.
      std::string t = base::utf8::trim(val);
      if (t.empty()) return usage("--source-label must not be blank");
      o.source_label = std::move(t);
    } else if (word == "--theme") {
      if (is_blank(val)) return usage("--theme must not be blank");
      pending.theme = val;
    } else if (word == "--section") {
      pending.section = val;
    } else if (word == "--section-across") {
      const auto km = base::num::parse_f64(val);
      if (!km || !std::isfinite(*km) || !(*km >= 2.0)) {
        return usage(fmt::format("--section-across '{}' is not a length of at least 2 km", val));
      }
      o.section_across_km = *km;
    } else if (word == "--isotherms") {
      pending.isotherms = val;
    } else if (word == "--section-top-km") {
      const auto km = base::num::parse_f64(val);
      if (!km || !std::isfinite(*km) || !(*km >= 1.0 && *km <= 40.0)) {
        return usage(fmt::format("--section-top-km '{}' is not within 1-40 km", val));
      }
      o.section_top_km = *km;
    } else if (word == "--section-size") {
      std::pair<std::uint32_t, std::uint32_t> size;
      if (auto e = parse_section_size(val, size)) return usage(std::move(*e));
      o.section_size = size;
    } else if (word == "--section-reference-km") {
      const auto km = base::num::parse_f64(val);
      // The negated range also refuses NaN and infinities, since a comparison with NaN is false.
      // Both 0 and 40 are accepted.
      if (!km || !(*km >= 0.0 && *km <= 40.0)) {
        return usage(fmt::format("--section-reference-km '{}' is not within 0-40 km", val));
      }
      o.section_reference_km = *km;
    } else if (word == "--mesh-grid") {
      o.mesh_grid = std::filesystem::path(val);
    } else if (word == "--mesh-reference") {
      o.mesh_reference = std::filesystem::path(val);
    } else if (word == "--mesh-labels") {
      if (auto e = parse_mesh_labels(val, o.mesh_labels)) return usage(std::move(*e));
    } else if (word == "--mesh-bounds") {
      std::array<double, 4> b{};
      if (auto e = parse_mesh_bounds(val, b)) return usage(std::move(*e));
      o.mesh_bounds = b;
    } else if (word == "--footer-title") {
      o.footer.product_title = val;
    } else if (word == "--footer-valid") {
      o.footer.valid_time = val;
    } else if (word == "--footer-mesh") {
      o.footer.mesh_or_grid = val;
    } else if (word == "--footer-leg") {
      o.footer.leg = val;
    } else if (word == "--footer-note") {
      o.footer.note = val;
    } else if (word == "--overlays") {
      pending.overlays = val;
    } else if (word == "--annotate") {
      pending.annotations = val;
    }
  }

  // The static listing is given only when inputs and both directories are absent. With any of them
  // present, --list-products is a batch run and has to meet the same requirements as a render.
  if (o.list_products && o.inputs.empty() && !pending.have_store_root && !pending.have_out_dir) {
    return BatchListProducts{};
  }
  if (o.inputs.empty()) return usage("at least one wrfout input is required");
  std::optional<std::string> theme_text = pending.theme;
  // The option wins over the environment. A blank variable counts as unset, while a blank --theme
  // was already refused during the pass.
  if (!theme_text && theme_env && !is_blank(*theme_env)) theme_text = theme_env;
  if (theme_text) {
    auto theme = skarvel::render::parse_theme_arg(*theme_text);
    if (!theme) return usage(std::move(theme.error()));
    o.theme = std::move(*theme);
  }
  if (pending.section) {
    auto line = parse_section_spec(*pending.section);
    if (!line) return usage(std::move(line.error()));
    o.section = std::move(*line);
  }
  if (pending.isotherms) {
    auto iso = parse_isotherms(*pending.isotherms);
    if (!iso) return usage(std::move(iso.error()));
    o.isotherms = std::move(*iso);
  }
  // These tests follow the theme, section and isotherm parsing, so a bad theme is reported before
  // a missing directory. The overlay and annotation parsers run only once both directories are
  // known to be given.
  if (!pending.have_store_root) return usage("--store-root is required");
  if (!pending.have_out_dir) return usage("--out-dir is required");
  if (pending.overlays) {
    auto ov = skarvel::products::parse_map_overlays(std::filesystem::path(*pending.overlays));
    if (!ov) return usage(std::move(ov.error()));
    o.overlays = std::move(*ov);
  }
  if (pending.annotations) {
    auto an = skarvel::products::parse_panel_annotations(std::filesystem::path(*pending.annotations));
    if (!an) return usage(std::move(an.error()));
    o.annotations = std::move(*an);
  }
  return BatchRun{std::move(o)};
}

}  // namespace sk_reruraro
