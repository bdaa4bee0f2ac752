// Automatic full eta levels of a terrain-following column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace nimbra_preprocess {

struct EtaControls {
  std::int32_t auto_levels_opt = 1;
  float p_top_requested = 5000.0f;
  float max_dz = 1000.0f;
  float dzbot = 50.0f;
  float dzstretch_s = 1.3f;
  float dzstretch_u = 1.1f;
  float base_temp = 290.0f;
};

// e_vert levels from 1 (surface) down to 0 (model top), or one of the fixed
// failure messages.
std::expected<std::vector<float>, std::string_view> generate_auto_eta_levels(std::size_t e_vert,
                                                                             const EtaControls& controls);

// The export's body: status 0, 1 or 2 (with the message written into err).
std::int32_t wrf_eta_f32(float* out, std::size_t e_vert, const EtaControls& controls, char* err, std::size_t err_cap);

}  // namespace nimbra_preprocess
