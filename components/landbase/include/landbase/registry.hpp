// The process-wide registries behind grid and field-set handles, and the
// audit texts kept under field-set handles. Handles start at 1, are never 0
// and never reused. Every lock is held only for a short copy or insert.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "landbase/fields.hpp"
#include "landbase/grid.hpp"

namespace landbase {

std::uint64_t insert_grid_handle(ModelGrid grid);
// A shared reference to the immutable grid, taken under a short lock.
std::shared_ptr<const ModelGrid> lookup_grid_handle(std::uint64_t handle);
void remove_grid_handle(std::uint64_t handle);

std::uint64_t insert_fieldset_handle(Fieldset set);
std::optional<Fieldset> lookup_fieldset_handle(std::uint64_t handle);
std::optional<StaticField> lookup_fieldset_field(std::uint64_t handle, const std::string& name);
// Runs f on the registered set under the registry lock; false when the
// handle is unknown.
bool with_fieldset(std::uint64_t handle, const std::function<void(const Fieldset&)>& f);
void remove_fieldset_handle(std::uint64_t handle);

void record_fieldset_audit(std::uint64_t handle, std::string audit);
std::optional<std::string> lookup_fieldset_audit(std::uint64_t handle);
void drop_fieldset_audit(std::uint64_t handle);

// The GridSpec a high-resolution request works on: the registered grid's
// when the handle is not 0, else the request's own.
std::expected<GridSpec, std::string> resolve_request_grid(std::uint64_t handle,
                                                          const std::optional<GridSpec>& request_spec);
// The audit text used when an audit cannot be written as JSON.
std::string empty_json_object();

}  // namespace landbase
