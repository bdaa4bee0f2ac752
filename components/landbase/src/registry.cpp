// Handle registries: one ordered map and one mutex each, plus the two
// handle counters.
#include "landbase/registry.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace landbase {

namespace {

// The mutex guards the map only; the counter is atomic and is advanced outside the lock. Shared
// pointers to const let a caller keep using a grid after its handle is removed.
struct GridRegistry {
  std::mutex mu;
  std::map<std::uint64_t, std::shared_ptr<const ModelGrid>> grids;
  std::atomic<std::uint64_t> counter{0};
};

// Sets are stored by value, so lookups copy them out and with_fieldset exists to read one in
// place.
struct FieldsetRegistry {
  std::mutex mu;
  std::map<std::uint64_t, Fieldset> sets;
  std::atomic<std::uint64_t> counter{0};
};

// Has no counter: audits are filed under a handle supplied by the caller.
struct AuditRegistry {
  std::mutex mu;
  std::map<std::uint64_t, std::string> audits;
};

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
GridRegistry& grids() {
  static GridRegistry r;
  return r;
}
FieldsetRegistry& fieldsets() {
  static FieldsetRegistry r;
  return r;
}
AuditRegistry& audits() {
  static AuditRegistry r;
  return r;
}

}  // namespace

// The first handle is 1, which leaves 0 free to mean "no handle" in resolve_request_grid. The grid
// is moved to the heap before locking to keep the critical section short.
std::uint64_t insert_grid_handle(ModelGrid grid) {
  auto shared = std::make_shared<const ModelGrid>(std::move(grid));
  auto& r = grids();
  const std::uint64_t h = r.counter.fetch_add(1, std::memory_order_seq_cst) + 1;
  std::lock_guard lock(r.mu);
  r.grids.insert_or_assign(h, std::move(shared));
  return h;
}

std::shared_ptr<const ModelGrid> lookup_grid_handle(std::uint64_t handle) {
  auto& r = grids();
  std::lock_guard lock(r.mu);
  auto it = r.grids.find(handle);
  return it == r.grids.end() ? nullptr : it->second;
}

// The pointer is moved into a variable that outlives the lock, so if this was the last reference
// the grid is destroyed after unlocking. Unknown handles are ignored.
void remove_grid_handle(std::uint64_t handle) {
  std::shared_ptr<const ModelGrid> released;
  auto& r = grids();
  {
    std::lock_guard lock(r.mu);
    auto it = r.grids.find(handle);
    if (it == r.grids.end()) return;
    released = std::move(it->second);
    r.grids.erase(it);
  }
}

// Fieldsets have their own counter, so a fieldset and a grid may carry the same number.
std::uint64_t insert_fieldset_handle(Fieldset set) {
  auto& r = fieldsets();
  const std::uint64_t h = r.counter.fetch_add(1, std::memory_order_seq_cst) + 1;
  std::lock_guard lock(r.mu);
  r.sets.insert_or_assign(h, std::move(set));
  return h;
}

std::optional<Fieldset> lookup_fieldset_handle(std::uint64_t handle) {
  auto& r = fieldsets();
  std::lock_guard lock(r.mu);
  auto it = r.sets.find(handle);
  if (it == r.sets.end()) return std::nullopt;
  return it->second;
}

// Copies one field instead of the whole set. An unknown handle and an unknown name both give
// nullopt.
std::optional<StaticField> lookup_fieldset_field(std::uint64_t handle, const std::string& name) {
  auto& r = fieldsets();
  std::lock_guard lock(r.mu);
  auto it = r.sets.find(handle);
  if (it == r.sets.end()) return std::nullopt;
  auto f = it->second.fields.find(name);
  if (f == it->second.fields.end()) return std::nullopt;
  return f->second;
}

// The callback runs with the registry locked. It must not call other fieldset registry functions,
// because the mutex is not recursive, and must not keep the reference after returning.
bool with_fieldset(std::uint64_t handle, const std::function<void(const Fieldset&)>& f) {
  auto& r = fieldsets();
  std::lock_guard lock(r.mu);
  auto it = r.sets.find(handle);
  if (it == r.sets.end()) return false;
  f(it->second);
  return true;
}

// Destroys the set outside the lock, like remove_grid_handle. Its audit entry stays until
// drop_fieldset_audit is called.
void remove_fieldset_handle(std::uint64_t handle) {
  Fieldset released;
  auto& r = fieldsets();
  {
    std::lock_guard lock(r.mu);
    auto it = r.sets.find(handle);
    if (it == r.sets.end()) return;
    released = std::move(it->second);
    r.sets.erase(it);
  }
}

// A second audit for the same handle replaces the first; the handle is not checked against the
// fieldset registry.
void record_fieldset_audit(std::uint64_t handle, std::string audit) {
  auto& r = audits();
  std::lock_guard lock(r.mu);
  r.audits.insert_or_assign(handle, std::move(audit));
}

std::optional<std::string> lookup_fieldset_audit(std::uint64_t handle) {
  auto& r = audits();
  std::lock_guard lock(r.mu);
  auto it = r.audits.find(handle);
  if (it == r.audits.end()) return std::nullopt;
  return it->second;
}

void drop_fieldset_audit(std::uint64_t handle) {
  auto& r = audits();
  std::lock_guard lock(r.mu);
  r.audits.erase(handle);
}

// A non-zero handle takes precedence, and an unknown one is an error even when the request also
// carries a spec.
std::expected<GridSpec, std::string> resolve_request_grid(std::uint64_t handle,
                                                          const std::optional<GridSpec>& request_spec) {
  if (handle != 0) {
    auto g = lookup_grid_handle(handle);
    if (!g) return std::unexpected("unknown grid handle " + std::to_string(handle));
    return g->spec;
  }
  if (request_spec) return *request_spec;
  return std::unexpected(std::string("highres request carries no grid_spec and no grid handle"));
}

std::string empty_json_object() { return "{}"; }

}  // namespace landbase
