// The #[init] function of the firmware: clocks, ports, ADCs, timers and pins through the
// code strategy, the monotonic timer, the model state with its initial values, the
// start-up the simulation makes, the hardware resources, the telemetry announcement
// and the spawn of the periodic task.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "codegen/context.h"
#include "codegen/desktop_harness.h"
#include "codegen/generated_text.h"
#include "codegen/peripheral_controller/plan.h"
#include "codegen/start_up.h"
#include "lang/rust_literal.h"
#include "platforms/stm32/rtic_app.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

// One entry per ADC instance: the oversampling of its first analog pin, else "Off".
std::vector<AdcCommonEntry> adc_common_entries(const RticApp& app) {
  // An ADC instance without an analog pin still gets its entry, so the list handed to the strategy
  // is as long as adc_instances and in the same order.
  std::vector<AdcCommonEntry> entries;
  for (const std::string& adc : app.adc_instances) {
    AdcCommonEntry entry{adc, "Off"};
    for (const GpioPinPlan& pin : app.plan.gpio_pins)
      if (pin.is_analog && pin.adc_instance == adc) {
        // Only the first matching pin in plan order decides. If two analog pins share ADC1 and
        // carry different oversampling values, the second one has no effect.
        entry.oversampling = pin.oversampling;
        break;
      }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Tests the analog flag first, so the input flag, pull and open_drain of an analog pin are not
// looked at. A pull of 1 means up and 2 means down; any other value gives a floating input. Pull
// is ignored for outputs.
std::string_view pin_mode_method(const GpioPinPlan& pin) {
  if (pin.is_analog) return "into_analog";
  if (pin.is_input) {
    if (pin.pull == 1) return "into_pull_up_input";
    return pin.pull == 2 ? "into_pull_down_input" : "into_floating_input";
  }
  return pin.open_drain ? "into_open_drain_output" : "into_push_pull_output";
}

// The pins in their modes; their resource initialisers go to `resources`.
void write_pins(std::string& out, std::string& resources, const RticApp& app) {
  for (const GpioPinPlan& pin : app.plan.gpio_pins) {
    const std::string p = to_lower_ascii(pin.pin);
    // The port letter is the second character of the pin name. "PA5" gives p = "pa5" and port =
    // "gpioa", so the generated line reads "let pin_pa5 = gpioa.pa5...". The generated function
    // must therefore have a variable gpioa by then, which is why the ports are split earlier.
    const std::string port = "gpio" + to_lower_ascii(pin.pin.substr(1, 1));
    out += "        let pin_" + p + " = " + port + "." + p + "." + std::string(pin_mode_method(pin)) + "();\n";
    resources += "            pin_" + p + ": pin_" + p + ",\n";
  }
  for (const std::string& adc : app.adc_instances) {
    const std::string field = to_lower_ascii(adc);
    resources += "            " + field + ": " + field + ",\n";
  }
  // The condition looks at the pins alone, not at the ADC or PWM fields. A Rust struct literal
  // must name exactly the declared fields, so the declaration of HardwareResources has to follow
  // the same condition.
  if (app.plan.gpio_pins.empty()) resources += "            _dummy: (),\n";
}

void write_state_literal(std::string& out, const RticApp& app) {
  out += "        let mut sys = SystemState {\n";
  write_state_array_fields(out, app.simulation, app.method == IntegrationMethod::Tustin, "            ");
  write_controller_inits(out, app.context, "            ");
  if (app.auditable) out += write_block_struct_inits(app.context);
  out += "        };\n\n";
}

}  // namespace

// Appends Rust text whose order is the order in which the firmware runs it, so moving a call here
// moves a start-up step on the target.
void emit_rtic_init(std::string& out, const RticApp& app) {
  const CodegenStrategy& strategy = app.strategy;
  const Stm32ExportSettings& settings = app.settings;
  out += "    #[init]\n";
  out += "    fn init(cx: init::Context) -> (Shared, Local) {\n";
  out += "        rtt_init_print!();\n";
  out += "        let mut dp = cx.device;\n";
  out += "\n";

  strategy.emit_rcc_constrain(out);
  for (const char port : app.plan.used_ports) strategy.emit_gpio_split(out, port);
  for (const std::string& adc : app.adc_instances) strategy.emit_adc_init(out, adc);
  out += "        // Device specific clock config\n";
  strategy.emit_rcc_setup(out, ClockRequest{.hse_mhz = truncate_to_u32(settings.hse_oscillator_clock),
                                            .sysclk_mhz = truncate_to_u32(settings.system_clock),
                                            .require_pll48clk = settings.require_pll48clk});
  strategy.emit_adc_common_setup(out, adc_common_entries(app));
  // Gathers field initialisers while the matching "let" lines go to `out`. The struct literal that
  // uses them can only be written once the PWM and pin steps have both run.
  std::string resources;
  strategy.emit_pwm_setup(out, resources, app.plan.pwm_timers, app.registry, app.chip);
  write_pins(out, resources, app);

  out += "        // Initialize " + comment_text(settings.rtic_timer) + " Monotonic\n";
  strategy.emit_mono_freq(out, settings.system_clock);
  out += "        " + app.names.monotonic_type + "::start(mono_freq);\n\n";

  write_state_literal(out, app);
  write_start_up(out, app.context, "        ", float_literal(app.simulation.dt));

  out += "        let res = HardwareResources {\n";
  out += resources;
  out += "        };\n\n";

  emit_telemetry_announcement(out, app);

  out += "        // Spawn periodic task\n";
  // The ok() drops the Result of the spawn, so a refused spawn does not stop init.
  out += "        periodic::spawn().ok();\n\n";
  // With both switches on, the text becomes "Local { sys, ticks: 0, res, exec_max: 0, overruns: 0
  // }". The declared Local struct must depend on the same switches.
  out += "        (Shared {}, Local { sys, ticks: 0, res";
  if (app.switches.exec_tracked) out += ", exec_max: 0";
  if (app.switches.overruns_tracked) out += ", overruns: 0";
  out += " })\n";
  out += "    }\n\n";
}

}  // namespace qv
