// The Bode pane of the Analysis Console: the open-loop gain L(jω) at a FrequencyProbe
// as magnitude and phase over log10 ω, with the crossover markers, and a status row
// with the probe choice and the phase and gain margins.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "control/ui_state.h"

namespace qv {

// A point of a Bode curve: x = log10 ω, y the magnitude in dB or the phase in degrees.
struct BodePoint {
  double x = 0, y = 0;
};

// The curve through `points` (ascending x) read at `x` as it is drawn: straight between
// neighbouring points; none left of the first point or right of the last.
std::optional<double> bode_curve_at(std::span<const BodePoint> points, double x);

// The label of a tick at x = log10 ω: ω to three significant digits in the compact
// number form, one form for the whole axis (0.01, 0.1, 1, 10, 1000, 1e7; 3.16 between).
std::string frequency_tick_label(double log10_omega);

// Computes the response when its snapshot or probe changed, then draws the pane into
// the current region.
void show_bode_pane(UiState& app);

}  // namespace qv
