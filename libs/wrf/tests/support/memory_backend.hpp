// An in-memory reader for tests of the file handle, the cache and the
// diagnostics: variables are flat f64 arrays with a full shape (time first).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "morvent/file.hpp"

namespace morvent::testing {

struct MemVar {
  std::vector<std::uint64_t> shape;
  std::vector<double> values;
};

class MemoryBackend : public BackendOps {
 public:
  std::map<std::string, MemVar, std::less<>> vars;
  std::map<std::string, double, std::less<>> attrs;
  std::vector<std::uint8_t> times_bytes;
  // Reads per variable; read_var may be called from several threads at once.
  mutable std::map<std::string, int, std::less<>> reads;
  mutable std::mutex reads_mutex;

  bool has_var(std::string_view name) const override { return vars.count(name) > 0; }
  WrfResult<std::vector<std::uint64_t>> var_shape(std::string_view name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return wrf_error(WrfErrorKind::VarNotFound, std::string(name));
    return it->second.shape;
  }
  WrfResult<std::vector<double>> read_var(std::string_view name, std::uint64_t t) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return wrf_error(WrfErrorKind::VarNotFound, std::string(name));
    {
      std::lock_guard lock(reads_mutex);
      ++reads[std::string(name)];
    }
    const auto& v = it->second;
    if (v.shape.size() < 2) return v.values;
    if (t >= v.shape[0]) return wrf_error(WrfErrorKind::NetCdf, "time index out of range");
    const std::size_t slab = v.values.size() / v.shape[0];
    return std::vector<double>(v.values.begin() + static_cast<std::ptrdiff_t>(t * slab),
                               v.values.begin() + static_cast<std::ptrdiff_t>((t + 1) * slab));
  }
  WrfResult<std::vector<std::uint8_t>> read_raw_bytes(std::string_view name) const override {
    if (name == "Times" && vars.count(name)) return times_bytes;
    return wrf_error(WrfErrorKind::VarNotFound, std::string(name));
  }
  WrfResult<double> global_attr_f64(std::string_view name) const override {
    auto it = attrs.find(name);
    if (it == attrs.end()) return wrf_error(WrfErrorKind::AttrNotFound, std::string(name));
    return it->second;
  }
  WrfResult<std::int32_t> global_attr_i32(std::string_view name) const override {
    auto v = global_attr_f64(name);
    if (!v) return std::unexpected(v.error());
    return static_cast<std::int32_t>(*v);
  }
  WrfResult<std::string> global_attr_str(std::string_view name) const override {
    return wrf_error(WrfErrorKind::AttrNotFound, std::string(name));
  }
  std::map<std::string, std::string, std::less<>> units;
  std::string var_units(std::string_view name) const override {
    auto it = units.find(name);
    return it == units.end() ? std::string() : it->second;
  }
};

}  // namespace morvent::testing
