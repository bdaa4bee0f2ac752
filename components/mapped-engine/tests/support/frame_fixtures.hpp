// A mapping that makes every field WRF initialization needs out of the two
// fields the decode fixtures carry (temperature on two isobaric levels and
// the cycle-invariant orography): the rest are copies and simple
// derivations, so a decode of those fixtures yields complete frames.
#pragma once

#include <string>

namespace mapped_engine {

// Temperature is kept as source axes (vertical, y, x) reordered to
// (y, x, vertical), scaled by 1.5 and offset by -0.1.
inline const char* kWrfMapping = R"({"schema":"sk-duv.mapping.v1","format":"grib2","name":"fixture-gfs",
 "grid":{"family":"regular_latitude_longitude"},
 "coordinates":{"vertical":{"kind":"isobaric","units":"Pa","positive":"up"}},
 "fields":{
  "air_temperature":{"source_axes":["vertical","y","x"],"target_axes":["y","x","vertical"],
    "units":{"target":"K","scale":1.5,"offset":-0.1},"location":"cell_center","missing":{"kind":"reject"},
    "selectors":[{"discipline":0,"category":0,"parameter":0,"level_type":100}]},
  "orography":{"source_axes":["y","x"],"target_axes":["y","x"],"units":{"target":"m"},"location":"cell_center",
    "missing":{"kind":"none"},"time_binding":"cycle_invariant",
    "selectors":[{"discipline":0,"category":3,"parameter":5}]},
  "eastward_wind":{"derivation":"t_copy","source_axes":["y","x","vertical"],"target_axes":["vertical","y","x"],
    "units":{"target":"m s-1","scale":0.5,"offset":-100},"location":"cell_center","staggering":"none","missing":{"kind":"none"}},
  "northward_wind":{"derivation":"t_copy","source_axes":["y","x","vertical"],"target_axes":["vertical","y","x"],
    "units":{"target":"m s-1","scale":0.25,"offset":-50},"location":"cell_center","missing":{"kind":"none"}},
  "wind_speed":{"derivation":"speed","source_axes":["vertical","y","x"],"target_axes":["vertical","y","x"],
    "units":{"target":"m s-1"},"location":"cell_center","missing":{"kind":"none"}},
  "geopotential_height":{"derivation":"height","source_axes":["y","x","vertical"],"target_axes":["y","x","vertical"],
    "units":{"target":"m"},"location":"cell_center","missing":{"kind":"none"}},
  "specific_humidity":{"derivation":"t_copy","source_axes":["y","x","vertical"],"target_axes":["y","x","vertical"],
    "units":{"target":"kg kg-1","scale":1e-5},"location":"cell_center","missing":{"kind":"none"}},
  "air_pressure":{"derivation":"t_copy","source_axes":["y","x","vertical"],"target_axes":["vertical","y","x"],
    "units":{"target":"Pa","scale":100},"location":"cell_center","missing":{"kind":"none"}},
  "air_temperature_2m":{"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],
    "units":{"target":"K","offset":200},"location":"cell_center","missing":{"kind":"none"}},
  "eastward_wind_10m":{"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],
    "units":{"target":"m s-1","scale":0.01},"location":"cell_center","missing":{"kind":"none"}},
  "northward_wind_10m":{"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],
    "units":{"target":"m s-1","scale":-0.01},"location":"cell_center","missing":{"kind":"none"}},
  "land_fraction":{"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],
    "units":{"target":"1","scale":0.001},"location":"cell_center","missing":{"kind":"none"}},
  "skin_temperature":{"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],
    "units":{"target":"K","offset":190},"location":"cell_center","missing":{"kind":"none"}},
  "soil_temperature":{"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],
    "units":{"target":"K","offset":180},"location":"cell_center","missing":{"kind":"none"}},
  "volumetric_soil_moisture":{"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],
    "units":{"target":"m3 m-3","scale":0.002},"location":"cell_center","missing":{"kind":"none"}},
  "specific_humidity_2m":{"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],
    "units":{"target":"kg kg-1","scale":1e-4},"location":"cell_center","missing":{"kind":"none"}},
  "surface_pressure":{"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],
    "units":{"target":"Pa","offset":90000},"location":"cell_center","missing":{"kind":"none"}},
  "terrain_height":{"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],
    "units":{"target":"m"},"location":"cell_center","missing":{"kind":"none"}}},
 "derivations":[
  {"name":"t_copy","operation":"copy","source":"air_temperature"},
  {"name":"o_copy","operation":"copy","source":"orography"},
  {"name":"speed","operation":"wind_speed","u":"eastward_wind","v":"northward_wind"},
  {"name":"height","operation":"geopotential_height","geopotential":"air_temperature","gravity_m_s2":9.81}],
 "target":{"required_fields":[{"name":"air_temperature"},{"name":"eastward_wind"},{"name":"northward_wind"},
    {"name":"geopotential_height"},{"name":"specific_humidity"},{"name":"air_pressure"},
    {"name":"air_temperature_2m"},{"name":"eastward_wind_10m"},{"name":"northward_wind_10m"},
    {"name":"land_fraction"},{"name":"skin_temperature"},{"name":"soil_temperature"},
    {"name":"volumetric_soil_moisture"},{"name":"specific_humidity_2m"},{"name":"surface_pressure"},
    {"name":"terrain_height"}],
  "initialization_policies":{"vertical_velocity":"zero","snow_depth":"zero","snow_water_equivalent":"zero",
    "sea_ice_fraction":"zero","cloud_ice_mixing_ratio":"zero","cloud_water_mixing_ratio":"zero",
    "graupel_or_hail_mixing_ratio":"zero","rain_water_mixing_ratio":"zero","snow_mixing_ratio":"zero"}}})";

// The mapping with one text replaced (the first occurrence).
inline std::string wrf_mapping_with(const std::string& from, const std::string& to) {
  // The copy leaves the shared literal as it was, so each call starts from the same mapping. Two
  // changes therefore can't be made by calling this twice: the second result lacks the first
  // change. Use one text that spans both places, or edit the returned string. What a change
  // reaches depends on where it lands: replacing "derivation":"t_copy" alters eastward_wind alone,
  // while replacing "source":"air_temperature" in the derivations list redirects t_copy, which
  // eastward_wind, northward_wind, specific_humidity and air_pressure all name.
  std::string text = kWrfMapping;
  // The search is byte for byte and knows nothing of JSON, so a text that runs over a line end
  // must hold the newline and the next line's indentation as the literal has them. Many entries
  // repeat: "missing":{"kind":"none"} is first met in orography, since air_temperature uses
  // "reject". To reach a later field, include something found only there, such as "scale":0.25 for
  // northward_wind. A prefix matches too: replacing "scale":1 with "scale":2 turns
  // air_temperature's 1.5 into 2.5.
  const auto at = text.find(from);
  // A text that isn't found gives back the unchanged mapping with no signal, so a test whose
  // search text no longer matches the literal runs on the plain fixture. The new text may be
  // longer or shorter, isn't searched again and may contain the old one. An empty replacement
  // deletes the match, and an empty search text matches at position 0 and puts the replacement in
  // front. The result isn't parsed here: taking out a list entry means taking out one neighbouring
  // comma as well.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace mapped_engine
