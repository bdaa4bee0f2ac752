// Fire-weather cells shared with other callers.
#pragma once

namespace morvent::diag {

// Fosberg fire weather index of one cell (T2 K, Q2 kg/kg, PSFC Pa, 10 m wind m/s).
double fosberg_cell(double t2, double q2, double psfc, double u10, double v10);
// Hot-Dry-Windy index of one cell, from the same inputs.
double hdw_cell(double t2, double q2, double psfc, double u10, double v10);

}  // namespace morvent::diag
