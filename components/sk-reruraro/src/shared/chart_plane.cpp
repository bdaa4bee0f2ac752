#include "sk_reruraro/shared/chart_plane.hpp"

#include <utility>

#include "morvent/compute_opts.hpp"
#include "morvent/error.hpp"

namespace sk_reruraro {

namespace {

std::string chart_read_error(std::string_view name, const morvent::WrfError& e) {
  return "read WRF " + std::string(name) + " for chart planes: " + e.message();
}

}  // namespace

std::expected<morvent::VarOutput, std::string> read_chart_plane(const morvent::WrfFile& file, std::string_view name,
                                                                std::uint64_t time_index) {
  auto r = morvent::getvar(file, name, time_index, morvent::ComputeOpts{});
  if (!r) return std::unexpected(chart_read_error(name, r.error()));
  return std::move(*r);
}

std::expected<morvent::SharedVarOutput, std::string> read_chart_plane_shared(const morvent::WrfFile& file,
                                                                             std::string_view name,
                                                                             std::uint64_t time_index) {
  auto r = morvent::getvar_shared(file, name, time_index, morvent::ComputeOpts{});
  if (!r) return std::unexpected(chart_read_error(name, r.error()));
  return std::move(*r);
}

}  // namespace sk_reruraro
