// Flattening: the project's sheet hierarchy made into the one flat sheet that the
// simulation and both code exports work on. Subsystem blocks are replaced by the
// contents of their definition sheets, moved to where the block stands; mode selectors
// and state machines become generated blocks (mode_selector.h, state_machine.h). Ports
// join only by position, so short generated "bridge" wires join an expansion's port
// blocks to the pins of the block it replaces.
//
// Every placed copy of a sheet is a sheet instance of its own (the main sheet's contents
// are instance 0): its blocks, wires and labels carry the instance's number, and the
// topology pass joins only what lies in one instance, wherever the contents of other
// sheets happen to lie in the plane. Only bridges cross from one instance to another,
// and a bridge joins only at its two ends.
//
// Generated blocks, and the pins flattening adds to copies, stand in a lane of their
// own beyond everything copied (GeneratedLane), so that they meet the copies only
// where a bridge ends on a copied port, never by touching.
//
// Flat ids are hashes of fixed texts ("{prefix}/{id}", "flatten_bridge_{n}"), so the same
// project flattens to the same sheet in every run. The order in which blocks and wires
// are appended is part of the result: execution ordering is seeded from it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/geometry.h"
#include "base/result.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "model/ports.h"
#include "model/project.h"
#include "model/sheet.h"

namespace qv {

// ---- Results ------------------------------------------------------------------------

// Where a flat block came from: the sheet names from the main sheet down to the sheet
// that held it, and its "label" parameter when that is a non-empty String, else its
// type name (generated blocks name themselves).
struct BlockOrigin {
  std::vector<std::string> sheet_path;
  std::string label;
  friend bool operator==(const BlockOrigin&, const BlockOrigin&) = default;
};
using BlockOrigins = std::unordered_map<ObjectId, BlockOrigin>;

// The block the canvas shows for a flat block: its id, whose low 16 bits are on its
// badge, the sheet names from the main sheet down to the sheet it is drawn on, and the
// instance of that sheet: the drawn blocks whose expansion placed each sheet below the
// main sheet (a Subsystem, a Mode Selector or a State Machine), holders[i] on
// sheet_path[i]. A sheet used twice has its blocks drawn once and placed twice, told
// apart by their holders. A generated block stands for the drawn block it replaces or
// serves.
struct DrawnBlock {
  ObjectId id;
  std::vector<std::string> sheet_path;
  std::vector<ObjectId> holders{};
  friend bool operator==(const DrawnBlock&, const DrawnBlock&) = default;
};
using DrawnBlocks = std::unordered_map<ObjectId, DrawnBlock>;  // by flat id
// "3F2A on Main/Filter": the badge and the sheet path joined by "/".
std::string drawn_block_text(const DrawnBlock& block);

struct FlattenedProject {
  Sheet sheet;
  BlockOrigins block_origins;  // copied blocks and most generated ones
  DrawnBlocks drawn_blocks;    // every flat block
};

// Why flattening failed. `message` is the display text; callers print it behind their
// own prefix.
struct FlattenError {
  enum class Kind : std::uint8_t {
    NoMainSheet,
    UnknownSubsystemSheet,     // sheet, block_id
    CyclicSubsystemReference,  // from, to
    UnknownModeSelectorSheet,  // sheet, block_id
    ModeSelectorPortMismatch,  // reference, sheet, detail, block_id
    NestingTooDeep,            // sheet: the first sheet below the deepest allowed level
  };
  Kind kind = Kind::NoMainSheet;
  std::string sheet;
  std::string from;
  std::string to;
  std::string reference;
  std::string detail;
  ObjectId block_id;
  std::string message;

  static FlattenError no_main_sheet();
  static FlattenError unknown_subsystem_sheet(std::string sheet, ObjectId block_id);
  static FlattenError cyclic_reference(std::string from, std::string to);
  static FlattenError unknown_mode_selector_sheet(std::string sheet, ObjectId block_id);
  static FlattenError port_mismatch(std::string reference, std::string sheet, std::string detail, ObjectId block_id);
  static FlattenError nesting_too_deep(std::string sheet);
};

// How many sheets deep below the main sheet flattening goes. Deeper hierarchies are
// refused: the walk recurses once per level, and every copied block carries the path
// of sheets it comes from.
inline constexpr std::size_t k_max_sheet_nesting = 100;

using FlattenStatus = Result<Unit, FlattenError>;

// ---- Working state ------------------------------------------------------------------

// A point of the flat sheet in a sheet instance: among the copies, or in the lane of
// generated objects.
struct FlatPoint {
  Vec2 at;
  SheetInstance instance = 0;
  bool in_lane = false;
};

// Where generated blocks and the pins added to copies stand: square slots along a
// diagonal, in coordinates of their own until flatten_project moves the whole lane
// past every copied pin, wire point and label. No two slots share a row or a column,
// so a bridge from a copy or from another slot never runs along anything, and the
// lane is reached only by the ends of its bridges.
struct GeneratedLane {
  float next = 0;                    // the corner of the next slot, on both axes
  std::vector<std::size_t> blocks;   // flat indices of the blocks in the lane
  std::vector<std::pair<std::size_t, std::size_t>> pins;         // (flat block, symbol index) added to copies
  std::vector<std::pair<std::size_t, std::size_t>> wire_points;  // (flat wire, point index) in the lane
};

// The state of one flattening run, handed down the recursion.
struct FlattenContext {
  Sheet sheet;  // the flat sheet being filled
  BlockOrigins block_origins;
  DrawnBlocks drawn_blocks;
  std::unordered_set<std::string> expanding_sheets;  // the chain being expanded, for cycles
  std::uint64_t bridge_counter = 0;                  // names the next generated object
  SheetInstance next_instance = 1;                   // the number of the next sheet placed
  GeneratedLane lane;
};

// Where the contents of one sheet go: id prefix ("" on the main sheet), the sheet path
// from the main sheet, the offset added to every position, the sheet instance they
// form, and the drawn blocks that placed each sheet of the path below the main sheet
// (DrawnBlock::holders).
struct SheetPlacement {
  std::string prefix;
  std::vector<std::string> sheet_path;
  Vec2 offset;
  SheetInstance instance = 0;
  std::vector<ObjectId> holders{};
};

// ---- Flattening ---------------------------------------------------------------------

// The whole project from its main sheet. Reads only. Callers that flatten state machines
// analyse the topology of every sheet first: the transition analysis reads its results.
Result<FlattenedProject, FlattenError> flatten_project(const Project& project, const BlockRegistry& catalogue);
// Appends the flattened contents of `sheet` to the context. Recursive; refuses a sheet
// placed deeper than k_max_sheet_nesting below the main sheet.
FlattenStatus flatten_sheet(const Sheet& sheet, const Project& project, const BlockRegistry& catalogue,
                            const SheetPlacement& at, FlattenContext& context);
// The placement of the sheet that `block` (standing where `at` places it) expands:
// prefix "{id}" or "{prefix}/{id}", the path followed by `sheet_name`, the offset moved
// to the block, a new sheet instance, and the block among the holders.
SheetPlacement child_placement(const SheetPlacement& at, const Block& block, std::string_view sheet_name,
                               FlattenContext& context);
// A placement of its own for `sheet_name` under `at`, which `holder` places: a new
// sheet instance.
SheetPlacement nested_placement(const SheetPlacement& at, std::string prefix, std::string_view sheet_name,
                                Vec2 offset, ObjectId holder, FlattenContext& context);

// ---- Ids ----------------------------------------------------------------------------

// The id itself under the empty prefix, else the id named by "{prefix}/{id}".
ObjectId flat_object_id(std::string_view prefix, ObjectId id);
// The id named by "flatten_bridge_{counter}"; the counter then advances.
ObjectId next_generated_id(FlattenContext& context);

// ---- Copies -------------------------------------------------------------------------

// Appends a copy of a block of the sheet that `at` places (flat id and position, runtime
// fields cleared but its custom symbol and feedthrough override kept) with its origin;
// returns the copy, valid until the next block is appended.
Block& append_block_copy(const Block& block, const SheetPlacement& at, FlattenContext& context);
// Appends copies of the sheet's wires, then of its data labels; labels of a nested sheet
// are renamed "{path joined by /}/{name}".
void append_wires_and_labels(const Sheet& sheet, const SheetPlacement& at, FlattenContext& context);

// ---- Bridges and generated blocks ------------------------------------------------------

// Port name → position of each InputPort block's first Output pin (OutputPort blocks'
// first Input pin), at the offset; blocks without a "port_name" text are skipped and a
// later name replaces an earlier one.
std::map<std::string, Vec2> input_port_positions(std::span<const Block> blocks, const BlockRegistry& catalogue,
                                                 Vec2 offset);
std::map<std::string, Vec2> output_port_positions(std::span<const Block> blocks, const BlockRegistry& catalogue,
                                                  Vec2 offset);
// Joins the pins of `block` (placed where `outer` places its sheet) to the same-named
// port blocks of its definition sheet (placed by `inner`), in symbol order.
void bridge_subsystem_ports(const Block& block, std::span<const Block> definition_blocks,
                            const BlockRegistry& catalogue, const SheetPlacement& outer, const SheetPlacement& inner,
                            FlattenContext& context);
// Appends a two-point Float bridge from `from` to `to` with a generated id.
void add_bridge_wire(FlattenContext& context, FlatPoint from, FlatPoint to);
// Appends a generated block (no rotation or flip), which stands for `drawn`, in a lane
// slot of its own that holds all its pins, in sheet instance `instance`; returns its
// index in the flat sheet.
std::size_t append_lane_block(FlattenContext& context, const BlockRegistry& catalogue, Block block,
                              DrawnBlock drawn, SheetInstance instance);
// Port `name` of kind `kind` of the flat block at `index`, in the lane for a lane block;
// none when the block has no such port.
std::optional<FlatPoint> flat_port(const FlattenContext& context, std::size_t index, const BlockRegistry& catalogue,
                                   PortKind kind, std::string_view name);
// Appends `pin` to the flat block at `index`, which must have a custom symbol, at a lane
// point of its own (under the block's transform); returns that point, in the block's
// sheet instance.
FlatPoint add_lane_pin(FlattenContext& context, std::size_t index, InputPrimitive pin);
// A block of type `block_type` (catalogue index 0 when the catalogue lacks it) with the
// given parameters, default name and transform, and no runtime state.
Block make_generated_block(ObjectId id, std::string_view block_type, const BlockRegistry& catalogue,
                           ParameterMap parameters, Vec2 position);
// The input or output pin of a generated block: name shown as given, direction given,
// inputs without arrow.
InputPrimitive generated_input(std::string name, Vec2 at, SignalType type, bool name_visible, Direction direction);
OutputPrimitive generated_output(std::string name, Vec2 at, SignalType type, bool name_visible, Direction direction);

}  // namespace qv
