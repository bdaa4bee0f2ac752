// Weather models and data sources by their canonical texts, and the parser of
// the customary model spellings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string_view>

#include "skarvel/grid.hpp"

namespace skarvel {

enum class ModelId : std::uint8_t {
  Hrrr,
  HrrrAk,
  Gfs,
  Gdas,
  Gefs,
  Aigfs,
  Aigefs,
  Hgefs,
  EcmwfOpenData,
  Aifs,
  Rap,
  Nam,
  Hiresw,
  Href,
  Sref,
  Rtma,
  Urma,
  Nbm,
  Rrfs,
  RrfsA,
  RrfsPublic,
  Refs,
  RrfsFireWx,
  WrfGdex,
};
inline constexpr std::size_t kModelIdCount = 24;

enum class SourceId : std::uint8_t { Aws, Nomads, Google, Azure, Ecmwf, Ncei, Gdex, AifsInference, Earth2Archive };
inline constexpr std::size_t kSourceIdCount = 9;

std::string_view model_id_text(ModelId m) noexcept;
std::string_view source_id_text(SourceId s) noexcept;

std::ostream& operator<<(std::ostream& os, ModelId m);
std::ostream& operator<<(std::ostream& os, SourceId s);

// Trims Unicode white space, lower-cases ASCII letters and matches the
// accepted spellings exactly. Unknown text gives UnknownModel holding the
// normalised text.
std::expected<ModelId, SkarvelError> parse_model_id(std::string_view text);

}  // namespace skarvel
