/*
 * Runs the command line: the first argument picks one of three commands, the rest become name and
 * value pairs, and the chosen command returns either a JSON record or an error text. Commands
 * print nothing themselves; odim_tool_run writes the record to stdout or the error to stderr and
 * turns the outcome into exit status 0 or 1. The pack command carries most of the work: it reads
 * one file or merges a folder's volume, packs the moments, writes the pack, reads it back from
 * disk and builds much of its record from what was read back. Its order of steps matters, because
 * the payload views planes owned by the volume and both are later moved into a thread that frees
 * them. The nyquist and volumes commands only describe their input.
 */
#include "sk_odim/cli/main.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/memory/out_of_memory.hpp"
#include "base/hash/sha256.hpp"
#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "base/text/utf8.hpp"
#include "base/threads/start_thread.hpp"
#include "json/writer.hpp"
#include "sk_nexrad/pack/radar_pack.hpp"
#include "sk_odim/pack/assemble.hpp"
#include "sk_odim/pack/pack.hpp"

namespace sk_odim {

std::string_view odim_usage() {
  return "sk_odim pack (--file F | --dir D [--stamp S]) --out P [--quantities Q,Q] [--max-elevation-deg D] "
         "[--max-range-km R]\n"
         "sk_odim volumes --dir D\n"
         "sk_odim nyquist --file F\n"
         "sk_odim --abi\n"
         "sk_odim --version";
}

// The tab goes before every field but the first, so the line has no trailing separator. The
// newline is added by odim_tool_run.
std::string odim_abi_line() {
  static constexpr std::string_view kFields[] = {"nimbra-obs.odim-pack.v1",
                                                 "nimbra-obs.odim-nyquist.v1",
                                                 "nimbra-obs.odim-volumes.v1",
                                                 "nimbra-obs.radar-sweeps.v3",
                                                 "site",
                                                 "elangle",
                                                 "nbins",
                                                 "nrays",
                                                 "rscale",
                                                 "rstart",
                                                 "azimuth",
                                                 "nyquist_ms",
                                                 "nyquist_source",
                                                 "nyquist_granularity",
                                                 "censor",
                                                 "measured",
                                                 "undetect",
                                                 "nodata",
                                                 "sentinel_ambiguous",
                                                 "assembled",
                                                 "manifest_sha256",
                                                 "stamp"};
  std::string out;
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (i) out += '\t';
    out += kFields[i];
  }
  return out;
}

namespace {

// Puts a blank line between the failure and the usage. It is used for mistakes in the shape of the
// command line; a bad number or an unreadable file is reported without the usage.
std::string with_usage(std::string first) { return first + "\n\n" + std::string(odim_usage()); }
std::string required_failure(std::string_view name) { return with_usage("--" + std::string(name) + " is required"); }

// A decimal number in its entirety, or inf/infinity/nan in any case.
std::optional<double> parse_decimal(std::string_view s) {
  // The grammar is checked by hand before strtod runs, because strtod alone would also take
  // leading blanks, hexadecimal and a valid prefix of a longer text. At most one sign is dropped,
  // so "+-5" leaves "-5", finds no digit and is refused.
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  std::string lower;
  for (char c : body) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // The sign matters for infinity only; "-nan" gives the same quiet NaN as "nan".
  const bool negative = !s.empty() && s[0] == '-';
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  // Digits are counted on both sides of the point together, so ".5" and "5." pass while "." and an
  // empty text fail.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs at least one digit after its optional sign: "1e3" passes, "1e" and
    // "1e+" do not.
    if (exp_digits == 0) return std::nullopt;
  }
  // Whatever the scan did not consume makes the text invalid: "12km" stops at index 2 of 4, and
  // "0x10" stops at the x.
  if (i != body.size()) return std::nullopt;
  // strtod needs a terminating NUL, which a string_view does not promise, hence the copy. A
  // well-formed number too large for a double, such as "1e999", comes back as infinity and is not
  // an error here.
  std::string text(s);
  return std::strtod(text.c_str(), nullptr);
}

// The three reports take their writer from here, so a change of layout or number form reaches all
// of them at once.
json::Writer record_writer() { return json::Writer(json::Layout::Pretty, json::FloatForm::JsonPlus); }

// JSON has no number for NaN or infinity, so a value that is absent and one that is not finite
// both become null.
void write_nullable(json::Writer& w, std::optional<double> v) {
  if (v && std::isfinite(*v))
    w.f64(*v);
  else
    w.null();
}

}  // namespace

// Walks the arguments two at a time. The value is taken as it stands, so "--max-elevation-deg -1"
// works, and so "--out --file" gives out the value "--file". Names are not compared with a list of
// known options; a command looks up the ones it reads. No arguments give an empty list.
std::expected<OptionList, std::string> parse_option_pairs(std::span<const std::string> args) {
  OptionList out;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (name.size() < 2 || name.compare(0, 2, "--") != 0)
      return std::unexpected(with_usage("unexpected argument " + base::debug_quote(name)));
    if (i + 1 >= args.size()) return std::unexpected(with_usage(name + " needs a value"));
    // Strips every leading pair of dashes, so "----out" is stored as "out" just like "--out", and
    // a lone "--" is stored as an empty name.
    std::string_view bare = name;
    while (bare.starts_with("--")) bare.remove_prefix(2);
    out.emplace_back(std::string(bare), args[i + 1]);
  }
  return out;
}

// The first pair with the name wins: "--out a --out b" gives "a". An option given with an empty
// value is present and returns an empty string, which callers can tell from nullopt.
std::optional<std::string> option_value(const OptionList& options, std::string_view name) {
  for (const auto& [k, v] : options)
    if (k == name) return v;
  return std::nullopt;
}

// The fallback serves only an absent option; a value that is present but does not parse is an
// error, including an empty one. No range is checked, and "inf" or "nan" pass through to the
// caller.
std::expected<double, std::string> number_option(const OptionList& options, std::string_view name, double fallback) {
  auto v = option_value(options, name);
  if (!v) return fallback;
  if (auto x = parse_decimal(*v)) return *x;
  return std::unexpected("--" + std::string(name) + " " + base::debug_quote(*v) + " is not a number: " +
                         (v->empty() ? "cannot parse float from empty string" : "invalid float literal"));
}

// Blank pieces are dropped after trimming, so "DBZH, ,VRADH" gives two names, and "" or "," gives
// an empty list. Order and duplicates are kept.
std::vector<std::string> split_quantity_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // The bound includes text.size() so that a trailing comma leads to one last empty piece, for
  // which substr at the end is still valid. For "A,B" the position goes 0, 2, 4, and 4 > 3 ends
  // the loop.
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = base::utf8::trim_view(text.substr(at, comma - at));
    if (!piece.empty()) out.emplace_back(piece);
    at = comma + 1;
  }
  return out;
}

namespace {

// Moments of one sweep share its ray count but may differ in gates per ray. A sweep of 360 rays
// with moments of 500 and 400 gates adds 360 x 900 = 324000.
std::uint64_t count_pack_gates(const std::vector<sk_nexrad::SweepEntry>& sweeps) {
  std::uint64_t total = 0;
  for (const auto& s : sweeps) {
    std::uint64_t gates = 0;
    for (const auto& m : s.moments) gates += m.gate_count;
    total += s.radial_count * gates;
  }
  return total;
}

// The refusal of a pack that the reader will not read back once written.
std::string read_back_refusal(const std::filesystem::path& path, const sk_nexrad::NexradError& refusal) {
  return "sk_odim wrote " + base::fs::display_path(path) + " and then refused to read it back: " + refusal.text;
}

// Reads the written pack from disk front to back through the pack reader's
// checks: the payload streams past, compared with the pieces it was written
// from (whose digest the packing took), instead of being held. A failure to
// read is the I/O error's own message; a refusal of the reader names the pack.
std::expected<sk_nexrad::PackMeta, std::string> read_back_pack(const std::filesystem::path& path,
                                                               const sk_nexrad::SweepPackPayload& payload,
                                                               const std::string& digest) {
  auto fd = base::fs::open_read(path);
  if (!fd) return std::unexpected(fd.error().text);
  auto size = base::fs::file_size(fd->get());
  if (!size) return std::unexpected(size.error().text);
  // The reader asks only for lengths, so the callback keeps the file offset itself. It moves on
  // after a full read only, which makes successive calls cover the file without gaps.
  std::uint64_t position = 0;
  // Keeps the system's error outside the reader, whose own error type is all that the callback can
  // return.
  std::optional<base::fs::SysError> failed;
  const sk_nexrad::PackSource read = [&](std::span<std::byte> into) -> std::expected<void, sk_nexrad::NexradError> {
    auto r = base::fs::read_exact_at(fd->get(), position, into);
    if (!r) {
      failed = r.error();
      return std::unexpected(sk_nexrad::NexradError{sk_nexrad::ErrorKind::Io, r.error().text});
    }
    position += into.size();
    return {};
  };
  auto back = sk_nexrad::read_radar_sweep_pack(*size, read, payload.pieces, digest);
  // Must be tested before the reader's result: a failed read also makes the reader fail, and would
  // otherwise be reported as the pack being refused.
  if (failed) return std::unexpected(failed->text);
  if (!back) return std::unexpected(read_back_refusal(path, back.error()));
  return std::move(back->meta);
}

// The "assembled" object of the pack record: the files, members, stamp and
// sweep counts of a merged volume.
void assembled_summary_json(json::Writer& w, const AssembledOdimVolume& assembly) {
  // Writes a bare object, so the caller must already have written its key. Here as in the other
  // records of this tool, the order of the calls is the order of the output, and the keys are kept
  // alphabetical by hand; a new key belongs in its sorted place.
  w.begin_object();
  w.key("files");
  w.u64(assembly.files);
  w.key("manifest_sha256");
  w.string(assembly.manifest_sha256);
  w.key("members");
  w.begin_array();
  for (const auto& m : assembly.members) {
    w.begin_object();
    w.key("bytes");
    w.u64(m.bytes);
    w.key("name");
    w.string(m.name);
    w.key("sha256");
    w.string(m.sha256);
    w.end_object();
  }
  w.end_array();
  w.key("stamp");
  w.string(assembly.stamp);
  w.key("sweeps");
  w.u64(assembly.sweeps);
  w.key("sweeps_merged");
  w.u64(assembly.sweeps_merged);
  w.end_object();
}

// Why a probed source could not be read as a file, without the path that
// the caller's line names: the system's message, as read(2) gives it for a
// folder ("Is a directory (os error 21)"); "not a regular file" for a FIFO,
// a device or a socket.
std::string source_read_text(const std::filesystem::path& path, const base::fs::SysError& e) {
  // The overload with an error_code does not throw. If the path cannot be examined it returns
  // false, and the text then comes from the original error.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return base::fs::os_error_text(EISDIR);
  return base::fs::open_failure_text(e);
}

// The source of a single-file pack: the probe first (a missing or unreadable
// file is reported by it), then the file read once, so the digest describes
// exactly the bytes that are decoded.
std::expected<std::pair<PackSource, OdimFile>, std::string> describe_source_file(const std::filesystem::path& path,
                                                                                 const OdimReadOptions& read_options) {
  auto exists = probe_odim_file_exists(path);
  if (!exists) return std::unexpected(message(exists.error()));
  // The maximum of the type as limit means that no size bound is set at this point.
  auto image = base::fs::FileImage::read(path, std::numeric_limits<std::uint64_t>::max());
  if (!image) {
    return std::unexpected("cannot read " + base::fs::display_path(path) + ": " +
                           source_read_text(path, image.error()));
  }
  // The image is moved into the probe, which hands back the decoded file, the byte count and the
  // digest together; the source record is filled from these and not from a second look at the
  // path.
  auto probed = probe_odim_image(path, std::move(*image), read_options);
  if (!probed) return std::unexpected(message(probed.error()));
  PackSource source;
  source.file = member_name(path);
  source.bytes = probed->bytes;
  source.sha256 = std::move(probed->sha256);
  return std::pair{std::move(source), std::move(probed->file)};
}

// A regular file the pack is about to replace, held open across the rename:
// its storage is then given back when it is closed, beside the read-back,
// rather than inside the rename that publishing the pack waits on. Nothing
// (an invalid descriptor) for anything else.
base::fs::Fd hold_replaced_file(const std::filesystem::path& path) {
  // lstat does not follow links, so a symbolic link at the path counts as not regular and is left
  // alone. O_NOFOLLOW and O_NONBLOCK keep the open from following a link or waiting on a FIFO
  // should the path change after the check. A failed open is not reported, since holding the old
  // file only saves time.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return base::fs::Fd();
  return base::fs::Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

// Options are checked before any input is opened, so a mistyped number fails at once. A failed
// read-back is returned as an error although the pack has by then been written to its path.
std::expected<std::string, std::string> write_odim_radar_pack(const OptionList& options) {
  auto out = option_value(options, "out");
  if (!out) return std::unexpected(required_failure("out"));
  OdimPackOptions pack_options;
  OdimReadOptions read_options;
  read_options.f32_values = true;  // the pack stores f32: no f64 copy of the volume
  if (auto q = option_value(options, "quantities")) pack_options.quantities = split_quantity_list(*q);
  // The list goes to the reader as well as to the packing. It is passed on only when it names
  // something; "--quantities ," therefore behaves like an absent option and leaves the reader's
  // default.
  if (!pack_options.quantities.empty()) read_options.quantities = pack_options.quantities;
  auto elevation = number_option(options, "max-elevation-deg", 90.0);
  if (!elevation) return std::unexpected(elevation.error());
  auto range = number_option(options, "max-range-km", std::numeric_limits<double>::infinity());
  if (!range) return std::unexpected(range.error());
  pack_options.max_elevation_deg = *elevation;
  pack_options.max_range_km = *range;
  auto file = option_value(options, "file");
  auto dir = option_value(options, "dir");
  // Exactly one of the two inputs must be given; both and neither are refused with separate
  // messages.
  if (file && dir) return std::unexpected(with_usage("--file and --dir are two different volumes; pass one"));
  if (!file && !dir) return std::unexpected(with_usage("pack needs --file or --dir"));
  PackSource source;
  std::optional<AssembledOdimVolume> assembly;
  std::optional<sk_nexrad::AssembledEntry> assembled;
  OdimFile volume;
  if (file) {
    auto described = describe_source_file(std::filesystem::path(*file), read_options);
    if (!described) return std::unexpected(std::move(described.error()));
    source = std::move(described->first);
    volume = std::move(described->second);
  } else {
    auto group = select_odim_volume(*dir, option_value(options, "stamp"));
    if (!group) return std::unexpected(group.error());
    auto merged = assemble_odim_files(group->files, read_options);
    if (!merged) return std::unexpected(message(merged.error()));
    // A merged volume has no single file name, so a label stands in its place, such as "site @
    // stamp (3 files)", with the manifest's digest as the source digest.
    source.file = group->site + " @ " + merged->stamp + " (" + std::to_string(merged->files) + " files)";
    source.bytes = merged->bytes;
    source.sha256 = merged->manifest_sha256;
    // The members are copied because the pack's metadata and the printed record both need them.
    assembled = sk_nexrad::AssembledEntry{.files = merged->files,
                                          .sweeps_merged = merged->sweeps_merged,
                                          .manifest_sha256 = merged->manifest_sha256,
                                          .members = merged->members};
    // The volume is moved out first, then the rest of the result. The volume inside assembly is
    // left moved-from, so only its summary fields may be read afterwards.
    volume = std::move(merged->volume);
    assembly = std::move(*merged);
  }
  auto packed = pack_odim_moments(volume, pack_options, source, assembled);
  if (!packed) return std::unexpected(packed.error());
  const std::filesystem::path out_path(*out);
  // Has to happen before the write: once the new pack has taken the path, the old file can no
  // longer be opened by name.
  base::fs::Fd replaced = hold_replaced_file(out_path);
  // The payload views the volume's planes: both live until the pack is written.
  auto written =
      sk_nexrad::write_radar_sweep_pack(out_path, packed->meta, packed->payload.pieces, packed->content_digest);
  if (!written) return std::unexpected(written.error().text);
  // Where no thread can be started, what a thread would let go of goes here.
  std::optional<std::jthread> let_go;
  if (replaced.valid()) {
    // The thread body is empty on purpose. The closure owns the descriptor, and destroying the
    // closure closes it.
    if (auto t = base::start_thread<std::jthread>([fd = std::move(replaced)] {})) let_go = std::move(*t);
  }
  // Needs the payload and the planes it views, so it must finish before both are moved away below.
  auto back = read_back_pack(out_path, packed->payload, packed->meta.content_sha256);
  if (!back) return std::unexpected(back.error());
  // The volume's planes (hundreds of megabytes) are handed back to the system
  // beside the record's writing rather than before it.
  std::optional<std::jthread> release;
  // From here on volume and packed are moved-from and must not be used; the record draws on the
  // read-back metadata, source, assembly and written. The closure destroys p before v, so the
  // views go before the planes they point into. Both jthreads join when the function returns, so
  // neither outlives the call.
  if (auto t = base::start_thread<std::jthread>([v = std::move(volume), p = std::move(*packed)] {}))
    release = std::move(*t);
  const auto& meta = *back;
  std::uint64_t with_nyquist = 0;
  for (const auto& s : meta.sweeps) with_nyquist += s.nyquist_velocity_ms.has_value() ? 1 : 0;
  auto w = record_writer();
  w.begin_object();
  w.key("assembled");
  if (assembly) {
    assembled_summary_json(w, *assembly);
  } else {
    w.null();
  }
  w.key("dropped_moments");
  w.u64(meta.dropped_moments);
  w.key("dropped_sweeps");
  w.u64(meta.dropped_sweeps);
  w.key("gates");
  // Computed from the sweeps read back from disk, after any dropping or trimming done by the
  // packing.
  w.u64(count_pack_gates(meta.sweeps));
  w.key("nyquist_granularity");
  w.string("sweep");
  w.key("pack");
  w.string(base::fs::display_path(out_path));
  w.key("pack_bytes");
  w.u64(*written);
  w.key("pack_schema");
  w.string(meta.schema);
  w.key("schema");
  w.string("nimbra-obs.odim-pack.v1");
  w.key("site");
  w.string(meta.site.id);
  w.key("site_alt_m");
  w.f64(meta.site.alt_m);
  w.key("source_bytes");
  w.u64(source.bytes);
  w.key("source_file");
  w.string(source.file);
  w.key("source_sha256");
  w.string(source.sha256);
  w.key("sweeps");
  w.u64(meta.sweeps.size());
  w.key("sweeps_with_nyquist");
  w.u64(with_nyquist);
  w.key("trimmed_gates");
  w.u64(meta.trimmed_gates);
  w.key("valid_time");
  w.string(meta.volume.valid_time);
  w.end_object();
  return w.take(true);
}

// Reads metadata only, so no gate values are loaded to answer a question about sweep attributes.
// One entry is written per sweep, in the order the probe returned them.
std::expected<std::string, std::string> odim_nyquist_report(const OptionList& options) {
  auto file = option_value(options, "file");
  if (!file) return std::unexpected(required_failure("file"));
  OdimReadOptions read_options;
  read_options.metadata_only = true;
  auto volume = probe_odim_file(*file, read_options);
  if (!volume) return std::unexpected(message(volume.error()));
  auto w = record_writer();
  w.begin_object();
  w.key("file");
  w.string(base::fs::display_path(*file));
  w.key("granularity");
  w.string("sweep");
  w.key("schema");
  w.string("nimbra-obs.odim-nyquist.v1");
  w.key("sweeps");
  w.begin_array();
  for (const auto& s : volume->sweeps) {
    w.begin_object();
    w.key("dealiasable");
    // Depends on where the velocity came from, not on its value: declared and derived give true,
    // unavailable gives false.
    w.boolean(s.nyquist.source != NyquistSource::Unavailable);
    w.key("dual_prf");
    w.boolean(s.nyquist.dual_prf);
    w.key("elevation_deg");
    w.f64(s.elangle_deg);
    w.key("nyquist_ms");
    write_nullable(w, s.nyquist.nyquist_ms);
    w.key("source");
    w.string(nyquist_source_name(s.nyquist.source));
    w.key("sweep_index");
    // This is the dataset number the sweep carries, not its position in the array, so the indices
    // need not start at 0 or be consecutive.
    w.u64(s.dataset_number);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take(true);
}

// Lists the volumes that group_odim_volumes finds in the folder. With no groups the record is
// still written, with an empty array.
std::expected<std::string, std::string> odim_volumes_report(const OptionList& options) {
  auto dir = option_value(options, "dir");
  if (!dir) return std::unexpected(required_failure("dir"));
  auto groups = group_odim_volumes(*dir);
  if (!groups) return std::unexpected(message(groups.error()));
  auto w = record_writer();
  w.begin_object();
  w.key("dir");
  w.string(base::fs::display_path(*dir));
  w.key("schema");
  w.string("nimbra-obs.odim-volumes.v1");
  w.key("volumes");
  w.begin_array();
  for (const auto& g : *groups) {
    w.begin_object();
    w.key("bytes");
    w.u64(g.bytes);
    w.key("elevations_deg");
    w.begin_array();
    for (double e : g.elevations_deg) w.f64(e);
    w.end_array();
    w.key("files");
    w.u64(g.files.size());
    w.key("objects");
    w.begin_array();
    for (const auto& o : g.objects) w.string(o);
    w.end_array();
    w.key("quantities");
    w.begin_array();
    for (const auto& q : g.quantities) w.string(q);
    w.end_array();
    w.key("site");
    w.string(g.site);
    w.key("site_disagreement");
    // Null means that the grouping recorded no disagreement; otherwise its text is given.
    if (g.site_disagreement)
      w.string(*g.site_disagreement);
    else
      w.null();
    w.key("split_files");
    // True once the volume is spread over two or more files.
    w.boolean(g.files.size() >= 2);
    w.key("stamp");
    w.string(g.stamp);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take(true);
}

// Takes the arguments without the program name and returns the exit status. Running with no
// arguments prints the usage to stdout and succeeds, whereas an unknown subcommand prints it to
// stderr and fails.
int odim_tool_run(std::span<const std::string> args) {
  auto print_out = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // fwrite may only fill the buffer, so a full disk or closed pipe can show up first at the
    // flush. Checking here lets the exit status tell a caller that the output is incomplete.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
  };
  // Returns 1 so that a caller can report and leave in one statement.
  auto fail = [](std::string_view text) {
    std::string line = "sk_odim: " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  };
  if (args.empty()) return print_out(std::string(odim_usage()) + "\n") ? 0 : 1;
  const std::string& command = args[0];
  if (command == "--abi") return print_out(odim_abi_line() + "\n") ? 0 : 1;
  if (command == "--version" || command == "-V") return print_out("sk_odim 0.1.0\n") ? 0 : 1;
  if (command == "--help" || command == "-h") return print_out(std::string(odim_usage()) + "\n") ? 0 : 1;
  using Command = std::expected<std::string, std::string> (*)(const OptionList&);
  // The commands share one signature, so a new one needs only a branch here and its line in the
  // usage. The name is resolved before the options are parsed, so an unknown subcommand is
  // reported ahead of a malformed option.
  Command run = nullptr;
  if (command == "pack")
    run = write_odim_radar_pack;
  else if (command == "volumes")
    run = odim_volumes_report;
  else if (command == "nyquist")
    run = odim_nyquist_report;
  else
    return fail(with_usage("unknown subcommand " + base::debug_quote(command)));
  auto options = parse_option_pairs(args.subspan(1));
  if (!options) return fail(options.error());
  // A command may hold hundreds of megabytes of planes, and running out of memory becomes an
  // ordinary error text here, printed like any other failure. The last lambda passes that text on
  // unchanged, as the commands' error type is already a string.
  auto record = base::catching_out_of_memory(
      "running the " + command + " command", [&] { return run(*options); }, [](std::string text) { return text; });
  if (!record) return fail(record.error());
  if (!print_out(*record)) return fail("cannot write the record to standard output");
  return 0;
}

// The program name in argv[0] is skipped. The two start-up calls come before any argument is
// looked at.
int odim_tool_main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return odim_tool_run(args);
}

}  // namespace sk_odim
