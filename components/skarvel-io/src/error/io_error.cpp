/*
 * Builds errors through small factories, each setting the kind and the members that kind uses, and
 * turns them into display text in message(), which switches on the kind and reads just those
 * members.
 */
#include "skarvel/io_error.hpp"

namespace skarvel {

SkarvelIoError SkarvelIoError::of_core(SkarvelError e) {
  SkarvelIoError r;
  r.kind = SkarvelIoErrorKind::Core;
  r.core = std::move(e);
  return r;
}

// The kind is not checked against the text: given FieldNotFound, for example, message() would
// ignore the text and show an empty selector.
SkarvelIoError SkarvelIoError::with_text(SkarvelIoErrorKind kind, std::string text) {
  SkarvelIoError r;
  r.kind = kind;
  r.text = std::move(text);
  return r;
}

SkarvelIoError SkarvelIoError::unsafe_wind(std::string field, std::string reason) {
  SkarvelIoError r;
  r.kind = SkarvelIoErrorKind::UnsafeGridRelativeWind;
  r.field = std::move(field);
  r.reason = std::move(reason);
  return r;
}

SkarvelIoError SkarvelIoError::about(SkarvelIoErrorKind kind, const FieldSelector& selector) {
  SkarvelIoError r;
  r.kind = kind;
  r.selector = selector;
  return r;
}

std::string SkarvelIoError::message() const {
  // Worked out before the switch for every kind; an absent selector shows as '' in the texts that
  // quote it.
  const std::string shown = selector ? selector->display() : std::string();
  switch (kind) {
    case SkarvelIoErrorKind::Core:
      // An error marked Core by hand, without its inner error, gives an empty string instead of
      // reading an empty optional.
      return core ? core->message() : std::string();
    case SkarvelIoErrorKind::Model:
      return text;
    case SkarvelIoErrorKind::DownloadClient:
      return "download client error: " + text;
    case SkarvelIoErrorKind::Cache:
      return "cache error: " + text;
    case SkarvelIoErrorKind::UnsafeGridRelativeWind:
      return "unsafe grid-relative wind for " + field + ": " + reason;
    case SkarvelIoErrorKind::Grib:
      return "grib error: " + text;
    case SkarvelIoErrorKind::FieldNotFound:
      return "field '" + shown + "' was not found in GRIB data";
    case SkarvelIoErrorKind::UnsupportedSelector:
      return "selector '" + shown + "' is not supported by structured GRIB extraction";
    case SkarvelIoErrorKind::GridCoordinates:
      return "grid coordinates could not be derived for selector '" + shown + "'";
    case SkarvelIoErrorKind::Wrf:
      return "wrf error: " + text;
    case SkarvelIoErrorKind::OdimHdf5:
      return "ODIM HDF5 error: " + text;
  }
  // Reached only when kind holds a value outside the enumerators.
  return {};
}

}  // namespace skarvel
