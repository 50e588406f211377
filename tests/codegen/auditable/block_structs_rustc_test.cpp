// Every block struct of a model holding each catalogue type compiles with the host's
// rustc, so every constant, method signature and body type-checks.
#include <gtest/gtest.h>

#include "codegen/code_export.h"
#include "lang/rustc_runner.h"
#include "codegen/auditable/structural_fixture.h"

namespace qv::test {
namespace {

TEST(BlockStructsRustc, StructsOfEveryCatalogueTypeCompile) {
  const auto rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the generated Rust cannot be compiled on this machine";
  const FlatModel model = every_wired_catalogue_type();
  const Simulation sim = model.simulate();
  const CodegenContext ctx = context_of(sim, true);

  std::string structs;
  for (const StructuralBlock& block : collect_structural_blocks(ctx)) structs += struct_text(ctx, block);
  ASSERT_NE(structs.find("pub struct Gain0"), std::string::npos) << structs;
  const std::string program = "#![allow(dead_code)]\n" + rust_prelude() +
                              "fn register_read(address: u32) -> i32 { address as i32 }\n"
                              "fn register_write(address: u32, value: i32) { let _ = (address, value); }\n" +
                              structs + "fn main() {}\n";
  const Result<std::string> output = compile_and_run(*rustc, program);
  EXPECT_TRUE(output.ok()) << (output ? "" : output.error());
}

}  // namespace
}  // namespace qv::test
