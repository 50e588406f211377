// The enum prelude appended to a compact desktop program compiles with the host's rustc.
#include <gtest/gtest.h>

#include <algorithm>

#include "codegen/auditable/enums.h"
#include "codegen/code_export.h"
#include "codegen/compact_emitter.h"
#include "codegen/codegen_fixture.h"
#include "lang/rustc_runner.h"

namespace qv::test {
namespace {

// The name of the first "pub enum {prefix}…" of `text`.
std::string enum_named(const std::string& text, const std::string& prefix) {
  const std::size_t at = text.find("pub enum " + prefix);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + 9;
  return text.substr(begin, text.find(' ', begin) - begin);
}

TEST(AuditEnumsRustc, PreludeCompilesAfterTheCompactText) {
  const auto rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the generated Rust cannot be compiled on this machine";
  FlatModel model = every_catalogue_type();
  for (Block& block : model.sheet.blocks) {
    if (block.block_type_id == "State") block.parameter_values.insert_or_assign("state_name", ParameterValue::string_value("Idle"));
    if (block.block_type_id == "MultiSwitch") block.parameter_values.insert_or_assign("num_inputs", ParameterValue::int_value(3));
  }
  Simulation sim = model.simulate();
  // Flattening gives a state machine's control block its register; on this flat sheet
  // it has none of its own, so it reads the first integer-memory slot.
  for (const Block& block : sim.sheet.blocks)
    if (block.block_type_id == "StateMachine" &&
        std::ranges::find(sim.layouts, block.id.value, &BlockLayout::block_id) == sim.layouts.end()) {
      BlockLayout layout;
      layout.block_id = block.id.value;
      sim.layouts.push_back(layout);
    }
  BlockOrigins origins;
  for (const Block& block : sim.sheet.blocks) origins[block.id] = BlockOrigin{{"Main", "Machine"}, block.block_type_id};
  CodegenContext ctx = context_of(sim, true);
  ctx.block_origins = &origins;
  const std::string prelude = emit_enum_prelude(ctx);
  const std::string state = enum_named(prelude, "State"), mode = enum_named(prelude, "Mode");
  ASSERT_FALSE(state.empty()) << prelude;
  ASSERT_FALSE(mode.empty()) << prelude;

  std::string program = "#![allow(dead_code)]\n" + desktop_prelude() + emit_compact(ctx, IntegrationMethod::Euler) +
                        "\n" + prelude;
  // current() has the signature a caller expects.
  program += "fn main() {\n    let _read: fn(&SystemState) -> Option<" + state + "> = " + state + "::current;\n";
  program += "    println!(\"{:?} {:?}\", " + mode + "::from_select(2), " + mode + "::from_select(3));\n}\n";
  const Result<std::string> output = compile_and_run(*rustc, program);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(*output, "Some(Mode2) None\n");
}

}  // namespace
}  // namespace qv::test
