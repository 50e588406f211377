// The rewrites of the structural blocks' phase code: which compact lines each block
// changes, and into what.
#include "codegen/auditable/structural/phase_code.h"

#include <gtest/gtest.h>

#include <tuple>

#include "codegen/auditable/emitter.h"
#include "codegen/auditable/structural/block_members.h"
#include "codegen/compact_emitter.h"
#include "codegen/auditable/structural_fixture.h"

namespace qv::test {
namespace {

std::string n(std::size_t v) { return std::to_string(v); }
ParameterValue float_param(float v) { return ParameterValue::float_value(v); }

// Pairs a block with its rewrite. The block comes along because the expected texts are put
// together from its ident, type_name and output_slot.
struct Rewritten {
  StructuralBlock block;
  StructuralRewrite rewrite;
};

// Renders one block through the overload that takes no shared names. A non-void function can't use
// ASSERT, so a failure is recorded with EXPECT and an empty value comes back; the early return
// keeps the empty optional from being dereferenced.
Rewritten rewrite_of(const CodegenContext& ctx, std::uint64_t id) {
  const std::optional<StructuralBlock> block = structural_block(ctx, id);
  EXPECT_TRUE(block) << id;
  if (!block) return {};
  Result<StructuralRewrite> rewrite = render_structural_phase_code(
      ctx, *block, sim_block_of(ctx.simulation, id), layout_of(ctx.simulation, id));
  EXPECT_TRUE(rewrite.ok()) << (rewrite ? "" : rewrite.error());
  return {*block, rewrite ? *rewrite : StructuralRewrite{}};
}

TEST(StructuralPhaseCode, UnitDelayMovesToStepAndItsStruct) {
  FlatModel model = with_sources();
  model.add("UnitDelay", 0x20, "delay1", {{"initial_value", float_param(0.5f)}});
  wire_all_inputs(model);
  const Simulation sim = model.simulate();
  const CodegenContext ctx = context_of(sim, true);
  const auto [block, rewrite] = rewrite_of(ctx, 0x20);
  const BlockLayout& l = layout_of(sim, 0x20);
  // Slot numbers are read from the layout rather than written out, so the expected lines hold
  // wherever the layout places the delay.
  const std::string out = n(block.output_slot), memory = n(l.float_memory_base), input = n(l.inputs[0].slot);
  // An empty second text deletes the line. The evaluate code no longer loads the output from
  // memory, because the step prologue below writes that slot through the struct's output().
  const std::vector<TextPair> removed = {{"    work_float[" + out + "] = float_memory[" + memory + "];\n", ""}};
  EXPECT_EQ(rewrite.eval_lines, removed);
  EXPECT_EQ(rewrite.step_prologue, "    sys.work_float[" + out + "] = sys." + block.ident + ".output();\n");
  // The match is on exact text, so the eight spaces of indentation here and the four in the reset
  // line are part of what is compared. The input slot stays the same; only the write to memory
  // turns into a commit call.
  EXPECT_EQ(rewrite.commit_line, TextPair("        sys.memory_float[" + memory + "] = sys.work_float[" + input + "];\n",
                                          "        sys." + block.ident + ".commit(sys.work_float[" + input + "]);\n"));
  // The parameter 0.5f appears as the Rust literal 0.5f32 on both sides, so the reset call has to
  // carry the same start value as the plain assignment.
  EXPECT_EQ(rewrite.reset_line, TextPair("    sys.memory_float[" + memory + "] = 0.5f32;\n",
                                         "    sys." + block.ident + ".reset(0.5f32);\n"));
}

TEST(StructuralPhaseCode, InlinedMathBindsALetAndKeepsTheSlot) {
  FlatModel model = with_sources();
  model.add("Adder", 0x20, "adder1");
  wire_all_inputs(model);
  const Simulation sim = model.simulate();
  const CodegenContext ctx = context_of(sim, true);
  const auto [block, rewrite] = rewrite_of(ctx, 0x20);
  // An ASSERT, since the element at index 0 is read right after it.
  ASSERT_EQ(rewrite.eval_lines.size(), 1u);
  const std::string slot = "work_float[" + n(block.output_slot) + "]";
  const std::string& line = rewrite.eval_lines[0].first;
  // Cuts out the right-hand side: 3 characters skip " = " and the 5 taken off the length are those
  // 3 plus the closing ";\n". For "    work_float[2] = a + b;\n" the find gives 17, the slice
  // starts at 20, and 27 - 17 - 5 = 5 characters leave "a + b".
  const std::string value = line.substr(line.find(" = ") + 3, line.size() - line.find(" = ") - 5);
  // Putting the line together again shows that the slice lost nothing and that the line assigns to
  // the block's own output slot.
  EXPECT_EQ(line, "    " + slot + " = " + value + ";\n");
  // One compact line becomes two: the let names the value, and the store after it keeps the slot
  // filled for code that still reads it there.
  EXPECT_EQ(rewrite.eval_lines[0].second,
            "    let " + block.ident + " = " + value + ";\n    " + slot + " = " + block.ident + ";\n");
  // The slot's text maps to the name bound by the let. The pair is kept apart from eval_lines,
  // whose own replacement still has to contain the slot's text in its store.
  EXPECT_EQ(rewrite.eval_body_renames, (std::vector<TextPair>{{slot, block.ident}}));
  EXPECT_FALSE(rewrite.step_prologue || rewrite.commit_line || rewrite.reset_line);
}

// sine → gain → integrator, and a gain that reads the second gain a step late.
TEST(StructuralPhaseCode, GenericBlocksCallTheirStructs) {
  FlatModel model;
  model.add("Gain", 0x10, "late").add("SineSource", 0x11).add("Gain", 0x12, "live", {{"gain", float_param(3.0f)}});
  model.add("Integrator", 0x13, "integ", {{"initial_value", float_param(0.25f)}});
  // Block 0x12 drives both 0x10 and 0x13. The expected lines below tell the two reads apart: the
  // integrator takes the value from work_float, the late gain from commit_float.
  model.wire(0x12, "out", 0x10, "in").wire(0x11, "out", 0x12, "in").wire(0x12, "out", 0x13, "in");
  const Simulation sim = model.simulate();
  const CodegenContext ctx = context_of(sim, true);

  const auto [live, live_rewrite] = rewrite_of(ctx, 0x12);
  const auto [late, late_rewrite] = rewrite_of(ctx, 0x10);
  const std::string gain_out = n(live.output_slot), sine_out = n(layout_of(sim, 0x11).float_work_base);
  ASSERT_EQ(live_rewrite.eval_lines.size(), 1u);
  // The call is made on the type name itself, with a dot. Rust accepts that for a unit struct,
  // whose name is also its only value; the constant further down needs "::" instead.
  EXPECT_EQ(live_rewrite.eval_lines[0].second,
            "    work_float[" + gain_out + "] = " + live.type_name + ".update(work_float[" + sine_out + "]);\n");
  ASSERT_EQ(late_rewrite.eval_lines.size(), 1u);
  EXPECT_EQ(late_rewrite.eval_lines[0].second, "    work_float[" + n(late.output_slot) + "] = " + late.type_name +
                                                   ".update(commit_float[" + gain_out + "]);\n");

  // The integrator's output reads its state and stays; its derivative calls the struct
  // and its start value names the constant.
  const auto [integ, rewrite] = rewrite_of(ctx, 0x13);
  const std::string state = n(layout_of(sim, 0x13).float_state_base);
  ASSERT_EQ(rewrite.eval_lines.size(), 1u);
  EXPECT_EQ(rewrite.eval_lines[0], TextPair("    d_state[" + state + "] = work_float[" + gain_out + "];\n",
                                            "    d_state[" + state + "] = " + integ.type_name +
                                                ".derivative(work_float[" + gain_out + "]);\n"));
  // The start value 0.25f32 is replaced by the constant's name, so the number no longer stands in
  // the initialization line.
  const std::vector<TextPair> init = {{"    sys.state_float[" + state + "] = 0.25f32;\n",
                                       "    sys.state_float[" + state + "] = " + integ.type_name + "::INITIAL_VALUE;\n"}};
  EXPECT_EQ(rewrite.init_lines, init);
  EXPECT_TRUE(rewrite.post_step_lines.empty());
}

// The names every block renders with are shared: each block gets the rewrite it gets
// with names of its own, and leaves the names as they were built.
TEST(StructuralPhaseCode, SharedNamesGiveEachBlockItsOwnRewrite) {
  const Simulation sim = every_wired_catalogue_type().simulate(IntegrationMethod::Tustin);
  const CodegenContext ctx = context_of(sim, true);
  ProgramPhaseNames shared(ctx);
  for (const StructuralBlock& block : collect_structural_blocks(ctx)) {
    const SimBlock& sim_block = sim_block_of(sim, block.id);
    const BlockLayout& layout = layout_of(sim, block.id);
    // Stays empty for a block type without a generic struct; the shared overload takes the members
    // as an argument in either case.
    BlockImpl members;
    if (has_generic_struct(block.block_type)) members = *render_block_evaluate(sim_block, block, layout.inputs);
    const Result<StructuralRewrite> alone = render_structural_phase_code(ctx, block, sim_block, layout);
    ASSERT_TRUE(alone.ok()) << block.block_type;
    EXPECT_EQ(render_structural_phase_code(ctx, shared, block, sim_block, layout, members), *alone) << block.block_type;
  }
  // Built from the same context after the loop, as the reference for what the shared names held
  // before the first block used them.
  const ProgramPhaseNames fresh(ctx);
  // Pointers avoid copying the name tables into the tuples; the string only labels a failure with
  // its phase.
  for (const auto& [phase, used, built] : {std::tuple("evaluate", &shared.evaluate, &fresh.evaluate),
                                           std::tuple("sys", &shared.sys, &fresh.sys),
                                           std::tuple("initialization", &shared.initialization, &fresh.initialization)}) {
    EXPECT_EQ(used->bindings, built->bindings) << phase;
    EXPECT_EQ(used->kinds, built->kinds) << phase;
  }
}

TEST(StructuralPhaseCode, BoundNamesScopePutsBackWhatTheNamesHeld) {
  // "Gain::K" starts with a binding and a kind while "Gain::J" has neither, so the scope has to
  // restore an old entry as well as remove a new one.
  PhaseNames names{{}, {}, {}, {}, {{"Gain::K", "2.0f32"}}, {{"Gain::K", Value::Kind::Integer}}};
  const PhaseNames before = names;
  {
    BoundNamesScope bound(names);
    bound.bind("Gain::K");
    bound.bind("Gain::J");
    bound.set_kind("Gain::K", Value::Kind::Float);
    bound.set_kind("Gain::J", Value::Kind::Bool);
    // Binding a name makes it stand for itself: "2.0f32" gives way to "Gain::K" until the scope
    // ends at the closing brace.
    EXPECT_EQ(names.bindings.at("Gain::K"), "Gain::K");
    EXPECT_EQ(names.kinds.at("Gain::J"), Value::Kind::Bool);
  }
  // Comparing whole maps also catches a "Gain::J" entry that was left in place.
  EXPECT_EQ(names.bindings, before.bindings);
  EXPECT_EQ(names.kinds, before.kinds);
}

// Every rewrite of every catalogue type finds its compact lines, on both targets and
// with each method.
TEST(StructuralPhaseCode, EveryCatalogueTypeRewritesCleanly) {
  const FlatModel model = every_wired_catalogue_type();
  for (const IntegrationMethod method : {IntegrationMethod::Euler, IntegrationMethod::RK4, IntegrationMethod::Tustin}) {
    const Simulation sim = model.simulate(method);
    for (const bool desktop : {true, false}) {
      const CodegenContext ctx = context_of(sim, desktop);
      std::string out;
      // Only the status is checked, not the text. Three methods on two targets make six runs over
      // the one model.
      const Status emitted = emit_auditable(out, ctx, method);
      EXPECT_TRUE(emitted.ok()) << (emitted ? "" : emitted.error());
    }
  }
}

}  // namespace
}  // namespace qv::test
