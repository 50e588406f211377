// Small tests shared by the router's files: equal coordinates and finite input.
#pragma once

#include <cmath>
#include <span>
#include <vector>

#include "base/geometry.h"
#include "model/routing/wire_router.h"

namespace qv {

// Two coordinates closer than 2^-23: a segment between them is level on that axis.
inline bool is_level(float a, float b) { return std::fabs(a - b) < k_float_epsilon; }

inline bool is_finite(Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }
inline bool is_finite(const Rect& r) { return is_finite(r.min) && is_finite(r.max); }
inline bool is_finite(const WireSegment& s) { return is_finite(s.a) && is_finite(s.b); }

// The items whose coordinates are all finite (files can hold others), in order.
template <class T>
std::vector<T> finite_only(std::span<const T> items) {
  std::vector<T> kept;
  kept.reserve(items.size());
  for (const T& item : items)
    if (is_finite(item)) kept.push_back(item);
  return kept;
}

}  // namespace qv
