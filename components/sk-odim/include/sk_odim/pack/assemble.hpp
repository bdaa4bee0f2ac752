// Volumes split over several files: merging them into one volume (twins,
// duplicate moments, antenna and time checks, manifest digest), the stamp
// text of a nominal time, and the grouping of a directory's files by stamp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sk_nexrad/pack/records.hpp"
#include "sk_odim/read/volume.hpp"

namespace sk_odim {

struct AssemblyPiece {
  OdimFile file;
  sk_nexrad::AssembledMember member;
};

struct AssembledOdimVolume {
  OdimFile volume;
  std::string stamp;
  std::vector<sk_nexrad::AssembledMember> members;
  std::string manifest_sha256;
  std::uint64_t files = 0;
  std::uint64_t sweeps = 0;
  std::uint64_t sweeps_merged = 0;
  std::uint64_t bytes = 0;
};

// "%Y%m%dT%H%M%SZ", or "unstamped".
std::string odim_stamp_text(const std::optional<OdimTime>& t);
// SHA-256 of "{sha256}  {name}\n" lines ordered by name (stable).
std::string assembly_manifest_sha256(const std::vector<sk_nexrad::AssembledMember>& members);
// The last path component as text (lossy), else the whole path as displayed.
std::string member_name(const std::filesystem::path& path);

// Each file is read once: its digest and its decode come from the same bytes.
std::expected<AssembledOdimVolume, OdimError> assemble_odim_files(const std::vector<std::filesystem::path>& paths,
                                                                  const OdimReadOptions& options);
// Every piece's /what/source must name the radar of every piece before it
// (same_radar); the merged volume carries the fullest of their strings.
std::expected<AssembledOdimVolume, OdimError> assemble_odim_volume(std::vector<AssemblyPiece> pieces);

// `site` is the site key of the fullest /what/source string of the group's
// files (the one with the most identifiers, the first of them on a tie);
// files whose strings name one radar (same_radar) agree on the site.
struct OdimVolumeGroup {
  std::string stamp;
  std::string site;
  std::vector<OdimSource> sources;  // the distinct strings, in listing order
  std::vector<std::filesystem::path> files;
  std::vector<std::string> objects;
  std::vector<std::string> quantities;
  std::vector<double> elevations_deg;
  std::optional<std::string> site_disagreement;
  std::uint64_t bytes = 0;
};

std::expected<std::vector<std::filesystem::path>, OdimError> list_odim_files(const std::filesystem::path& dir);
std::expected<std::vector<OdimVolumeGroup>, OdimError> group_odim_volumes(const std::filesystem::path& dir);
// Refusals: plain texts, or the grouping's OdimError message.
std::expected<OdimVolumeGroup, std::string> select_odim_volume(const std::filesystem::path& dir,
                                                               const std::optional<std::string>& stamp);

}  // namespace sk_odim
