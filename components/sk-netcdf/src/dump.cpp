#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "sk_netcdf/cf.hpp"
#include "sk_netcdf/cf_time.hpp"
#include "sk_netcdf/files.hpp"
#include "sk_netcdf/text.hpp"

namespace sk_netcdf {

namespace {

std::string value_file_name(std::size_t index, std::string_view extension) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04zu", index);
  return std::string(buf) + std::string(extension);
}

std::span<const std::byte> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

std::optional<double> number_attribute(const velloq::Variable& v, std::string_view name) {
  const auto* a = v.attribute(name);
  return a ? a->as_f64() : std::nullopt;
}

std::optional<std::string> text_attribute(const velloq::Variable& v, std::string_view name) {
  const auto* a = v.attribute(name);
  if (!a) return std::nullopt;
  auto s = a->as_string();
  return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
}

// Whether a variable's units make its values a time axis (whose texts need
// every value at once). Whether the units name one never depends on the
// values, so an empty list answers it.
bool names_time_axis(const velloq::Variable& v) {
  const auto units = text_attribute(v, "units");
  if (!units) return false;
  const auto calendar = cf_calendar_from_attribute(text_attribute(v, "calendar"));
  if (!calendar) return false;
  auto axis = decode_cf_time_axis(*units, {}, *calendar);
  return !axis || axis->has_value();
}

struct StreamedValues {
  std::vector<std::size_t> shape;
  std::uint64_t missing = 0;
};

// The conversion of one range of a streamed variable, in place: CF
// decoding, then the unit transform. Safe on several ranges at once; false
// when a transformed value overflows.
layra::F64RangeSink range_conversion(const CfParams& params, const DumpOptions& options,
                                     std::atomic<std::uint64_t>& missing) {
  const bool identity = is_identity_transform(options.unit_transform);
  return [&params, &options, &missing, identity](std::uint64_t, std::span<double> values) {
    missing.fetch_add(cf_decode(values, params, options.mask, options.unpack), std::memory_order_relaxed);
    return identity || apply_unit_transform(values, options.unit_transform);
  };
}

// How a placed read ended: the values, or nothing; `refused` when the value
// file could not be reserved and mapped, so that writing it may still work.
struct PlacedValues {
  std::optional<StreamedValues> values;
  bool refused = false;
};

// Decodes a variable straight into a mapping of its value file's temporary
// sibling, converting each finished range on the thread that decoded it, and
// publishes the file (flushed, renamed) when every value is in. The
// temporary is removed when anything fails before publication.
std::expected<PlacedValues, std::string> place_values(const velloq::File& file, const std::string& name,
                                                      const std::filesystem::path& path, const CfParams& params,
                                                      const DumpOptions& options, const DumpWriting& writing) {
  static_assert(std::endian::native == std::endian::little, "value files hold the values' own bytes");
  PlacedValues result;
  std::optional<base::fs::MappedOutput> out;
  auto target = [&](std::uint64_t elements) -> std::optional<std::span<double>> {
    const auto bytes = base::checked_mul<std::uint64_t>(elements, sizeof(double));
    if (!bytes) {
      result.refused = true;
      return std::nullopt;
    }
    auto mapped = base::fs::MappedOutput::create(path, *bytes, writing.reserve);
    if (!mapped) {
      result.refused = true;
      return std::nullopt;
    }
    out = std::move(*mapped);
    return std::span<double>(reinterpret_cast<double*>(out->bytes().data()), static_cast<std::size_t>(elements));
  };
  std::atomic<std::uint64_t> missing{0};
  const auto convert = range_conversion(params, options, missing);
  auto shape = file.try_read_array_f64_placed(name, target, convert);
  if (!shape || !out) return result;
  if (auto p = out->publish(); !p) {
    if (!out->published()) return result;
    return std::unexpected("cannot write " + base::fs::display_path(path) + ": " + system_message(p.error()));
  }
  result.values = StreamedValues{std::move(*shape), missing.load()};
  return result;
}

// Cuts a file back to the `length` bytes written to it when it is longer
// (space reserved beyond them, or left by a failed reservation), so that it
// never ends in a tail of zeros. False when that fails.
bool cut_to_written(int fd, std::uint64_t length) {
  auto size = base::fs::file_size(fd);
  if (!size) return false;
  if (*size == length) return true;
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// The value file's space, reserved on a thread of its own while the first
// bands decode: allocating the file's pages is a large part of writing it,
// and done up front it overlaps the decoding instead of lengthening the
// writes, which go one after another. The writer waits for the reservation
// to end before its first write, so that the two never work on the file at
// once. Small files are reserved on the calling thread.
class SpaceReservation {
 public:
  SpaceReservation(int fd, std::uint64_t bytes, base::fs::ReserveSpace reserve) {
    if (bytes == 0 || reserve == nullptr) return;
    constexpr std::uint64_t kThreadBytes = std::uint64_t{4} << 20;
    if (bytes >= kThreadBytes) {
      try {
        thread_ = std::thread([this, fd, bytes, reserve] { result_ = reserve_or_refuse(reserve, fd, bytes); });
        return;
      } catch (const std::system_error&) {
        // No thread to spare: reserve here.
      }
    }
    result_ = reserve(fd, bytes);
  }
  SpaceReservation(const SpaceReservation&) = delete;
  SpaceReservation& operator=(const SpaceReservation&) = delete;
  ~SpaceReservation() { wait(); }

  // A reservation that throws on its own thread is taken as refused: the
  // values are then written as they come, and nothing escapes the thread.
  static int reserve_or_refuse(base::fs::ReserveSpace reserve, int fd, std::uint64_t bytes) noexcept {
    try {
      return reserve(fd, bytes);
    } catch (...) {
      return ENOMEM;
    }
  }

  // Waits for the reservation to end: 0, or the errno of its failure (the
  // file is then written as it comes).
  int wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::thread thread_;
  int result_ = 0;
};

// The bytes of a variable's values from its dimension lengths, when the
// read accepts that shape at all; 0 otherwise (no reservation is then made,
// so that a damaged or hostile header never claims more space than a read
// would hold).
std::uint64_t value_bytes(const std::string& name, const velloq::Variable& v) {
  std::vector<std::uint64_t> shape;
  for (const auto& d : v.dimensions()) shape.push_back(d.len());
  const auto count = velloq::check_array_limits(name, shape);
  if (!count) return 0;
  return base::checked_mul<std::uint64_t>(*count, sizeof(double)).value_or(0);
}

// Decodes, converts and writes a variable's values band by band, so that no
// full-size buffer is needed, to a temporary sibling that is published
// (flushed, renamed) only when complete. The bands are decoded and converted
// side by side on the decoding threads; this thread only writes them, in
// order, into space reserved for them while the first bands decode. The
// published file holds exactly the values written: a reservation longer
// than they turn out to be is cut back. Nothing, with the temporary
// removed, when the variable cannot be streamed, the values written are not
// the whole of the shape read, or any step fails before publication: the
// whole read then reports the failure in its own order. The temporary is
// also removed when an exception leaves the read. An error only when
// the directory cannot be flushed after publication.
std::expected<std::optional<StreamedValues>, std::string> stream_values(
    const velloq::File& file, const std::string& name, const velloq::Variable& variable,
    const std::filesystem::path& path, const CfParams& params, const DumpOptions& options, const DumpWriting& writing) {
  auto temporary = base::fs::StagedFile::create(path);
  if (!temporary) return std::nullopt;
  StreamedValues out;
  std::atomic<std::uint64_t> missing{0};
  const auto convert = range_conversion(params, options, missing);
  std::uint64_t written = 0;
  std::optional<std::vector<std::size_t>> shape;
  {
    SpaceReservation reservation(temporary->fd(), value_bytes(name, variable), writing.reserve);
    bool first = true;
    auto sink = [&](std::span<double> values) {
      if (first) {
        // A refused reservation leaves plain writes, which need no space
        // held for them.
        (void)reservation.wait();
        first = false;
      }
      if (!base::fs::write_all(temporary->fd(), std::as_bytes(values))) return false;
      written += values.size_bytes();
      return true;
    };
    shape = file.try_read_array_f64_bands(name, convert, sink);
    (void)reservation.wait();
  }
  bool written_whole = false;
  if (shape) {
    std::optional<std::uint64_t> expected = sizeof(double);
    for (auto n : *shape) {
      if (expected) expected = base::checked_mul<std::uint64_t>(*expected, n);
    }
    written_whole = expected == written;
  }
  const bool published = written_whole && cut_to_written(temporary->fd(), written) &&
                         base::fs::fsync_file(temporary->fd()) && temporary->close() &&
                         base::fs::rename_replace(temporary->path(), path);
  if (!published) return std::nullopt;
  temporary->published();
  if (auto s = base::fs::sync_directory(path.parent_path()); !s)
    return std::unexpected("cannot write " + base::fs::display_path(path) + ": " + system_message(s.error()));
  out.shape = std::move(*shape);
  out.missing = missing.load();
  return out;
}

// What one dump has put in its output folder, taken back unless the dump
// completes: the value files it published and the folders it created (the
// deepest first; one that holds anything else stays). It also runs when an
// exception leaves the dump, and a signal that ends the program before the
// dump completes removes them the same way.
class DumpOutputs {
 public:
  DumpOutputs() = default;
  DumpOutputs(const DumpOutputs&) = delete;
  DumpOutputs& operator=(const DumpOutputs&) = delete;
  ~DumpOutputs() {
    if (kept_) return;
    for (const auto& f : files_) ::unlink(f.c_str());
    for (const auto& d : folders_) ::rmdir(d.c_str());
  }

  // Creates the folder with its missing parents, remembering which were missing.
  std::optional<std::string> create_folder(const std::filesystem::path& dir, const std::string& shown) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
      if (ec) break;
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    std::filesystem::create_directories(dir, ec);
    for (const auto& d : missing) held_.emplace_back(d, base::SignalLeftover::Kind::Folder);
    if (ec) {
      folders_ = std::move(missing);
      return "cannot create " + shown + ": " + base::fs::os_error_text(ec.value());
    }
    folders_ = std::move(missing);
    return std::nullopt;
  }
  void wrote(const std::filesystem::path& file) { files_.push_back(file); }
  // Before a value file is written under this name: whatever stands there
  // is, or becomes, a value file that no metadata.json describes (an older
  // one was removed first), so unless the dump completes it is removed, by
  // a failure and by a signal that ends the program alike.
  void writing(const std::filesystem::path& file) {
    files_.push_back(file);
    held_.emplace_back(file);
  }
  void keep() noexcept {
    kept_ = true;
    held_.clear();
  }

 private:
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> folders_;  // deepest first
  std::vector<base::SignalLeftover> held_;      // files_ and folders_, while a signal must remove them
  bool kept_ = false;
};

// The refusals that a request earns from the file's metadata alone, for
// every name in order, so that none is met after a value file is written.
std::optional<std::string> check_requested(const velloq::File& file, const DumpOptions& options, bool conversion) {
  for (const std::string& name : options.variables) {
    auto variable = file.variable(name);
    if (variable &&
        (variable->kind() == varlume::NcTypeKind::Char || variable->kind() == varlume::NcTypeKind::String)) {
      if (conversion) return name + ": unit conversion requires a numeric variable";
      continue;
    }
    // A dimension alone holds no values: it is no variable.
    if (!variable && !file.has_hdf5_values(name)) return "variable not found in " + options.file + ": " + name;
    if (options.water_layer_thickness && !variable) return name + ": layer water needs complete variable metadata";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> run_netcdf_dump(const DumpOptions& options) {
  // Written, without a reservation (see DumpWriting).
  return run_netcdf_dump_using(options, DumpWriting{false, nullptr});
}

std::optional<std::string> run_netcdf_dump_using(const DumpOptions& options, const DumpWriting& writing) {
  if (!unit_transform_valid(options.unit_transform))
    return "unit transform must have a finite nonzero scale and finite offset";
  auto opened = open_netcdf_metadata(options.file);
  if (!opened) return opened.error();
  const velloq::File& file = opened->file;

  const bool identity = is_identity_transform(options.unit_transform);
  const bool conversion = options.water_layer_thickness.has_value() || !identity;
  const bool applied = options.mask || options.unpack;
  // Every name is checked before anything is written.
  if (auto refused = check_requested(file, options, conversion)) return refused;

  const std::filesystem::path dir(options.output_dir);
  DumpOutputs outputs;
  if (auto failed = outputs.create_folder(dir, options.output_dir)) return failed;
  // An older metadata.json must not outlive value files this run replaces.
  const std::filesystem::path metadata_path = dir / "metadata.json";
  {
    std::error_code ec;
    std::filesystem::remove(metadata_path, ec);
    if (ec) return "cannot write " + base::fs::display_path(metadata_path) + ": " + base::fs::os_error_text(ec.value());
  }

  DumpMetadata metadata;
  metadata.metadata = metadata_mode_record(*opened);
  for (std::size_t i = 0; i < options.variables.size(); ++i) {
    const std::string& name = options.variables[i];
    auto variable = file.variable(name);
    const bool is_char =
        variable && (variable->kind() == varlume::NcTypeKind::Char || variable->kind() == varlume::NcTypeKind::String);
    // check_requested has refused a conversion of characters, a name that
    // is not there and layer water without variable metadata.
    if (is_char) {
      auto bytes = read_fixed_width_chars(file, *variable);
      if (!bytes) return bytes.error();
      const std::string filename = value_file_name(i, ".chars");
      outputs.writing(dir / filename);
      if (auto w = base::fs::atomic_write_bytes(dir / filename, as_bytes(*bytes), base::fs::Parents::Create); !w)
        return "cannot write " + name + ": " + system_message(w.error());
      outputs.wrote(dir / filename);
      DumpVariableEntry e;
      e.name = name;
      e.filename = filename;
      for (const auto& d : variable->dimensions()) {
        e.shape.push_back(d.len());
        e.dimensions.push_back(d.name());
      }
      e.dtype = "|S1";
      metadata.variables.push_back(std::move(e));
      continue;
    }
    DumpVariableEntry e;
    e.name = name;
    CfParams params;
    if (variable) {
      params.scale_factor = number_attribute(*variable, "scale_factor");
      params.add_offset = number_attribute(*variable, "add_offset");
      params.fill_value = number_attribute(*variable, "_FillValue");
      params.missing_value = number_attribute(*variable, "missing_value");
    } else if (file.is_coordinate_variable(name)) {
      // A coordinate variable (listed as a dimension only) is decoded by the
      // CF attributes of its dataset, as a variable is by its own.
      params.scale_factor = file.hdf5_dataset_number(name, "scale_factor");
      params.add_offset = file.hdf5_dataset_number(name, "add_offset");
      params.fill_value = file.hdf5_dataset_number(name, "_FillValue");
      params.missing_value = file.hdf5_dataset_number(name, "missing_value");
    }
    e.cf.scale_factor = params.scale_factor;
    e.cf.add_offset = params.add_offset;
    e.cf.fill_value = params.fill_value;
    e.cf.missing_value = params.missing_value;
    e.cf.applied = applied;
    e.filename = value_file_name(i, ".f64");
    const std::filesystem::path path = dir / e.filename;
    outputs.writing(path);

    // Most variables stream through bounded memory; a time axis or a layer
    // water conversion needs every value at once.
    if (variable && file.is_nc4() && !options.water_layer_thickness && !names_time_axis(*variable)) {
      // Written band by band; or, when asked for, into a mapping of the
      // value file where its space can be reserved.
      std::optional<StreamedValues> done;
      bool write = !writing.mapped;
      // Their errors come after the file is published.
      if (writing.mapped) {
        auto placed = place_values(file, name, path, params, options, writing);
        if (!placed) {
          outputs.wrote(path);
          return placed.error();
        }
        done = std::move(placed->values);
        write = !done && placed->refused;
      }
      if (write) {
        auto streamed = stream_values(file, name, *variable, path, params, options, writing);
        if (!streamed) {
          outputs.wrote(path);
          return streamed.error();
        }
        done = std::move(*streamed);
      }
      if (done) {
        outputs.wrote(path);
        e.shape = std::move(done->shape);
        e.cf.missing_count = done->missing;
        if (!identity) e.unit_transform = options.unit_transform;
        e.units = text_attribute(*variable, "units");
        for (const auto& d : variable->dimensions()) e.dimensions.push_back(d.name());
        e.dtype = "<f8";
        metadata.variables.push_back(std::move(e));
        continue;
      }
    }

    auto read = file.read_array_f64(name);
    if (!read) return "cannot decode " + name + ": " + read.error().message();
    for (auto x : read->shape()) e.shape.push_back(x);
    std::vector<double> values = std::move(*read).into_values();
    e.cf.missing_count = cf_decode(values, params, options.mask, options.unpack);

    if (!identity) {
      if (!apply_unit_transform(values, options.unit_transform))
        return name + ": unit conversion overflowed a finite value";
      e.unit_transform = options.unit_transform;
    }
    if (options.water_layer_thickness) {
      auto record = convert_layer_water(file, *variable, values, *options.water_layer_thickness);
      if (!record) return record.error();
      e.water_layer_conversion = std::move(*record);
    }

    if (auto w = base::fs::atomic_write_bytes(path, std::as_bytes(std::span<const double>(values)),
                                              base::fs::Parents::Create);
        !w)
      return "cannot write " + base::fs::display_path(path) + ": " + system_message(w.error());
    outputs.wrote(path);

    std::optional<std::string> calendar;
    if (variable) {
      e.units = text_attribute(*variable, "units");
      calendar = text_attribute(*variable, "calendar");
      for (const auto& d : variable->dimensions()) e.dimensions.push_back(d.name());
    } else {
      e.units = file.hdf5_dataset_attribute_string(name, "units");
      calendar = file.hdf5_dataset_attribute_string(name, "calendar");
    }
    if (e.units) {
      auto cal = cf_calendar_from_attribute(calendar);
      if (cal) {
        auto times = decode_cf_time_axis(*e.units, values, *cal);
        if (!times) return times.error();
        e.times = std::move(*times);
      }
    }
    e.dtype = "<f8";
    metadata.variables.push_back(std::move(e));
  }

  const std::string text = write_dump_metadata(metadata);
  // No metadata.json is there now (an older one was removed first): until
  // the dump completes, a signal takes the one written here back with the
  // value files it describes.
  outputs.writing(metadata_path);
  if (auto w = base::fs::atomic_write_bytes(metadata_path, as_bytes(text), base::fs::Parents::Create); !w)
    return "cannot write " + base::fs::display_path(metadata_path) + ": " + system_message(w.error());
  outputs.keep();
  return std::nullopt;
}

}  // namespace sk_netcdf
