// The RTIC v2 application at the end of the firmware main source: the monotonic timer,
// the app attribute, the module head, the HardwareResources, Shared and Local
// structures, the init function, the hardware synchronisation functions and the
// periodic task, written for one code strategy from the export's peripheral plan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/integration_method.h"
#include "hardware/hardware_registry.h"
#include "platforms/stm32/export_settings.h"
#include "platforms/stm32/peripheral_plan.h"
#include "platforms/stm32/strategy/codegen_strategy.h"

namespace qv {

class CodegenContext;
class Simulation;

// ---- Derived names and switches ----

struct RticNames {
  std::string timer;           // rtic_timer when it is an identifier, else "TIM2"
  std::string monotonic_type;  // the timer capitalised: "TIM5" → "Tim5"
  std::string macro_part;      // the timer in lower case: "tim5"
  std::string dispatcher;      // rtic_dispatcher when it is an identifier, else "SPI1"
};
RticNames rtic_names(const Stm32ExportSettings& settings);

// What the firmware measures of its own cycle; all false in the Text format.
struct RticSwitches {
  bool binary = false;  // the reporting format is Binary
  bool exec_tracked = false;
  bool overruns_tracked = false;
  bool jitter_tracked = false;
  bool timing_section = false;     // exec or overruns tracked
  bool cycle_edge_needed = false;  // the timing section or jitter tracked
};
RticSwitches rtic_switches(const Stm32ExportSettings& settings);

// The schedule step in microseconds: dt × 1e6 in f32, rounded half away from zero;
// 0 for a negative step, the u32 maximum beyond it.
std::uint32_t schedule_period_us(float dt);

// ---- The application ----

// Everything the application's sections read (make_rtic_app).
struct RticApp {
  const Simulation& simulation;
  const Stm32ExportSettings& settings;
  const CodegenContext& context;
  const CodegenStrategy& strategy;
  const HardwareRegistry& registry;  // for the timer channel pins of the chip
  std::string chip;                  // the project's chip model, "Unknown" when none
  IntegrationMethod method = IntegrationMethod::Euler;  // of the model code
  bool auditable = false;
  RticNames names;
  RticSwitches switches;
  PeripheralPlan plan;
  std::vector<std::string> adc_instances;  // of the analog pins, ascending, no repeats
};

// The inputs with the derived names and switches, the peripheral plan of `chip` and
// its ADC instances.
RticApp make_rtic_app(const Simulation& simulation, const Stm32ExportSettings& settings,
                      const CodegenContext& context, const CodegenStrategy& strategy, std::string chip,
                      IntegrationMethod method, bool auditable,
                      const HardwareRegistry& registry = global_hardware_registry());

// The whole application, its sections in the order below.
void emit_rtic_app(std::string& out, const RticApp& app);

// ---- Sections, in order ----
// (the plan's error block, emit_ir_errors, comes first)

// The RTIC head: the monotonic macro line, #[app(...)], "mod app {" and its imports.
void emit_app_head(std::string& out, const RticApp& app);
// HardwareResources: ADC fields, pin fields, the strategy's PWM fields, `_dummy`
// when there is no pin.
void emit_hardware_resources(std::string& out, const RticApp& app);
// Shared (empty) and Local (the model state, the tick count, the resources and the
// tracked timing figures).
void emit_shared_and_local(std::string& out, const RticApp& app);
// #[init]: clocks, ports, ADCs, timers, the model's initial state, its start-up as the
// simulation makes it, the resources, the telemetry announcement and the spawn.
void emit_rtic_init(std::string& out, const RticApp& app);
// The telemetry lines of init: the handshake (and the CSV header in Text format).
void emit_telemetry_announcement(std::string& out, const RticApp& app);
// sync_inputs, sync_outputs and, when outputs are deferred and there is something to
// flush, flush_deferred_registers and flush_deferred_bus.
void emit_hardware_sync(std::string& out, const RticApp& app);
// Whether emit_hardware_sync writes flush_deferred_registers, flush_deferred_bus.
bool writes_register_flush(const RticApp& app);
bool writes_bus_flush(const RticApp& app);
// The periodic task; ends with the "}" that closes `mod app`.
void emit_periodic_task(std::string& out, const RticApp& app);

}  // namespace qv
