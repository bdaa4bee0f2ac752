/*
 * Joins radar volumes that arrive split over several ODIM files, and finds such volumes in a
 * directory. On the assembly side each path is read and probed into a piece, then the pieces are
 * folded into the first one, with a refusal when nominal time, radar or antenna position disagree.
 * On the directory side files are listed, probed for metadata only and gathered into groups by
 * nominal time, from which one group is selected. Both sides tell volumes apart by nominal time,
 * which odim_stamp_text puts into words. Errors travel as std::expected values, and the first one
 * ends the call.
 */
#include "sk_odim/pack/assemble.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/hash/sha256.hpp"

namespace sk_odim {

// Gives compact UTC text: 1700000000 becomes 20231114T221320Z. The fields are zero-padded and run
// from year to second, so for four-digit years comparing stamps as text also orders them by time,
// which group_odim_volumes relies on when it sorts. An absent time gives a word instead of digits,
// so files without a time form a group of their own.
std::string odim_stamp_text(const std::optional<OdimTime>& t) {
  if (!t) return "unstamped";
  const std::int64_t s = t->unix_seconds;
  // Integer division truncates toward zero, so times before 1970 are rounded down by hand. For s =
  // -1 this gives -((1 + 86399) / 86400) = -1 day and secs = 86399, which is 23:59:59 on the last
  // day of 1969. secs therefore stays within 0 to 86399.
  const std::int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  const std::int64_t secs = s - days * 86400;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return buf;
}

// Hashes one line per member, made of its digest, two spaces and its name, in name order. The same
// set of files thus gives the same digest whatever order the caller listed them in. Members that
// share a name keep the order given, so between those the order still counts.
std::string assembly_manifest_sha256(const std::vector<sk_nexrad::AssembledMember>& members) {
  std::vector<const sk_nexrad::AssembledMember*> order;
  // Sorting pointers leaves the caller's list in its own order and copies no strings.
  for (const auto& m : members) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string text;
  for (const auto* m : order) text += m->sha256 + "  " + m->name + "\n";
  return base::sha256::hex(std::string_view(text));
}

// A path that ends in a separator has an empty filename(). The whole path is shown then, so the
// manifest line and the refusals still carry a name.
std::string member_name(const std::filesystem::path& path) {
  const auto name = path.filename();
  return name.empty() ? base::fs::display_path(path) : base::fs::display_path(name);
}

// Every file is read and probed before any merging starts, so a bad file ends the call without a
// partial volume. The pieces keep the order of the paths, which matters because the first one
// supplies the position and time the others are held against. An empty list is refused later, by
// assemble_odim_volume.
std::expected<AssembledOdimVolume, OdimError> assemble_odim_files(const std::vector<std::filesystem::path>& paths,
                                                                  const OdimReadOptions& options) {
  std::vector<AssemblyPiece> pieces;
  // The files' planes make one volume: they are held against one budget.
  OdimReadOptions file_options = options;
  // Made once, ahead of the loop, so that each probe receives the same object through the shared
  // pointer. A budget the caller brought is kept, and a metadata-only read gets none made for it.
  if (!file_options.budget && !file_options.metadata_only) file_options.budget = std::make_shared<GateBudget>();
  for (const auto& path : paths) {
    const std::string shown = base::fs::display_path(path);
    auto image = base::fs::FileImage::read(path, std::numeric_limits<std::uint64_t>::max());
    if (!image)
      return std::unexpected(io_error(shown, base::fs::os_error_text(image.error().code), image.error().code));
    auto file = probe_odim_image(path, std::move(*image), file_options);
    if (!file) return std::unexpected(file.error());
    AssemblyPiece piece;
    piece.member.name = member_name(path);
    piece.member.bytes = file->bytes;
    piece.member.sha256 = std::move(file->sha256);
    piece.file = std::move(file->file);
    pieces.push_back(std::move(piece));
  }
  return assemble_odim_volume(std::move(pieces));
}

namespace {

constexpr std::string_view kAssemblyContext = "assembling a volume from split files";

// Decides whether two sweeps are the same cut, so that their moments can share one set of rays and
// gates. Counts and times must be equal, while angles and distances may differ by a rounding
// error.
bool twin_sweeps(const OdimSweep& a, const OdimSweep& b) {
  if (a.nrays != b.nrays || a.nbins != b.nbins) return false;
  // Written as !(difference <= limit) instead of difference > limit so that NaN counts as a
  // mismatch: a comparison with NaN is false, and the negation turns that into a no.
  if (!(std::fabs(a.elangle_deg - b.elangle_deg) <= 1e-9) || !(std::fabs(a.rscale_m - b.rscale_m) <= 1e-9) ||
      !(std::fabs(a.rstart_m - b.rstart_m) <= 1e-9))
    return false;
  if (a.start != b.start || a.end != b.end) return false;
  // The loop below indexes both lists by the length of the first, so the lengths have to agree
  // before it runs.
  if (a.azimuths_deg.size() != b.azimuths_deg.size()) return false;
  for (std::size_t i = 0; i < a.azimuths_deg.size(); ++i)
    if (!(std::fabs(a.azimuths_deg[i] - b.azimuths_deg[i]) <= 1e-6)) return false;
  return true;
}

}  // namespace

// Checks each later piece for time, site and position before touching its sweeps, then either
// appends a sweep or moves its moments onto the twin already held. One file with DBZH on three
// cuts and another with VRADH on the same three give three sweeps of two moments each, with
// sweeps_merged at 3. The pieces are taken by value because their planes are moved out, not
// copied.
std::expected<AssembledOdimVolume, OdimError> assemble_odim_volume(std::vector<AssemblyPiece> pieces) {
  if (pieces.empty()) return std::unexpected(format_error(std::string(kAssemblyContext), "no files to assemble"));
  AssembledOdimVolume out;
  out.volume = std::move(pieces[0].file);
  out.members.push_back(pieces[0].member);
  out.bytes = pieces[0].member.bytes;
  // Every source string met so far; the fullest is the volume's.
  std::vector<OdimSource> sources{out.volume.source};
  OdimSource fullest = out.volume.source;
  for (std::size_t p = 1; p < pieces.size(); ++p) {
    auto& piece = pieces[p];
    const std::string& name = piece.member.name;
    auto refuse = [&](std::string detail) {
      return std::unexpected(format_error(std::string(kAssemblyContext), std::move(detail)));
    };
    if (piece.file.nominal_time != out.volume.nominal_time)
      return refuse(name + " is stamped " + odim_stamp_text(piece.file.nominal_time) + " but the assembly is stamped " +
                    odim_stamp_text(out.volume.nominal_time) +
                    ". Two nominal times are two volumes, and a volume made of two volumes has a wind field from the "
                    "wrong minute in some of its columns with nothing downstream able to see it. Group the files by "
                    "nominal time first");
    // The source is compared with each one accepted so far, not only the first, so a conflict that
    // shows up only against a later string is found too.
    const auto other = std::find_if(sources.begin(), sources.end(),
                                    [&](const OdimSource& s) { return !same_radar(piece.file.source, s); });
    if (other != sources.end())
      return refuse(name + " declares site " + base::debug_quote(site_key(piece.file.source)) +
                    " but the assembly is site " + base::debug_quote(site_key(*other)));
    sources.push_back(piece.file.source);
    // The comparison is strict, so on equal counts the earlier source stays.
    if (piece.file.source.identifiers.size() > fullest.identifiers.size()) fullest = piece.file.source;
    const auto& v = out.volume;
    // A difference of 1e-6 degrees is about 0.1 m on the ground. The comparison is with the first
    // piece each time, so small offsets can't add up from file to file, and a NaN coordinate fails
    // the test.
    if (!(std::fabs(piece.file.lat - v.lat) <= 1e-6) || !(std::fabs(piece.file.lon - v.lon) <= 1e-6) ||
        !(std::fabs(piece.file.height - v.height) <= 0.5))
      return refuse(name + " places the antenna at (" + base::num::fixed(piece.file.lat, 6) + ", " +
                    base::num::fixed(piece.file.lon, 6) + ", " + base::num::fixed(piece.file.height, 1) +
                    " m) but the assembly places it at (" + base::num::fixed(v.lat, 6) + ", " +
                    base::num::fixed(v.lon, 6) + ", " + base::num::fixed(v.height, 1) +
                    " m). Two antennas are two radars");
    for (auto& sweep : piece.file.sweeps) {
      // The twin is looked up afresh for each sweep because the push_back below may reallocate the
      // vector and leave an older iterator dangling. Sweeps already taken from this same piece
      // take part in the search.
      auto twin = std::find_if(out.volume.sweeps.begin(), out.volume.sweeps.end(),
                               [&](const OdimSweep& s) { return twin_sweeps(s, sweep); });
      if (twin == out.volume.sweeps.end()) {
        out.volume.sweeps.push_back(std::move(sweep));
        continue;
      }
      for (auto& moment : sweep.moments) {
        // Moments moved over a moment ago are among those searched, so a quantity that appears
        // twice within one incoming sweep is refused as well.
        for (const auto& held : twin->moments)
          if (held.quantity == moment.quantity)
            return refuse(name + " carries a second " + moment.quantity + " on the " +
                          base::num::fixed(twin->elangle_deg, 2) +
                          "-degree cut the assembly already holds one for. Two values for one gate is not a volume; "
                          "check the file list for a duplicate");
        twin->moments.push_back(std::move(moment));
      }
      ++out.sweeps_merged;
    }
    out.members.push_back(piece.member);
    out.bytes += piece.member.bytes;
  }
  // Orders by start time with sweeps lacking one first, then by elevation, then by dataset path. A
  // 1.5-degree cut that started at 12:00:05 thus comes before a 0.5-degree cut that started at
  // 12:00:10.
  std::stable_sort(out.volume.sweeps.begin(), out.volume.sweeps.end(), [](const OdimSweep& a, const OdimSweep& b) {
    if (a.start != b.start) {
      if (!a.start) return true;
      if (!b.start) return false;
      return a.start->unix_seconds < b.start->unix_seconds;
    }
    if (a.elangle_deg < b.elangle_deg) return true;
    if (b.elangle_deg < a.elangle_deg) return false;
    return a.dataset_path < b.dataset_path;
  });
  // Numbers read from separate files can repeat, so they are given out again from 1 once the order
  // is final. pack_odim_moments uses them as sweep indices; dataset_path stays as it was read.
  for (std::size_t k = 0; k < out.volume.sweeps.size(); ++k) out.volume.sweeps[k].dataset_number = k + 1;
  out.volume.object = "PVOL";
  out.volume.source = std::move(fullest);
  out.stamp = odim_stamp_text(out.volume.nominal_time);
  out.manifest_sha256 = assembly_manifest_sha256(out.members);
  out.files = out.members.size();
  out.sweeps = out.volume.sweeps.size();
  return out;
}

// Lists the matching regular files directly inside dir, without entering subdirectories. Directory
// iteration has no defined order, so the final sort is what makes grouping, and the choice of
// which file is blamed in a refusal, repeatable.
std::expected<std::vector<std::filesystem::path>, OdimError> list_odim_files(const std::filesystem::path& dir) {
  const std::string shown = base::fs::display_path(dir);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(io_error(shown, base::fs::os_error_text(ec.value()), ec.value()));
  std::vector<std::filesystem::path> out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_error(shown, base::fs::os_error_text(ec.value()), ec.value()));
    const auto path = dir / it->path().filename();
    std::error_code st;
    // With an error_code this gives false for an entry it can't inspect, such as a dangling link,
    // so that entry is passed over and the listing goes on.
    if (!std::filesystem::is_regular_file(path, st)) continue;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // Leaves out names without a dot, names whose only dot comes first, such as .h5, and names
    // that end in a dot.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) continue;
    std::string ext = name.substr(dot + 1);
    // Only ASCII letters are folded, independent of the locale, so VOL.H5 matches h5.
    for (auto& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "h5" || ext == "hdf" || ext == "hdf5") out.push_back(path);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it had
  // finished. This test is what tells a broken listing from a complete one.
  if (ec) return std::unexpected(io_error(shown, base::fs::os_error_text(ec.value()), ec.value()));
  std::sort(out.begin(), out.end());
  return out;
}

// A file that can't be probed ends the whole call, but files that disagree about the radar do not:
// the disagreement is noted in their group, so the other groups can still be listed.
// select_odim_volume turns that note into a refusal.
std::expected<std::vector<OdimVolumeGroup>, OdimError> group_odim_volumes(const std::filesystem::path& dir) {
  auto files = list_odim_files(dir);
  if (!files) return std::unexpected(files.error());
  std::vector<OdimVolumeGroup> groups;
  for (const auto& path : *files) {
    auto file = probe_odim_file(path, OdimReadOptions{.quantities = std::nullopt, .metadata_only = true});
    if (!file) return std::unexpected(file.error());
    const std::string stamp = odim_stamp_text(file->nominal_time);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    const std::string site = site_key(file->source);
    auto g = std::find_if(groups.begin(), groups.end(), [&](const OdimVolumeGroup& x) { return x.stamp == stamp; });
    if (g == groups.end()) {
      groups.push_back(OdimVolumeGroup{.stamp = stamp,
                                       .site = site,
                                       .sources = {},
                                       .files = {},
                                       .objects = {},
                                       .quantities = {},
                                       .elevations_deg = {},
                                       .site_disagreement = std::nullopt,
                                       .bytes = 0});
      // push_back may have moved the storage, so the iterator is taken again. It then stays valid
      // for the rest of this pass, as groups grows at most once per file.
      g = groups.end() - 1;
    }
    const auto other = std::find_if(g->sources.begin(), g->sources.end(),
                                    [&](const OdimSource& s) { return !same_radar(file->source, s); });
    if (other != g->sources.end() && !g->site_disagreement)
      g->site_disagreement = base::fs::display_path(path) + " declares site " + base::debug_quote(site) +
                             " while an earlier member declares " + base::debug_quote(site_key(*other));
    if (std::none_of(g->sources.begin(), g->sources.end(),
                     [&](const OdimSource& s) { return s.raw == file->source.raw; })) {
      // The fullest string names the group's site; the first of them on a tie.
      const bool fuller = std::all_of(g->sources.begin(), g->sources.end(), [&](const OdimSource& s) {
        return file->source.identifiers.size() > s.identifiers.size();
      });
      // For a new group the test over no sources is true, so its first file sets the site. After
      // that a file needs strictly more identifiers: with counts of 2, 4 and 4 the second file
      // names the site and keeps it. A file that disagrees about the radar can't rename the group.
      if (fuller && other == g->sources.end()) g->site = site;
      g->sources.push_back(file->source);
    }
    g->files.push_back(path);
    // On failure file_size returns the largest possible value, which would wrap the total, so a
    // size that couldn't be read counts as zero.
    g->bytes += ec ? 0 : size;
    if (std::find(g->objects.begin(), g->objects.end(), file->object) == g->objects.end())
      g->objects.push_back(file->object);
    for (auto& q : file_quantities(*file))
      if (std::find(g->quantities.begin(), g->quantities.end(), q) == g->quantities.end())
        g->quantities.push_back(std::move(q));
    // Elevations within 1e-9 degrees of one already held count as the same, so three files on one
    // 0.5-degree cut leave a single entry.
    for (const auto& s : file->sweeps)
      if (std::none_of(g->elevations_deg.begin(), g->elevations_deg.end(),
                       [&](double e) { return std::fabs(e - s.elangle_deg) < 1e-9; }))
        g->elevations_deg.push_back(s.elangle_deg);
  }
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.stamp < b.stamp; });
  for (auto& g : groups) {
    std::sort(g.objects.begin(), g.objects.end());
    std::sort(g.quantities.begin(), g.quantities.end());
    std::sort(g.elevations_deg.begin(), g.elevations_deg.end());
  }
  return groups;
}

// With a stamp the match is on the exact text; without one, only a directory that holds a single
// volume will do. Errors become plain sentences here, as the caller gets a string and not an
// OdimError.
std::expected<OdimVolumeGroup, std::string> select_odim_volume(const std::filesystem::path& dir,
                                                               const std::optional<std::string>& stamp) {
  auto groups = group_odim_volumes(dir);
  if (!groups) return std::unexpected(message(groups.error()));
  const std::string d = base::fs::display_path(dir);
  if (groups->empty()) return std::unexpected(d + " holds no ODIM files (*.h5, *.hdf, *.hdf5)");
  OdimVolumeGroup chosen;
  if (stamp) {
    auto g = std::find_if(groups->begin(), groups->end(), [&](const auto& x) { return x.stamp == *stamp; });
    if (g == groups->end())
      return std::unexpected(d + " holds no volume stamped " + base::debug_quote(*stamp) +
                             "; run `sk_odim volumes --dir " + d + "` for the stamps it does hold");
    chosen = std::move(*g);
  } else if (groups->size() > 1) {
    std::string stamps;
    for (std::size_t i = 0; i < groups->size(); ++i) stamps += (i ? ", " : "") + (*groups)[i].stamp;
    return std::unexpected(d + " holds " + std::to_string(groups->size()) + " volumes (" + stamps +
                           "); pass --stamp to say which one. Taking the newest would put a volume the caller did not "
                           "ask for behind a record that looks ordinary");
  } else {
    chosen = std::move(groups->front());
  }
  // Tested only after the choice, so a disagreement in a group nobody asked for doesn't stand in
  // the way.
  if (chosen.site_disagreement)
    return std::unexpected("the files stamped " + chosen.stamp +
                           " are not all one radar: " + *chosen.site_disagreement);
  return chosen;
}

}  // namespace sk_odim
