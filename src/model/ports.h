// Ports of placed blocks: the Input and Output primitives of a block's symbol, placed
// on the sheet by the block's flips, rotation and position, and the sheet-space tests
// that find a port, or tell whether a wire end belongs to one. Millimetres throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <span>
#include <variant>
#include <vector>

#include "base/geometry.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "model/primitives/primitive.h"

namespace qv {

enum class PortKind : std::uint8_t { None, Input, Output };

// A port found on the sheet; kind None when there is none.
struct PortHit {
  PortKind kind = PortKind::None;
  Vec2 position;
  friend bool operator==(const PortHit&, const PortHit&) = default;
};

// ---- Geometry ----
// The primitives the block is drawn with: its custom symbol when it has one, else its
// catalogue entry's; null when its type index lies outside the catalogue.
const std::vector<PrimitiveKind>* block_symbol(const Block& block, const BlockRegistry& catalogue);
// Where the port at offset `local` of the unturned symbol lies on the sheet: flipped,
// turned, then moved to the block's position (the renderer places ports the same way).
inline Vec2 port_position(const Block& block, Vec2 local) {
  return block.pos_mm + apply_transform(block.transform, local);
}
// The position of the block's first port of `kind` named `name` (symbol order); none
// when the symbol has no such port.
std::optional<Vec2> find_named_port(const Block& block, const BlockRegistry& catalogue, PortKind kind,
                                     std::string_view name);
// The type a port block's "signal_type" text names: "Integer", "Logic", "Q1.31" and
// "Any" name their type, any other text means Float.
SignalType port_type_from_text(std::string_view text);
// The type a port declares: the primitive's own, except on InputPort and OutputPort
// blocks whose "signal_type" parameter is a String (port_type_from_text).
SignalType declared_port_type(const Block& block, SignalType primitive_type);
// Calls visit(PortHit) for every port of the block, in symbol order.
template <class Visit>
void for_each_port(const Block& block, const BlockRegistry& catalogue, Visit&& visit);

// ---- Tests at a sheet point (ports match within 1.25 mm, edges included) ----
// The first port (blocks in sheet order, ports in symbol order) within reach of `point`.
PortHit find_port_at(std::span<const Block> blocks, const BlockRegistry& catalogue, Vec2 point);
PortKind port_kind_at(std::span<const Block> blocks, const BlockRegistry& catalogue, Vec2 point);
// The nearest port within reach; the first in scan order of equally near ones.
PortHit nearest_port(std::span<const Block> blocks, const BlockRegistry& catalogue, Vec2 point);
// The port a click at `point` picks: the nearest within reach, else the first (blocks
// in sheet order, ports in symbol order) whose drawn mark covers the point: an input's
// stem and arrowhead (the arrow's half width about them), an output's stub (within
// reach of it). Its position is the port's point, where a wire attaches.
PortHit port_at_click(std::span<const Block> blocks, const BlockRegistry& catalogue, Vec2 point);
// Where a wire point placed at `point` goes: onto the port a click there picks, else
// onto the grid.
Vec2 wire_point_at(std::span<const Block> blocks, const BlockRegistry& catalogue, Vec2 point);
// Whether the wire end `end` belongs to a port (or label) at `at`: closer than
// 1.25 mm on both axes, a square with its edges excluded.
bool wire_end_meets(Vec2 end, Vec2 at);

// Ports gathered for the ends of many wires (`wire_end_meets` against every port, in
// a fraction of the time).
class PortLookup {
 public:
  explicit PortLookup(std::vector<Vec2> ports);
  // The index, in the order given, of the first port that `end` meets; none when none does.
  std::optional<std::size_t> first_met_by(Vec2 end) const;
  bool empty() const { return ports_.empty(); }

 private:
  std::vector<Vec2> ports_;
  std::vector<std::size_t> by_x_;  // indices into ports_, by x
};

// ---- Definitions ----
template <class Visit>
void for_each_port(const Block& block, const BlockRegistry& catalogue, Visit&& visit) {
  const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue);
  if (!symbol) return;
  for (const PrimitiveKind& p : *symbol) {
    if (const auto* in = std::get_if<InputPrimitive>(&p))
      visit(PortHit{PortKind::Input, port_position(block, in->center_offset)});
    else if (const auto* out = std::get_if<OutputPrimitive>(&p))
      visit(PortHit{PortKind::Output, port_position(block, out->center_offset)});
  }
}

}  // namespace qv
