/*
 * Picks the simulation blocks that can stand as Rust structs of their own and writes the text of
 * those structs. collect_structural_blocks filters the simulation's layouts into StructuralBlock
 * records, and emit_block_struct turns one record, with its SimBlock and layout, into a
 * definition. The block type string alone chooses the form: a fixed stateful struct for UnitDelay,
 * no struct for inlined math, and for the rest a fieldless struct whose constants and methods come
 * from render_block_evaluate. Register blocks get hardware access methods on top of that. The text
 * is built by appending to one string, so the order of the appends is the order of the generated
 * code.
 */
#include "codegen/auditable/structural/block_structs.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>

#include "base/number_format.h"
#include "codegen/auditable/structural/block_members.h"
#include "codegen/context.h"
#include "codegen/generated_text.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

// The kind and slot of the block's only output, when it has exactly one work slot.
struct OnlyOutput {
  // Index of the work area: 0 float, 1 logic, 2 Q31, 3 integer. The rendering of `update` picks
  // its return type and result conversion by this number.
  std::uint8_t kind = 0;
  std::size_t slot = 0;
};

// Finds the first area with a nonzero count, then requires that count to be 1 and the later areas
// to be empty. Logic count 1 at base 7 with the others 0 gives kind 1, slot 7; one float plus one
// Q31 slot gives nullopt, as does a block with no output.
std::optional<OnlyOutput> only_output(const BlockLayout& layout) {
  // The order of the rows is the numbering of OnlyOutput::kind, since the kind is taken from the
  // row's position; reordering them would change the generated types.
  const std::array<std::pair<std::size_t, std::size_t>, 4> areas = {{
      {layout.float_work_count, layout.float_work_base},
      {layout.logic_work_count, layout.logic_work_base},
      {layout.q31_work_count, layout.q31_work_base},
      {layout.integer_work_count, layout.integer_work_base},
  }};
  const auto first = std::ranges::find_if(areas, [](const auto& area) { return area.first != 0; });
  if (first == areas.end() || first->first != 1) return std::nullopt;
  if (std::any_of(first + 1, areas.end(), [](const auto& area) { return area.first != 0; })) return std::nullopt;
  return OnlyOutput{static_cast<std::uint8_t>(first - areas.begin()), first->second};
}

// A constant or absent input has no slot that the phase code could pass to a method.
bool is_slot_reference(const InputRef& input) {
  return input.kind != InputRef::Kind::Constant && input.kind != InputRef::Kind::Absent;
}

// The texts are built by appending into one buffer reserved for the whole struct:
// with hundreds of blocks, a string per `+` costs more than the rest of the struct.
constexpr std::size_t k_struct_text_reserve = 1024;

// Unlike the generic struct, this one holds its state itself. In the generated program `output()`
// has to run before `commit()` within a step: once `commit()` has overwritten the field, the value
// of the previous tick is gone.
std::string unit_delay_struct(const StructuralBlock& block, const SimBlock& sim_block) {
  const auto& names = sim_block.float_memory_field_names();
  // A view into `names`, so it must not outlive that reference. Only the first name is used, with
  // "last_in" when the block type gives none.
  const std::string_view field = names && !names->empty() ? std::string_view(names->front()) : "last_in";
  const std::string_view type = block.type_name;
  std::string text;
  text.reserve(k_struct_text_reserve);
  append_block_banner(text, block.block_type, block.id);
  text.append("#[derive(Clone, Copy, Default)]\npub struct ").append(type).append(" {\n");
  text.append(
      "    // Per-block float-memory field; JSON `float_memory_field_names`\n"
      "    // on UnitDelay's definition pins this name to `");
  text.append(field).append("`.\n    pub ").append(field).append(": f32,\n}\n\nimpl ").append(type).append(" {\n");
  text.append("    pub fn new() -> Self { Self { ").append(field).append(": 0.0 } }\n\n");
  text.append(
      "    // Seed `last_in` from the JSON `initial_value` parameter.\n"
      "    // Replaces Compact's `sys.memory_float[K] = <initial_value>;`\n"
      "    // line in `initialization`.\n"
      "    pub fn reset(&mut self, initial_value: f32) {\n"
      "        self.");
  text.append(field).append(" = initial_value;\n    }\n\n");
  text.append(
      "    // Read last tick's input. Substitutes the Compact line\n"
      "    // `work_float[N] = float_memory[K];` (which is hoisted out of\n"
      "    // `evaluate_derivatives` and into `step()` so the call site has\n"
      "    // `&sys` available).\n"
      "    pub fn output(&self) -> f32 {\n"
      "        self.");
  text.append(field).append("\n    }\n\n");
  text.append(
      "    // Capture this tick's committed input for next tick's `output()`.\n"
      "    // Replaces Compact's `sys.memory_float[K] = sys.commit_float[X];`\n"
      "    // in `post_step`.\n"
      "    pub fn commit(&mut self, input: f32) {\n"
      "        self.");
  text.append(field).append(" = input;\n    }\n}\n\n");
  return text;
}

// Appends ADDRESS, WIDTH and the read and write methods of a register block's struct.
void append_register_section(std::string& text, const RegisterBinding& binding, bool desktop_target) {
  // A width other than 8 or 16 takes the u32 accessor, while WIDTH below still prints the
  // binding's own number.
  const std::string word = binding.width == 16 ? "u16" : binding.width == 8 ? "u8" : "u32";
  const std::string read = desktop_target ? "        register_read(Self::ADDRESS)"
                                          : "        mmio::read_" + word + "(Self::ADDRESS)";
  const std::string write = desktop_target ? "        register_write(Self::ADDRESS, value);"
                                           : "        mmio::write_" + word + "(Self::ADDRESS, value);";
  text += "\n    pub const ADDRESS: u32 = " + format_hex(binding.address, 8) + ";\n    pub const WIDTH: u32 = " +
          std::to_string(binding.width) + ";\n" +
          "\n    /// Read the hardware register at `ADDRESS` (width " + std::to_string(binding.width) +
          ").\n    pub fn read(&self) -> i32 {\n" + read + "\n    }\n" +
          "\n    /// Write `value` to the hardware register at `ADDRESS`.\n    pub fn write(&self, value: i32) {\n" +
          write + "\n    }\n";
}

// The struct has no fields: states, memories and inputs reach its methods as parameters, and only
// block parameters become part of it, as constants.
std::string generic_struct(const CodegenContext& context, const StructuralBlock& block, const BlockLayout& layout,
                           const BlockImpl& members) {
  std::string text;
  text.reserve(k_struct_text_reserve);
  append_block_banner(text, block.block_type, block.id);
  text.append("#[derive(Clone, Copy)]\npub struct ").append(block.type_name).append(";\n\nimpl ");
  text.append(block.type_name).append(" {\n");
  for (const StructConst& constant : members.consts) {
    text.append("    pub const ").append(constant.name).append(": ").append(constant.type).append(" = ");
    text.append(constant.literal).append(";\n");
  }
  if (!members.consts.empty()) text += "\n";
  text += "    pub fn new() -> Self { Self }\n\n";
  for (const StructMethod& method : members.derivatives) emit_struct_method(text, method);
  if (members.update) emit_struct_method(text, *members.update);
  // Uses the first binding only; a register block whose layout has no binding gets the plain
  // struct without ADDRESS, `read` or `write`.
  if (is_register_block(block.block_type) && !layout.register_bindings.empty())
    append_register_section(text, layout.register_bindings.front(), context.desktop_target);
  return text += "}\n\n";
}

}  // namespace

// Keeps layout order. A layout that fails a test is skipped silently, so the result can be shorter
// than the list of layouts, or empty.
std::vector<StructuralBlock> collect_structural_blocks(const CodegenContext& context) {
  const Simulation& simulation = context.simulation;
  // A block's SimBlock stands at the position of the first layout with its id.
  std::unordered_map<std::uint64_t, std::size_t> positions;
  positions.reserve(simulation.layouts.size());
  for (std::size_t i = 0; i < simulation.layouts.size(); ++i) positions.try_emplace(simulation.layouts[i].block_id, i);
  std::vector<StructuralBlock> blocks;
  for (const BlockLayout& layout : simulation.layouts) {
    const auto flat = context.first_block.find(ObjectId{layout.block_id});
    const Block* flat_block = flat != context.first_block.end() ? flat->second : nullptr;
    // Cannot throw, as each layout's id was entered above. Layouts that share an id all resolve to
    // the first one's SimBlock.
    const std::size_t position = positions.at(layout.block_id);
    // Guards the index below when there are more layouts than blocks.
    if (position >= simulation.blocks.size()) continue;
    const SimBlock& sim_block = *simulation.blocks[position];
    if (sim_block.role() == BlockRole::Sink) continue;
    const std::optional<OnlyOutput> output = only_output(layout);
    if (!output) continue;
    // A block without inputs passes, because all_of holds for an empty list.
    if (!std::ranges::all_of(layout.inputs, is_slot_reference)) continue;
    // Rendering fails for a block that yields no evaluate AST, so such blocks are dropped here
    // rather than turned into an error later.
    if (!sim_block.has_evaluate_program()) continue;

    StructuralBlock block;
    // A layout without a block on the flat sheet is still kept: its type is "Unknown", which leads
    // to the generic struct, and its parameters stay at their default.
    block.block_type = flat_block ? flat_block->block_type_id : "Unknown";
    const NameTableEntry names = NameTable::block_names(context, ObjectId{layout.block_id});
    block.type_name = names.type_name;
    block.ident = names.identifier;
    for (const InputRef& input : layout.inputs) block.input_slots.push_back(input.slot);
    block.id = layout.block_id;
    // Index into simulation.blocks, not into the returned list. If layout 0 is skipped, the block
    // of layout 1 is blocks[0] here with position 1.
    block.position = position;
    block.output_slot = output->slot;
    if (flat_block) block.parameters = flat_block->parameter_values;
    block.micromath = context.micromath;
    block.output_kind = output->kind;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Has three outcomes: a failure passed on from rendering, an empty optional for inlined math, or a
// definition.
Result<std::optional<BlockStructDef>> emit_block_struct(const CodegenContext& context, const StructuralBlock& block,
                                                        const SimBlock& sim_block, const BlockLayout& layout) {
  // UnitDelay and inlined math never read the members, so they are given an empty BlockImpl and
  // evaluation is not rendered for them.
  if (!has_generic_struct(block.block_type)) return emit_block_struct(context, block, sim_block, layout, {});
  const Result<BlockImpl> members = render_block_evaluate(sim_block, block, layout.inputs);
  if (!members) return members.failure();
  return emit_block_struct(context, block, sim_block, layout, *members);
}

// For callers that have rendered the members already; has no failure path of its own.
std::optional<BlockStructDef> emit_block_struct(const CodegenContext& context, const StructuralBlock& block,
                                                const SimBlock& sim_block, const BlockLayout& layout,
                                                const BlockImpl& members) {
  if (is_inlined_math_block(block.block_type)) return std::nullopt;
  std::string text = block.block_type == "UnitDelay" ? unit_delay_struct(block, sim_block)
                                                     : generic_struct(context, block, layout, members);
  return BlockStructDef{block.ident, block.type_name, std::move(text), block.id};
}

bool is_register_block(std::string_view block_type) {
  return block_type == "RegisterRMW" || block_type == "RegisterRead" || block_type == "RegisterWrite" ||
         block_type == "RegisterPollBit";
}

// False for two different reasons: UnitDelay has its own fixed struct, inlined math has none.
// Unrecognised types give true.
bool has_generic_struct(std::string_view block_type) {
  return block_type != "UnitDelay" && !is_inlined_math_block(block_type);
}

// Matches the exact, case-sensitive type name. Adding a name here removes that type's struct, so
// its value must then be computed without one.
bool is_inlined_math_block(std::string_view block_type) {
  static constexpr std::array<std::string_view, 9> k_inlined = {"Max",   "Min",     "Sin",        "Cos",       "Sqrt",
                                                                "Adder", "Divider", "Subtractor", "Multiplier"};
  return std::ranges::find(k_inlined, block_type) != k_inlined.end();
}

void append_block_banner(std::string& out, std::string_view block_type, std::uint64_t id) {
  // Built on the first call and reused, since a banner is written for each struct and uses the
  // rule twice.
  static const std::string rule = [] {
    std::string line = "// ";
    for (int i = 0; i < 74; ++i) line += "\u2500";
    return line + "\n";
  }();
  out.append(rule).append("//  Block: ").append(comment_text(block_type)).append(" (id ").append(format_hex(id, 4));
  out.append(")\n").append(rule).append("\n");
}

std::string emit_block_banner(std::string_view block_type, std::uint64_t id) {
  std::string out;
  append_block_banner(out, block_type, id);
  return out;
}

}  // namespace qv
