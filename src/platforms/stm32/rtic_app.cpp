/*
 * Writes the closing RTIC part of the firmware source by appending Rust text to one string.
 * make_rtic_app first gathers what the sections need: the inputs, names and switches derived from
 * the settings, and the peripheral plan. emit_rtic_app then calls the section writers in a fixed
 * order, each reading the same unchanging RticApp. The order matters because the head opens a Rust
 * module that stays open until the periodic task has been written.
 */
#include "platforms/stm32/rtic_app.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/text.h"

namespace qv {

RticNames rtic_names(const Stm32ExportSettings& settings) {
  RticNames names;
  // The name goes unquoted into Rust code, so text that is not a plain identifier is replaced by
  // the default rather than copied.
  names.timer = is_plain_identifier(settings.rtic_timer) ? settings.rtic_timer : "TIM2";
  // Only the first character is raised and the rest lowered, so "TIM5" and "tim5" both give
  // "Tim5"; names.timer itself keeps the spelling of the settings.
  names.monotonic_type = to_upper_ascii(names.timer.substr(0, 1)) + to_lower_ascii(names.timer.substr(1));
  names.macro_part = to_lower_ascii(names.timer);
  names.dispatcher = is_plain_identifier(settings.rtic_dispatcher) ? settings.rtic_dispatcher : "SPI1";
  return names;
}

RticSwitches rtic_switches(const Stm32ExportSettings& settings) {
  RticSwitches switches;
  switches.binary = settings.reporting_format == ReportingFormat::Binary;
  // In any other format, or without timing settings, the tracking switches keep their false
  // defaults, and so do the two derived below.
  if (switches.binary && settings.timing) {
    switches.exec_tracked = settings.timing->track_exec;
    switches.overruns_tracked = settings.timing->track_overruns;
    switches.jitter_tracked = settings.timing->track_jitter;
  }
  switches.timing_section = switches.exec_tracked || switches.overruns_tracked;
  // Jitter alone needs the cycle edge but no timing section, hence two separate switches.
  switches.cycle_edge_needed = switches.timing_section || switches.jitter_tracked;
  return switches;
}

RticApp make_rtic_app(const Simulation& simulation, const Stm32ExportSettings& settings,
                      const CodegenContext& context, const CodegenStrategy& strategy, std::string chip,
                      IntegrationMethod method, bool auditable, const HardwareRegistry& registry) {
  PeripheralPlan plan = build_peripheral_plan(simulation, chip, registry);
  // The set sorts and removes repeats: three analog pins on ADC1, ADC2 and ADC1 give ADC1, ADC2,
  // so each ADC gets one resource field.
  std::set<std::string> adcs;
  for (const GpioPinPlan& pin : plan.gpio_pins)
    if (pin.is_analog && pin.adc_instance) adcs.insert(*pin.adc_instance);
  // The first five members are references, so those objects must outlive the returned RticApp. The
  // chip text is moved here, after the plan has been built from it.
  return RticApp{.simulation = simulation,
                 .settings = settings,
                 .context = context,
                 .strategy = strategy,
                 .registry = registry,
                 .chip = std::move(chip),
                 .method = method,
                 .auditable = auditable,
                 .names = rtic_names(settings),
                 .switches = rtic_switches(settings),
                 .plan = std::move(plan),
                 .adc_instances = {adcs.begin(), adcs.end()}};
}

void emit_rtic_app(std::string& out, const RticApp& app) {
  emit_ir_errors(out, app.plan.errors);
  emit_app_head(out, app);
  emit_hardware_resources(out, app);
  emit_shared_and_local(out, app);
  emit_rtic_init(out, app);
  emit_hardware_sync(out, app);
  emit_periodic_task(out, app);
}

void emit_app_head(std::string& out, const RticApp& app) {
  out += "\n// --- RTIC v2 App ---\n";
  out += "use rtic_monotonics::stm32::prelude::*;\n";
  // For TIM5 this writes stm32_tim5_monotonic!(Tim5, 1_000_000);
  out += "stm32_" + app.names.macro_part + "_monotonic!(" + app.names.monotonic_type + ", 1_000_000);\n\n";
  out += "#[app(device = " + std::string(app.strategy.pac_path()) + ", dispatchers = [" + app.names.dispatcher + "])]\n";
  out += "mod app {\n";
  out += "    use super::*;\n";
  const auto& pins = app.plan.gpio_pins;
  PeripheralUse use;
  use.adc_used = std::any_of(pins.begin(), pins.end(), [](const GpioPinPlan& pin) { return pin.is_analog; });
  use.gpio_used = std::any_of(pins.begin(), pins.end(), [](const GpioPinPlan& pin) { return !pin.is_analog; });
  use.pwm_used = !app.plan.pwm_timers.empty();
  app.strategy.emit_app_imports(out, use);
  out += "    use super::" + app.names.monotonic_type + ";\n";
}

namespace {

// Analog is tested first and wins over the direction; open_drain counts only for outputs.
GpioPinKind pin_kind(const GpioPinPlan& pin) {
  if (pin.is_analog) return GpioPinKind::AnalogInput;
  if (pin.is_input) return GpioPinKind::DigitalInput;
  return pin.open_drain ? GpioPinKind::OutputOpenDrain : GpioPinKind::OutputPushPull;
}

}  // namespace

void emit_hardware_resources(std::string& out, const RticApp& app) {
  out += "    // Note: Pull types (PullUp, PullDown, NoPull) are often in the PAC or re-exported via gpio module in "
         "different ways depending on HAL version.\n";
  out += "    pub struct HardwareResources {\n";
  for (const std::string& adc : app.adc_instances)
    out += "        pub " + to_lower_ascii(adc) + ": " + app.strategy.adc_type(adc) + ",\n";
  // "PA5" gives the field pin_pa5, port letter 'A' and number "5". A pin name needs at least two
  // characters, or substr(2) throws.
  for (const GpioPinPlan& pin : app.plan.gpio_pins)
    out += "        pub pin_" + to_lower_ascii(pin.pin) + ": " +
           app.strategy.gpio_pin_type(pin.pin[1], std::string_view(pin.pin).substr(2), pin_kind(pin)) + ",\n";
  app.strategy.emit_resource_fields(out, app.plan.pwm_timers);
  if (app.plan.gpio_pins.empty()) out += "        pub _dummy: (),\n";
  out += "    }\n\n";
}

void emit_shared_and_local(std::string& out, const RticApp& app) {
  out += "    #[shared]\n";
  out += "    struct Shared {}\n\n";
  out += "    #[local]\n";
  out += "    struct Local {\n";
  out += "        sys: SystemState,\n";
  out += "        ticks: u64,\n";
  out += "        res: HardwareResources,\n";
  // Rust requires a struct literal to name every field, so code that builds Local must follow
  // these same two switches.
  if (app.switches.exec_tracked) out += "        exec_max: u32,\n";
  if (app.switches.overruns_tracked) out += "        overruns: u32,\n";
  out += "    }\n\n";
}

}  // namespace qv
