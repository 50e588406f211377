/*
 * Checks the enum text that emit_enum_prelude returns for small simulations built by hand. Each
 * test adds blocks to a Simulation, derives a BlockOrigins map from the finished sheet and hands
 * both to prelude_of, which returns the prelude for a fresh context. All blocks must be added
 * before origins_of runs, since it walks the sheet as it stands at that moment. Complete enums are
 * compared with golden files, and the cases with nothing to emit expect an empty string.
 */
#include "codegen/auditable/enums.h"

#include <gtest/gtest.h>

#include "codegen/auditable/audit_fixture.h"
#include "codegen/context.h"
#include "codegen/codegen_fixture.h"

namespace qv {
namespace {

using test::add_block;
using test::float_param;
using test::int_param;
using test::string_param;

std::string prelude_of(const Simulation& sim, const BlockOrigins* origins) {
  CodegenContext ctx = test::context_of(sim);
  ctx.block_origins = origins;
  return emit_enum_prelude(ctx);
}

// Every block of the sheet taken from the sheet at `path`.
BlockOrigins origins_of(const Simulation& sim, std::vector<std::string> path) {
  BlockOrigins origins;
  for (const Block& block : sim.sheet.blocks) origins[block.id] = BlockOrigin{path, block.block_type_id};
  return origins;
}

void add_layout(Simulation& sim, std::uint64_t id, std::size_t integer_memory_base) {
  BlockLayout layout;
  layout.block_id = id;
  layout.integer_memory_base = integer_memory_base;
  sim.layouts.push_back(layout);
}

TEST(AuditEnums, StateMachineGolden) {
  Simulation sim;
  add_block(sim, "StateMachine", 0x12AB);
  add_block(sim, "State", 0x21, "", {{"state_id", int_param(1)}});
  add_block(sim, "State", 0x22, "", {{"state_id", float_param(-0.0f)}});
  add_block(sim, "State", 0x23, "", {{"state_name", string_param("no id")}});
  // Truncated to an integer, 1.9 gives 1, the id block 0x21 already has, and the name holds no
  // character a Rust identifier may use.
  add_block(sim, "State", 0x24, "", {{"state_id", float_param(1.9f)}, {"state_name", string_param("?!")}});
  add_block(sim, "Start", 0x25);
  add_layout(sim, 0x12AB, 6);
  const BlockOrigins origins = origins_of(sim, {"Main", "Machine"});
  EXPECT_EQ(prelude_of(sim, &origins), test::golden("audit_state_enum.rs"));
  // The same blocks and layout yield nothing once the origins are missing.
  EXPECT_EQ(prelude_of(sim, nullptr), "");
}

TEST(AuditEnums, StateMachineNeedsAControlBlockWithLayout) {
  Simulation sim;
  add_block(sim, "StateMachine", 0x12AB);
  add_block(sim, "State", 0x21, "", {{"state_id", int_param(0)}});
  const BlockOrigins origins = origins_of(sim, {"Main"});
  // No add_layout call is made here, so the control block has no register the enum could be read
  // from.
  EXPECT_EQ(prelude_of(sim, &origins), "");
}

TEST(AuditEnums, ModeSelectorGolden) {
  Simulation sim;
  // Two selectors on different sheets; the one on "A" comes first.
  add_block(sim, "MultiSwitch", 0x0B01, "", {{"num_inputs", int_param(2)}});
  add_block(sim, "_ModeLifecycle", 0x0B02, "", {{"subsystem_index", int_param(0)}});
  add_block(sim, "MultiSwitch", 0x0A01, "", {{"num_inputs", float_param(4.7f)}});
  add_block(sim, "_ModeLifecycle", 0x0A02, "",
            {{"subsystem_index", int_param(1)}, {"subsystem_name", string_param("run fast")}});
  // Index 0 is added after index 1, so sheet order and index order differ.
  add_block(sim, "_ModeLifecycle", 0x0A03, "", {{"subsystem_index", int_param(0)}, {"subsystem_name", string_param("idle")}});
  add_block(sim, "_ModeLifecycle", 0x0A04, "", {{"subsystem_index", int_param(2)}});
  BlockOrigins origins = origins_of(sim, {"Main", "B"});
  for (std::uint64_t id : {0x0A01, 0x0A02, 0x0A03, 0x0A04}) origins[ObjectId{id}].sheet_path = {"Main", "A"};
  EXPECT_EQ(prelude_of(sim, &origins), test::golden("audit_mode_enum.rs"));
}

}  // namespace
}  // namespace qv
