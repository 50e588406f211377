/*
 * Turns the Input and Output primitives of block symbols into points on the sheet and tells which
 * port, if any, a point or a wire end belongs to. The point tests build on one another:
 * wire_point_at asks port_at_click, which tries nearest_port first and the drawn marks only when
 * that finds nothing. A block without a symbol contributes no ports. Wire ends use a separate,
 * square test, which PortLookup speeds up by searching ports sorted by x.
 */
#include "model/ports.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "model/grid.h"
#include "model/primitives/render_primitive.h"
#include "model/wire_geometry.h"

namespace qv {

namespace {

// Distances are compared squared, which spares the square root: a reach of 1.25 mm becomes 1.5625.
constexpr float k_reach_squared = k_wire_tolerance_mm * k_wire_tolerance_mm;

float squared_distance(Vec2 a, Vec2 b) { return dot(a - b, a - b); }

// Whether `point` lies on a port's mark: the band `length` long from `from` along the
// unit vector `d`, `half_width` to either side; nothing beyond its ends, where the
// symbol's body begins.
bool within_mark(Vec2 point, Vec2 from, Vec2 d, float length, float half_width) {
  // As `d` has unit length, the dot product is the distance along the band and the cross product
  // the distance from its axis. With `from` at (0, 0), `d` = (1, 0) and the point (2, -1), `along`
  // is 2 and `across` is 1.
  const Vec2 r = point - from;
  const float along = dot(r, d);
  const float across = std::fabs(r.x * d.y - r.y * d.x);
  return along >= 0 && along <= length && across <= half_width;
}

}  // namespace

// The result points into the block or the catalogue, so it must not be held while either is being
// changed.
const std::vector<PrimitiveKind>* block_symbol(const Block& block, const BlockRegistry& catalogue) {
  if (block.custom_primitives) return &*block.custom_primitives;
  const BlockType* type = catalogue.block_type_at(block.block_type_index);
  return type ? &type->primitives : nullptr;
}

SignalType declared_port_type(const Block& block, SignalType primitive_type) {
  if (block.block_type_id != "InputPort" && block.block_type_id != "OutputPort") return primitive_type;
  const std::string* text = block.string_parameter("signal_type");
  return text ? port_type_from_text(*text) : primitive_type;
}

SignalType port_type_from_text(std::string_view text) {
  if (text == "Integer") return SignalType::Integer;
  if (text == "Logic") return SignalType::Logic;
  if (text == "Q1.31") return SignalType::Q31;
  if (text == "Any") return SignalType::Any;
  return SignalType::Float;
}

std::optional<Vec2> find_named_port(const Block& block, const BlockRegistry& catalogue, PortKind kind,
                                    std::string_view name) {
  const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue);
  if (!symbol) return std::nullopt;
  for (const PrimitiveKind& p : *symbol) {
    if (const auto* in = std::get_if<InputPrimitive>(&p); in && kind == PortKind::Input && in->name == name)
      return port_position(block, in->center_offset);
    if (const auto* out = std::get_if<OutputPrimitive>(&p); out && kind == PortKind::Output && out->name == name)
      return port_position(block, out->center_offset);
  }
  return std::nullopt;
}

PortHit find_port_at(std::span<const Block> blocks, const BlockRegistry& catalogue, Vec2 point) {
  for (const Block& block : blocks) {
    PortHit found;
    // for_each_port cannot be stopped early, so the visitor keeps the first match by ignoring all
    // later ones.
    for_each_port(block, catalogue, [&](const PortHit& port) {
      // A NaN distance fails the comparison and never matches.
      if (found.kind == PortKind::None && squared_distance(port.position, point) <= k_reach_squared) found = port;
    });
    if (found.kind != PortKind::None) return found;
  }
  return {};
}

PortKind port_kind_at(std::span<const Block> blocks, const BlockRegistry& catalogue, Vec2 point) {
  return find_port_at(blocks, catalogue, point).kind;
}

PortHit nearest_port(std::span<const Block> blocks, const BlockRegistry& catalogue, Vec2 point) {
  PortHit nearest;
  float best = k_reach_squared;
  for (const Block& block : blocks)
    for_each_port(block, catalogue, [&](const PortHit& port) {
      const float d = squared_distance(port.position, point);
      // The strict comparison keeps the first of equally near ports. The second clause admits a
      // port at exactly the reach, where `d` equals the starting `best`, but only while nothing
      // has been found.
      if (d < best || (d == best && nearest.kind == PortKind::None)) {
        best = d;
        nearest = port;
      }
    });
  return nearest;
}

PortHit port_at_click(std::span<const Block> blocks, const BlockRegistry& catalogue, Vec2 point) {
  // A port within reach on any block beats a mark, even the mark of a block that comes earlier in
  // the list.
  if (const PortHit near = nearest_port(blocks, catalogue, point); near.kind != PortKind::None) return near;
  for (const Block& block : blocks) {
    const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue);
    if (!symbol) continue;
    for (const PrimitiveKind& p : *symbol) {
      // An input drawn without its arrow has no mark, so only the reach test can pick it.
      if (const auto* in = std::get_if<InputPrimitive>(&p); in && in->show_arrow) {
        const Vec2 at = port_position(block, in->center_offset);
        const Vec2 d = direction_vector(transform_direction(block.transform, in->direction));
        // An input's mark starts at the port and runs along its direction, towards the body.
        if (within_mark(point, at, d, k_input_arrow_tip_mm, k_input_arrow_half_width_mm))
          return {PortKind::Input, at};
      } else if (const auto* out = std::get_if<OutputPrimitive>(&p)) {
        const Vec2 at = port_position(block, out->center_offset);
        const Vec2 d = direction_vector(transform_direction(block.transform, out->direction));
        // An output points away from the body, so its stub lies behind the port and the band runs
        // along `-d`. For a port at (15, 0) facing right, it covers x from 15 - k_output_stub_mm
        // to 15.
        if (within_mark(point, at, -d, k_output_stub_mm, k_wire_tolerance_mm)) return {PortKind::Output, at};
      }
    }
  }
  return {};
}

Vec2 wire_point_at(std::span<const Block> blocks, const BlockRegistry& catalogue, Vec2 point) {
  const PortHit port = port_at_click(blocks, catalogue, point);
  return port.kind != PortKind::None ? port.position : snap_to_grid(point);
}

// The square reaches further at its corners than the round reach of the point tests: an end 1.2 mm
// off on both axes meets the port, though it is about 1.7 mm away.
bool wire_end_meets(Vec2 end, Vec2 at) {
  return std::fabs(end.x - at.x) < k_wire_tolerance_mm && std::fabs(end.y - at.y) < k_wire_tolerance_mm;
}

// `by_x_` is sized from `ports_`, not from the moved-from argument; this relies on `ports_` being
// declared first. The ports keep the caller's order and only the indices are sorted.
PortLookup::PortLookup(std::vector<Vec2> ports) : ports_(std::move(ports)), by_x_(ports_.size()) {
  std::iota(by_x_.begin(), by_x_.end(), std::size_t{0});
  std::sort(by_x_.begin(), by_x_.end(), [&](std::size_t a, std::size_t b) { return ports_[a].x < ports_[b].x; });
}

std::optional<std::size_t> PortLookup::first_met_by(Vec2 end) const {
  // Only ports in a band of x around the end can meet it; the band is wider than the
  // tolerance so that rounding never leaves out one that `wire_end_meets` accepts.
  constexpr float k_band = 2 * k_wire_tolerance_mm;
  // The binary search depends on `by_x_` being sorted by x. For an end at x = 10 the band runs
  // from 7.5 to 12.5.
  auto it = std::partition_point(by_x_.begin(), by_x_.end(),
                                 [&](std::size_t i) { return ports_[i].x < end.x - k_band; });
  std::optional<std::size_t> first;
  // Candidates come in order of x, not in the order given, so the whole band is scanned and the
  // lowest index kept.
  for (; it != by_x_.end() && ports_[*it].x <= end.x + k_band; ++it)
    if (wire_end_meets(end, ports_[*it]) && (!first || *it < *first)) first = *it;
  return first;
}

}  // namespace qv
