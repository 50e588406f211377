// Draws one primitive of a block symbol onto a SheetPainter and returns the box it
// covers, in painter units. A block is drawn by calling this for each primitive of its
// symbol in order; the union of the results is the block's bounds.
#pragma once

#include <optional>
#include <string_view>

#include "model/block_transform.h"
#include "model/parameter.h"
#include "model/primitives/primitive.h"
#include "model/primitives/sheet_painter.h"

namespace qv {

inline constexpr Rgba k_error_red{255, 0, 0, 255};
inline constexpr Rgba k_error_fill{255, 220, 220, 255};
inline constexpr Rgba k_port_label_grey{96, 96, 96, 255};
inline constexpr Rgba k_default_rect_fill{255, 255, 255, 255};

// The marks of ports, in millimetres along the port's direction from its point (where
// wires attach): an input's stem up to the arrowhead's base and the arrowhead to its
// tip, an output's stub back from its point.
inline constexpr float k_input_arrow_base_mm = 2.75f;
inline constexpr float k_input_arrow_tip_mm = 4.75f;
inline constexpr float k_input_arrow_half_width_mm = 1.5f;
inline constexpr float k_output_stub_mm = 2.5f;

// `error`: for an Input, its signal source is an error (with `error_text` its message);
// for any other primitive, the block is faulty. `annotation`: the block is an Annotation.
Rect render_primitive(const PrimitiveKind& primitive, SheetPainter& painter, bool selected, bool error,
                      std::optional<std::string_view> error_text, const ParameterMap& parameters, Vec2 position,
                      float scale, const BlockTransform& transform, bool annotation);

// A fill fitted to the painter's background: near-white becomes the background, and
// on a dark background colours are mixed 20/80 towards it.
Rgba adapt_fill(Rgba fill, Rgba background);
// The fill of a selected shape: 70% background, 30% selection colour.
Rgba selection_fill(Rgba background, Rgba selected);
// A direction turned by the block's flips and rotation.
Direction transform_direction(const BlockTransform& t, Direction d);

}  // namespace qv
