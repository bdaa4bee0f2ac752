// The question tables of the ten starting points and the guide's defaults.
#include <algorithm>
#include <array>
#include <span>
#include <system_error>

#include "base/text/utf8.hpp"
#include "tessor_tui/guide/guide.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::guide {
namespace {

// How a question's default is made.
enum class Default : std::uint8_t {
  Literal,    // the text as written
  // The folder is read when `guide_questions` builds the guide, so files that appear later do not
  // change the suggestion.
  FreeName,   // next_free_file_name(working folder / text)
  // The suggestion may name a folder that already exists; nothing on disk is looked at.
  Working,    // working folder / text, not made unique
  // The row's own `value` is not used for this kind, which is why such rows leave it empty.
  OutputDir,  // the output folder
};

struct QuestionRow {
  std::string_view label;
  // Begins with `--` for a command-line option or with `@` for an answer under a name that is not
  // itself an option, or is empty when the answer has no option name. The text is also a lookup
  // key: `guide_source_query_arguments` searches for `--hours` and `--source`.
  std::string_view option;
  Default kind;
  // Read according to `kind`: the answer itself, a name to place in the working folder, or
  // nothing.
  std::string_view value;
  bool required;
  std::string_view help;
};

// Names for the `required` column, so that a table row does not show a bare true or false between
// its strings.
constexpr bool REQ = true;
constexpr bool OPT = false;

// prefill.cpp relies on these positions, counted from 0: the task mode fills 0 (name), 4 (ratios),
// 9 (hours) and 12 (new file), and the spacing hint reads 3 and 4. A new row is best added at the
// end; one put in the middle shifts those after it.
constexpr std::array kNewForecast{
    QuestionRow{"Forecast name", "--name", Default::Literal, "My forecast", OPT,
                "A name for this forecast; all settings remain editable before launch."},
    QuestionRow{"Location: latitude,longitude OR GeoJSON file", "@location", Default::Literal, "", OPT,
                "A point sizes a rectangular grid around your centre using the GPU budget. A GeoJSON boundary "
                "preserves the requested area inside the projected grids. Type decimal degrees such as 29.87,-90.07, "
                "or a boundary file. Ctrl+A opens all settings."},
    QuestionRow{"GeoJSON boundary file (optional)", "--polygon", Default::Literal, "", OPT,
                "Polygon or MultiPolygon file. Use either a center OR a boundary, not both."},
    QuestionRow{"Root grid spacing (km)", "--root-dx", Default::Literal, "12", OPT,
                "An editable 12 km starting point. Exact numbers pass to the existing domain command."},
    QuestionRow{"Nested grid ratios (optional)", "--chain", Default::Literal, "", OPT,
                "Comma-separated ratios, for example 3,2. Empty creates one domain."},
    QuestionRow{"Vertical levels (optional)", "--nz", Default::Literal, "", OPT,
                "Empty keeps the engine default. Full eta and domain settings can be edited in TOML afterward."},
    QuestionRow{"GPU memory (GiB, optional)", "--vram-gib", Default::Literal, "", OPT,
                "Empty asks the native wizard to measure the local GPU. Enter capacity for another machine."},
    QuestionRow{"Input source", "--source", Default::Literal, "", REQ,
                "The shown recommendation comes from the installed guided CLI. Any registered ID or alias is "
                "accepted. F2 shows sources; Esc returns here."},
    QuestionRow{"Start cycle (UTC)", "--cycle", Default::Literal, "latest", REQ,
                "latest opens a check for the newest complete period. F3 opens the source calendar with cycle hours "
                "and archive guidance. You can also type an exact YYYY-MM-DDTHH date in UTC. Analysis services show a "
                "publication estimate when no object probe exists."},
    QuestionRow{"Forecast duration (hours)", "--hours", Default::Literal, "6", REQ,
                "Exact whole hours accepted by domain. Full TOML later exposes run_seconds."},
    QuestionRow{"Physics starting suite (optional)", "--physics-profile", Default::Literal, "", OPT,
                "Empty keeps the native source default. F2 shows the engine's suites. Full physics remains editable "
                "afterward."},
    QuestionRow{"Root output interval (seconds, optional)", "--history-interval", Default::Literal, "", OPT,
                "Empty keeps the engine default; the engine checks compatibility with the exact time step."},
    QuestionRow{"New configuration file", "--out", Default::FreeName, "forecast.toml", REQ,
                "A NEW .toml file. The native wizard also writes its companion DUV namelist. Existing files are not "
                "replaced here."},
    QuestionRow{"Forcing data directory (optional)", "--data-dir", Default::Literal, "", OPT,
                "Empty keeps the native domain default. No forecast starts when the configuration is created."},
};

// A research recommendation fills rows 3 (hours), 6 (new file) and 7 (name), and the hint for rows
// 4 and 5 quotes the hardware profile and GPU capacity from them. The start cycle is required but
// has no default, so the user has to supply it.
constexpr std::array kResearch{
    QuestionRow{"Location: latitude,longitude OR GeoJSON file", "@location", Default::Literal, "", REQ,
                "Centre your research question, or select a GeoJSON footprint. Inspect the generated coverage and "
                "nest corridor before preparing."},
    QuestionRow{"Input source", "--source", Default::Literal, "gfs", REQ,
                "The native source registry validates coverage, physics and available times. GFS supplies a global "
                "starting point."},
    QuestionRow{"Start cycle (UTC)", "--cycle", Default::Literal, "", REQ,
                "YYYY-MM-DDTHH. Choose the event and period you intend to study. latest may use the network."},
    QuestionRow{"Forecast duration (hours)", "--hours", Default::Literal, "6", REQ,
                "The recommendation's study window. The native source horizon remains authoritative."},
    QuestionRow{"Research GPU profile: auto, 8, 12, 16, 24, 32", "--hardware-class", Default::Literal, "auto", REQ,
                "Type auto or a bare number such as 8. Start with auto, or choose 8 for an 8 GiB target. A profile "
                "selects grid spacing and vertical detail; it does not promise a fit or increase memory. A 24 or 32 "
                "profile on an 8 GiB target can fail the question's minimum study area. Try auto or 8 for the same "
                "question before changing the question."},
    QuestionRow{"Target GPU capacity (GiB, optional)", "--vram-gib", Default::Literal, "", OPT,
                "Blank measures this computer's capacity AND free memory. Enter capacity only when planning for "
                "another GPU; that becomes an estimate rather than a measurement."},
    QuestionRow{"New research configuration file", "--out", Default::FreeName, "research.toml", REQ,
                "A NEW TOML and its companion files. The generated configuration exposes actual geometry, tracker and "
                "scenario settings for review; no forecast starts."},
    QuestionRow{"Experiment name (optional)", "--name", Default::Literal, "", OPT,
                "A descriptive label for this particular case and comparison."},
    QuestionRow{"Physics starting suite (optional)", "--physics-profile", Default::Literal, "", OPT,
                "Blank uses the native source default. An explicit suite must be compatible with the source, time "
                "window and method."},
};

// Row 0 must stay the starter file: it has an empty option, and `guide_source_query_arguments`
// takes it by position. Source and hours are blank by default and are then left out of that query,
// which leaves the starter's path to stand for them.
constexpr std::array kFitStarter{
    QuestionRow{"Editable starter TOML", "", Default::Literal, "", REQ,
                "A complete Tessor configuration. Edit its physics and grid spacing before fitting; those choices are "
                "preserved."},
    QuestionRow{"Location: latitude,longitude OR GeoJSON file", "@location", Default::Literal, "", REQ,
                "Point fits a centered layout to the GPU. GeoJSON preserves the full requested area."},
    QuestionRow{"Input source (optional)", "--source", Default::Literal, "", OPT,
                "Empty uses the starter's fetch source. Supply a source only when the starter has no fetch source."},
    QuestionRow{"Start time (UTC)", "--start-time", Default::Literal, "", REQ,
                "Enter the intended UTC start, for example 2026-09-05T00. This explicitly updates the starter's time "
                "and fetch cycle."},
    QuestionRow{"Duration (hours, optional)", "--hours", Default::Literal, "", OPT,
                "Empty preserves the duration in the starter. Enter a value to change it explicitly."},
    QuestionRow{"GPU memory (GiB, optional)", "--vram-gib", Default::Literal, "", OPT,
                "Empty detects this machine's GPU. Enter capacity when sizing for another machine."},
    QuestionRow{"New fitted configuration", "--out", Default::FreeName, "fitted.toml", REQ,
                "A new TOML file. Review all changes in the command log; the starter is never overwritten."},
};

// The one start to which `guide_questions` adds no advanced question, so these three rows are the
// whole guide.
constexpr std::array kDomainTiles{
    QuestionRow{"Current configuration", "", Default::Literal, "", REQ,
                "Keep this configuration's domain area, resolution, timing and physics. The original file is "
                "preserved."},
    QuestionRow{"New streaming configuration", "--out", Default::FreeName, "streaming.toml", REQ,
                "A new TOML file. The engine checks current GPU and system RAM and plans tile dimensions before "
                "creating it. No forecast starts."},
    QuestionRow{"Streaming mode: auto or on", "--mode", Default::Literal, "auto", REQ,
                "auto streams when needed; on forces streaming. Both ask the engine to plan GPU tile dimensions with "
                "the full domain in system RAM."},
};

// Rows 1 and 2 are also used by `kDuvMetEm` through their index, so a change of their text or
// order here changes that table too.
constexpr std::array kWrfInputs{
    QuestionRow{"Existing input directory", "--wrfinput", Default::Literal, "", REQ,
                "Folder containing wrfinput_d0*, wrfbdy_d01 and the producing namelist.input. Its physics stays "
                "authoritative."},
    QuestionRow{"Shorten duration (seconds, optional)", "--run-seconds", Default::Literal, "", OPT,
                "Empty preserves the producing namelist duration."},
    QuestionRow{"Forecast output directory", "--outdir", Default::OutputDir, "", REQ,
                "Run output will be written here. Review the exact command before starting."},
};

// The last two rows are compile-time copies of the duration and output folder rows above. Only the
// input question differs, and its option tells the two starts apart, since both use the subcommand
// "run".
constexpr std::array kDuvMetEm{
    QuestionRow{"Existing input directory", "--met-em", Default::Literal, "", REQ,
                "Folder containing met_em.d0*.nc and the producing namelist.input. Its settings stay authoritative."},
    kWrfInputs[1],
    kWrfInputs[2],
};

// The output folder is suggested from the `output_folder` passed to `guide_questions`, not from
// the working folder, because the checkpoints are looked for where the interrupted run wrote them.
constexpr std::array kCheckpoint{
    QuestionRow{"Original configuration file", "", Default::Literal, "", REQ,
                "The same Tessor TOML used by the interrupted run. Checkpoint identity is checked by the existing "
                "engine."},
    QuestionRow{"Checkpoint file or latest", "--from", Default::Literal, "latest", REQ,
                "Use an actual nimbrarst checkpoint, or latest to let the engine locate a valid set in the output "
                "directory."},
    QuestionRow{"Existing forecast output directory", "--outdir", Default::OutputDir, "", REQ,
                "The interrupted run's wrfout/checkpoint directory. A log folder alone is not a checkpoint."},
};

// Two folders are asked for: the bundle to read, which has no default, and the output folder,
// which gets one.
constexpr std::array kPreparedBundle{
    QuestionRow{"Prepared bundle directory", "", Default::Literal, "", REQ,
                "The actual native preparation folder; not a Downloads folder or raw input file."},
    QuestionRow{"Tessor configuration file", "--experiment-config", Default::Literal, "", REQ,
                "The configuration belonging to this prepared bundle."},
    QuestionRow{"Producing DUV namelist (optional)", "--duv-namelist", Default::Literal, "", OPT,
                "Select the exact DUV authority used during prep when required by the bundle."},
    QuestionRow{"Forecast output directory", "--outdir", Default::OutputDir, "", REQ,
                "Run output will be written here. The engine validates preparation identity."},
};

// The research prefill addresses this table by number: 6 ratio, 11 and 12 the two cadence choices,
// 13 hours, 14 output interval, 18 output folder and 21 GPU measurement. A row inserted before 18,
// for instance, would send the folder path into the wrong answer while still compiling. The folder
// in row 18 is not made unique.
constexpr std::array kDownscale{
    QuestionRow{"Archived parent wrfout folder or file", "", Default::Literal, "", REQ,
                "Choose actual parent history from Tessor or stock WRF. The engine checks its physics, times, "
                "geometry and boundary cadence."},
    QuestionRow{"Child centre: latitude,longitude", "--point", Default::Literal, "", OPT,
                "For an Tessor parent, derive a child around this point. Alternatively leave blank and supply a child "
                "configuration under All settings."},
    QuestionRow{"Existing child RunConfig TOML", "--child-config", Default::Literal, "", OPT,
                "Alternative to a centre point. This standalone child uses specified=true and nested=false; set ratio "
                "and parent start indices below."},
    QuestionRow{"Parent Tessor restart (physics evidence)", "--parent-restart", Default::Literal, "", OPT,
                "The parent run's restart, or leave blank and provide its stock-WRF namelist in All settings. The "
                "engine decides which evidence is required."},
    QuestionRow{"Parent stock-WRF namelist.input", "--parent-namelist", Default::Literal, "", OPT,
                "Alternative to an Tessor parent restart. Select the producing namelist, never an unrelated physics "
                "preset."},
    QuestionRow{"Parent domain ID", "--parent-domain", Default::Literal, "", OPT,
                "Optional domain selector when the archive contains several domains."},
    QuestionRow{"Refinement ratio", "--ratio", Default::Literal, "", OPT,
                "Required with a child configuration. For a centre point, blank keeps the native default."},
    QuestionRow{"Child size: nx or nx,ny", "--child-size", Default::Literal, "", OPT,
                "Optional explicit extent for a centre-point child. Blank lets the engine size it using the requested "
                "GPU capacity."},
    QuestionRow{"Child southwest parent index i", "--i-parent-start", Default::Literal, "", OPT,
                "Required with a child configuration; a centre-point child derives its placement."},
    QuestionRow{"Child southwest parent index j", "--j-parent-start", Default::Literal, "", OPT,
                "Required with a child configuration; these are 1-based parent cells."},
    QuestionRow{"Child surface warm-start file", "--child-surface-from", Default::Literal, "", OPT,
                "Child-grid wrfinput/history carrying land identity and soil warm start. Required when the child's "
                "surface physics needs it."},
    QuestionRow{"Maximum parent boundary interval (seconds)", "--max-boundary-interval-seconds", Default::Literal, "",
                OPT,
                "Explicit acceptable forcing cadence. Alternatively explicitly accept the archive cadence in the next "
                "setting. The two choices are mutually exclusive."},
    QuestionRow{"Accept parent archive cadence: true/false", "@accept-parent-cadence", Default::Literal, "", OPT,
                "An explicit scientific choice: true uses the archive's own cadence as the ceiling; blank or false "
                "does not accept it. Cannot combine with a maximum interval."},
    QuestionRow{"Child duration (hours)", "--hours", Default::Literal, "", OPT,
                "Optional centre-point run window. Blank keeps the full available parent window."},
    QuestionRow{"Child output interval (seconds)", "--output-interval-seconds", Default::Literal, "", OPT,
                "Optional centre-point history cadence. Blank keeps the native inherited cadence."},
    QuestionRow{"Child vertical levels: N,STRETCH", "--child-levels", Default::Literal, "", OPT,
                "Optional independent vertical ladder clustered toward the ground. Enter the intended stretch; the "
                "engine validates the vertical remap."},
    QuestionRow{"GPU memory capacity (GiB)", "--vram-gib", Default::Literal, "", OPT,
                "Blank measures this computer's total and free GPU memory. Enter capacity for another machine; this "
                "turns off automatic measurement. A supplied child configuration or explicit child size keeps its own "
                "dimensions and is priced on whichever card this setting names."},
    QuestionRow{"Streaming for point child: on/auto", "--tiles", Default::Literal, "", OPT,
                "Optional centre-point streaming selection. For a child configuration, edit its own [tiles] settings "
                "instead."},
    QuestionRow{"New downscaled output directory", "--out", Default::Working, "downscaled-run", REQ,
                "A new directory. Planning can write the derived TOML and reports; an existing directory is never "
                "replaced."},
    QuestionRow{"Action: plan or run", "@downscale-mode", Default::Literal, "plan", REQ,
                "plan invokes --dry-run to validate and write the derived plan without a forecast. run starts the "
                "offline child only after you review and confirm the exact command."},
    QuestionRow{"Parent namelist domain column", "--parent-namelist-domain", Default::Literal, "", OPT,
                "Optional column of the stock-WRF namelist corresponding to this parent (native default 1). This is "
                "distinct from selecting a wrfout domain ID."},
    QuestionRow{"Measure local GPU free memory: true/false", "@auto-vram", Default::Literal, "true", OPT,
                "true measures actual total and free memory: it fits a point child when no size is given, and prices "
                "an explicit child size or a supplied child configuration on the measured card otherwise. Entering a "
                "capacity turns this off. false uses explicit capacity or the native 24 GiB default when none is "
                "supplied."},
    QuestionRow{"Requested plots", "--render-products", Default::Literal, "all", OPT,
                "Comma-separated canonical products drawn into png beside the child's frames when it finishes, or "
                "all, or none to keep only the frames. The same spelling the forecast door takes."},
};

// Both prefill functions use rows 1 (products) and 4 (source label). The label's default says
// "unspecified" and is replaced when the scenario is hypothetical, so that the images are marked
// as such.
constexpr std::array kPlotHistory{
    QuestionRow{"Forecast history file or folder", "@history", Default::Literal, "", REQ,
                "An actual wrfout file, or a folder of them. Compatible files form a timeline; runs, domains and "
                "lifecycle episodes stay separate. Windowed plots need the runtime's native renderer engine, which "
                "this guide always selects; matplotlib draws one file at a time and refuses --series, so drop "
                "--series to use it. Discovery includes child folders, skips symbolic links, and is bounded. The "
                "exact files appear in the command review."},
    QuestionRow{"Requested plots", "--products", Default::Literal, "all", REQ,
                "Comma-separated canonical products. The task mode supplies a starting selection; all is also "
                "accepted. Missing fields/windows are reported by the native renderer."},
    QuestionRow{"Frame index or all", "--timeidx", Default::Literal, "all", REQ,
                "all plots every saved frame; a nonnegative index selects one record within each file."},
    QuestionRow{"Image output folder", "--out", Default::Working, "weather-plots", REQ,
                "An ordinary output root gets a fresh timestamped run folder. Choosing a folder already inside "
                "run-YYYY... reuses that run and may replace matching plots; review the path deliberately."},
    QuestionRow{"Source label shown on plots", "--source-label", Default::Literal, "External / unspecified forecast",
                REQ,
                "Name the model and whether this is a hypothetical or changed-initial-state run. This label is printed "
                "on the actual images."},
    QuestionRow{"Image size in pixels", "--size", Default::Literal, "1200x900", REQ,
                "Width x height, for example 1200x900. Use the native renderer's supported dimensions."},
};

// Ties a start to its label, its subcommand and its table. The span lets tables of different
// length share one type; it owns nothing and relies on the tables above having static lifetime.
struct StartRow {
  std::string_view label;
  std::string_view subcommand;
  std::span<const QuestionRow> questions;
};

// Indexed by the numeric value of `GuideStart`, so the rows must follow the order of its
// enumerators. The array size catches a surplus row at compile time, but a missing row would just
// leave an empty last entry, with no label and no questions.
const std::array<StartRow, kGuideStartCount> kStarts{{
    {"New forecast", "domain", kNewForecast},
    {"Research configuration", "research", kResearch},
    {"Fit an editable starter", "domain-fit", kFitStarter},
    {"Keep domain geometry with tile streaming", "domain-tiles", kDomainTiles},
    {"Use WRF inputs", "run", kWrfInputs},
    {"Use DUV met_em", "run", kDuvMetEm},
    {"Continue from checkpoint", "resume", kCheckpoint},
    {"Run prepared bundle", "sim", kPreparedBundle},
    {"Downscale archived forecast", "downscale", kDownscale},
    {"Plot existing forecast history", "render", kPlotHistory},
}};

}  // namespace

// The fields are given in `GuideQuestion` order, which starts with the answer, unlike
// `QuestionRow`, which starts with the label. The answer is "off" until the user changes it.
GuideQuestion advanced_question() {
  return {
      "off", "Advanced CLI options: off/on", "@advanced",
      "Leave off for the ordinary guided setup. Turn on to expose optional exact CLI arguments. Turning off removes "
      "those custom arguments from this guide.",
      false};
}

// Not part of what `guide_questions` builds; it is offered separately for callers to add. A JSON
// list keeps argument borders exact without shell quoting: ["--name","My run"] is two arguments,
// the second with a space in it.
GuideQuestion extra_question() {
  return {"", "Advanced: exact CLI arguments (JSON)", "@extra",
          "Optional argument strings, for example [\"--projection\",\"lambert\"]. Leave blank to add nothing. These "
          "arguments go to the native parser without a shell.",
          false};
}

// Returns its own string, so the result may outlive the text that was passed in.
std::string trimmed(std::string_view text) { return base::utf8::trim(text); }

// Turns a path into text for answers and messages. The conversion is a lossy one, so for a file
// name that is not valid UTF-8 the text need not lead back to the same file.
std::string path_text(const std::filesystem::path& path) { return base::utf8::lossy(path.native()); }

// `start` is used as an index without a range check, so it must be one of the enumerators. The
// returned view refers to a literal and stays valid.
std::string_view guide_start_table_label(GuideStart start) { return kStarts[static_cast<std::size_t>(start)].label; }

// Two starts can give the same subcommand, as "run" does, so it cannot be used to find the start
// again.
std::string_view guide_subcommand(GuideStart start) { return kStarts[static_cast<std::size_t>(start)].subcommand; }

// Builds a fresh guide from the table of `start`, with defaults resolved against the two folders.
// The prefill functions must come after it, as they change answers in place and a new build would
// lose their values. It may list the working folder to find free names, but creates nothing.
GuideState guide_questions(GuideStart start, const std::filesystem::path& working_folder,
                           const std::filesystem::path& output_folder) {
  GuideState guide;
  guide.start = start;
  // Questions are added in table order, which keeps question index and row number equal.
  for (const QuestionRow& row : kStarts[static_cast<std::size_t>(start)].questions) {
    // The answer is an owned copy because it will be edited; the table itself stays constant.
    GuideQuestion question{std::string(row.value), row.label, row.option, row.help, row.required};
    switch (row.kind) {
      case Default::Literal:
        break;
      case Default::FreeName:
        // With forecast.toml already in the working folder, the answer becomes forecast-2.toml
        // there.
        question.answer = path_text(next_free_file_name(working_folder / row.value));
        break;
      case Default::Working:
        // An existing folder is suggested again as it is; no number is added.
        question.answer = path_text(working_folder / row.value);
        break;
      case Default::OutputDir:
        question.answer = path_text(output_folder);
        break;
    }
    guide.questions.push_back(std::move(question));
  }
  // Added after the table's rows, so it does not shift the positions that prefill.cpp uses.
  if (start != GuideStart::DomainTiles) guide.questions.push_back(advanced_question());
  // A new forecast opens on row 1, the location, because row 0, the name, already has a usable
  // default; the other starts open on their first question.
  guide.current = start == GuideStart::NewForecast ? 1 : 0;
  return guide;
}

namespace {

// Both sides of a name comparison must pass through here. It makes "Forecast.TOML" and
// "forecast.toml" clash, as they would on a file system that ignores case.
std::string lower_name(std::string_view text) { return term::unicode::to_lower(base::utf8::lossy(text)); }

// Expects `names` already lowered, while `stem` is lowered here. A stem is taken by an entry of
// that exact name or by one that continues with a dot: "forecast" is taken by "forecast.toml" and
// "forecast.v2.nml", but not by "forecast-2.toml" or "forecasts". A configuration has companion
// files, so the extension is not considered.
bool stem_taken(const std::vector<std::string>& names, const std::string& stem) {
  const std::string lower = lower_name(stem);
  return std::ranges::any_of(names, [&](const std::string& name) {
    // The length test comes first so that the index after the stem lies inside the name.
    return name == lower || (name.size() > lower.size() && name.starts_with(lower) && name[lower.size()] == '.');
  });
}

}  // namespace

// Returns `path` unchanged if no entry in its folder uses its stem, otherwise the same name with
// the lowest free number from 2 up. Nothing is created or reserved, so the name is free only as of
// the listing.
std::filesystem::path next_free_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::string stem = name;
  std::string extension;
  const std::size_t dot = name.rfind('.');
  // Splits at the last dot: "a.b.toml" gives stem "a.b" and extension "toml". A name whose only
  // dot comes first, such as ".toml", stays whole, and ".." needs its own test because its last
  // dot is at position 1.
  if (name != ".." && dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  // A bare file name has an empty parent, which cannot be listed, so the current folder is used in
  // its place.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::vector<std::string> names;
  std::error_code ec;
  // Entries of any type are collected, so a folder called "forecast" blocks that stem as well.
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(lower_name(it->path().filename().string()));
  }
  // If the folder is missing or the listing breaks off, the names are dropped and `path` comes
  // back as given; no error is reported to the caller.
  if (ec) names.clear();
  if (!stem_taken(names, stem)) return path;
  // Numbers begin at 2 because the unnumbered name counts as the first. The loop ends because the
  // list of names is finite.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + "-" + std::to_string(n);
    // The candidate is tested as a stem too: with forecast.toml and forecast-2.nml present,
    // "forecast-2" is taken and the result is forecast-3.toml.
    if (!stem_taken(names, candidate)) {
      // Repeats the test used for the split instead of asking whether `extension` is empty, so
      // "notes." becomes "notes-2." and keeps its dot. For a bare name the result starts with
      // "./", since the replaced parent is joined on.
      return parent / (dot != std::string::npos && dot > 0 && name != ".." ? candidate + "." + extension : candidate);
    }
  }
}

}  // namespace tessor_tui::guide
