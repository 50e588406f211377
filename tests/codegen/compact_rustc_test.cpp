// The compact model source compiled with the host's rustc: desktop programs that
// initialise SystemState and run 100 steps of every integration method, and the
// firmware text type-checked as a library against a stand-in monotonic timer.
#include <gtest/gtest.h>

#include "codegen/code_export.h"
#include "codegen/compact_emitter.h"
#include "lang/rustc_runner.h"
#include "peripheral_models.h"

namespace qv::test {
namespace {

constexpr std::pair<IntegrationMethod, const char*> k_methods[] = {
    {IntegrationMethod::Euler, "euler"}, {IntegrationMethod::RK4, "rk4"}, {IntegrationMethod::Tustin, "tustin"}};

// The SystemState literal of a context: every array zeroed, every controller new.
std::string state_literal(const CodegenContext& ctx, IntegrationMethod method) {
  const SystemStateLayout layout = system_state_layout(ctx);
  std::string text = "SystemState {\n";
  for (const SystemStateArray& a : layout.arrays) {
    if (a.optional && method != IntegrationMethod::Tustin) continue;
    const char* zero = a.element_type == "f32" ? "0.0" : a.element_type == "bool" ? "false" : "0";
    text += "        " + std::string(a.name) + ": [" + zero + "; " + std::to_string(a.length) + "],\n";
  }
  for (const SystemStateController& c : layout.controllers) text += "        " + c.field + ": " + c.type_name + "::new(),\n";
  return text + "    }";
}

// The compact text of each method in a module of its own; `run` steps it 100 times.
std::string method_modules(const Simulation& sim, bool desktop, std::string_view imports) {
  const CodegenContext ctx = context_of(sim, desktop);
  std::string text;
  for (const auto& [method, name] : k_methods) {
    text += "#[allow(dead_code, unused)]\nmod " + std::string(name) + " {\n" + std::string(imports);
    text += emit_compact(ctx, method);
    text += "pub fn run() -> usize {\n    let mut sys = " + state_literal(ctx, method) + ";\n";
    text += "    initialization(&mut sys);\n";
    text += "    for k in 0..100 { step(&mut sys, k as f32 * " + std::to_string(sim.dt) + "f32, " + std::to_string(sim.dt) +
            "f32); }\n";
    text += "    sys.work_float.len()\n}\n}\n";
  }
  return text;
}

struct Model {
  const char* label;
  Simulation simulation;
};

std::vector<Model> models() {
  std::vector<Model> all;
  all.push_back({"every catalogue type", every_catalogue_type().simulate()});
  all.push_back({"bus and flash blocks", bus_model().simulate()});
  all.push_back({"register blocks", register_model().simulate()});
  return all;
}

TEST(CompactRustc, DesktopProgramsBuildAndRun) {
  const auto rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the generated Rust cannot be compiled on this machine";
  for (const Model& model : models()) {
    std::string program = desktop_prelude() + method_modules(model.simulation, true, "    use super::libm;\n");
    program += "fn main() {\n";
    for (const auto& [method, name] : k_methods) program += "    println!(\"{}\", " + std::string(name) + "::run());\n";
    program += "}\n";
    const Result<std::string> output = compile_and_run(*rustc, program);
    ASSERT_TRUE(output.ok()) << model.label << ": " << output.error();
    const std::string work = std::to_string(model.simulation.sizes.work_float) + "\n";
    EXPECT_EQ(*output, work + work + work) << model.label;
  }
}

// ---- Firmware: type-checked only --------------------------------------------------------------

// The part of the RTIC monotonic the stall timing uses.
constexpr const char* k_monotonic_shim = R"(pub struct Tim2;
pub struct Instant(u64);
pub struct Duration(u64);
impl Tim2 {
    pub fn now() -> Instant { Instant(0) }
}
impl core::ops::Sub for Instant {
    type Output = Duration;
    fn sub(self, earlier: Instant) -> Duration { Duration(self.0 - earlier.0) }
}
impl Duration {
    pub fn to_micros(&self) -> u64 { self.0 }
}
)";

TEST(CompactRustc, FirmwareTextTypeChecks) {
  const auto rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the generated Rust cannot be compiled on this machine";
  if (rustc_minor_version(*rustc).value_or(0) < 82)
    GTEST_SKIP() << "rustc is older than 1.82: the firmware's `unsafe extern` block needs 1.82";
  std::vector<Model> all = models();
  for (Model& model : all) {
    if (std::string_view(model.label) == "every catalogue type") continue;
    const std::string program = desktop_prelude() + k_monotonic_shim +
                                method_modules(model.simulation, false, "    use super::{libm, Tim2};\n");
    const Status checked = type_check(*rustc, program);
    EXPECT_TRUE(checked.ok()) << model.label << ": " << (checked.ok() ? "" : checked.error());
  }
}

}  // namespace
}  // namespace qv::test
