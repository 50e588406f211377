// update_output and post_step of the generated model.
#include <gtest/gtest.h>

#include "codegen/phase_functions.h"
#include "codegen/codegen_fixture.h"

namespace qv::test {
namespace {

// The targets of every assignment to `area` ("memory_logic") in a text, in order.
std::vector<std::string> written_slots(const std::string& text, const std::string& area) {
  // Slots are returned as the text between the brackets, not as numbers, and a slot written twice
  // appears twice. Both matter to the callers, which compare the whole list with program_slots.
  std::vector<std::string> slots;
  const std::string key = "sys." + area + "[";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::size_t close = text.find(']', at);
    // Only a bracket followed directly by " = " counts as a write. In "sys.memory_logic[3] =
    // sys.memory_logic[2];" slot 3 is taken and slot 2, a read, is skipped; "] == " does not match
    // either.
    if (text.compare(close, 4, "] = ") == 0) slots.push_back(text.substr(at + key.size(), close - at - key.size()));
  }
  return slots;
}

// Appends the targets of one statement kind in program order, descending into the then list before
// the else list. This is the order in which the branches stand in the generated text, so the
// result can be compared with written_slots directly.
void program_slots(const std::vector<Statement>& program, StatementKind kind, std::vector<std::string>& out) {
  for (const Statement& s : program) {
    if (s.kind() == kind) out.push_back(std::to_string(s.target()));
    program_slots(s.then_list(), kind, out);
    program_slots(s.else_list(), kind, out);
  }
}

// The whole function is compared, so an extra statement or a changed signature fails as well as a
// missing copy.
TEST(UpdateOutput, BlockWithoutUpdateRecordGetsCommitCopiesOnly) {
  FlatModel model;
  model.add("Constant", 0x10);
  const Simulation sim = model.simulate();
  EXPECT_EQ(emit_update_output(context_of(sim)),
            "#[allow(unused_variables)]\n"
            "pub fn update_output(sys: &mut SystemState, t: f32, dt: f32) {\n"
            "    sys.commit_float[0] = sys.work_float[0];\n"
            "}\n");
}

// A bus block's update: its own record, the transfer spliced in before its outputs,
// then the commit copies.
TEST(UpdateOutput, SpiTransferBlock) {
  FlatModel model;
  // The constant drives the trigger input, so the transfer block is simulated with that input
  // wired.
  model.add("LogicConstant", 0x10).add("SPITransfer", 0x20, "", {{"instance", ParameterValue::string_value("SPI2")}});
  model.wire(0x10, "out", 0x20, "trigger");
  const Simulation sim = model.simulate();
  EXPECT_EQ(emit_update_output(context_of(sim)), golden("update_output_spi_transfer.rs"));
}

TEST(UpdateOutput, RegisterWriteRules) {
  // No blocks are needed: the renderer gets a hand-made statement, and the memory size of 4 keeps
  // its slot 2 within the area.
  Simulation sim;
  sim.sizes.memory_integer = 4;
  const std::vector<Statement> write{Statement::assign(StatementKind::AssignIntegerMemory, 2,
                                                       Expr::constant(Value::integer_value(7)))};
  struct Row {
    const char* label;
    // These three choose the form of the write: desktop picks which register map holds the slot,
    // deferred sets deferred_outputs, and write_block decides whether the slot is listed in
    // register_write_slots.
    bool desktop, deferred, write_block;
    // Used on the target only, where it selects the pointer type: 16 gives *mut u16 and 32 gives
    // *mut u32.
    std::uint32_t width;
    const char* line;
  };
  const Row rows[] = {
      {"deferred RegisterWrite keeps its shadow", false, true, true, 32, "        sys.memory_integer[2] = 7i32;\n"},
      {"immediate RegisterWrite", false, false, true, 32,
       "        unsafe { core::ptr::write_volatile(0x40010010 as *mut u32, (7i32) as u32); }\n"},
      {"deferred RegisterRMW writes at once", false, true, false, 16,
       "        unsafe { core::ptr::write_volatile(0x40010010 as *mut u16, (7i32) as u16); }\n"},
      {"desktop register file", true, false, true, 32, "        register_write(0x40010010u32, 7i32);\n"},
  };
  for (const Row& row : rows) {
    CodegenContext ctx = context_of(sim, row.desktop);
    ctx.deferred_outputs = row.deferred;
    // Leaving the slot out of this set is all that makes the RMW row differ in kind, and it is why
    // that row writes to the register although outputs are deferred.
    if (row.write_block) ctx.register_write_slots.insert(2);
    if (row.desktop) ctx.register_file_map[2] = 0x40010010;
    else ctx.volatile_register_map[2] = {0x40010010, row.width};
    std::string out;
    render_block_statements(ctx, out, write, "        ", sys_phase_names(ctx), SysPhase::Update);
    EXPECT_EQ(out, row.line) << row.label;
    // Post-step never writes a register.
    out.clear();
    // The same context and statement are rendered again, so only the phase can account for the
    // plain memory assignment expected in all four rows.
    render_block_statements(ctx, out, write, "        ", sys_phase_names(ctx), SysPhase::PostStep);
    EXPECT_EQ(out, "        sys.memory_integer[2] = 7i32;\n") << row.label;
  }
}

// The post-step of a shift register writes its bits in the order of the simulation's
// program, each bit read before it is overwritten (a dense list in slot order would
// copy the input into all eight bits at one clock edge).
TEST(PostStep, SparseMemoryWritesKeepTheSimulationsOrder) {
  FlatModel model;
  model.add("ShiftRegister8", 0x20);
  const Simulation sim = model.simulate();
  const std::string text = emit_post_step(context_of(sim));
  std::vector<std::string> expected;
  program_slots(sim.post_step, StatementKind::AssignLogicMemory, expected);
  // Guards the comparison below: two empty lists would be equal and prove nothing. The first write
  // goes to slot 7, so a list sorted by slot could not pass.
  ASSERT_EQ(expected.size(), 9u);
  EXPECT_EQ(expected.front(), "7");
  EXPECT_EQ(written_slots(text, "memory_logic"), expected) << text;
}

TEST(PostStep, EveryCatalogueTypeWritesWhatTheSimulationWrites) {
  const Simulation sim = every_catalogue_type().simulate();
  const CodegenContext ctx = context_of(sim, true);
  const std::string post = emit_post_step(ctx);
  const std::string update = emit_update_output(ctx);
  EXPECT_TRUE(update.ends_with("}\n"));
  // Each kind is paired with the name of its area in the generated text. A wrong pairing would
  // compare the writes of one area with the targets of another.
  for (const auto& [kind, area] : {std::pair{StatementKind::AssignLogicMemory, "memory_logic"},
                                   std::pair{StatementKind::AssignFloatMemory, "memory_float"},
                                   std::pair{StatementKind::AssignStateFloat, "state_float"}}) {
    std::vector<std::string> expected;
    program_slots(sim.post_step, kind, expected);
    // Comparing whole lists checks order and repeated writes too, not just which slots are
    // touched.
    EXPECT_EQ(written_slots(post, area), expected) << area;
  }
}

}  // namespace
}  // namespace qv::test
