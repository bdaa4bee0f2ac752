// The usage text, the version and the ABI line.
#include "sk_nexrad/cli/usage.hpp"

#include <string>
#include <vector>

#include "sk_nexrad/cli/options.hpp"

namespace sk_nexrad {
namespace {

// Builds the help text and the ABI line that the command-line entry prints. build_usage joins
// blocks aligned by hand with one paragraph that wrap_paragraph lays out in the same columns.
// Bucket names come from the shared constants, so the help follows the defaults when those change.
// usage_text builds the whole text once and hands the same string to the help request and to the
// errors for unknown subcommands and options.
constexpr std::size_t kDescriptionColumn = 26;
// The limit counts the whole line with its indent, so a continuation line has 78 - 26 = 52 columns
// for words.
constexpr std::size_t kWidth = 78;

// The blocks are appended in the order in which they are shown. Each one has to end with a line
// feed, or the next would continue on its last line.
std::string build_usage() {
  std::string u =
      "usage: sk_nexrad <list|fetch|live-list|live-fetch|decode|verify|sites> [OPTIONS]\n"
      "       sk_nexrad --version | --help | --abi\n"
      "\n"
      "  list        report the Level-II volumes a (site, window) resolves to, moving no payload\n"
      "  fetch       download those volumes and print a fetch record\n"
      "  live-list   report what the real-time chunk feed holds for a site right now\n"
      "  live-fetch  assemble the newest real-time chunks into an Archive-II volume\n"
      "  decode      validate one volume and write a `nimbra-obs.radar-sweeps.v1` pack\n"
      "  verify      re-read a pack and re-prove its header, schema and payload digest\n"
      "  sites       print the vendored NEXRAD site table (id, name, lat, lon, alt)\n"
      "\n"
      "archive acquisition options (list, fetch)\n"
      "  --site ID               four-character radar id, e.g. KTLX (data, not a gate)\n";
  // Held as a std::string because the name is used twice below and is joined to literals with +.
  const std::string record(kArchiveOfRecordBucket);
  // One long line without breaks: the bucket names inside it can change length, so the breaks are
  // worked out by wrap_paragraph and not typed.
  const std::string paragraph =
      "S3 bucket. Default: " + std::string(kArchiveMirrorBucket) +
      ", a mirror of the same key space. It is the default on a capability check, not on authority: probed "
      "2026-07-30, " +
      record +
      " -- nominally the archive of record, and the complete one -- answered HTTP 403 to BOTH anonymous "
      "ListObjectsV2 and anonymous GET, while the mirror answered 200/206 for keys from 2011 through 2026. Pass "
      "--bucket " +
      record +
      " to use the archive of record once you have credentials, or if it starts granting anonymous access again; a "
      "window the mirror cannot cover is the other reason to reach for it. Keys before ~2016 are gzipped in both and "
      "are read transparently.";
  // The prefix is padded to 26 characters, the same as kDescriptionColumn, so the first line of
  // the description starts where the continuation lines do.
  u += wrap_paragraph("  --bucket NAME           ", paragraph, kDescriptionColumn, kWidth);
  u += "  --start TIME            window start, 2023-05-20T20:00:00Z or 20230520T200000\n"
       "  --end TIME              window end (inclusive)\n"
       "  --limit N               keep at most the first N volumes in the window\n"
       "  --cache DIR             volume cache root (default: <out>/.cache, else ./.sk-nexrad-cache)\n"
       "  --no-cache              always re-download, never read the cache\n"
       "  --out DIR               fetch: publish the volumes here as well as the cache\n"
       "\n"
       "real-time options (live-list, live-fetch)\n"
       "  --site ID               four-character radar id (data, not a gate)\n";
  // The bucket name ends its line, so a name of another length does not disturb the lines below,
  // which are broken by hand.
  u += "  --bucket NAME           chunk bucket. Live default: " + std::string(kRealtimeChunkBucket) + ",\n";
  // The defaults quoted in this block are typed text. REF,VEL, 300 and 20 have to be kept equal to
  // the fallbacks in run_nexrad_decode.
  u += "                          a different KEY SPACE from the archive bucket, not\n"
       "                          another mirror of it -- one object per LDM chunk under\n"
       "                          {SITE}/{VOLUME_ID}/{YYYYMMDD}-{HHMMSS}-{NNN}-{S|I|E} --\n"
       "                          which is why the live subcommands default to it and\n"
       "                          list/fetch never do\n"
       "  --volumes N             report the newest N volumes (default 1), walking back\n"
       "                          through the retained volume ids\n"
       "  --volume-id N           name the volume directory instead of discovering it\n"
       "  --allow-partial         accept a scan that is still in progress. Without it a\n"
       "                          volume with no end-of-volume chunk is refused, because\n"
       "                          a partial volume is a real product and not a default\n"
       "                          one. A partial is published as\n"
       "                          {SITE}{YYYYMMDD}_{HHMMSS}_{FMT}_P{NNN} -- a name the\n"
       "                          archive key parser refuses -- so it can never be\n"
       "                          mistaken for a finished volume\n"
       "  --min-chunks N          refuse an assembly shorter than N chunks (default 2).\n"
       "                          The floor is 2 because chunk 1 carries only the volume\n"
       "                          header and metadata messages: assembled alone it holds\n"
       "                          no Message-31 radial and `decode` refuses it\n"
       "  --out DIR               live-fetch: publish the assembled volume here\n"
       "  --cache DIR             chunk + assembly cache root\n"
       "  --no-cache              always re-download every chunk\n"
       "\n"
       "decode options\n"
       "  --volume FILE           one Level-II volume on disk\n"
       "  --out FILE              pack destination (required)\n"
       "  --moments LIST          comma-separated: REF,VEL (default), SW, ZDR, RHO, PHI, KDP\n"
       "  --max-range-km KM       drop gates beyond this slant range (default 300)\n"
       "  --max-elevation-deg DEG drop sweeps above this elevation (default 20)\n"
       "  --site-latlon LAT,LON,ALT_M\n"
       "                          place a site the vendored table does not know\n"
       "  --censor-flags          emit a |u1 censor plane beside every moment plane\n"
       "                          and declare the pack nimbra-obs.radar-sweeps.v2. The\n"
       "                          plane says WHY each NaN gate is not a number: 0\n"
       "                          measured, 1 below threshold (the radar looked and\n"
       "                          detected nothing -- a clear-air observation), 2\n"
       "                          range folded (second-trip ambiguity, never usable\n"
       "                          as clear air), 3 not collected (a radial that\n"
       "                          carried no such moment). Without it the pack is\n"
       "                          byte-identical to what this tool has always\n"
       "                          written, which is why it is a flag and not the\n"
       "                          default.\n"
       "\n"
       "verify options\n"
       "  --volume FILE           the pack to re-prove (--out is accepted too)\n"
       "\n"
       "sites options\n"
       "  --site ID               print just this site (exit 1 if unknown)\n";
  return u;
}

}  // namespace

// Fills lines greedily: a word stays on the current line if it fits with the space before it,
// otherwise it opens a new line indented by indent. The prefix in first is copied as it is and
// counts towards the width of the first line. An empty text gives the prefix and a line feed.
std::string wrap_paragraph(std::string_view first, std::string_view text, std::size_t indent, std::size_t width) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t space = text.find(' ', at);
    const std::size_t end = space == std::string_view::npos ? text.size() : space;
    // Repeated spaces would give empty pieces, which are skipped, so the output has one space
    // between words. The pieces are views into text and are not copied.
    if (end > at) words.push_back(text.substr(at, end - at));
    // After the last word this passes the end of the text, which ends the loop.
    at = end + 1;
  }
  std::string out(first);
  // Widths are counted in bytes, which match columns for ASCII text.
  std::size_t column = first.size();
  bool line_empty = true;
  for (std::string_view w : words) {
    // The 1 is the space before the word. At width 78 and column 70 a word of 7 letters reaches 78
    // and stays, while one of 8 moves down. The line_empty test lets a word longer than a whole
    // line stand alone instead of leaving an empty line above it.
    if (!line_empty && column + 1 + w.size() > width) {
      out += '\n';
      out.append(indent, ' ');
      // The indent counts as used columns. Setting line_empty again keeps the next word from
      // getting an extra space after the indent.
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += w;
    column += w.size();
    line_empty = false;
  }
  out += '\n';
  return out;
}

// The static local is built on the first call and lives until the program ends, so callers may
// keep the reference.
const std::string& usage_text() {
  static const std::string text = build_usage();
  return text;
}

// Fields are separated by tabs and the line carries no line feed; run_nexrad adds it. A script
// that splits the line depends on the order of the fields, so a change here changes the interface.
std::string abi_line() {
  return "nimbra-obs.nexrad-fetch.v1\tsite\twindow\tbucket\tvolumes\tbytes\tcache_hits\tsha256\t"
         "nimbra-obs.radar-sweeps.v1\tnimbra-obs.nexrad-live-fetch.v1\tfeed\tvolume_id\tchunks\tcomplete\t"
         "lag_seconds";
}

}  // namespace sk_nexrad
