/*
 * Opens an ODIM polar volume from a path, a file image or a byte vector and reads it into an
 * OdimFile. The three entry points meet in probe_open_file, which checks the end of the file,
 * reads the root groups /what, /where and /how, and then hands each /datasetN to read_odim_sweep.
 * Values from the root /how and one GateBudget go to all sweeps of the volume. The first failure
 * ends the probe, and no partial OdimFile is returned. The source-string helpers decide whether
 * two files come from one radar.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <future>
#include <optional>
#include <sys/stat.h>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "base/threads/start_thread.hpp"
#include "base/text/utf8.hpp"
#include "layra/group.hpp"
#include "par/pool.hpp"
#include "sk_odim/read/volume.hpp"

namespace sk_odim {

// Splits `TYPE:value` pairs at commas. Pieces with no colon, an empty type or an empty value are
// dropped without an error, and only the first colon divides, so a value may hold further colons.
// "nod:abc, WMO:01234,CMT:" gives NOD=abc and WMO=01234, while the whole text stays in `raw`.
OdimSource parse_odim_source(std::string_view text) {
  OdimSource out;
  out.raw = std::string(text);
  const auto trim = base::utf8::trim_view;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = text.substr(at, comma - at);
    at = comma + 1;
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = trim(piece.substr(colon + 1));
    if (value.empty()) continue;
    std::string key(trim(piece.substr(0, colon)));
    if (key.empty()) continue;
    for (auto& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A repeated type overwrites the earlier value in place, so each type occurs once in
    // `identifiers` and the last value given is the one kept.
    auto held = std::find_if(out.identifiers.begin(), out.identifiers.end(),
                             [&](const auto& pair) { return pair.first == key; });
    if (held == out.identifiers.end()) {
      out.identifiers.emplace_back(key, std::string(value));
    } else {
      held->second = std::string(value);
    }
    if (key == "NOD")
      out.nod = std::string(value);
    else if (key == "WMO")
      out.wmo = std::string(value);
    else if (key == "WIGOS")
      out.wigos = std::string(value);
    else if (key == "PLC")
      out.plc = std::string(value);
  }
  return out;
}

// The order of the tests sets the key: a source with both NOD and WMO is keyed by its NOD. With
// none of the three, the raw text is the key.
std::string site_key(const OdimSource& s) {
  if (s.nod) return *s.nod;
  if (s.wigos) return *s.wigos;
  if (s.wmo) return *s.wmo;
  return s.raw;
}

namespace {

// Types whose value names one radar; WMO:00000 stands for a radar without a
// WMO number.
bool radar_identifier(const std::pair<std::string, std::string>& id) {
  const auto& [type, value] = id;
  if (type == "WMO") return value.find_first_not_of('0') != std::string::npos;
  return type == "RAD" || type == "NOD" || type == "PLC" || type == "WIGOS";
}

}  // namespace

// A conflict in any type both sources carry, comments aside, settles it as different. Otherwise
// one equal radar identifier is enough. If either side names a radar but they share no such
// identifier, the answer is no: NOD:abc with WMO:00000 against WMO:00000 alone agrees on WMO, yet
// zeros identify nothing, so the two are not matched. Only when neither side identifies a radar do
// the site keys decide.
bool same_radar(const OdimSource& a, const OdimSource& b) {
  bool shared = false, identified = false;
  for (const auto& x : a.identifiers) {
    for (const auto& y : b.identifiers) {
      if (x.first != y.first) continue;
      if (x.first != "CMT" && x.second != y.second) return false;
      if (radar_identifier(x) && radar_identifier(y)) shared = shared || x.second == y.second;
    }
  }
  for (const auto& x : a.identifiers) identified = identified || radar_identifier(x);
  for (const auto& y : b.identifiers) identified = identified || radar_identifier(y);
  if (shared) return true;
  if (identified) return false;
  return site_key(a) == site_key(b);
}

std::vector<std::string> file_quantities(const OdimFile& file) {
  std::vector<std::string> out;
  for (const auto& s : file.sweeps)
    for (const auto& m : s.moments) out.push_back(m.quantity);
  // unique drops only adjacent duplicates, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Numbers come back in link order, and probe_open_file sorts them. Links whose last path part is
// not `dataset` followed by digits are passed over.
std::expected<std::vector<std::uint64_t>, OdimError> list_dataset_numbers(const layra::Hdf5Group& root) {
  auto links = layra::list_group_links(root);
  if (!links) return std::unexpected(format_error("listing the root group", links.error().message()));
  std::vector<std::uint64_t> out;
  for (const auto& link : *links) {
    std::string_view name = link.name;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    if (auto n = numbered_member(name, "dataset")) out.push_back(*n);
  }
  return out;
}

namespace {

std::expected<void, OdimError> read_antenna_position(const AttributeSet& where, OdimFile& out) {
  auto lat = required_f64(where, "lat");
  if (!lat) return std::unexpected(lat.error());
  auto lon = required_f64(where, "lon");
  if (!lon) return std::unexpected(lon.error());
  auto height = required_f64(where, "height");
  if (!height) return std::unexpected(height.error());
  // Written as a negated `<=` so that a NaN latitude, which fails the comparison, is refused too.
  // Longitude only has to be finite: 370 passes.
  if (!(std::fabs(*lat) <= 90.0) || !std::isfinite(*lon))
    return std::unexpected(format_error("reading /where", "the antenna is placed at lat " + number_text(*lat) +
                                                              ", lon " + number_text(*lon) +
                                                              ", which is not on the Earth; every gate in this "
                                                              "volume would be georeferenced from it"));
  if (!std::isfinite(*height))
    return std::unexpected(
        format_error("reading /where", "the antenna height is " + number_text(*height) + ", which is not a height"));
  // Stored after all the checks, so a refusal leaves `out` as it was.
  out.lat = *lat;
  out.lon = *lon;
  out.height = *height;
  return {};
}

// Reads everything after the file opened as HDF5.
std::expected<OdimFile, OdimError> probe_open_file(const layra::Hdf5File& file, const std::string& path,
                                                   const OdimReadOptions& options) {
  // A file cut short of the end its superblock declares has lost what lay
  // past the cut; a group whose header is gone would read as absent (a /how
  // without its wavelength, a sweep without its per-ray azimuths).
  if (auto whole = layra::check_end_of_file(file); !whole)
    return std::unexpected(hdf5_error(path, whole.error().message()));
  auto root = layra::root_group(file);
  if (!root) return std::unexpected(hdf5_error(path, "no root group: " + root.error().message()));
  auto root_set = read_attribute_set(*root, "/");
  if (!root_set) return std::unexpected(root_set.error());
  // Read for the check alone: the value is dropped, but a refusal by optional_text stops the
  // probe.
  if (auto c = optional_text(*root_set, "Conventions"); !c) return std::unexpected(c.error());

  auto what_group = open_group_path(file, "/what");
  if (!what_group) return std::unexpected(what_group.error());
  if (!*what_group) return std::unexpected(missing_group("/what"));
  auto what = read_attribute_set(**what_group, "/what");
  if (!what) return std::unexpected(what.error());
  OdimFile out;
  auto object = required_text(*what, "object");
  if (!object) return std::unexpected(object.error());
  if (*object != "PVOL" && *object != "SCAN")
    return std::unexpected(unsupported_object(
        path, *object,
        "this decoder reads the polar objects [\"PVOL\", \"SCAN\"]. A composite (COMP), a vertical profile (VP), an "
        "RHI (ELEV) or a sector (AZIM) has a different geometry -- rays and range bins are not what it is made of -- "
        "and reading one here would produce a polar volume that never existed"));
  out.object = std::move(*object);
  auto source = optional_text(*what, "source");
  if (!source) return std::unexpected(source.error());
  // An absent source becomes empty text, which parses to no identifiers.
  out.source = parse_odim_source(source->value_or(""));
  auto date = optional_text(*what, "date");
  if (!date) return std::unexpected(date.error());
  auto time = optional_text(*what, "time");
  if (!time) return std::unexpected(time.error());
  if (*date && *time) out.nominal_time = parse_odim_datetime(**date, **time);

  auto where_group = open_group_path(file, "/where");
  if (!where_group) return std::unexpected(where_group.error());
  if (!*where_group) return std::unexpected(missing_group("/where"));
  auto where = read_attribute_set(**where_group, "/where");
  if (!where) return std::unexpected(where.error());
  if (auto r = read_antenna_position(*where, out); !r) return std::unexpected(r.error());

  // Starts as an empty set so that the optional reads below need no separate path for a file
  // without /how.
  AttributeSet how = empty_how_set();
  auto how_group = sk_odim::child_group(*root, "how", "/how");
  if (!how_group) return std::unexpected(how_group.error());
  if (*how_group) {
    auto set = read_attribute_set(**how_group, "/how");
    if (!set) return std::unexpected(set.error());
    how = std::move(*set);
  }
  OdimRootHow root_how;
  // Each name is paired with the field it fills. read_odim_sweep falls back on these for any of
  // the four that a sweep's own /how leaves out.
  for (auto [name, slot] : {std::pair{"wavelength", &root_how.wavelength}, std::pair{"NI", &root_how.ni},
                            std::pair{"highprf", &root_how.highprf}, std::pair{"lowprf", &root_how.lowprf}}) {
    auto v = optional_f64(how, name);
    if (!v) return std::unexpected(v.error());
    *slot = *v;
  }
  // These names and the three below are only checked here; nothing is stored from them.
  for (const char* name : {"beamwidth", "beamwH"})
    if (auto v = optional_f64(how, name); !v) return std::unexpected(v.error());
  for (const char* name : {"system", "software", "sw_version"})
    if (auto v = optional_text(how, name); !v) return std::unexpected(v.error());

  auto numbers = list_dataset_numbers(*root);
  if (!numbers) return std::unexpected(numbers.error());
  if (numbers->empty())
    return std::unexpected(format_error(path + " declares /what/object " + out.object,
                                        "but carries no /datasetN group, so there is no sweep to read"));
  std::sort(numbers->begin(), numbers->end());
  // With their data planes the sweeps are read side by side (the file is
  // immutable and its caches are shared safely); the first refusal in
  // dataset order is the one reported, as a reading in order would.
  std::vector<std::optional<OdimSweep>> sweeps(numbers->size());
  // A metadata-only read fills no planes, so it gets no arena. Otherwise one arena serves all the
  // sweeps, whose planes take it through a shared pointer.
  const auto arena = options.metadata_only ? nullptr : std::make_shared<PlaneArena>();
  // The sweeps hold their planes against one budget: the caller's, or the
  // file's own.
  OdimReadOptions sweep_options = options;
  // Set on a copy because the caller's options are const. Without a common budget here,
  // read_odim_sweep would make one per sweep and the ceiling would hold for each sweep alone.
  if (!sweep_options.budget) sweep_options.budget = std::make_shared<GateBudget>();
  // Each index writes only its own slot of `sweeps`, which is sized beforehand, so parallel calls
  // need no lock around the store.
  auto read_one = [&](std::size_t i) -> std::expected<void, OdimError> {
    auto sweep = read_odim_sweep(file, path, (*numbers)[i], root_how, sweep_options, arena);
    if (!sweep) return std::unexpected(std::move(sweep.error()));
    sweeps[i] = std::move(*sweep);
    return {};
  };
  if (options.metadata_only || numbers->size() < 2) {
    for (std::size_t i = 0; i < numbers->size(); ++i)
      if (auto r = read_one(i); !r) return std::unexpected(r.error());
  } else {
    // No more workers than sweeps: 10 sweeps on 64 threads get a pool of 10.
    par::Pool pool(std::min<std::size_t>(numbers->size(), par::available_parallelism()), "odim-sweep");
    auto r = pool.try_for_each_index<OdimError>(numbers->size(), read_one);
    if (!r) return std::unexpected(r.error());
  }
  out.sweeps.reserve(sweeps.size());
  // Each slot holds a value by now, since any failed read has already returned.
  for (auto& s : sweeps) out.sweeps.push_back(std::move(*s));
  // Checked after the sweeps, so a sweep's refusal is reported ahead of one about the version.
  if (auto v = optional_text(*what, "version"); !v) return std::unexpected(v.error());
  return out;
}

}  // namespace

std::expected<void, OdimError> probe_odim_file_exists(const std::filesystem::path& path) {
  const std::string shown = base::fs::display_path(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Copied at once, before a later call can change errno.
    const int code = errno;
    // Only an absent path reads "no such file"; other failures keep the system's words.
    if (code == ENOENT || code == ENOTDIR) return std::unexpected(io_error(shown, "no such file", 0));
    return std::unexpected(io_error(shown, base::fs::os_error_text(code), code));
  }
  return {};
}

namespace {

// Used by all three entry points, so a file is read under the same limits however it arrives.
// Decoding within a read stays on one thread; the parallel work is the sweep pool in
// probe_open_file.
layra::OpenOptions odim_open_options() {
  layra::OpenOptions o;
  o.chunk_cache_slots = 521;
  o.chunk_cache_bytes = 67108864;
  o.decode_threads = 1;
  // No single read may hold more than a whole volume's planes.
  o.max_read_bytes = kOdimPlaneCeiling;
  return o;
}

}  // namespace

std::expected<OdimFile, OdimError> probe_odim_file(const std::filesystem::path& path, const OdimReadOptions& options) {
  const std::string shown = base::fs::display_path(path);
  // Comes before the HDF5 open so that an absent path is reported as an i/o error and not as a
  // file that did not decode.
  if (auto e = probe_odim_file_exists(path); !e) return std::unexpected(e.error());
  auto file = layra::open_hdf5_file(path, odim_open_options());
  if (!file) return std::unexpected(hdf5_error(shown, file.error().message()));
  return probe_open_file(*file, shown, options);
}

// Probes an image already in memory and takes the SHA-256 of the same bytes alongside, so the
// digest describes exactly what was parsed. `path` serves only for messages; the file is not
// opened again.
std::expected<HashedOdimFile, OdimError> probe_odim_image(const std::filesystem::path& path, base::fs::FileImage image,
                                                          const OdimReadOptions& options) {
  const std::string shown = base::fs::display_path(path);
  auto storage = layra::make_image_storage(std::move(image));
  // Taken now because `storage` is moved into the HDF5 file below, while the count is still needed
  // for the result.
  const std::uint64_t bytes = storage->len();
  // The view shares the image, which outlives the digest whatever the probe does.
  auto whole = storage->read_range(0, bytes);
  if (!whole) return std::unexpected(hdf5_error(shown, whole.error().message()));
  const auto digest = [view = std::move(*whole)] {
    return base::sha256::hex(std::as_bytes(layra::storage_bytes(view)));
  };
  // Where no thread is to be had, the digest is taken once the probe is done.
  std::future<std::string> sha256 = base::async_or_deferred(digest);
  auto file = layra::open_hdf5_storage(std::move(storage), odim_open_options());
  if (!file) return std::unexpected(hdf5_error(shown, file.error().message()));
  auto probed = probe_open_file(*file, shown, options);
  if (!probed) return std::unexpected(probed.error());
  // get() waits for the digest, so the result is complete when it is returned.
  return HashedOdimFile{std::move(*probed), bytes, sha256.get()};
}

// `path` only names the data in messages; nothing is read from disk.
std::expected<OdimFile, OdimError> probe_odim_bytes(const std::filesystem::path& path, std::vector<std::uint8_t> bytes,
                                                    const OdimReadOptions& options) {
  const std::string shown = base::fs::display_path(path);
  auto file = layra::open_hdf5_bytes(std::move(bytes), odim_open_options());
  if (!file) return std::unexpected(hdf5_error(shown, file.error().message()));
  return probe_open_file(*file, shown, options);
}

}  // namespace sk_odim
