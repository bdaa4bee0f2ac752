// The vocabulary of the GOES tool: satellites, ABI sectors, the cloud
// product families, scan modes, buckets, object-key prefixes and the
// granule file-name grammar. Everything here is pure: no input or output,
// no clock.
//
// User tokens are trimmed of Unicode white space and compared without
// regard to ASCII letter case; what is written back is always the one
// canonical code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sk_sat/common/error.hpp"
#include "sk_sat/common/time_text.hpp"

namespace sk_sat {

// The provider's open-data bucket of satellite number NN is this prefix
// followed by the two digits ("noaa-goes19").
inline constexpr std::string_view kGoesBucketPrefix = "noaa-goes";

enum class SatelliteId : std::uint8_t { G16, G17, G18, G19, Other };

// A satellite, or an unrecognised id carried as its upper-cased text (data,
// not a gate: it simply finds no objects). Unrecognised ids compare by text.
struct GoesSatellite {
  SatelliteId id = SatelliteId::Other;
  std::string other_text;

  // "G16".."G19" or the other id's text.
  [[nodiscard]] std::string code() const;
  // 16..19, none for another id.
  [[nodiscard]] std::optional<unsigned> number() const;
  friend bool operator==(const GoesSatellite&, const GoesSatellite&) = default;
};

enum class AbiSector : std::uint8_t { Conus, FullDisk, Meso1, Meso2 };
// "C", "F", "M1", "M2".
std::string_view sector_code(AbiSector s) noexcept;
// "conus", "fulldisk", "meso1", "meso2".
std::string_view sector_long_name(AbiSector s) noexcept;

enum class CloudProduct : std::uint8_t { Acha, Acm, Actp, Cod, Cps, Ctp };
inline constexpr CloudProduct kAllCloudProducts[] = {CloudProduct::Acha, CloudProduct::Acm, CloudProduct::Actp,
                                                     CloudProduct::Cod,  CloudProduct::Cps, CloudProduct::Ctp};
// "ACHA", "ACM", "ACTP", "COD", "CPS", "CTP".
std::string_view product_code(CloudProduct p) noexcept;
// "acha", "acm", "actp", "cod", "cps", "ctp".
std::string_view product_lower_name(CloudProduct p) noexcept;

// The sector a granule's product id states.
enum class GranuleSectorKind : std::uint8_t { FullDisk, Conus, Meso1, Meso2, Meso, Other };
struct GranuleSector {
  GranuleSectorKind kind = GranuleSectorKind::Other;
  std::string other_text;  // the product id as given, for Other
  friend bool operator==(const GranuleSector&, const GranuleSector&) = default;
};
// "F", "C", "M1", "M2", "M" or the stored text.
std::string sector_text(const GranuleSector& s);

// What a granule file name states. Times are whole tenths of a second.
struct GoesFileName {
  std::string product_id;
  std::optional<std::uint8_t> mode;
  std::optional<std::uint8_t> channel;
  GoesSatellite satellite;
  Instant start;
  Instant end;
  Instant created;
};

struct ProductField {
  std::string product_id;
  std::optional<std::uint8_t> mode;
  std::optional<std::uint8_t> channel;
};

// Trim, upper-case; G16..G19, GOES16..GOES19 and GOES-16..GOES-19 are the
// four satellites, anything else is Other with the upper-cased text.
GoesSatellite parse_goes_satellite(std::string_view id);

// Trim, lower-case, drop every hyphen; g16..g19 / goes16..goes19 give the
// satellite's bucket; a text beginning with "noaagoes" is taken as a bucket
// name with the prefix written back hyphenated. Otherwise
// "unsupported GOES satellite: {id as given}".
std::expected<std::string, SatError> default_goes_bucket(std::string_view id);

// Every space and hyphen becomes an underscore.
std::string normalize_token(std::string_view text);
std::optional<AbiSector> parse_abi_sector(std::string_view token);
std::optional<CloudProduct> parse_abi_product(std::string_view token);

// The --sector check: "--sector is required (C, F, M1, M2)", or
// "unknown ABI sector {text, quoted}; expected C, F, M1, M2".
std::expected<AbiSector, std::string> require_sector_option(const std::optional<std::string>& text);
// The --products check: the set in order of first mention, at least one.
std::expected<std::vector<CloudProduct>, std::string> parse_products_option(const std::optional<std::string>& text);
// --bucket trimmed ("--bucket is empty" when blank), else the satellite's
// default bucket.
std::expected<std::string, std::string> resolve_goes_bucket(const std::optional<std::string>& bucket,
                                                            std::string_view satellite_text);

// "ABI-L2-" + code + "C" / "F" / "M1" / "M2"; mesoscale COD and CTP are
// refused ("NOAA publishes no COD product for sector meso1; ...").
std::expected<std::string, std::string> abi_product_name(CloudProduct p, AbiSector s);
// "ABI-L2-ACHAM/2026/216/18/": the trimmed name (a trailing M1/M2 loses its
// digit), year, day of year and hour of `hour`.
std::string goes_hour_directory(std::string_view product_name, Instant hour);
// The hour directory, then "OR_" + name (upper-cased) + "-M" + mode + "_" +
// satellite code + "_".
std::string goes_key_prefix(std::string_view product_name, Instant hour, std::uint8_t mode,
                            const GoesSatellite& satellite);

// The product field split at its last hyphen into id, mode and channel.
ProductField split_product_id(std::string_view field);
// One time field ("s20262161801171"): prefix s, e or c, then year, day of
// year, hour, minute, second and tenths.
std::expected<Instant, std::string> parse_goes_timestamp(std::string_view field);
// The granule name of a path or object key (its last "/"-separated part).
std::expected<GoesFileName, SatError> parse_goes_file_name(std::string_view path_or_key);
GranuleSector granule_sector(std::string_view product_id);

}  // namespace sk_sat
