// The 2.5 mm grid of sheets: placed blocks, wire points and labels land on it.
#pragma once

#include <cmath>

#include "base/geometry.h"

namespace qv {

inline constexpr float k_grid_mm = 2.5f;

// The nearest multiple of the grid; halves go away from zero (1.25 → 2.5, −1.25 → −2.5).
inline float snap_to_grid(float v) { return std::round(v / k_grid_mm) * k_grid_mm; }
inline Vec2 snap_to_grid(Vec2 p) { return {snap_to_grid(p.x), snap_to_grid(p.y)}; }

}  // namespace qv
