// The registry table: 96 rows in their fixed order (the order is part of the
// interface: callers walk it).
#include <array>
#include <string_view>

#include "diag/rows.hpp"
#include "morvent/variables.hpp"

namespace morvent {
namespace {

using namespace std::string_view_literals;

// Rows whose routine is not part of this build yet refuse rather than guess.
template <std::size_t Row>
WrfResult<std::vector<double>> not_built(const WrfFile&, std::uint64_t, const ComputeOpts&);

// The number in each kAliases name is the zero-based position of its row in VARS: kAliases1
// belongs to pres, the second row. Rows without aliases leave a gap in the numbering, so there is
// no kAliases0. Inserting a row in the middle shifts every later position, and the arrays after it
// have to be renumbered to keep this true. The text p belongs to the row in Pa, while the row
// named pressure is declared in hPa.
constexpr std::array<std::string_view, 2> kAliases1{"p"sv, "pressure_pa"sv};
// z means height above sea level; height above ground has its own row and the alias z_agl. The
// array size has to be kept in step with the list: a surplus string does not compile, but a size
// left too large adds an empty string_view as a further alias.
constexpr std::array<std::string_view, 2> kAliases2{"z"sv, "height_msl"sv};
constexpr std::array<std::string_view, 1> kAliases3{"z_agl"sv};
constexpr std::array<std::string_view, 1> kAliases4{"geopotential"sv};
// Both belong to terrain, a TwoD row, so hgt selects the ground surface and not the ThreeD model
// height.
constexpr std::array<std::string_view, 2> kAliases5{"ter"sv, "hgt"sv};
constexpr std::array<std::string_view, 2> kAliases6{"t2m"sv, "temperature_2m"sv};
constexpr std::array<std::string_view, 1> kAliases7{"virtual_temperature_2m"sv};
// Temperature has two rows that differ in unit: tk belongs to the one in K and temp_c to the one
// in degC. Both are ThreeD, so the shape does not reveal a mix-up.
constexpr std::array<std::string_view, 1> kAliases8{"tk"sv};
constexpr std::array<std::string_view, 1> kAliases9{"temp_c"sv};
constexpr std::array<std::string_view, 2> kAliases10{"th"sv, "potential_temperature"sv};
// WRF keeps its wind components on a staggered grid, where each has one more point along its own
// axis than the mass fields. This alias and the next two belong to the rows described as
// destaggered.
constexpr std::array<std::string_view, 1> kAliases11{"u_destag"sv};
constexpr std::array<std::string_view, 1> kAliases12{"v_destag"sv};
constexpr std::array<std::string_view, 1> kAliases13{"w_destag"sv};
constexpr std::array<std::string_view, 2> kAliases14{"xlat"sv, "latitude"sv};
constexpr std::array<std::string_view, 2> kAliases15{"xlong"sv, "longitude"sv};
constexpr std::array<std::string_view, 1> kAliases16{"eth"sv};
// The text without a suffix belongs to the ThreeD row, and the 2-m value needs
// virtual_temperature_2m. dewpoint and relative_humidity are split from their _2m forms in the
// same way.
constexpr std::array<std::string_view, 1> kAliases17{"virtual_temperature"sv};
// This is a temperature in K. wet_bulb_zero further down is a height in meters, and
// wet_bulb_potential_temperature is a third row, so none of these texts can stand in for another.
constexpr std::array<std::string_view, 1> kAliases18{"wet_bulb"sv};
// The dewpoint rows are declared in degC while temp, tv and twb are in K. A difference between
// temp and td therefore needs a unit change first: 290 K is 16.85 degC, which is 6.85 above a
// dewpoint of 10 degC.
constexpr std::array<std::string_view, 2> kAliases19{"dp"sv, "dewpoint"sv};
constexpr std::array<std::string_view, 1> kAliases20{"relative_humidity"sv};
constexpr std::array<std::string_view, 2> kAliases21{"sea_level_pressure"sv, "mslp"sv};
// By the usual definition rising air has a negative value here, because pressure falls with
// height. The row thus differs from wa in sign as well as in unit, Pa/s against m/s.
constexpr std::array<std::string_view, 1> kAliases22{"vertical_velocity_pressure"sv};
constexpr std::array<std::string_view, 1> kAliases23{"precipitable_water"sv};
constexpr std::array<std::string_view, 2> kAliases24{"rh2"sv, "relative_humidity_2m"sv};
constexpr std::array<std::string_view, 3> kAliases25{"td2"sv, "td2m"sv, "dewpoint_2m"sv};
constexpr std::array<std::string_view, 2> kAliases26{"qvapor"sv, "water_vapor_mixing_ratio"sv};
// Specific humidity is vapor per mass of moist air, while the mixing ratio is per mass of dry air.
// Both rows carry kg/kg, so the unit does not tell them apart: a mixing ratio of 0.020 corresponds
// to a specific humidity of about 0.0196.
constexpr std::array<std::string_view, 1> kAliases27{"q"sv};
constexpr std::array<std::string_view, 1> kAliases28{"surface_based_cape"sv};
constexpr std::array<std::string_view, 1> kAliases29{"surface_based_cin"sv};
constexpr std::array<std::string_view, 1> kAliases30{"mixed_layer_cape"sv};
constexpr std::array<std::string_view, 1> kAliases31{"mixed_layer_cin"sv};
constexpr std::array<std::string_view, 1> kAliases32{"most_unstable_cape"sv};
constexpr std::array<std::string_view, 1> kAliases33{"most_unstable_cin"sv};
constexpr std::array<std::string_view, 1> kAliases34{"lcl_height"sv};
constexpr std::array<std::string_view, 1> kAliases35{"lfc_height"sv};
constexpr std::array<std::string_view, 2> kAliases36{"el_height"sv, "equilibrium_level"sv};
// This alias and the next only add an underscore to the row names cape2d and cape3d. The plain
// text cape is neither of them: it names row 81.
constexpr std::array<std::string_view, 1> kAliases37{"cape_2d"sv};
constexpr std::array<std::string_view, 1> kAliases38{"cape_3d"sv};
constexpr std::array<std::string_view, 1> kAliases39{"wind_speed"sv};
constexpr std::array<std::string_view, 1> kAliases40{"wind_direction"sv};
constexpr std::array<std::string_view, 1> kAliases41{"earth_rotated_wind"sv};
constexpr std::array<std::string_view, 1> kAliases42{"earth_rotated_wind_10m"sv};
constexpr std::array<std::string_view, 1> kAliases43{"wind_speed_10m"sv};
constexpr std::array<std::string_view, 1> kAliases44{"wind_direction_10m"sv};
constexpr std::array<std::string_view, 1> kAliases45{"srh_0_1km"sv};
constexpr std::array<std::string_view, 1> kAliases46{"srh_0_3km"sv};
// The long text belongs to the row with a configurable depth. The fixed layers are reached through
// srh_0_1km and srh_0_3km.
constexpr std::array<std::string_view, 1> kAliases47{"storm_relative_helicity"sv};
// bulk_shear_1km belongs to the fixed 0-1 km row, while bulk_shear without a suffix is the name of
// the configurable row 93. Matching these texts by prefix would mix the two up.
constexpr std::array<std::string_view, 2> kAliases48{"bulk_shear_1km"sv, "shr01"sv};
constexpr std::array<std::string_view, 2> kAliases49{"bulk_shear_6km"sv, "shr06"sv};
constexpr std::array<std::string_view, 1> kAliases50{"bunkers_right"sv};
constexpr std::array<std::string_view, 1> kAliases51{"bunkers_left"sv};
constexpr std::array<std::string_view, 1> kAliases52{"mean_wind_6km"sv};
constexpr std::array<std::string_view, 1> kAliases53{"absolute_vorticity"sv};
constexpr std::array<std::string_view, 1> kAliases54{"potential_vorticity"sv};
constexpr std::array<std::string_view, 1> kAliases55{"reflectivity"sv};
// Maximum and composite mean one TwoD row here. reflectivity without a prefix belongs to the
// ThreeD field.
constexpr std::array<std::string_view, 3> kAliases56{"max_reflectivity"sv, "composite_reflectivity"sv, "mdbz"sv};
constexpr std::array<std::string_view, 1> kAliases57{"cloud_top_temperature"sv};
constexpr std::array<std::string_view, 1> kAliases58{"cloud_fraction"sv};
// The bare text helicity means updraft helicity, not the storm-relative kind. Both are TwoD and in
// m2/s2, so neither shape nor unit shows which one was picked.
constexpr std::array<std::string_view, 2> kAliases59{"updraft_helicity"sv, "helicity"sv};
constexpr std::array<std::string_view, 1> kAliases60{"significant_tornado_parameter"sv};
// The number skips 61 because stp_fixed, the row in between, has no aliases.
// significant_tornado_parameter belongs to stp, whose layer follows layer_type, so it is not
// another spelling of this row.
constexpr std::array<std::string_view, 1> kAliases62{"stp_eff"sv};
constexpr std::array<std::string_view, 1> kAliases63{"supercell_composite_parameter"sv};
constexpr std::array<std::string_view, 1> kAliases64{"energy_helicity_index"sv};
// This row and the next use ECAPE for the buoyancy term, so their texts are kept apart from those
// of scp and ehi, which can give other numbers for the same column.
constexpr std::array<std::string_view, 2> kAliases65{"entraining_scp"sv, "experimental_ecape_scp"sv};
constexpr std::array<std::string_view, 2> kAliases66{"entraining_ehi"sv, "experimental_ecape_ehi"sv};
constexpr std::array<std::string_view, 1> kAliases67{"tornadic_0_1km_ehi"sv};
constexpr std::array<std::string_view, 2> kAliases68{"tornadic_tilting_stretching"sv,
                                                     "tornadic_tilting_and_stretching"sv};
constexpr std::array<std::string_view, 1> kAliases69{"modified_violent_tornado_parameter"sv};
constexpr std::array<std::string_view, 1> kAliases70{"crit_angle"sv};
constexpr std::array<std::string_view, 1> kAliases71{"significant_hail_parameter"sv};
constexpr std::array<std::string_view, 1> kAliases72{"bulk_richardson_number"sv};
// The digits here are pressure levels, 700 to 500 hPa, whereas those of lr03 are kilometers above
// ground, 0 to 3. lr without digits belongs to the configurable lapse_rate row.
constexpr std::array<std::string_view, 1> kAliases73{"lr75"sv};
constexpr std::array<std::string_view, 1> kAliases74{"lr03"sv};
constexpr std::array<std::string_view, 1> kAliases75{"fzlev"sv};
constexpr std::array<std::string_view, 2> kAliases76{"wb0"sv, "wet_bulb_zero"sv};
constexpr std::array<std::string_view, 1> kAliases77{"wet_bulb_potential_temperature"sv};
constexpr std::array<std::string_view, 2> kAliases78{"fwi"sv, "fosberg_fire_weather_index"sv};
constexpr std::array<std::string_view, 1> kAliases79{"haines_index"sv};
constexpr std::array<std::string_view, 1> kAliases80{"hot_dry_windy"sv};
// The number jumps from 80 to 83 because rows 81 and 82, cape and cin, have no aliases.
constexpr std::array<std::string_view, 2> kAliases83{"eff_inflow"sv, "effective_inflow_layer"sv};
constexpr std::array<std::string_view, 1> kAliases84{"eff_cape"sv};
// entraining_cape and entraining_parcel_cape differ by one word but belong to two rows, ecape and
// ecape_cape. The word parcel also marks the CIN, LFC and EL aliases that follow, so it must not
// be dropped as filler.
constexpr std::array<std::string_view, 1> kAliases85{"entraining_cape"sv};
constexpr std::array<std::string_view, 1> kAliases86{"normalized_cape"sv};
constexpr std::array<std::string_view, 1> kAliases87{"entraining_parcel_cape"sv};
constexpr std::array<std::string_view, 2> kAliases88{"ecin"sv, "entraining_parcel_cin"sv};
constexpr std::array<std::string_view, 1> kAliases89{"entraining_parcel_lfc"sv};
constexpr std::array<std::string_view, 1> kAliases90{"entraining_parcel_el"sv};
constexpr std::array<std::string_view, 2> kAliases91{"srh_eff"sv, "eff_srh"sv};
constexpr std::array<std::string_view, 2> kAliases92{"effective_bulk_wind_difference"sv, "effective_bulk_shear"sv};
// shear alone means the row with configurable bounds. The fixed layers need shr01 or shr06, and
// the effective layer needs effective_bulk_shear.
constexpr std::array<std::string_view, 1> kAliases93{"shear"sv};
// The number skips 94, mean_wind, which has no aliases; mean_wind_6km belongs to the fixed-layer
// row 52.
constexpr std::array<std::string_view, 1> kAliases95{"lr"sv};
// One empty array serves the five rows without aliases: 0, 61, 81, 82 and 94. A std::array of size
// 0 is valid and a loop over it does nothing, so a search through the aliases needs no special
// case for these rows.
constexpr std::array<std::string_view, 0> kNoAliases{};

}  // namespace

// A row's position also ties it to its alias array and to the index that not_built takes. Names
// and aliases are lower case, and no text occurs twice in the table, so a search by either finds
// at most one row; a new row has to keep this. The unit texts other than PVU and degC/km are
// spellings that parse_unit accepts. The routines of el, ehi, ecape_ehi and effective_srh are not
// named after their rows, so they cannot be derived from the name.
const std::array<VarDef, kVarCount> VARS = {{
    {"pressure"sv, kNoAliases, "Full model pressure"sv, "hPa"sv, diag::pressure, VarDim::ThreeD},
    {"pres"sv, kAliases1, "Full model pressure"sv, "Pa"sv, diag::pres, VarDim::ThreeD},
    {"height"sv, kAliases2, "Model height MSL"sv, "m"sv, diag::height, VarDim::ThreeD},
    {"height_agl"sv, kAliases3, "Model height AGL"sv, "m"sv, diag::height_agl, VarDim::ThreeD},
    {"geopt"sv, kAliases4, "Full geopotential"sv, "m2/s2"sv, diag::geopt, VarDim::ThreeD},
    {"terrain"sv, kAliases5, "Terrain height"sv, "m"sv, diag::terrain, VarDim::TwoD},
    {"t2"sv, kAliases6, "2-m temperature"sv, "K"sv, diag::t2, VarDim::TwoD},
    {"tv2m"sv, kAliases7, "2-m virtual temperature"sv, "K"sv, diag::tv2m, VarDim::TwoD},
    {"temp"sv, kAliases8, "Temperature"sv, "K"sv, diag::temp, VarDim::ThreeD},
    {"tc"sv, kAliases9, "Temperature in Celsius"sv, "degC"sv, diag::tc, VarDim::ThreeD},
    {"theta"sv, kAliases10, "Potential temperature"sv, "K"sv, diag::theta, VarDim::ThreeD},
    {"ua"sv, kAliases11, "U-wind (destaggered)"sv, "m/s"sv, diag::ua, VarDim::ThreeD},
    {"va"sv, kAliases12, "V-wind (destaggered)"sv, "m/s"sv, diag::va, VarDim::ThreeD},
    {"wa"sv, kAliases13, "W-wind (destaggered)"sv, "m/s"sv, diag::wa, VarDim::ThreeD},
    {"lat"sv, kAliases14, "Latitude"sv, "degrees"sv, diag::lat, VarDim::TwoD},
    {"lon"sv, kAliases15, "Longitude"sv, "degrees"sv, diag::lon, VarDim::TwoD},
    {"theta_e"sv, kAliases16, "Equivalent potential temperature"sv, "K"sv, diag::theta_e, VarDim::ThreeD},
    {"tv"sv, kAliases17, "Virtual temperature"sv, "K"sv, diag::tv, VarDim::ThreeD},
    {"twb"sv, kAliases18, "Wet-bulb temperature"sv, "K"sv, diag::twb, VarDim::ThreeD},
    {"td"sv, kAliases19, "Dewpoint temperature"sv, "degC"sv, diag::td, VarDim::ThreeD},
    {"rh"sv, kAliases20, "Relative humidity"sv, "%"sv, diag::rh, VarDim::ThreeD},
    {"slp"sv, kAliases21, "Sea-level pressure"sv, "hPa"sv, diag::slp, VarDim::TwoD},
    {"omega"sv, kAliases22, "Vertical velocity in pressure coordinates"sv, "Pa/s"sv, diag::omega, VarDim::ThreeD},
    {"pw"sv, kAliases23, "Precipitable water"sv, "mm"sv, diag::pw, VarDim::TwoD},
    {"rh2m"sv, kAliases24, "2-m relative humidity"sv, "%"sv, diag::rh2m, VarDim::TwoD},
    {"dp2m"sv, kAliases25, "2-m dewpoint temperature"sv, "degC"sv, diag::dp2m, VarDim::TwoD},
    {"mixing_ratio"sv, kAliases26, "Water vapor mixing ratio"sv, "kg/kg"sv, diag::mixing_ratio, VarDim::ThreeD},
    {"specific_humidity"sv, kAliases27, "Specific humidity"sv, "kg/kg"sv, diag::specific_humidity, VarDim::ThreeD},
    {"sbcape"sv, kAliases28, "Surface-based CAPE"sv, "J/kg"sv, diag::sbcape, VarDim::TwoD},
    {"sbcin"sv, kAliases29, "Surface-based CIN"sv, "J/kg"sv, diag::sbcin, VarDim::TwoD},
    {"mlcape"sv, kAliases30, "Mixed-layer CAPE"sv, "J/kg"sv, diag::mlcape, VarDim::TwoD},
    {"mlcin"sv, kAliases31, "Mixed-layer CIN"sv, "J/kg"sv, diag::mlcin, VarDim::TwoD},
    {"mucape"sv, kAliases32, "Most-unstable CAPE"sv, "J/kg"sv, diag::mucape, VarDim::TwoD},
    {"mucin"sv, kAliases33, "Most-unstable CIN"sv, "J/kg"sv, diag::mucin, VarDim::TwoD},
    {"lcl"sv, kAliases34, "Lifted condensation level height AGL"sv, "m"sv, diag::lcl, VarDim::TwoD},
    {"lfc"sv, kAliases35, "Level of free convection height AGL"sv, "m"sv, diag::lfc, VarDim::TwoD},
    {"el"sv, kAliases36, "Equilibrium level height AGL"sv, "m"sv, diag::compute_el, VarDim::TwoD},
    {"cape2d"sv, kAliases37, "CAPE/CIN/LCL/LFC (backward-compat tuple)"sv, "J/kg"sv, diag::cape2d, VarDim::TwoD},
    {"cape3d"sv, kAliases38, "3-D CAPE field"sv, "J/kg"sv, diag::cape3d, VarDim::ThreeD},
    {"wspd"sv, kAliases39, "Wind speed"sv, "m/s"sv, diag::wspd, VarDim::ThreeD},
    {"wdir"sv, kAliases40, "Wind direction"sv, "degrees"sv, diag::wdir, VarDim::ThreeD},
    {"uvmet"sv, kAliases41, "U/V wind rotated to earth coordinates"sv, "m/s"sv, diag::uvmet, VarDim::ThreeD},
    {"uvmet10"sv, kAliases42, "10-m U/V wind rotated to earth coordinates"sv, "m/s"sv, diag::uvmet10, VarDim::TwoD},
    {"wspd10"sv, kAliases43, "10-m wind speed"sv, "m/s"sv, diag::wspd10, VarDim::TwoD},
    {"wdir10"sv, kAliases44, "10-m wind direction"sv, "degrees"sv, diag::wdir10, VarDim::TwoD},
    {"srh1"sv, kAliases45, "0-1 km storm-relative helicity (Bunkers)"sv, "m2/s2"sv, diag::srh1, VarDim::TwoD},
    {"srh3"sv, kAliases46, "0-3 km storm-relative helicity (Bunkers)"sv, "m2/s2"sv, diag::srh3, VarDim::TwoD},
    {"srh"sv, kAliases47, "Storm-relative helicity (configurable depth)"sv, "m2/s2"sv, diag::srh, VarDim::TwoD},
    {"shear_0_1km"sv, kAliases48, "0-1 km bulk wind shear"sv, "m/s"sv, diag::shear_0_1km, VarDim::TwoD},
    {"shear_0_6km"sv, kAliases49, "0-6 km bulk wind shear"sv, "m/s"sv, diag::shear_0_6km, VarDim::TwoD},
    {"bunkers_rm"sv, kAliases50, "Bunkers right-moving supercell motion"sv, "m/s"sv, diag::bunkers_rm, VarDim::TwoD},
    {"bunkers_lm"sv, kAliases51, "Bunkers left-moving supercell motion"sv, "m/s"sv, diag::bunkers_lm, VarDim::TwoD},
    {"mean_wind_0_6km"sv, kAliases52, "0-6 km mean wind"sv, "m/s"sv, diag::mean_wind_0_6km, VarDim::TwoD},
    {"avo"sv, kAliases53, "Absolute vorticity"sv, "s-1"sv, diag::avo, VarDim::ThreeD},
    {"pvo"sv, kAliases54, "Potential vorticity"sv, "PVU"sv, diag::pvo, VarDim::ThreeD},
    {"dbz"sv, kAliases55, "Simulated reflectivity"sv, "dBZ"sv, diag::dbz, VarDim::ThreeD},
    {"maxdbz"sv, kAliases56, "Maximum (composite) reflectivity"sv, "dBZ"sv, diag::maxdbz, VarDim::TwoD},
    {"ctt"sv, kAliases57, "Cloud-top temperature"sv, "degC"sv, diag::ctt, VarDim::TwoD},
    {"cloudfrac"sv, kAliases58, "Cloud fraction (low/mid/high)"sv, "%"sv, diag::cloudfrac, VarDim::TwoD},
    {"uhel"sv, kAliases59, "Updraft helicity"sv, "m2/s2"sv, diag::uhel, VarDim::TwoD},
    {"stp"sv, kAliases60, "Significant Tornado Parameter (fixed or effective via layer_type)"sv, "dimensionless"sv,
     diag::stp, VarDim::TwoD},
    {"stp_fixed"sv, kNoAliases, "STP fixed-layer"sv, "dimensionless"sv, diag::stp_fixed, VarDim::TwoD},
    {"stp_effective"sv, kAliases62, "STP effective-layer"sv, "dimensionless"sv, diag::stp_effective, VarDim::TwoD},
    {"scp"sv, kAliases63, "Supercell Composite Parameter (effective SRH + EBWD)"sv, "dimensionless"sv, diag::scp,
     VarDim::TwoD},
    {"ehi"sv, kAliases64, "Energy-Helicity Index"sv, "dimensionless"sv, diag::compute_ehi_row, VarDim::TwoD},
    {"ecape_scp"sv, kAliases65, "Experimental SCP analog using ECAPE for the buoyancy term"sv, "dimensionless"sv,
     diag::ecape_scp, VarDim::TwoD},
    {"ecape_ehi"sv, kAliases66, "Experimental EHI analog using ECAPE for the buoyancy term"sv, "dimensionless"sv,
     diag::compute_ecape_ehi, VarDim::TwoD},
    {"tehi"sv, kAliases67, "SPC beta Tornadic 0-1 km EHI"sv, "dimensionless"sv, diag::tehi, VarDim::TwoD},
    {"tts"sv, kAliases68, "SPC beta Tornadic Tilting and Stretching"sv, "dimensionless"sv, diag::tts, VarDim::TwoD},
    {"vtp_mod"sv, kAliases69, "Modified Violent Tornado Parameter"sv, "dimensionless"sv, diag::vtp_mod, VarDim::TwoD},
    {"critical_angle"sv, kAliases70, "Critical angle"sv, "degrees"sv, diag::critical_angle, VarDim::TwoD},
    {"ship"sv, kAliases71, "Significant Hail Parameter"sv, "dimensionless"sv, diag::ship, VarDim::TwoD},
    {"bri"sv, kAliases72, "Bulk Richardson Number"sv, "dimensionless"sv, diag::bri, VarDim::TwoD},
    {"lapse_rate_700_500"sv, kAliases73, "700-500 hPa lapse rate"sv, "degC/km"sv, diag::lapse_rate_700_500,
     VarDim::TwoD},
    {"lapse_rate_0_3km"sv, kAliases74, "0-3 km AGL lapse rate"sv, "degC/km"sv, diag::lapse_rate_0_3km, VarDim::TwoD},
    {"freezing_level"sv, kAliases75, "Freezing level height AGL"sv, "m"sv, diag::freezing_level, VarDim::TwoD},
    {"wet_bulb_0"sv, kAliases76, "Wet-bulb zero height AGL"sv, "m"sv, diag::wet_bulb_0, VarDim::TwoD},
    {"theta_w"sv, kAliases77, "Wet-bulb potential temperature"sv, "K"sv, diag::theta_w, VarDim::ThreeD},
    {"fosberg"sv, kAliases78, "Fosberg Fire Weather Index"sv, "dimensionless"sv, diag::fosberg, VarDim::TwoD},
    {"haines"sv, kAliases79, "Haines Index"sv, "dimensionless"sv, diag::haines, VarDim::TwoD},
    {"hdw"sv, kAliases80, "Hot-Dry-Windy Index"sv, "dimensionless"sv, diag::hdw, VarDim::TwoD},
    {"cape"sv, kNoAliases, "CAPE (configurable parcel_type or custom parcel, supports top_m)"sv, "J/kg"sv, diag::cape,
     VarDim::TwoD},
    {"cin"sv, kNoAliases, "CIN (configurable parcel_type or custom parcel, supports top_m)"sv, "J/kg"sv, diag::cin,
     VarDim::TwoD},
    {"effective_inflow"sv, kAliases83, "Effective inflow layer base/top heights AGL"sv, "m"sv, diag::effective_inflow,
     VarDim::TwoD},
    {"effective_cape"sv, kAliases84, "MUCAPE within effective inflow layer"sv, "J/kg"sv, diag::effective_cape,
     VarDim::TwoD},
    {"ecape"sv, kAliases85, "Entraining CAPE from entrainer"sv, "J/kg"sv, diag::ecape, VarDim::TwoD},
    {"ncape"sv, kAliases86, "Normalized CAPE from entrainer"sv, "J/kg"sv, diag::ncape, VarDim::TwoD},
    {"ecape_cape"sv, kAliases87, "Entraining parcel CAPE from entrainer"sv, "J/kg"sv, diag::ecape_cape, VarDim::TwoD},
    {"ecape_cin"sv, kAliases88, "Entraining parcel CIN from entrainer"sv, "J/kg"sv, diag::ecape_cin, VarDim::TwoD},
    {"ecape_lfc"sv, kAliases89, "Entraining parcel LFC from entrainer"sv, "m"sv, diag::ecape_lfc, VarDim::TwoD},
    {"ecape_el"sv, kAliases90, "Entraining parcel EL from entrainer"sv, "m"sv, diag::ecape_el, VarDim::TwoD},
    {"effective_srh"sv, kAliases91, "SRH over effective inflow layer (Bunkers)"sv, "m2/s2"sv, diag::effective_srh_row,
     VarDim::TwoD},
    {"ebwd"sv, kAliases92, "Effective bulk wind difference"sv, "m/s"sv, diag::ebwd, VarDim::TwoD},
    {"bulk_shear"sv, kAliases93, "Bulk wind shear (configurable bottom_m / top_m)"sv, "m/s"sv, diag::bulk_shear,
     VarDim::TwoD},
    {"mean_wind"sv, kNoAliases, "Mean wind (configurable bottom_m / top_m)"sv, "m/s"sv, diag::mean_wind, VarDim::TwoD},
    {"lapse_rate"sv, kAliases95, "Lapse rate (configurable bottom_m / top_m, use_virtual)"sv, "degC/km"sv,
     diag::lapse_rate, VarDim::TwoD},
}};

namespace {

// Defined after VARS because it reads the table, and declared before it because an initializer can
// only name a function that is already declared. The two signatures have to stay equal, or they
// become separate overloads. Row is the zero-based position in VARS, and each value makes a
// function of its own, so a plain function pointer can carry a message for one row. The parameters
// are unnamed because the result does not depend on them.
template <std::size_t Row>
WrfResult<std::vector<double>> not_built(const WrfFile&, std::uint64_t, const ComputeOpts&) {
  // A string_view does not join with a literal through +, so the name becomes a std::string first.
  // With Row 36 the message reads "el is not computed by this build".
  return wrf_error(WrfErrorKind::Compute, std::string(VARS[Row].name) + " is not computed by this build");
}

}  // namespace

}  // namespace morvent
