/*
 * Turns the spellings of satellites, ABI sectors and cloud products into typed values, and those
 * values back into the text of bucket names, object keys and messages. Option text goes through
 * token_key and a constant table, so case, spaces and hyphens do not matter there. Key prefixes
 * are built from a product name, an hour, a mode and a satellite. File names go the other way:
 * they are split on underscores, and each field goes to its own parser. No state is shared between
 * calls, and bad input mostly comes back as an error text or an empty optional.
 */
#include "sk_sat/goes/identities.hpp"

#include <array>
#include <utility>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"

namespace sk_sat {
namespace {

// Changes only the 26 ASCII letters, whatever the locale, so the bytes of a multi-byte UTF-8
// sequence pass through untouched and the length stays the same.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Trimmed, ASCII lower-cased and normalised: the form token tables hold.
std::string token_key(std::string_view token) { return normalize_token(ascii_lower(base::utf8::trim(token))); }

// Linear scan by exact comparison: the caller has to bring the key into the table's form first,
// and the first matching row wins.
template <class E, std::size_t N>
std::optional<E> look_up(const std::array<std::pair<std::string_view, E>, N>& table, std::string_view key) {
  for (const auto& [name, value] : table)
    if (name == key) return value;
  return std::nullopt;
}

// Names must be lower case with underscores, since token_key rewrites the input that way and a row
// holding a capital or a hyphen could not match. The array size must equal the number of rows: a
// larger size would add rows with an empty name, and blank input would then match one of them.
constexpr std::array<std::pair<std::string_view, AbiSector>, 16> kSectorTokens{{
    {"c", AbiSector::Conus},
    {"conus", AbiSector::Conus},
    {"continental_us", AbiSector::Conus},
    {"f", AbiSector::FullDisk},
    {"fd", AbiSector::FullDisk},
    {"full", AbiSector::FullDisk},
    {"fulldisk", AbiSector::FullDisk},
    {"full_disk", AbiSector::FullDisk},
    {"m1", AbiSector::Meso1},
    {"meso1", AbiSector::Meso1},
    {"mesoscale1", AbiSector::Meso1},
    {"mesoscale_1", AbiSector::Meso1},
    {"m2", AbiSector::Meso2},
    {"meso2", AbiSector::Meso2},
    {"mesoscale2", AbiSector::Meso2},
    {"mesoscale_2", AbiSector::Meso2},
}};

// Each product has three spellings: its code, a short word and the full phrase. The rules for
// kSectorTokens hold here too, including the exact row count.
constexpr std::array<std::pair<std::string_view, CloudProduct>, 18> kProductTokens{{
    {"acha", CloudProduct::Acha},
    {"height", CloudProduct::Acha},
    {"cloud_top_height", CloudProduct::Acha},
    {"acm", CloudProduct::Acm},
    {"cloud_mask", CloudProduct::Acm},
    {"clear_sky_mask", CloudProduct::Acm},
    {"actp", CloudProduct::Actp},
    {"phase", CloudProduct::Actp},
    {"cloud_top_phase", CloudProduct::Actp},
    {"cod", CloudProduct::Cod},
    {"optical_depth", CloudProduct::Cod},
    {"cloud_optical_depth", CloudProduct::Cod},
    {"cps", CloudProduct::Cps},
    {"particle_size", CloudProduct::Cps},
    {"cloud_particle_size", CloudProduct::Cps},
    {"ctp", CloudProduct::Ctp},
    {"pressure", CloudProduct::Ctp},
    {"cloud_top_pressure", CloudProduct::Ctp},
}};

// Compares against capitals only, so the caller passes text that has been through ascii_upper.
bool ends_with_meso_number(std::string_view upper) {
  return upper.size() > 1 && (upper.ends_with("M1") || upper.ends_with("M2"));
}

}  // namespace

// For Other this gives back the stored text, which parse_goes_satellite has trimmed and
// upper-cased. An unlisted satellite such as "g15" therefore still yields "G15" in a key prefix.
std::string GoesSatellite::code() const {
  switch (id) {
    case SatelliteId::G16:
      return "G16";
    case SatelliteId::G17:
      return "G17";
    case SatelliteId::G18:
      return "G18";
    case SatelliteId::G19:
      return "G19";
    case SatelliteId::Other:
      break;
  }
  return other_text;
}

// Empty for Other even when its text contains a number: "G15" has a code but no number here.
std::optional<unsigned> GoesSatellite::number() const {
  switch (id) {
    case SatelliteId::G16:
      return 16;
    case SatelliteId::G17:
      return 17;
    case SatelliteId::G18:
      return 18;
    case SatelliteId::G19:
      return 19;
    case SatelliteId::Other:
      break;
  }
  return std::nullopt;
}

// The short form that ends a product name, as in "ABI-L2-ACHAM1". The return after the switch is
// reached only by a value outside the enumerators. With no default label, compilers that check
// enum switches can point out a newly added sector.
std::string_view sector_code(AbiSector s) noexcept {
  switch (s) {
    case AbiSector::Conus:
      return "C";
    case AbiSector::FullDisk:
      return "F";
    case AbiSector::Meso1:
      return "M1";
    case AbiSector::Meso2:
      return "M2";
  }
  return "C";
}

// Each of these names is also a row of kSectorTokens, so parse_abi_sector reads the result back to
// the same sector.
std::string_view sector_long_name(AbiSector s) noexcept {
  switch (s) {
    case AbiSector::Conus:
      return "conus";
    case AbiSector::FullDisk:
      return "fulldisk";
    case AbiSector::Meso1:
      return "meso1";
    case AbiSector::Meso2:
      return "meso2";
  }
  return "conus";
}

// The upper-case code that abi_product_name puts after "ABI-L2-". Lower-cased, it is a row of
// kProductTokens, so parse_abi_product accepts it as well.
std::string_view product_code(CloudProduct p) noexcept {
  switch (p) {
    case CloudProduct::Acha:
      return "ACHA";
    case CloudProduct::Acm:
      return "ACM";
    case CloudProduct::Actp:
      return "ACTP";
    case CloudProduct::Cod:
      return "COD";
    case CloudProduct::Cps:
      return "CPS";
    case CloudProduct::Ctp:
      return "CTP";
  }
  return "COD";
}

std::string_view product_lower_name(CloudProduct p) noexcept {
  switch (p) {
    case CloudProduct::Acha:
      return "acha";
    case CloudProduct::Acm:
      return "acm";
    case CloudProduct::Actp:
      return "actp";
    case CloudProduct::Cod:
      return "cod";
    case CloudProduct::Cps:
      return "cps";
    case CloudProduct::Ctp:
      return "ctp";
  }
  return "cod";
}

// Covers two cases that AbiSector cannot express: a mesoscale product without a number gives "M",
// and an unrecognised sector gives the text that granule_sector stored.
std::string sector_text(const GranuleSector& s) {
  switch (s.kind) {
    case GranuleSectorKind::FullDisk:
      return "F";
    case GranuleSectorKind::Conus:
      return "C";
    case GranuleSectorKind::Meso1:
      return "M1";
    case GranuleSectorKind::Meso2:
      return "M2";
    case GranuleSectorKind::Meso:
      return "M";
    case GranuleSectorKind::Other:
      break;
  }
  return s.other_text;
}

// Accepts three spellings in any case: "g16", "goes16" and "GOES-16" all give G16. Other text is
// not an error; it becomes Other and keeps the trimmed, upper-cased text.
GoesSatellite parse_goes_satellite(std::string_view id) {
  const std::string t = ascii_upper(base::utf8::trim(id));
  for (unsigned n = 16; n <= 19; ++n) {
    const std::string digits = std::to_string(n);
    if (t == "G" + digits || t == "GOES" + digits || t == "GOES-" + digits) {
      // The cast relies on the enumerators G16 to G19 having the values 0 to 3 in that order, so n
      // = 18 gives 2, which must be G18. Reordering SatelliteId would silently change the result.
      return GoesSatellite{static_cast<SatelliteId>(n - 16), {}};
    }
  }
  return GoesSatellite{SatelliteId::Other, t};
}

// Takes a satellite or a bucket-like name. Hyphens are removed before comparing, so "GOES-16"
// becomes "goes16" and gives the prefix followed by "16". Unlike parse_goes_satellite, this fails
// on a name it does not recognise.
std::expected<std::string, SatError> default_goes_bucket(std::string_view id) {
  std::string t;
  for (char c : ascii_lower(base::utf8::trim(id)))
    if (c != '-') t.push_back(c);
  for (unsigned n = 16; n <= 19; ++n) {
    const std::string digits = std::to_string(n);
    if (t == "g" + digits || t == "goes" + digits) return std::string(kGoesBucketPrefix) + digits;
  }
  // With hyphens gone, "noaa-goes16" reads "noaagoes16". The loop puts kGoesBucketPrefix in place
  // of each "noaagoes" and copies the text between and after the hits as it stands, here "16".
  constexpr std::string_view kJoined = "noaagoes";
  if (t.starts_with(kJoined)) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
      const std::size_t hit = t.find(kJoined, at);
      if (hit == std::string::npos) break;
      out.append(t, at, hit - at);
      out += kGoesBucketPrefix;
      // Moving past the hit keeps the search going forward and ensures the loop ends.
      at = hit + kJoined.size();
    }
    out.append(t, at);
    return out;
  }
  return std::unexpected(sat_error(SatErrorKind::Invalid, "unsupported GOES satellite: " + std::string(id)));
}

// Neither trims nor changes case; token_key does both beforehand. "Cloud-Top Height" thus reaches
// the tables as "cloud_top_height".
std::string normalize_token(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == ' ' || c == '-') c = '_';
  return out;
}

std::optional<AbiSector> parse_abi_sector(std::string_view token) { return look_up(kSectorTokens, token_key(token)); }

std::optional<CloudProduct> parse_abi_product(std::string_view token) {
  return look_up(kProductTokens, token_key(token));
}

// Tells a missing option from an unknown one, since each has its own message. An empty string
// counts as given and is reported as unknown.
std::expected<AbiSector, std::string> require_sector_option(const std::optional<std::string>& text) {
  if (!text) return std::unexpected(std::string("--sector is required (C, F, M1, M2)"));
  if (auto s = parse_abi_sector(*text)) return *s;
  return std::unexpected("unknown ABI sector " + base::debug_quote(*text) + "; expected C, F, M1, M2");
}

// Returns the products in order of first mention, without duplicates: "COD,,optical_depth,CPS,"
// gives COD and CPS, because empty pieces are skipped and the second spelling names a product
// already held. One unknown name fails the whole option. A successful result has at least one
// product.
std::expected<std::vector<CloudProduct>, std::string> parse_products_option(const std::optional<std::string>& text) {
  if (!text) {
    return std::unexpected(std::string(
        "--products is required (e.g. COD,CPS,ACTP); the product set is what makes a scan complete, so it is never "
        "guessed"));
  }
  std::vector<CloudProduct> set;
  std::size_t at = 0;
  for (;;) {
    // After a trailing comma, at equals the length of the text. That is still a valid start for
    // substr and yields an empty piece, so the loop ends normally.
    const std::size_t comma = text->find(',', at);
    const std::string piece = base::utf8::trim(
        std::string_view(*text).substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (!piece.empty()) {
      auto p = parse_abi_product(piece);
      if (!p) {
        return std::unexpected("unknown cloud product " + base::debug_quote(piece) +
                               "; expected ACHA, ACM, ACTP, COD, CPS or CTP");
      }
      bool known = false;
      // A linear check is enough, as the set can hold no more entries than there are products.
      for (CloudProduct q : set) known = known || q == *p;
      if (!known) set.push_back(*p);
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // Reached with text such as "" or " , ", where every piece was blank.
  if (set.empty()) return std::unexpected("--products " + base::debug_quote(*text) + " names no cloud product");
  return set;
}

// An explicit bucket wins, and the satellite text is then not looked at. A blank bucket is an
// error rather than a fallback to the default, so a mistyped option does not quietly read from
// another bucket.
std::expected<std::string, std::string> resolve_goes_bucket(const std::optional<std::string>& bucket,
                                                            std::string_view satellite_text) {
  if (bucket) {
    std::string t = base::utf8::trim(*bucket);
    if (t.empty()) return std::unexpected(std::string("--bucket is empty"));
    return t;
  }
  auto b = default_goes_bucket(satellite_text);
  if (!b) return std::unexpected(std::move(b.error().text));
  return std::move(*b);
}

// Full disk and CONUS append one letter, as in "ABI-L2-CODC"; a mesoscale sector appends its
// number too, as in "ABI-L2-ACHAM2". COD and CTP are refused for both mesoscale sectors.
std::expected<std::string, std::string> abi_product_name(CloudProduct p, AbiSector s) {
  const std::string base = "ABI-L2-" + std::string(product_code(p));
  switch (s) {
    case AbiSector::Conus:
      return base + "C";
    case AbiSector::FullDisk:
      return base + "F";
    case AbiSector::Meso1:
    case AbiSector::Meso2:
      break;
  }
  if (p == CloudProduct::Cod || p == CloudProduct::Ctp) {
    return std::unexpected("NOAA publishes no " + std::string(product_code(p)) + " product for sector " +
                           std::string(sector_long_name(s)) +
                           "; the ABI L2 cloud suite has no mesoscale COD or CTP, so a mesoscale CWP scan cannot be "
                           "completed");
  }
  return base + std::string(sector_code(s));
}

// Both mesoscale sectors share one directory, so the number is dropped: "ABI-L2-ACHAM1" is found
// under "ABI-L2-ACHAM/" followed by year, day of year and hour. If the hour cannot be formatted,
// the path carries its Unix seconds instead.
std::string goes_hour_directory(std::string_view product_name, Instant hour) {
  std::string name = base::utf8::trim(product_name);
  if (ends_with_meso_number(ascii_upper(name))) name.pop_back();
  auto when = base::time::format(hour, "/%Y/%j/%H/");
  return name + (when ? *when : "/unix:" + std::to_string(hour.unix_s) + "/");
}

// Here the directory drops the mesoscale number but the file name keeps it, which is what
// separates M1 from M2 in a listing. For mode 6 on G16 the name part starts
// "OR_ABI-L2-ACHAM1-M6_G16_".
std::string goes_key_prefix(std::string_view product_name, Instant hour, std::uint8_t mode,
                            const GoesSatellite& satellite) {
  return goes_hour_directory(product_name, hour) + "OR_" + base::utf8::to_upper(base::utf8::trim(product_name)) + "-M" +
         std::to_string(mode) + "_" + satellite.code() + "_";
}

// Splits the mode, and a channel if there is one, off the product field: "ABI-L2-CMIPF-M6C13"
// gives "ABI-L2-CMIPF", mode 6 and channel 13. If the last hyphen is not followed by 'M', the
// whole field is the product id, and mode and channel stay at their defaults.
ProductField split_product_id(std::string_view field) {
  ProductField out;
  const std::size_t hyphen = field.rfind('-');
  if (hyphen == std::string_view::npos || hyphen + 1 >= field.size() || field[hyphen + 1] != 'M') {
    out.product_id = std::string(field);
    return out;
  }
  out.product_id = std::string(field.substr(0, hyphen));
  const std::string_view mode_part = field.substr(hyphen + 2);
  const std::size_t c = mode_part.find('C');
  if (c == std::string_view::npos) {
    out.mode = base::num::parse_u8(mode_part);
  } else {
    out.mode = base::num::parse_u8(mode_part.substr(0, c));
    out.channel = base::num::parse_u8(mode_part.substr(c + 1));
  }
  return out;
}

// Reads a prefix letter, then year, day of year, hour, minute, second and tenths.
// "s20240321801174" is day 32 of 2024, 1 February, at 18:01:17.4. Characters after the fifteenth
// are ignored.
std::expected<Instant, std::string> parse_goes_timestamp(std::string_view field) {
  const std::string f(field);
  if (field.empty() || (field[0] != 's' && field[0] != 'e' && field[0] != 'c')) {
    return std::unexpected("GOES timestamp missing prefix: " + f);
  }
  if (field.size() < 15) return std::unexpected("GOES timestamp too short: " + f);
  const std::string_view digits = field.substr(1, 14);
  const auto year = base::num::parse_i32(digits.substr(0, 4));
  // Each part is parsed only if the one before it succeeded, so a failure carries through to
  // second and the single test below covers all five.
  const auto doy = year ? base::num::parse_u32(digits.substr(4, 3)) : std::nullopt;
  const auto hour = doy ? base::num::parse_u32(digits.substr(7, 2)) : std::nullopt;
  const auto minute = hour ? base::num::parse_u32(digits.substr(9, 2)) : std::nullopt;
  const auto second = minute ? base::num::parse_u32(digits.substr(11, 2)) : std::nullopt;
  const char t = digits[13];
  if (!second || t < '0' || t > '9') return std::unexpected("invalid GOES timestamp component in " + f);
  // Day 366 is accepted in 2024 and refused in 2023.
  const unsigned year_days = base::time::is_leap_year(*year) ? 366 : 365;
  if (*doy < 1 || *doy > year_days) return std::unexpected("invalid GOES day-of-year timestamp: " + f);
  if (*hour > 23 || *minute > 59 || *second > 59) return std::unexpected("invalid GOES timestamp clock: " + f);
  // Day of year counts from 1, so day 32 adds 31 days to 1 January.
  const std::int64_t days = base::time::days_from_civil(*year, 1, 1) + (*doy - 1);
  const std::int64_t seconds = days * 86400 + static_cast<std::int64_t>(*hour) * 3600 +
                               static_cast<std::int64_t>(*minute) * 60 + static_cast<std::int64_t>(*second);
  // The last digit is tenths of a second: '4' becomes 400,000,000 nanoseconds.
  return Instant{seconds, static_cast<std::uint32_t>(t - '0') * 100'000'000U};
}

// Accepts a bare name, a path or an object key, with or without ".nc". Six fields are needed: OR,
// product, satellite, start, end and created; further fields are ignored. An unknown satellite is
// accepted as Other, while a bad timestamp fails the whole name.
std::expected<GoesFileName, SatError> parse_goes_file_name(std::string_view path_or_key) {
  auto parse_error = [](std::string text) {
    return std::unexpected(sat_error(SatErrorKind::FileName, std::move(text)));
  };
  std::string_view name = path_or_key;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !base::utf8::is_valid(name)) {
    return parse_error("GOES filename is not valid UTF-8");
  }
  std::string_view stem = name;
  if (stem.size() >= 3 && stem.ends_with(".nc")) stem.remove_suffix(3);
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  // Empty fields are kept, so positions do not shift when two underscores meet. At least one field
  // is pushed, which makes reading fields[0] valid even for an empty stem.
  for (;;) {
    const std::size_t u = stem.find('_', at);
    fields.push_back(stem.substr(at, u == std::string_view::npos ? std::string_view::npos : u - at));
    if (u == std::string_view::npos) break;
    at = u + 1;
  }
  const std::string s(stem);
  if (fields[0] != "OR") return parse_error("GOES filename missing OR product prefix: " + s);
  static constexpr std::string_view kMissing[] = {"product id", "satellite id", "start time", "end time",
                                                  "created time"};
  for (std::size_t i = 1; i <= 5; ++i) {
    if (fields.size() <= i) return parse_error("GOES filename missing " + std::string(kMissing[i - 1]) + ": " + s);
  }
  GoesFileName out;
  out.satellite = parse_goes_satellite(fields[2]);
  auto product = split_product_id(fields[1]);
  out.product_id = std::move(product.product_id);
  out.mode = product.mode;
  out.channel = product.channel;
  // The order of the slots must match fields 3, 4 and 5.
  Instant* slots[] = {&out.start, &out.end, &out.created};
  for (std::size_t i = 0; i < 3; ++i) {
    auto t = parse_goes_timestamp(fields[3 + i]);
    if (!t) return parse_error(std::move(t.error()));
    *slots[i] = *t;
  }
  return out;
}

// Reads the sector from the end of a product id, ignoring case. The two-character endings are
// tested first, as their last character is a digit that the switch does not know. A bare 'M' means
// mesoscale without a number, and Other keeps the id in its original case.
GranuleSector granule_sector(std::string_view product_id) {
  const std::string u = ascii_upper(product_id);
  if (u.size() > 1 && u.ends_with("M1")) return {GranuleSectorKind::Meso1, {}};
  if (u.size() > 1 && u.ends_with("M2")) return {GranuleSectorKind::Meso2, {}};
  if (!u.empty()) {
    switch (u.back()) {
      case 'C':
        return {GranuleSectorKind::Conus, {}};
      case 'F':
        return {GranuleSectorKind::FullDisk, {}};
      case 'M':
        return {GranuleSectorKind::Meso, {}};
      default:
        break;
    }
  }
  return {GranuleSectorKind::Other, std::string(product_id)};
}

}  // namespace sk_sat
