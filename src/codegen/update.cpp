// update_output and post_step of the generated model.
#include <optional>
#include <tuple>

#include "codegen/bus_epilogue.h"
#include "codegen/context.h"
#include "codegen/phase_functions.h"
#include "lang/script.h"
#include "simulation/engine/simulation.h"
#include "simulation/phase_compiler.h"
#include "simulation/placement.h"

namespace qv {

namespace {

using S = StatementKind;

// The rendered input `name` of the block: `missing` when the block has no such input
// and `beyond` when its index lies past the input list.
std::optional<std::string> input_text(const CodegenContext& ctx, const PhaseNames& names, const SimBlock& block,
                                      std::span<const Expr> inputs, std::string_view name, std::string_view beyond) {
  // The two fallbacks are kept apart because callers treat them differently: a block without a
  // trigger input gets no epilogue, while one whose trigger index is past the list gets the text
  // "false".
  const std::optional<std::size_t> index = block.input_index(name);
  if (!index) return std::nullopt;
  if (*index >= inputs.size()) return std::string(beyond);
  return render(ctx, names, inputs[*index]);
}

// The bus or flash traffic of a peripheral block with a "trigger" input; empty otherwise.
std::string peripheral_epilogue(const CodegenContext& ctx, const PhaseNames& names, const SimBlock& block,
                                std::uint64_t id, std::span<const Expr> inputs) {
  const PeripheralControllerPlan& plan = ctx.peripheral_plan;
  const auto bus = plan.bus_blocks.find(ObjectId{id});
  const auto flash = plan.flash_blocks.find(ObjectId{id});
  if (bus == plan.bus_blocks.end() && flash == plan.flash_blocks.end()) return "";
  const std::optional<std::string> trigger = input_text(ctx, names, block, inputs, "trigger", "false");
  if (!trigger) return "";
  // A block found in both maps takes the bus branch. The address is needed for flash alone, and it
  // becomes 0 both when the input is missing and when its index is past the list.
  if (bus != plan.bus_blocks.end()) return emit_bus_block_epilogue(bus->second, *trigger, ctx.deferred_outputs);
  const std::string address = input_text(ctx, names, block, inputs, "address", "0").value_or("0");
  return emit_flash_block_epilogue(flash->second, *trigger, address);
}

// Writes one line per slot with the index spelled out: base 4 and count 2 give copies for [4] and
// [5], and a count of 0 gives no text.
void commit_copies(std::string& out, std::string_view type, std::size_t base, std::size_t count) {
  for (std::size_t i = base; i < base + count; ++i) {
    const std::string index = std::to_string(i);
    out += "    sys.commit_";
    out += type;
    out += '[';
    out += index;
    out += "] = sys.work_";
    out += type;
    out += '[';
    out += index;
    out += "];\n";
  }
}

// Where the epilogue goes among a block's placed statements: before its first output
// and the decisions made right for it.
std::size_t epilogue_position(const std::vector<Statement>& statements) {
  // The scan stops at the first work assignment, then steps back over the Decide statements
  // directly before it. For a state assignment, a Decide and a work assignment it stops at 2 and
  // the result is 1, so the decision stays with its output. Without an output the scan runs to the
  // end, and only trailing decisions are stepped over.
  std::size_t at = 0;
  while (at < statements.size() && statements[at].kind() != S::AssignWorkFloat &&
         statements[at].kind() != S::AssignWorkLogic && statements[at].kind() != S::AssignWorkQ31 &&
         statements[at].kind() != S::AssignWorkInteger)
    ++at;
  while (at > 0 && statements[at - 1].kind() == S::Decide) --at;
  return at;
}

}  // namespace

// Writes the Rust function block by block in simulation order. The commit copies follow each
// block's own code, so the code of later blocks runs after those commit entries have changed. The
// parameters t and dt are there whether or not a block reads them, hence the allow attribute.
void emit_update_output(const CodegenContext& ctx, std::string& out) {
  const Simulation& sim = ctx.simulation;
  out += "#[allow(unused_variables)]\npub fn update_output(sys: &mut SystemState, t: f32, dt: f32) {\n";
  PhaseNames names = sys_phase_names(ctx);
  for (const std::size_t b : sim.order) {
    // An index outside the blocks or the layouts is skipped whole: neither code nor commit copies
    // are written for it.
    if (b >= sim.blocks.size() || b >= sim.layouts.size()) continue;
    const SimBlock& block = *sim.blocks[b];
    const BlockLayout& l = sim.layouts[b];
    const std::vector<Expr> inputs = block_input_expressions(block, l);
    if (std::optional<UpdateExprs> record = block.update_ir(inputs)) {
      fold_parameters(*record, block.parameter_values());
      offset_state(*record, l);
      append_block_header(out, ctx, "Block", l.block_id);
      const DecisionScope decided(names, record->decisions);
      std::vector<Statement> lines;
      // State and memory go into the list before the outputs, and epilogue_position relies on this
      // order, since it takes the first work assignment as the border. The bus or flash text
      // therefore lands after the state and memory writes and before the outputs.
      emit_state_and_memory_assignments(lines, *record, l);
      emit_output_assignments(lines, record->outputs, block, l);
      const std::vector<Statement> placed = place_decisions(std::move(lines), record->decisions);
      const std::span<const Statement> all(placed);
      const std::size_t split = epilogue_position(placed);
      render_block_statements(ctx, out, all.first(split), "        ", names, SysPhase::Update);
      out += peripheral_epilogue(ctx, names, block, l.block_id, inputs);
      render_block_statements(ctx, out, all.subspan(split), "        ", names, SysPhase::Update);
      out += "    }\n";
    }
    // These copies stand outside the branch above, so a block without an update record still has
    // its work slots copied to commit.
    commit_copies(out, "float", l.float_work_base, l.float_work_count);
    commit_copies(out, "logic", l.logic_work_base, l.logic_work_count);
    commit_copies(out, "q31", l.q31_work_base, l.q31_work_count);
    commit_copies(out, "integer", l.integer_work_base, l.integer_work_count);
  }
  out += "}\n";
}

std::string emit_update_output(const CodegenContext& ctx) {
  std::string out;
  emit_update_output(ctx, out);
  return out;
}

// Builds the statements in a fixed order: states, float and logic memory, Q31 and integer memory,
// then outputs. Sparse expressions are moved out of the record, so it must not be passed in a
// second time; its decisions are not touched here, and emit_post_step still hands them to
// place_decisions.
std::vector<Statement> post_step_statements(PostStepExprs& record, const SimBlock& block, const BlockLayout& l) {
  // A sparse memory list that is not empty replaces the dense list of its kind and
  // writes in its own order, as the simulation does: a shift register reads each bit
  // before the write that moves the next one into it.
  std::vector<Statement> lines;
  emit_slot_assignments(lines, record.float_states, l.float_state_count, l.float_state_base, S::AssignStateFloat);
  emit_slot_assignments(lines, record.q31_sat_states, l.q31_sat_state_count, l.q31_sat_state_base,
                        S::AssignStateQ31Sat);
  emit_slot_assignments(lines, record.q31_wrap_states, l.q31_wrap_state_count, l.q31_wrap_state_base,
                        S::AssignStateQ31Wrap);
  for (auto [dense, sparse, count, base, kind] :
       {std::tuple{&record.float_memory, &record.sparse_float_memory, l.float_memory_count, l.float_memory_base,
                   S::AssignFloatMemory},
        std::tuple{&record.logic_memory, &record.sparse_logic_memory, l.logic_memory_count, l.logic_memory_base,
                   S::AssignLogicMemory}}) {
    if (sparse->empty()) {
      emit_slot_assignments(lines, *dense, count, base, kind);
      continue;
    }
    // Slots count from the block's own start: with base 10 and count 3, slot 2 writes entry 12,
    // while slot 3 is dropped because entry 13 lies past the block's range.
    for (auto& [slot, e] : *sparse)
      if (slot < count) lines.push_back(Statement::assign(kind, base + slot, std::move(e)));
  }
  emit_slot_assignments(lines, record.q31_memory, l.q31_memory_count, l.q31_memory_base, S::AssignQ31Memory);
  emit_slot_assignments(lines, record.integer_memory, l.integer_memory_count, l.integer_memory_base,
                        S::AssignIntegerMemory);
  emit_output_assignments(lines, record.outputs, block, l);
  return lines;
}

bool post_step_writes(const PostStepExprs& r) {
  return !r.float_states.empty() || !r.outputs.empty() || !r.float_memory.empty() || !r.logic_memory.empty() ||
         !r.integer_memory.empty() || !r.sparse_float_memory.empty() || !r.sparse_logic_memory.empty();
}

// Visits the blocks by index rather than in sim.order and adds no commit copies, unlike
// emit_update_output. A block without a post-step record leaves nothing in the text, not even a
// header.
void emit_post_step(const CodegenContext& ctx, std::string& out) {
  const Simulation& sim = ctx.simulation;
  out += "#[allow(unused_variables)]\npub fn post_step(sys: &mut SystemState, t: f32, dt: f32) {\n";
  PhaseNames names = sys_phase_names(ctx);
  for (std::size_t b = 0; b < sim.blocks.size(); ++b) {
    const SimBlock& block = *sim.blocks[b];
    const BlockLayout& l = sim.layouts[b];
    std::optional<PostStepExprs> record = block.post_step_ir(block_input_expressions(block, l));
    if (!record) continue;
    if (!post_step_writes(*record)) continue;
    fold_parameters(*record, block.parameter_values());
    offset_state(*record, l);
    append_block_header(out, ctx, "PostStep", l.block_id);
    const DecisionScope decided(names, record->decisions);
    render_block_statements(ctx, out, place_decisions(post_step_statements(*record, block, l), record->decisions),
                            "        ", names, SysPhase::PostStep);
    out += "    }\n";
  }
  out += "}\n";
}

std::string emit_post_step(const CodegenContext& ctx) {
  std::string out;
  emit_post_step(ctx, out);
  return out;
}

}  // namespace qv
