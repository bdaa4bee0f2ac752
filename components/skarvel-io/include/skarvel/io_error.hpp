// The error of the skarvel-io component (GRIB2 field extraction and the
// other readers of model and radar files built on it), with its display texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "skarvel/field_selector.hpp"
#include "skarvel/grid.hpp"

namespace skarvel {

enum class SkarvelIoErrorKind : std::uint8_t {
  Core,                    // a SkarvelError: its own text
  Model,                   // a model catalogue error: its own text
  DownloadClient,          // "download client error: {text}"
  Cache,                   // "cache error: {text}"
  UnsafeGridRelativeWind,  // "unsafe grid-relative wind for {field}: {reason}"
  Grib,                    // "grib error: {text}" (a GribError's display text)
  FieldNotFound,           // "field '{selector}' was not found in GRIB data"
  UnsupportedSelector,     // "selector '{selector}' is not supported by structured GRIB extraction"
  GridCoordinates,         // "grid coordinates could not be derived for selector '{selector}'"
  Wrf,                     // "wrf error: {text}"
  OdimHdf5,                // "ODIM HDF5 error: {text}"
};

// One error; only the members the kind names are meaningful. Selectors are
// shown in their display form ("composite_reflectivity@500m_msl").
struct SkarvelIoError {
  SkarvelIoErrorKind kind = SkarvelIoErrorKind::Grib;
  std::optional<SkarvelError> core;
  std::string text;    // Model, DownloadClient, Cache, Grib, Wrf, OdimHdf5
  std::string field;   // UnsafeGridRelativeWind
  std::string reason;  // UnsafeGridRelativeWind
  std::optional<FieldSelector> selector;

  static SkarvelIoError of_core(SkarvelError e);
  static SkarvelIoError with_text(SkarvelIoErrorKind kind, std::string text);
  static SkarvelIoError unsafe_wind(std::string field, std::string reason);
  static SkarvelIoError about(SkarvelIoErrorKind kind, const FieldSelector& selector);

  [[nodiscard]] std::string message() const;
};

}  // namespace skarvel
