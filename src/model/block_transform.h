// The rotation and flips of a placed block, applied to its symbol when drawn.
#pragma once

#include <cstdint>

#include "base/geometry.h"

namespace qv {

// Quarter turns, each clockwise on the sheet (y grows downwards).
enum class Rotation : std::uint8_t { Zero = 0, Ninety = 1, OneEighty = 2, TwoSeventy = 3 };

struct BlockTransform {
  Rotation rotation = Rotation::Zero;
  bool flip_horizontally = false;
  bool flip_vertically = false;
  friend bool operator==(const BlockTransform&, const BlockTransform&) = default;
};

inline int quarter_turns(Rotation r) { return static_cast<int>(r); }

// An offset of the unturned symbol placed under the transform: flips first, then the
// rotation (Ninety maps (x, y) to (−y, x)).
inline Vec2 apply_transform(const BlockTransform& t, Vec2 v) {
  if (t.flip_horizontally) v.x = -v.x;
  if (t.flip_vertically) v.y = -v.y;
  switch (t.rotation) {
    case Rotation::Zero: return v;
    case Rotation::Ninety: return {-v.y, v.x};
    case Rotation::OneEighty: return {-v.x, -v.y};
    case Rotation::TwoSeventy: return {v.y, -v.x};
  }
  return v;
}

// The offset of the unturned symbol that the transform places at `v`: apply_transform undone.
inline Vec2 remove_transform(const BlockTransform& t, Vec2 v) {
  switch (t.rotation) {
    case Rotation::Zero: break;
    case Rotation::Ninety: v = {v.y, -v.x}; break;
    case Rotation::OneEighty: v = {-v.x, -v.y}; break;
    case Rotation::TwoSeventy: v = {-v.y, v.x}; break;
  }
  if (t.flip_horizontally) v.x = -v.x;
  if (t.flip_vertically) v.y = -v.y;
  return v;
}

}  // namespace qv
