/*
 * Checks an hour request against its grid, encodes its planes and volumes into one hour file and
 * records that file in the run's run.json. The exported entry points differ in where the grid
 * comes from and whether an exact time is given; they fill a request that ends in write_hour.
 * There the input is checked before the disk is touched, then the run lock is taken, the grid hash
 * settled and the chunks encoded into a pending hour for commit_hour. The lock is held from the
 * grid lookup to the manifest write, because both depend on what earlier hours left in the
 * directory.
 */
#include "sk_store/write_hour.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "sk_store/grid_file.hpp"
#include "sk_store/hour_encode.hpp"
#include "sk_store/hour_format.hpp"
#include "sk_store/hour_writer.hpp"
#include "sk_store/manifest.hpp"
#include "skarvel/selector_json.hpp"
#include "base/result.hpp"

namespace sk_store {
namespace {

using std::to_string;

bool same_bits(std::span<const float> a, std::span<const float> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct WriteState {
  PendingHour pending;
  std::filesystem::path run_dir;
  std::string model;
  std::string run;
  std::string grid_hash;
  // Set when the run has no grid.skg yet; commit_hour then writes these bytes. Empty means the
  // existing file stays as it is.
  std::optional<std::vector<std::byte>> grid_bytes;
};

// Needs the caller to hold the run lock: run.json is loaded, changed in memory and written back,
// so without the lock two writers could each drop the other's hour. It moves the builder out of
// st.pending, so a state can be committed just once.
std::expected<WrittenHour, SkStoreError> commit_hour(WriteState& st, std::uint16_t slot,
                                                     const std::optional<SksExactTime>& exact,
                                                     std::string_view writer_build, std::uint64_t written_unix) {
  PendingHour& p = st.pending;
  const std::string file = hour_file_name(slot);
  const std::filesystem::path hour_path = st.run_dir / file;
  // Planes come first, then volumes; the manifest entry and the returned WrittenHour list the
  // names in this same order.
  std::vector<std::string> vars = p.plane_names;
  vars.insert(vars.end(), p.volume_names.begin(), p.volume_names.end());

  const std::string_view schema = exact ? RUN_SCHEMA_V2 : RUN_SCHEMA_V1;
  const SksWriterInfo writer{std::string(WRITER_NAME), std::string(WRITER_VERSION), std::string(writer_build)};
  TESSOR_ASSIGN_OR_RETURN(auto manifest, load_or_create_run_manifest(st.run_dir / "run.json", st.model, st.run,
                                                                     st.grid_hash, p.nx, p.ny, writer, schema));

  // A slot is a storage key that stays tied to its first physical time. If slot 6 holds a lead of
  // 21600 s, a write with the same lead and valid time goes on and replaces it, while a lead of
  // 23400 s is refused.
  if (exact) {
    auto it = manifest.hours.find(slot);
    if (it != manifest.hours.end()) {
      const SksHourEntry& old = it->second;
      if (!old.lead_seconds || !old.valid_unix) {
        return std::unexpected(SkStoreError::meta("existing exact-time storage slot " + to_string(slot) +
                                                  " has no complete physical time"));
      }
      if (*old.lead_seconds != exact->lead_seconds || *old.valid_unix != exact->valid_unix) {
        return std::unexpected(SkStoreError::meta(
            "refusing to remap exact-time storage slot " + to_string(slot) +
            " from lead_seconds=" + to_string(*old.lead_seconds) + " valid_unix=" + to_string(*old.valid_unix) +
            " to lead_seconds=" + to_string(exact->lead_seconds) + " valid_unix=" + to_string(exact->valid_unix) +
            "; write a new run instead"));
      }
    }
  }

  SksHourEntry entry;
  entry.file = file;
  if (exact) {
    entry.lead_seconds = exact->lead_seconds;
    entry.valid_unix = exact->valid_unix;
  }
  entry.written_unix = written_unix;
  // The encode time isn't known yet. The entry goes in with zero so that the manifest can be
  // validated before the grid or the hour file is written; it is entered again with the measured
  // time after staging.
  entry.encode_ms = 0;
  entry.variables = vars;
  insert_hour_entry(manifest, slot, entry);
  TESSOR_TRY(validate_run_manifest(manifest));

  // The grid goes to disk before the hour and the manifest that refer to its hash. If a later step
  // fails, grid.skg remains, and the next write_hour compares its input with it instead of
  // encoding a new one.
  if (st.grid_bytes) {
    TESSOR_TRY(atomic_write_bytes(st.run_dir / "grid.skg", *st.grid_bytes));
  }

  const auto t0 = std::chrono::steady_clock::now();
  TESSOR_ASSIGN_OR_RETURN(auto staged, stage_hour_file(std::move(p.builder), hour_path));
  // Staging counts as encode time, on top of what the pending hour has already gathered.
  p.encode_duration += std::chrono::steady_clock::now() - t0;
  // Whole seconds and the remainder are converted apart and the rest is cut off, not rounded:
  // 1,234,567,890 ns gives 1 * 1000 + 234 = 1234 ms.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(p.encode_duration);
  const auto nanos = p.encode_duration - secs;
  entry.encode_ms =
      static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
  insert_hour_entry(manifest, slot, entry);

  // Everything that can refuse the hour runs before the hour file replaces
  // the slot's previous file, so a late failure never loses a readable hour.
  TESSOR_TRY(validate_hour_meta(manifest, slot, staged.meta()));
  // Serialized before publish, so that a manifest that can't be turned into text stops the write
  // while the old hour file is still in place.
  TESSOR_ASSIGN_OR_RETURN(auto text, serialize_run_manifest(manifest));

  TESSOR_TRY(staged.publish());
  // Written last, so a new hour is listed in run.json only once its file is in place.
  TESSOR_TRY(atomic_write_bytes(st.run_dir / "run.json", std::as_bytes(std::span(text))));
  return WrittenHour{hour_path, std::move(vars), entry.encode_ms, staged.bytes()};
}

}  // namespace

// The checks down to the exact time work on the request alone, so a request they refuse creates no
// directory and takes no lock. rq.grid is a plain pointer and must stay valid until the call
// returns.
std::expected<WrittenHour, SkStoreError> write_hour(const HourWriteRequest& rq) {
  if (rq.fields.empty() && rq.derived.empty() && rq.volumes.empty()) {
    return std::unexpected(
        SkStoreError::format("write_hour requires at least one 2-D field, derived plane, or pressure volume"));
  }
  if (!rq.grid) return std::unexpected(SkStoreError::format("write_hour requires a grid"));
  const skarvel::LatLonGrid& grid = *rq.grid;
  const std::uint64_t nx = grid.shape.nx, ny = grid.shape.ny;
  // Gives the cell count, or refuses the shape, before the count is used to judge array sizes.
  auto cells_r = skarvel::check_grid_shape(grid.shape.nx, grid.shape.ny);
  if (!cells_r) return std::unexpected(SkStoreError::format(cells_r.error().message()));
  const std::uint64_t cells = *cells_r;
  if (grid.lat_deg.size() != cells || grid.lon_deg.size() != cells) {
    return std::unexpected(SkStoreError::format(
        "hour grid coordinate arrays must hold " + to_string(cells) + " values (" + to_string(ny) + " x " +
        to_string(nx) + "), got lat " + to_string(grid.lat_deg.size()) + " / lon " + to_string(grid.lon_deg.size())));
  }
  // Each field carries its own grid, which has to equal the hour grid in shape and in the bits of
  // its coordinates, since the hour stores a single grid hash for all its variables.
  for (const auto& [name, field] : rq.fields) {
    const skarvel::LatLonGrid& g = field->grid;
    if (g.shape.nx != nx || g.shape.ny != ny) {
      return std::unexpected(SkStoreError::format(
          "2D field '" + std::string(name) + "': grid " + to_string(g.shape.nx) + "x" + to_string(g.shape.ny) +
          " does not match the hour grid " + to_string(nx) + "x" + to_string(ny)));
    }
    if (!same_bits(g.lat_deg, grid.lat_deg) || !same_bits(g.lon_deg, grid.lon_deg)) {
      return std::unexpected(SkStoreError::format(
          "2D field '" + std::string(name) + "': same " + to_string(nx) + "x" + to_string(ny) +
          " dims as the first field '" + std::string(rq.fields.front().first) + "' but different coordinates"));
    }
  }
  // Derived planes carry no grid, so the value count is what can be checked: a 40 x 30 grid needs
  // 1200 values.
  for (const auto& d : rq.derived) {
    if (d.values.size() != cells) {
      return std::unexpected(SkStoreError::format("derived 2D field '" + std::string(d.name) + "': plane holds " +
                                                  to_string(d.values.size()) + " values, expected " + to_string(cells) +
                                                  " (" + to_string(ny) + " x " + to_string(nx) + ")"));
    }
  }
  // Refuses a time pair whose origin falls outside the signed 64-bit range.
  if (rq.exact_time && !rq.exact_time->origin_unix()) {
    return std::unexpected(SkStoreError::meta("exact hour cannot represent valid_unix - lead_seconds"));
  }

  const std::filesystem::path run_dir = rq.store_root / std::string(rq.model) / std::string(rq.run);
  std::error_code ec;
  // The lock file lives in the run directory, so the directory has to exist before the lock is
  // acquired. An existing directory is no error here.
  std::filesystem::create_directories(run_dir, ec);
  if (ec) {
    return std::unexpected(SkStoreError::io(ec.value()));
  }
  // Taken before grid.skg is looked up; otherwise two first writers could both find it missing and
  // each bring its own grid.
  TESSOR_ASSIGN_OR_RETURN(auto lock, RunLock::acquire(run_dir, rq.lock_timeout));

  // The builder starts with an empty grid hash, which is filled in below once the grid is known to
  // be new or matching.
  WriteState st{PendingHour{HourBuilder(std::string(rq.model), std::string(rq.run), rq.slot, rq.exact_time, nx, ny, {},
                                        std::string(rq.writer_build)),
                            nx,
                            ny,
                            cells,
                            std::chrono::nanoseconds{0},
                            {},
                            {}},
                run_dir,
                std::string(rq.model),
                std::string(rq.run),
                {},
                std::nullopt};

  const std::filesystem::path grid_path = run_dir / "grid.skg";
  struct stat gst {};
  if (::stat(grid_path.c_str(), &gst) != 0) {
    // Saved at once, before another call can change errno. Only ENOENT means a new run; with
    // another failure, such as a denied permission, a grid may exist, and it must not be replaced.
    const int e = errno;
    if (e != ENOENT) {
      return std::unexpected(SkStoreError::io(e));
    }
    // Encoded in memory only. The file is written in commit_hour, so a failure while encoding the
    // variables leaves no new grid.skg behind.
    TESSOR_ASSIGN_OR_RETURN(auto enc, encode_grid_file(grid.lat_deg, grid.lon_deg, nx, ny, rq.projection));
    st.grid_hash = std::move(enc.hash);
    st.grid_bytes = std::move(enc.bytes);
  } else {
    TESSOR_ASSIGN_OR_RETURN(auto existing, GridFile::open(grid_path));
    // Dimensions are compared first to give the clearer message; the coordinates then have to
    // match bit for bit, so a tiny rounding difference in the input is refused too.
    if (existing.nx != nx || existing.ny != ny) {
      return std::unexpected(SkStoreError::meta("existing grid.skg holds a " + to_string(existing.nx) + "x" +
                                                to_string(existing.ny) + " grid, but the input fields are on " +
                                                to_string(nx) + "x" + to_string(ny)));
    }
    if (!same_bits(existing.lat, grid.lat_deg) || !same_bits(existing.lon, grid.lon_deg)) {
      return std::unexpected(SkStoreError::meta("existing grid.skg (" + existing.hash +
                                                ") and the input grid have the same " + to_string(nx) + "x" +
                                                to_string(ny) + " dims but different coordinates"));
    }
    st.grid_hash = existing.hash;
  }
  // The builder and st must carry the same hash: the builder's goes with the hour, the one in st
  // goes to the manifest that the hour is validated against.
  st.pending.builder.grid_hash = st.grid_hash;
  st.pending.builder.with_spill_dir(run_dir);

  std::vector<PlaneInput> planes;
  planes.reserve(rq.fields.size() + rq.derived.size());
  for (const auto& [name, field] : rq.fields)
    planes.push_back({name, field->units, skarvel::selector_to_json(field->selector), field->values});
  // Derived planes have no selector of their own, so one is made from the name; the trailing true
  // sets them apart from the field planes.
  for (const auto& d : rq.derived) planes.push_back({d.name, d.units, derived_selector(d.name), d.values, true});
  TESSOR_TRY(encode_plane_chunks(st.pending, planes));
  for (const auto& v : rq.volumes) {
    // The levels are copied because the encoder takes over its vector, while the request is const.
    std::vector<VolumeLevel> levels(v.levels.begin(), v.levels.end());
    TESSOR_TRY(encode_variable_chunks(st.pending, v.name, v.units, v.selector_template, std::move(levels)));
  }
  auto written = commit_hour(st, rq.slot, rq.exact_time, rq.writer_build, rq.written_unix);
  return written;  // the lock is released when it goes out of scope
}

namespace {

// Sets what the entry points share. The grid, projection and exact time are left for the caller to
// set, and the lock timeout keeps the request's default.
HourWriteRequest base_request(const std::filesystem::path& root, std::string_view model, std::string_view run,
                              std::uint16_t slot, std::span<const NamedField2D> fields,
                              std::span<const DerivedFieldInput> derived, std::span<const PressureVolumeInput> volumes,
                              std::string_view build, std::uint64_t written_unix) {
  HourWriteRequest rq;
  rq.store_root = root;
  rq.model = model;
  rq.run = run;
  rq.slot = slot;
  rq.fields = fields;
  rq.derived = derived;
  rq.volumes = volumes;
  rq.writer_build = build;
  rq.written_unix = written_unix;
  return rq;
}

// Takes the grid and projection from the first field, so the emptiness test must come before
// front(). With no input at all the text is that of write_hour; with derived planes or volumes
// alone it says that a field is needed for the grid.
std::expected<WrittenHour, SkStoreError> from_fields(HourWriteRequest rq) {
  if (rq.fields.empty()) {
    if (rq.derived.empty() && rq.volumes.empty()) {
      return std::unexpected(
          SkStoreError::format("write_hour requires at least one 2-D field, derived plane, or pressure volume"));
    }
    return std::unexpected(
        SkStoreError::format("write_hour_from_fields requires at least one 2-D field to take the hour grid from"));
  }
  // Points into the caller's field, which outlives the call; write_hour then compares the other
  // fields with this grid.
  rq.grid = &rq.fields.front().second->grid;
  rq.projection = rq.fields.front().second->projection;
  return write_hour(rq);
}

}  // namespace

// An explicit grid lets an hour consist of derived planes or volumes without a field.
std::expected<WrittenHour, SkStoreError> write_hour_from_grid_with_derived(
    const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot,
    const skarvel::LatLonGrid& grid, const std::optional<skarvel::GridProjection>& projection,
    std::span<const NamedField2D> fields, std::span<const DerivedFieldInput> derived,
    std::span<const PressureVolumeInput> volumes, std::string_view writer_build, std::uint64_t written_unix) {
  auto rq = base_request(store_root, model, run, slot, fields, derived, volumes, writer_build, written_unix);
  rq.grid = &grid;
  rq.projection = projection;
  return write_hour(rq);
}

// The exact time makes commit_hour ask for the RUN_SCHEMA_V2 manifest and guard the slot against
// another time.
std::expected<WrittenHour, SkStoreError> write_hour_from_grid_with_derived_exact(
    const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot,
    SksExactTime exact_time, const skarvel::LatLonGrid& grid, const std::optional<skarvel::GridProjection>& projection,
    std::span<const NamedField2D> fields, std::span<const DerivedFieldInput> derived,
    std::span<const PressureVolumeInput> volumes, std::string_view writer_build, std::uint64_t written_unix) {
  auto rq = base_request(store_root, model, run, slot, fields, derived, volumes, writer_build, written_unix);
  rq.grid = &grid;
  rq.projection = projection;
  rq.exact_time = exact_time;
  return write_hour(rq);
}

std::expected<WrittenHour, SkStoreError> write_hour_from_fields_with_derived(
    const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot,
    std::span<const NamedField2D> fields, std::span<const DerivedFieldInput> derived,
    std::span<const PressureVolumeInput> volumes, std::string_view writer_build, std::uint64_t written_unix) {
  return from_fields(base_request(store_root, model, run, slot, fields, derived, volumes, writer_build, written_unix));
}

// The exact time is set before from_fields, which passes the request straight on to write_hour.
std::expected<WrittenHour, SkStoreError> write_hour_from_fields_with_derived_exact(
    const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot,
    SksExactTime exact_time, std::span<const NamedField2D> fields, std::span<const DerivedFieldInput> derived,
    std::span<const PressureVolumeInput> volumes, std::string_view writer_build, std::uint64_t written_unix) {
  auto rq = base_request(store_root, model, run, slot, fields, derived, volumes, writer_build, written_unix);
  rq.exact_time = exact_time;
  return from_fields(std::move(rq));
}

}  // namespace sk_store
