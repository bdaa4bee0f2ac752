/*
 * Builds the refusal values that the engine returns as errors, and writes them out as JSON. A
 * refusal carries a class text, a message for the case at hand and a remedy. The refuse overloads
 * take the class text and remedy from one constant table, and the named helpers only fix the
 * class, so wording stays the same wherever a class is used.
 */
#include "mapped_engine/common/refusal.hpp"

#include <array>

#include "json/writer.hpp"

namespace mapped_engine {

namespace {

struct ClassRow {
  std::string_view text;
  std::string_view remedy;
};

constexpr std::string_view kDeclarationRemedy =
    "compare the mapping's declaration against the supplied bytes; a wrong declaration is contract work, a "
    "wrong file is input data";

// Rows are found by the numeric value of RefusalClass, so their order must match the enumerators.
// A new class needs its row at the matching place and a larger array size.
constexpr std::array<ClassRow, 9> kClasses{{
    {"usage", "run one of: decode, compose, inspect"},
    {"missing_input", "supply the file at the path named in the input list"},
    {"decode_failed",
     "the supplied bytes did not decode; re-fetch the object and compare its checksum against the acquisition "
     "manifest"},
    {"frame_invalid",
     "the decoded frame does not satisfy the canonical contract; the message names the invariant that failed"},
    {"manifest_mismatch", "re-stage the inputs the manifest describes, or re-issue the manifest"},
    {"mapping_invalid", "fix the mapping document; it must satisfy sk-duv.mapping.v1"},
    {"selector_unmatched", kDeclarationRemedy},
    {"grid_mismatch", kDeclarationRemedy},
    {"forcing_series",
     "stage the whole forcing window this run needs: the first valid time is the initial condition and every "
     "later one is a lateral boundary, so a bounded run needs at least two times on one uniform cadence"},
}};

}  // namespace

// The cast value is used as an index without a range check, so c must have a row in the table. The
// returned view refers to constant data and stays valid for the whole run.
std::string_view refusal_class_text(RefusalClass c) noexcept { return kClasses[static_cast<std::size_t>(c)].text; }
std::string_view refusal_class_remedy(RefusalClass c) noexcept { return kClasses[static_cast<std::size_t>(c)].remedy; }

// Takes over a message that was built at run time by moving it, while refusal_from_text copies
// from text the caller keeps.
Refusal refusal_with_message(std::string_view class_text, std::string message, std::string_view remedy) {
  return Refusal{std::string(class_text), std::move(message), std::string(remedy)};
}

Refusal refusal_from_text(std::string_view class_text, std::string_view message, std::string_view remedy) {
  return Refusal{std::string(class_text), std::string(message), std::string(remedy)};
}

Refusal refuse(RefusalClass c, std::string message) {
  return refusal_with_message(refusal_class_text(c), std::move(message), refusal_class_remedy(c));
}
// Lets a string literal go straight to the refusal; without this overload it would first be
// converted to a std::string argument.
Refusal refuse(RefusalClass c, const char* fixed_text) {
  return refusal_from_text(refusal_class_text(c), fixed_text, refusal_class_remedy(c));
}
Refusal refuse_frame_invalid(std::string message) { return refuse(RefusalClass::FrameInvalid, std::move(message)); }
Refusal refuse_frame_invalid(const char* fixed_text) { return refuse(RefusalClass::FrameInvalid, fixed_text); }
// Wraps the message of an inner refusal in one about the binding. Only that message is kept: the
// inner class and remedy are dropped, and the result has the frame_invalid class with its remedy.
Refusal refuse_cross_grid(std::string_view binding_name, Refusal inner) {
  return refuse_frame_invalid("contributing source binding " + repr_string(binding_name) + " is cross-grid (" +
                              std::move(inner.message) +
                              "); borrowing a field across grids requires a horizontal regrid capability this "
                              "composition does not declare, so it refuses rather than interpolate");
}
Refusal refuse_mapping_invalid(std::string message) { return refuse(RefusalClass::MappingInvalid, std::move(message)); }
Refusal refuse_mapping_invalid(const char* fixed_text) { return refuse(RefusalClass::MappingInvalid, fixed_text); }
Refusal refuse_selector_unmatched(std::string message) {
  return refuse(RefusalClass::SelectorUnmatched, std::move(message));
}
Refusal refuse_selector_unmatched(const char* fixed_text) {
  return refuse(RefusalClass::SelectorUnmatched, fixed_text);
}

// Writes one object without spaces, its keys in alphabetical order: class, message, remedy,
// schema. The values go through json::append_string because messages can hold quotes themselves,
// as those with an axis list from quoted_name_list do.
std::string build_refusal_report(const Refusal& r) {
  std::string out = "{\"class\":";
  json::append_string(out, r.class_text);
  out += ",\"message\":";
  json::append_string(out, r.message);
  out += ",\"remedy\":";
  json::append_string(out, r.remedy);
  out += ",\"schema\":";
  json::append_string(out, kRefusalSchema);
  out += '}';
  return out;
}

}  // namespace mapped_engine
