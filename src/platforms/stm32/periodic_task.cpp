// The periodic task that runs the model on a drift-free schedule; it closes `mod app`.
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>

#include "codegen/context.h"
#include "codegen/generated_text.h"
#include "lang/rust_literal.h"
#include "platforms/stm32/rtic_app.h"
#include "platforms/stm32/telemetry_writer.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

void emit_output_flush(std::string& out, const RticApp& app) {
  out += "            sync_outputs(cx.local.sys, cx.local.res);\n";
  if (writes_register_flush(app)) out += "            flush_deferred_registers(cx.local.sys);\n";
  if (writes_bus_flush(app)) out += "            flush_deferred_bus(cx.local.sys);\n";
}

// dt as the task writes it: six decimals where they read back as the simulation's f32,
// its shortest exact form otherwise, so that the firmware steps with the same dt.
std::string dt_literal(float dt) {
  const std::string six = float_literal(dt, 6, "");
  return std::strtof(six.c_str(), nullptr) == dt ? six : float_literal(dt, k_shortest_decimals, "");
}

}  // namespace

std::uint32_t schedule_period_us(float dt) {
  const float micros = std::round(dt * 1'000'000.0f);
  if (!(micros > 0.0f)) return 0;
  if (micros >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(micros);
}

void emit_periodic_task(std::string& out, const RticApp& app) {
  const RticSwitches& on = app.switches;
  const std::string& mono = app.names.monotonic_type;
  const std::string period = std::to_string(schedule_period_us(app.simulation.dt));
  const bool deferred = app.settings.output_timing == OutputTiming::Deferred;

  out += "    #[task(local = [sys, ticks, res";
  if (on.exec_tracked) out += ", exec_max";
  if (on.overruns_tracked) out += ", overruns";
  out += "])]\n";
  out += "    async fn periodic(mut cx: periodic::Context) {\n";
  out += "        let dt = " + dt_literal(app.simulation.dt) + ";\n";
  // Only the packets repeat the handshake: in text the literal would be unused.
  if (app.switches.binary)
    out += "        let header_str = \"" + rust_string_text(telemetry_handshake(app), false) + "\";\n";
  out += "        // Initialize the schedule baseline\n";
  out += "        let mut next_instant = " + mono + "::now();\n\n";
  out += "        loop {\n";
  out += "            // Drift-free periodic:\n";
  out += "            next_instant += " + period + "u32.micros();\n";
  out += "            \n";
  out += "            " + mono + "::delay_until(next_instant).await;\n";
  if (deferred) {
    out += "            // Plan 50: deferred output flush (previous cycle)\n";
    emit_output_flush(out, app);
  }
  if (on.cycle_edge_needed) out += "            let cycle_edge = " + mono + "::now();\n";
  if (on.jitter_tracked) out += "            let jitter_us = (cycle_edge - next_instant).to_micros() as u32;\n";
  // The cycle's time as the simulation forms it: the product in f64, rounded to f32.
  out += "            let t = ((*cx.local.ticks as f64) * (dt as f64)) as f32;\n\n";

  out += "            // 0. Sync Inputs\n";
  out += "            sync_inputs(cx.local.sys, cx.local.res);\n";
  // The telemetry takes what begin_step computed, so each register is read once a cycle.
  out += "            // 1. Pre-Step (Sources), 2. Evaluate & Commit\n";
  out += "            begin_step(cx.local.sys, t, dt);\n";
  emit_telemetry_cycle(out, app);
  out += "            // 3. Step\n";
  out += "            end_step(cx.local.sys, t, dt);\n";
  if (!deferred) {
    out += "            // 4. Sync Outputs\n";
    emit_output_flush(out, app);
    out += "\n";
  }

  if (on.timing_section) {
    out += "            // 5. Timing diagnostics (Plan 51)\n";
    out += "            let exec_us = (" + mono + "::now() - cycle_edge).to_micros() as u32;\n";
    if (on.overruns_tracked)
      out += "            if exec_us > " + period +
             "u32 { *cx.local.overruns = cx.local.overruns.saturating_add(1); }\n";
    if (on.exec_tracked) out += "            if exec_us > *cx.local.exec_max { *cx.local.exec_max = exec_us; }\n";
  }
  out += "            *cx.local.ticks += 1;\n";
  out += "        }\n";
  out += "    }\n";
  out += "}\n";
}

}  // namespace qv
