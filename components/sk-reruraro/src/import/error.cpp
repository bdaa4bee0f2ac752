// The import error and its display texts.
#include "base/text/debug_quote.hpp"
#include "base/text/utf8.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "shared/text_util.hpp"

namespace sk_reruraro {
namespace {

// Builds import errors through named factories and turns each one into a single display text in
// message(). Every factory goes through make, which sets the kind and the shared text slot, and
// some then fill further members such as names, shape or units. What text holds therefore depends
// on the kind: a variable name, a path or a reason. The branch of message() for a kind reads back
// just the members its factory filled, so a factory and its branch have to change together.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    base::append_debug_quote(out, names[i]);
  }
  out += "]";
  return out;
}

// Members other than kind and text stay as ImportError initialises them. Kinds that need no text,
// such as PlaneMismatch, rely on the empty default.
ImportError make(ImportErrorKind kind, std::string text = {}) {
  ImportError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

}  // namespace

// The result is meant for messages. Code that still has to work with the file keeps the original
// path, as netcdf_source_times does when it looks for a timestamp in the name.
std::string display_path(const std::filesystem::path& path) { return base::utf8::lossy(path.native()); }

// Takes the whole list of alternatives that were tried, so the message names every candidate and
// not one particular missing variable.
ImportError ImportError::missing_any(std::vector<std::string> names) {
  auto e = make(ImportErrorKind::MissingAny);
  e.names = std::move(names);
  return e;
}
// Extents are held as 64-bit values whatever the caller counts in, which is why
// plane_from_last_record converts its size_t shape first.
ImportError ImportError::bad_shape(std::string variable, std::vector<std::uint64_t> shape) {
  auto e = make(ImportErrorKind::BadShape, std::move(variable));
  e.shape = std::move(shape);
  return e;
}
ImportError ImportError::grid_mismatch(const std::filesystem::path& path) {
  return make(ImportErrorKind::GridMismatch, display_path(path));
}
ImportError ImportError::plane_mismatch() { return make(ImportErrorKind::PlaneMismatch); }
ImportError ImportError::no_fields(const std::filesystem::path& path) {
  return make(ImportErrorKind::NoFields, display_path(path));
}
ImportError ImportError::time_axis(std::string reason) { return make(ImportErrorKind::TimeAxis, std::move(reason)); }
ImportError ImportError::unsupported_pressure_units(std::string variable, std::string units) {
  auto e = make(ImportErrorKind::UnsupportedPressureUnits, std::move(variable));
  e.units = std::move(units);
  return e;
}
// The units found are quoted in the message while expected is inserted as it stands, so expected
// can be a phrase and not just one unit.
ImportError ImportError::unsupported_field_units(std::string variable, std::string units, std::string expected) {
  auto e = make(ImportErrorKind::UnsupportedFieldUnits, std::move(variable));
  e.units = std::move(units);
  e.expected = std::move(expected);
  return e;
}
ImportError ImportError::no_plausible_values(std::string variable) {
  return make(ImportErrorKind::NoPlausibleValues, std::move(variable));
}
ImportError ImportError::incomplete_wrf2d(const std::filesystem::path& path, std::vector<std::string> missing) {
  auto e = make(ImportErrorKind::IncompleteWrf2d, display_path(path));
  e.names = std::move(missing);
  return e;
}
ImportError ImportError::postprocessed_volume(std::string reason) {
  return make(ImportErrorKind::PostprocessedVolume, std::move(reason));
}
// The wrapped error is kept whole and message() returns its text without a prefix, so no path or
// variable name is added here.
ImportError ImportError::from_netcdf(velloq::Error err) {
  auto e = make(ImportErrorKind::Netcdf);
  e.netcdf = std::move(err);
  return e;
}
ImportError ImportError::from_core(skarvel::SkarvelError err) {
  auto e = make(ImportErrorKind::Core);
  e.core = std::move(err);
  return e;
}

std::string ImportError::message() const {
  // There is no default label, so a compiler that warns about unhandled enumerators can point at a
  // newly added kind. A value outside the enumerators falls through to the empty string at the
  // end.
  switch (kind) {
    case ImportErrorKind::MissingAny:
      return "missing any required grid variable: " + quoted_list(names);
    case ImportErrorKind::BadShape:
      return "bad shape for variable " + text + ": " + detail::bracketed(std::span<const std::uint64_t>(shape));
    case ImportErrorKind::GridMismatch:
      return "XLAT/XLONG grid dimensions do not match in " + text;
    case ImportErrorKind::PlaneMismatch:
      return "WRF planes do not share the same grid shape";
    case ImportErrorKind::NoFields:
      return "no importable 2D WRF fields found in " + text;
    case ImportErrorKind::TimeAxis:
      return "invalid or unrepresentable model time axis: " + text;
    case ImportErrorKind::UnsupportedPressureUnits:
      return "cannot map " + text + " to canonical pressure: unsupported units " + base::debug_quote(units);
    case ImportErrorKind::UnsupportedFieldUnits:
      return "cannot normalize post-processed " + text + ": unsupported units " + base::debug_quote(units) +
             "; expected " + expected;
    case ImportErrorKind::NoPlausibleValues:
      return "post-processed variable " + text + " has no finite physically plausible values";
    case ImportErrorKind::IncompleteWrf2d:
      return "incomplete CONUS-II wrf2d dataset in " + text + ": missing required fields " + quoted_list(names) +
             "; refusing a partial import";
    case ImportErrorKind::PostprocessedVolume:
      return "post-processed WRF volume allocation is unsupported: " + text;
    case ImportErrorKind::Netcdf:
      // The wrapped error may be absent, for instance when the kind was set without from_netcdf.
      // The text is then empty and nothing is dereferenced.
      return netcdf ? netcdf->message() : std::string();
    case ImportErrorKind::Core:
      return core ? core->message() : std::string();
  }
  return {};
}

}  // namespace sk_reruraro
