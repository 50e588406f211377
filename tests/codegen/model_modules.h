// The model source of each integration method in a Rust module of its own, with a
// `run()` that initialises SystemState and steps it 100 times: desktop programs are
// built and run, firmware texts type-checked as a library against a stand-in
// monotonic timer.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "codegen/compact_emitter.h"
#include "codegen/context.h"
#include "codegen/peripheral_controller/plan.h"
#include "simulation/engine/simulation.h"

namespace qv::test {

inline constexpr std::pair<IntegrationMethod, const char*> k_method_modules[] = {
    {IntegrationMethod::Euler, "euler"}, {IntegrationMethod::RK4, "rk4"}, {IntegrationMethod::Tustin, "tustin"}};

// The part of the RTIC monotonic the stall timing uses.
inline constexpr const char* k_monotonic_shim = R"(pub struct Tim2;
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

// The SystemState literal of a context: every array zeroed, every controller new, and
// in the audit-friendly style the block structs.
inline std::string state_literal(const CodegenContext& ctx, IntegrationMethod method, bool auditable) {
  const SystemStateLayout layout = system_state_layout(ctx);
  std::string text = "SystemState {\n";
  for (const SystemStateArray& a : layout.arrays) {
    if (a.optional && method != IntegrationMethod::Tustin) continue;
    const char* zero = a.element_type == "f32" ? "0.0" : a.element_type == "bool" ? "false" : "0";
    text += "        " + std::string(a.name) + ": [" + zero + "; " + std::to_string(a.length) + "],\n";
  }
  for (const SystemStateController& c : layout.controllers) text += "        " + c.field + ": " + c.type_name + "::new(),\n";
  if (auditable) text += write_block_struct_inits(ctx, "        ");
  return text + "    }";
}

// The model source of `ctx` in the chosen style, one module per method.
inline std::string method_modules(const CodegenContext& ctx, std::string_view imports, bool auditable = false) {
  const float dt = ctx.simulation.dt;
  std::string text;
  for (const auto& [method, name] : k_method_modules) {
    const Result<std::string> model = emit_generated_code(ctx, auditable, method);
    EXPECT_TRUE(model.ok()) << name << ": " << (model.ok() ? "" : model.error());
    // The firmware text's helpers are not all called by run(), and the model uses the
    // names `imports` stands in for only when it has blocks that need them.
    text += "#[allow(dead_code)]\nmod " + std::string(name) + " {\n    #[allow(unused_imports)]\n" + std::string(imports);
    text += model ? *model : "";
    text += "\npub fn run() -> usize {\n    let mut sys = " + state_literal(ctx, method, auditable) + ";\n";
    text += "    initialization(&mut sys);\n";
    text += "    for k in 0..100 { step(&mut sys, k as f32 * " + std::to_string(dt) + "f32, " + std::to_string(dt) +
            "f32); }\n";
    text += "    sys.work_float.len()\n}\n}\n";
  }
  return text;
}

}  // namespace qv::test
