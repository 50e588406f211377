// The phase functions and the step function of the generated model.

#include <gtest/gtest.h>

#include "codegen/phase_functions.h"
#include "codegen/step.h"
#include "codegen/codegen_fixture.h"
#include "simulation/sim_test_blocks.h"

namespace qv::test {
namespace {

// A simulation with the given area sizes and nothing else (the step reads no more).
Simulation sized(std::size_t n, std::size_t nqs, std::size_t nqw, std::size_t work = 1, float dt = 0.001f) {
  Simulation sim;
  sim.sizes.state_float = n;
  sim.sizes.state_q31_sat = nqs;
  sim.sizes.state_q31_wrap = nqw;
  sim.sizes.work_float = sim.sizes.work_logic = sim.sizes.work_q31 = sim.sizes.work_integer = work;
  sim.dt = dt;
  return sim;
}

TEST(PhaseFunctions, EmptyProject) {
  const Simulation sim = FlatModel().simulate();
  const CodegenContext ctx = context_of(sim);
  EXPECT_EQ(emit_initialization(ctx),
            "#[allow(unused_variables)]\n"
            "pub fn initialization(sys: &mut SystemState) {\n"
            "    // --- AST Initialization ---\n"
            "}\n");
  EXPECT_EQ(emit_pre_step(ctx),
            "#[allow(unused_variables)]\n"
            "pub fn pre_step(sys: &mut SystemState, t: f32, dt: f32) {\n"
            "}\n");
}

TEST(PhaseFunctions, Q31StepLiteralTruncatesAndSaturates) {
  EXPECT_EQ(q31_step_literal(0.001f), "2147483i32");
  EXPECT_EQ(q31_step_literal(0.5f), "1073741824i32");
  EXPECT_EQ(q31_step_literal(1.0f), "2147483647i32");
  EXPECT_EQ(q31_step_literal(10.0f), "2147483647i32");
  EXPECT_EQ(q31_step_constant(0.001), 2147483);
  EXPECT_EQ(q31_step_constant(0.001 * 0.5), 1073741);
  EXPECT_EQ(q31_step_constant(0.001 / 6.0), 357913);
}

TEST(PhaseFunctions, IntegerMemoryNamesReadRegisters) {
  Simulation sim;
  sim.sizes.memory_integer = 6;
  CodegenContext ctx = context_of(sim);
  ctx.volatile_register_map = {{0, {0x40000000, 8}}, {1, {0x40000004, 16}}, {2, {0x4800A010, 24}}, {3, {0x40000008, 32}}};
  const std::vector<std::string> expected = {
      "(unsafe { core::ptr::read_volatile(0x40000000 as *const u8) } as i32)",
      "(unsafe { core::ptr::read_volatile(0x40000004 as *const u16) } as i32)",
      "(unsafe { core::ptr::read_volatile(0x4800A010 as *const u32) } as i32)",
      "(unsafe { core::ptr::read_volatile(0x40000008 as *const u32) } as i32)",
      "sys.memory_integer[4]",
      "sys.memory_integer[5]",
  };
  EXPECT_EQ(integer_memory_names(ctx, "sys.memory_integer"), expected);

  CodegenContext desktop = context_of(sim, true);
  desktop.register_file_map = {{5, 0x4001300C}};
  const std::vector<std::string> names = integer_memory_names(desktop, "integer_memory");
  EXPECT_EQ(names[4], "integer_memory[4]");
  EXPECT_EQ(names[5], "register_read(0x4001300Cu32)");
}

// ---- step -----------------------------------------------------------------------------------

TEST(StepFunction, GoldenTexts) {
  struct Row {
    const char* label;
    Simulation sim;
    IntegrationMethod method;
    const char* file;
  };
  Row rows[] = {
      {"Euler, N = 2", sized(2, 0, 0), IntegrationMethod::Euler, "step_euler_n2.rs"},
      {"Tustin, N = 2", sized(2, 0, 0), IntegrationMethod::Tustin, "step_tustin_n2.rs"},
      {"RK4 without states and work", sized(0, 0, 0, 0), IntegrationMethod::RK4, "step_rk4_empty.rs"},
      {"RK4 with every state kind", sized(2, 2, 2), IntegrationMethod::RK4, "step_rk4_all.rs"},
  };
  for (const Row& row : rows) {
    const CodegenContext ctx = context_of(row.sim);
    EXPECT_EQ(emit_step(ctx, row.method), golden(row.file)) << row.label;
  }
}

// Which sections each method writes for (N, Nqs, Nqw) ∈ {0, 2}³.
TEST(StepFunction, SectionsFollowTheStateCounts) {
  for (const IntegrationMethod method : {IntegrationMethod::Euler, IntegrationMethod::RK4, IntegrationMethod::Tustin})
    for (const std::size_t n : {0u, 2u})
      for (const std::size_t nqs : {0u, 2u})
        for (const std::size_t nqw : {0u, 2u}) {
          const Simulation sim = sized(n, nqs, nqw);
          const std::string text = emit_step(context_of(sim), method);
          const std::string label = std::string(integration_method_name(method)) + " N=" + std::to_string(n) +
                                    " Nqs=" + std::to_string(nqs) + " Nqw=" + std::to_string(nqw);
          auto has = [&](std::string_view line) { return text.find(line) != std::string::npos; };
          EXPECT_EQ(has("    const N: usize = 2;\n"), n != 0) << label;
          // The Q31 states take one step of their own, d·dt in f64, in every method.
          EXPECT_EQ(has("let delta = ((sys.d_state_q31_sat[i] as f64) * (dt as f64)) as i32;\n"
                        "        sys.state_q31_sat[i] = sys.state_q31_sat[i].saturating_add(delta);\n"),
                    nqs != 0)
              << label;
          EXPECT_EQ(has("let delta = ((sys.d_state_q31_wrap[i] as f64) * (dt as f64)) as i32;\n"
                        "        sys.state_q31_wrap[i] = sys.state_q31_wrap[i].wrapping_add(delta);\n"),
                    nqw != 0)
              << label;
          EXPECT_FALSE(has("DT_Q31")) << label;
          EXPECT_EQ(has("sys.prev_d_state_float = sys.d_state_float;\n"), method == IntegrationMethod::Tustin && n)
              << label;
          // Only the RK4 stages write into the scratch copies, and only with float states.
          const bool stages = method == IntegrationMethod::RK4 && n;
          EXPECT_EQ(has("let mut scratch_work_float = sys.work_float;\n"), stages) << label;
          EXPECT_EQ(has("&mut stage_d_state_q31_sat"), stages && nqs) << label;
          EXPECT_TRUE(has("\n    update_output(sys, t + dt, dt);\n    post_step(sys, t, dt);\n}\n")) << label;
          EXPECT_TRUE(text.ends_with("pub fn step(sys: &mut SystemState, t: f32, dt: f32) {\n"
                                     "    begin_step(sys, t, dt);\n    end_step(sys, t, dt);\n}\n"))
              << label;
        }
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// One block of every catalogue type in one model: all six functions render (a
// Parameter left in a record would stop the program) and every decision is bound
// (an unbound name would render as "0.0f32" where the decision's name belongs).
TEST(PhaseFunctions, EveryCatalogueBlockType) {
  const Simulation sim = every_catalogue_type().simulate();
  ASSERT_GT(sim.blocks.size(), 50u);
  for (const bool desktop : {false, true}) {
    const CodegenContext ctx = context_of(sim, desktop);
    const std::string texts[] = {emit_initialization(ctx),        emit_pre_step(ctx),
                                 emit_evaluate_derivatives(ctx),  emit_update_output(ctx),
                                 emit_post_step(ctx),             emit_step(ctx, IntegrationMethod::RK4)};
    for (const std::string& text : texts) {
      EXPECT_TRUE(text.ends_with("}\n"));
      std::size_t at = 0;
      while ((at = text.find("let ", at)) != std::string::npos) {
        const std::size_t name_end = text.find(" = ", at);
        std::string name = text.substr(at + 4, name_end - at - 4);
        name = name.substr(0, name.find(':'));  // "trigger: bool"
        at = name_end;
        if (name.starts_with("mut ") || name.starts_with("(")) continue;
        // A decision is read after it is made.
        EXPECT_NE(text.find(name, name_end), std::string::npos) << name;
      }
    }
  }
}

// The appending forms write after what the buffer holds, each exactly its own text.
TEST(PhaseFunctions, AppendingFormsMatchTheTexts) {
  const Simulation sim = every_catalogue_type().simulate();
  const CodegenContext ctx = context_of(sim, true);
  std::string out = "// head\n";
  emit_initialization(ctx, out);
  emit_pre_step(ctx, out);
  emit_evaluate_derivatives(ctx, out);
  emit_update_output(ctx, out);
  emit_post_step(ctx, out);
  emit_step(ctx, IntegrationMethod::Tustin, out);
  EXPECT_EQ(out, "// head\n" + emit_initialization(ctx) + emit_pre_step(ctx) + emit_evaluate_derivatives(ctx) +
                     emit_update_output(ctx) + emit_post_step(ctx) + emit_step(ctx, IntegrationMethod::Tustin));
}

TEST(PhaseFunctions, InitializationOfABlockWithoutFlatBlock) {
  FlatModel model;
  model.add("Constant", 0x12A3, "", {{"value", ParameterValue::float_value(2.5f)}});
  Simulation sim = model.simulate();
  sim.sheet.blocks.clear();
  const std::string text = emit_initialization(context_of(sim));
  EXPECT_NE(text.find("    // Init for 12A3 (Type: Unknown)\n"), std::string::npos) << text;
}

// The simulation of one block `block` with id `id`, flat type `type`.
Simulation one_block(std::uint64_t id, std::string type, std::unique_ptr<SimBlock> block) {
  std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>> blocks;
  blocks.emplace_back(id, std::move(block));
  Simulation sim = simulate(flat_sheet({{id, "", {}}}), std::move(blocks));
  sim.sheet.blocks[0].block_type_id = std::move(type);
  return sim;
}

// Outputs count per type: with one Float work slot the second Float output is dropped
// and the Logic output still takes its own first slot.
TEST(PhaseFunctions, OutputCountersPerType) {
  Simulation sim = one_block(0x31, "Split",
                             generic("Split", {}, {{"a", SignalType::Float}, {"b", SignalType::Float}, {"c", SignalType::Logic}},
                                     {{"initialization", "a = 1.0; b = 2.0; c = true"}}));
  sim.layouts[0].float_work_count = 1;
  EXPECT_EQ(emit_initialization(context_of(sim)), golden("initialization_output_counters.rs"));
}

// Pre-step writes a register-bound integer memory slot to the register file on the
// desktop, and the slot itself in firmware (registers are written in update only).
TEST(PhaseFunctions, PreStepWritesTheRegisterFile) {
  auto counter = std::make_unique<DecoratedBlock>(make_generic("Counter", {}, {}, {{"pre_step", "n1 = n1 + 1"}}));
  counter->bindings = {RegisterBinding{0, 0x4001300C, 32}};
  const Simulation sim = one_block(0x32, "Counter", std::move(counter));
  EXPECT_EQ(emit_pre_step(context_of(sim, true)), golden("pre_step_register_write.rs"));
  EXPECT_NE(emit_pre_step(context_of(sim)).find("        sys.memory_integer[0] = "), std::string::npos);
}

TEST(PhaseFunctions, InitializationWritesWorkAndCommit) {
  FlatModel model;
  model.add("Constant", 0xA3, "", {{"value", ParameterValue::float_value(2.5f)}});
  const Simulation sim = model.simulate();
  EXPECT_EQ(emit_initialization(context_of(sim)), golden("initialization_constant.rs"));
}

// A start value read back in the same initialization is the value just written, as the
// simulation computes it.
TEST(PhaseFunctions, InitializationReadsWhatItHasWritten) {
  FlatModel model;
  model.add("UnitDelay", 0x10, "", {{"initial_value", ParameterValue::float_value(5.0f)}});
  model.add("Integrator", 0x20, "", {{"initial_value", ParameterValue::float_value(2.0f)}});
  const std::string text = emit_initialization(context_of(model.simulate()));
  EXPECT_NE(text.find("    sys.memory_float[0] = 5.0f32;\n"
                      "    sys.work_float[0] = sys.memory_float[0];\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    sys.state_float[0] = 2.0f32;\n"
                      "    sys.work_float[1] = sys.state_float[0];\n"),
            std::string::npos)
      << text;

}

TEST(EvaluateDerivatives, BannersOnly) {
  const Simulation sim = FlatModel().simulate();
  EXPECT_EQ(emit_evaluate_derivatives(context_of(sim)), golden("evaluate_derivatives_empty.rs"));
}

TEST(EvaluateDerivatives, NestedIfIndentsFourBlanksPerLevel) {
  Simulation sim;
  sim.sizes.work_float = 2;
  const Expr yes = Expr::constant(Value::bool_value(true));
  sim.evaluate = {
      Statement::comment("--- Evaluation Phase: Outputs ---"),
      Statement::branch(yes,
                        {Statement::branch(yes, {Statement::assign(StatementKind::AssignWorkFloat, 0,
                                                                   Expr::constant(Value::float_value(1.0f)))},
                                           {})},
                        {Statement::assign(StatementKind::AssignWorkFloat, 1, Expr::constant(Value::float_value(2.0f)))}),
  };
  EXPECT_EQ(emit_evaluate_derivatives(context_of(sim)), golden("evaluate_derivatives_nested_if.rs"));
}

}  // namespace
}  // namespace qv::test
