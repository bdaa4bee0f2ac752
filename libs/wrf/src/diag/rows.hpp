// The compute routines of the registry rows, one per row.
#pragma once

#include <cstdint>
#include <vector>

#include "morvent/compute_opts.hpp"
#include "morvent/file.hpp"

namespace morvent::diag {

#define MORVENT_ROW(name) \
  WrfResult<std::vector<double>> name(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts)

// Thermodynamic and moisture rows.
MORVENT_ROW(temp);
MORVENT_ROW(tc);
MORVENT_ROW(theta);
MORVENT_ROW(tv);
MORVENT_ROW(t2);
MORVENT_ROW(tv2m);
MORVENT_ROW(td);
MORVENT_ROW(dp2m);
MORVENT_ROW(twb);
MORVENT_ROW(rh);
MORVENT_ROW(rh2m);
MORVENT_ROW(mixing_ratio);
MORVENT_ROW(specific_humidity);
MORVENT_ROW(theta_e);
MORVENT_ROW(pw);

// Wind rows.
MORVENT_ROW(ua);
MORVENT_ROW(va);
MORVENT_ROW(wa);
MORVENT_ROW(lat);
MORVENT_ROW(lon);
MORVENT_ROW(wspd);
MORVENT_ROW(wdir);
MORVENT_ROW(uvmet);
MORVENT_ROW(wspd10);
MORVENT_ROW(wdir10);
MORVENT_ROW(uvmet10);

// Pressure and height rows.
MORVENT_ROW(slp);
MORVENT_ROW(omega);
MORVENT_ROW(pressure);
MORVENT_ROW(pres);
MORVENT_ROW(height);
MORVENT_ROW(height_agl);
MORVENT_ROW(geopt);
MORVENT_ROW(terrain);

// Storm motion, helicity and shear rows.
MORVENT_ROW(srh1);
MORVENT_ROW(srh3);
MORVENT_ROW(srh);
MORVENT_ROW(effective_srh_row);
MORVENT_ROW(bunkers_rm);
MORVENT_ROW(bunkers_lm);
MORVENT_ROW(mean_wind_0_6km);
MORVENT_ROW(shear_0_1km);
MORVENT_ROW(shear_0_6km);
MORVENT_ROW(bulk_shear);
MORVENT_ROW(mean_wind);

// CAPE rows.
MORVENT_ROW(sbcape);
MORVENT_ROW(sbcin);
MORVENT_ROW(mlcape);
MORVENT_ROW(mlcin);
MORVENT_ROW(mucape);
MORVENT_ROW(mucin);
MORVENT_ROW(lcl);
MORVENT_ROW(lfc);
MORVENT_ROW(compute_el);
MORVENT_ROW(cape2d);
MORVENT_ROW(cape3d);
MORVENT_ROW(cape);
MORVENT_ROW(cin);

// Cloud and vorticity rows.
MORVENT_ROW(ctt);
MORVENT_ROW(cloudfrac);
MORVENT_ROW(avo);
MORVENT_ROW(pvo);

// Fire-weather, wet-bulb, freezing-level and lapse-rate rows.
MORVENT_ROW(hdw);
MORVENT_ROW(fosberg);
MORVENT_ROW(haines);
MORVENT_ROW(theta_w);
MORVENT_ROW(wet_bulb_0);
MORVENT_ROW(freezing_level);
MORVENT_ROW(lapse_rate);
MORVENT_ROW(lapse_rate_0_3km);
MORVENT_ROW(lapse_rate_700_500);

// Reflectivity and updraft helicity rows.
MORVENT_ROW(dbz);
MORVENT_ROW(maxdbz);
MORVENT_ROW(uhel);

// Entraining CAPE rows.
MORVENT_ROW(ecape);
MORVENT_ROW(ncape);
MORVENT_ROW(ecape_cape);
MORVENT_ROW(ecape_cin);
MORVENT_ROW(ecape_lfc);
MORVENT_ROW(ecape_el);

// Severe composites.
MORVENT_ROW(ebwd);
MORVENT_ROW(compute_ehi_row);
MORVENT_ROW(compute_ecape_ehi);
MORVENT_ROW(scp);
MORVENT_ROW(ecape_scp);
MORVENT_ROW(stp);
MORVENT_ROW(stp_fixed);
MORVENT_ROW(stp_effective);
MORVENT_ROW(tts);
MORVENT_ROW(tehi);
MORVENT_ROW(vtp_mod);
MORVENT_ROW(ship);
MORVENT_ROW(bri);
MORVENT_ROW(critical_angle);

// Effective inflow layer rows.
MORVENT_ROW(effective_inflow);
MORVENT_ROW(effective_cape);

#undef MORVENT_ROW

}  // namespace morvent::diag
