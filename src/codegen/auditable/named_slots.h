// Named slots of the audit-friendly program: raw slot numbers and magic literals in the
// compact text replaced by names a reviewer can follow.
//
//   state_float[12]           → state_float[PT1_STATE]           (continuous-state slots)
//   memory_integer[40]        → memory_integer[SPI1_PENDING]      (inside a bus/flash epilogue)
//   as f32 / 2147483648.0)    → as f32 / Q31_ONE)
//   pub struct Spi1Controller → the same, under a banner saying what the controller is
//
// Each function that names something returns the section declaring the names; the
// caller splices it before the structure marker. Substitutions are plain text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv {

class CodegenContext;
class LineDocument;
class SimBlock;
struct BlockLayout;
struct StructuralBlock;

// A named index into `state_float`.
struct SlotConstant {
  std::string name;  // "{IDENT}_{FIELD}", or "{IDENT}_STATE_{i}" for a state without a field name
  std::size_t slot = 0;
  friend bool operator==(const SlotConstant&, const SlotConstant&) = default;
};

// ---- Continuous-state slots -------------------------------------------------------------

// One constant per float state of the block, in state order.
std::vector<SlotConstant> block_slot_constants(const StructuralBlock& block, const SimBlock& sim_block,
                                               const BlockLayout& layout);
// "pub const {name}: usize = {slot};" per constant under a comment, then a blank line;
// "" when there is none.
std::string slot_names_section(const std::vector<SlotConstant>& constants);
// Every "{array}[{slot}]" of "d_state_float", "state_float", "d_state" and "state"
// becomes "{array}[{name}]". Plain text: the index of any array whose name ends in
// "state" or "state_float" changes too.
void substitute_slot_names(std::string& text, const std::vector<SlotConstant>& constants);

// ---- Gain probes ------------------------------------------------------------------------

// Deletes every "    sys.memory_float[{first float memory}] = {Type}::GAIN;\n" of the
// GainProbe blocks: the struct's GAIN constant stands for that memory.
void remove_gain_probe_lines(LineDocument& text, const CodegenContext& ctx);

// ---- Q31 scale --------------------------------------------------------------------------

// The literal 2147483648.0 of the Q31 conversions replaced by Q31_ONE; returns the
// section declaring Q31_ONE, "" when the text holds no conversion.
std::string apply_q31_scale(std::string& text);

// ---- Bus controllers --------------------------------------------------------------------

// A banner before the derive line of every controller struct
// ("\n#[derive(Clone, Copy, Default)]\npub struct {…}Controller {").
void insert_controller_banners(std::string& text);

// ---- Bus and flash epilogues ------------------------------------------------------------

// Names the slots of every bus and flash block's epilogue: inside the epilogue that
// follows each block's anchor comment, "{array}[{slot}]" becomes "{array}[{name}]".
// Returns the section of private constants of the slots so named, with its trailing
// blank line; "" when no epilogue names a slot.
std::string apply_epilogue_slot_names(std::string& text, const CodegenContext& ctx);

}  // namespace qv
