#include "model/ports.h"

#include <cmath>

#include "model/wire_geometry.h"

namespace qv {

namespace {

constexpr float k_reach_squared = k_wire_tolerance_mm * k_wire_tolerance_mm;

float squared_distance(Vec2 a, Vec2 b) { return dot(a - b, a - b); }

}  // namespace

const std::vector<PrimitiveKind>* block_symbol(const Block& block, const BlockRegistry& catalogue) {
  if (block.custom_primitives) return &*block.custom_primitives;
  const BlockType* type = catalogue.block_type_at(block.block_type_index);
  return type ? &type->primitives : nullptr;
}

SignalType declared_port_type(const Block& block, SignalType primitive_type) {
  if (block.block_type_id != "InputPort" && block.block_type_id != "OutputPort") return primitive_type;
  const std::string* text = block.string_parameter("signal_type");
  if (!text) return primitive_type;
  if (*text == "Integer") return SignalType::Integer;
  if (*text == "Logic") return SignalType::Logic;
  if (*text == "Q1.31") return SignalType::Q31;
  if (*text == "Any") return SignalType::Any;
  return SignalType::Float;
}

PortHit find_port_at(std::span<const Block> blocks, const BlockRegistry& catalogue, Vec2 point) {
  for (const Block& block : blocks) {
    PortHit found;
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
      if (d < best || (d == best && nearest.kind == PortKind::None)) {
        best = d;
        nearest = port;
      }
    });
  return nearest;
}

bool wire_end_meets(Vec2 end, Vec2 at) {
  return std::fabs(end.x - at.x) < k_wire_tolerance_mm && std::fabs(end.y - at.y) < k_wire_tolerance_mm;
}

}  // namespace qv
