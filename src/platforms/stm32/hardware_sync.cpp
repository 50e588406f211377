// The functions that move values between the hardware and the model: sync_inputs
// (pins and ADCs into work slots), sync_outputs (work slots and constants onto pins and
// PWM duties) and, when outputs wait for the next cycle, flush_deferred_registers and
// flush_deferred_bus.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/number_format.h"
#include "base/text.h"
#include "codegen/bus_epilogue.h"
#include "codegen/context.h"
#include "codegen/phase_functions.h"
#include "lang/rust_literal.h"
#include "platforms/stm32/rtic_app.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {


// What an output reads, as the synchronisation sees it: a float or logic slot, a
// constant (an unconnected input's default), or a kind it does not drive from.
struct OutputSource {
  enum class Kind : std::uint8_t { Float, Logic, Constant, Other };
  Kind kind = Kind::Other;
  std::size_t slot = 0;
  Value value;
};

OutputSource output_source(const InputRef& input) {
  using R = InputRef::Kind;
  switch (input.kind) {
    case R::WorkFloat:
    case R::CommitFloat: return {OutputSource::Kind::Float, input.slot, {}};
    case R::WorkLogic:
    case R::CommitLogic: return {OutputSource::Kind::Logic, input.slot, {}};
    case R::Constant: return {OutputSource::Kind::Constant, 0, input.value};
    default: return {};
  }
}

void write_sync_inputs(std::string& out, const RticApp& app) {
  out += "    #[allow(unused_variables)]\n";
  out += "    fn sync_inputs(sys: &mut SystemState, res: &mut HardwareResources) {\n";
  for (const GpioPinPlan& pin : app.plan.gpio_pins) {
    if (!pin.is_input) continue;
    const BlockLayout* layout = block_layout(app.simulation, pin.block_id);
    if (!layout) continue;
    const std::string p = to_lower_ascii(pin.pin);
    if (pin.is_analog) {
      app.strategy.emit_adc_read(out, to_lower_ascii(pin.adc_instance.value_or("")), p);
      out += "        sys.work_float[" + std::to_string(layout->float_work_base) + "] = (sample as f32 / 4095.0) * " +
             float_literal(pin.vref, 6, "") + ";\n";
    } else {
      out += "        sys.work_logic[" + std::to_string(layout->logic_work_base) + "] = res.pin_" + p + ".is_high();\n";
    }
  }
  out += "    }\n\n";
}

void write_pin_output(std::string& out, const std::string& p, const OutputSource& source) {
  const std::string set = "res.pin_" + p + ".set_high(); } else { res.pin_" + p + ".set_low(); }\n";
  switch (source.kind) {
    case OutputSource::Kind::Float: out += "        if sys.work_float[" + std::to_string(source.slot) + "] > 0.0 { " + set; break;
    case OutputSource::Kind::Logic: out += "        if sys.work_logic[" + std::to_string(source.slot) + "] { " + set; break;
    case OutputSource::Kind::Constant:
      out += "        res.pin_" + p + (source.value.to_float() > 0.0f ? ".set_high();\n" : ".set_low();\n");
      break;
    case OutputSource::Kind::Other: break;
  }
}

// The 1-based channel of a timer output signal: its last character, or the one before
// a final "N" ("TIM1_CH2N" → 2); none when that is no digit from 1 up.
std::optional<std::size_t> channel_number(std::string_view signal) {
  if (signal.ends_with('N')) signal.remove_suffix(1);
  if (signal.empty() || signal.back() < '1' || signal.back() > '9') return std::nullopt;
  return static_cast<std::size_t>(signal.back() - '0');
}

void write_pwm_outputs(std::string& out, const RticApp& app) {
  for (const PwmTimerPlan& timer : app.plan.pwm_timers) {
    const BlockLayout* layout = block_layout(app.simulation, timer.block_id);
    if (!layout) continue;
    // The duty update clamps to [0, max_input], which panics on the board for a negative
    // or NaN bound and divides 0 by 0 for a zero one: refuse the build with the reason.
    if (!(std::isfinite(timer.max_input) && timer.max_input > 0.0f)) {
      out += "        compile_error!(\"PWM on " + timer.instance + ": the maximum input " +
             format_debug(timer.max_input) + " is not a positive number\");\n";
      continue;
    }
    const std::string lower = to_lower_ascii(timer.instance);
    for (const PwmChannelPlan& channel : timer.channels) {
      const std::optional<std::size_t> n = channel_number(channel.signal);
      if (!n || *n > layout->inputs.size()) continue;
      const OutputSource source = output_source(layout->inputs[*n - 1]);
      std::string duty;
      if (source.kind == OutputSource::Kind::Float)
        duty = "sys.work_float[" + std::to_string(source.slot) + "]";
      else if (source.kind == OutputSource::Kind::Constant)
        duty = float_literal(source.value.to_float(), 6, "_f32");
      else
        continue;
      app.strategy.emit_pwm_duty_update(out, lower + "_" + std::to_string(*n), duty, timer.max_input);
    }
  }
}

void write_sync_outputs(std::string& out, const RticApp& app) {
  out += "    #[allow(unused_variables)]\n";
  out += "    fn sync_outputs(sys: &SystemState, res: &mut HardwareResources) {\n";
  for (const GpioPinPlan& pin : app.plan.gpio_pins) {
    if (pin.is_input) continue;
    const BlockLayout* layout = block_layout(app.simulation, pin.block_id);
    if (!layout || layout->inputs.empty()) continue;
    write_pin_output(out, to_lower_ascii(pin.pin), output_source(layout->inputs.front()));
  }
  write_pwm_outputs(out, app);
  out += "    }\n\n";
}

// The deferred register writes, one entry per RegisterWrite slot bound to a register,
// in slot order (a slot's firmware write before its register-file write).
std::vector<std::string> deferred_register_writes(const CodegenContext& ctx) {
  std::vector<std::pair<std::size_t, std::string>> entries;
  const auto value = [](std::size_t slot) { return "sys.memory_integer[" + std::to_string(slot) + "]"; };
  for (const auto& [slot, reg] : ctx.volatile_register_map)
    if (ctx.register_write_slots.contains(slot)) entries.emplace_back(slot, volatile_register_write(reg, value(slot)));
  for (const auto& [slot, address] : ctx.register_file_map)
    if (ctx.register_write_slots.contains(slot)) entries.emplace_back(slot, register_file_write(address, value(slot)));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> texts;
  for (auto& entry : entries) texts.push_back(std::move(entry.second));
  return texts;
}

// The asynchronous bus blocks that defer their transfers, by request slot.
std::vector<const BusBlockPlan*> deferred_bus_blocks(const CodegenContext& ctx) {
  std::vector<const BusBlockPlan*> blocks;
  for (const auto& [id, plan] : ctx.peripheral_plan.bus_blocks)
    if (plan.async_mode && plan.defer_transfer) blocks.push_back(&plan);
  // The plan's map has no order of its own; the owner id settles equal slots.
  std::sort(blocks.begin(), blocks.end(), [](const BusBlockPlan* a, const BusBlockPlan* b) {
    return std::pair(a->mem_slots[0], a->owner) < std::pair(b->mem_slots[0], b->owner);
  });
  return blocks;
}

bool outputs_deferred(const RticApp& app) { return app.settings.output_timing != OutputTiming::Immediate; }

}  // namespace

bool writes_register_flush(const RticApp& app) {
  return outputs_deferred(app) && !deferred_register_writes(app.context).empty();
}

bool writes_bus_flush(const RticApp& app) { return outputs_deferred(app) && !deferred_bus_blocks(app.context).empty(); }

void emit_hardware_sync(std::string& out, const RticApp& app) {
  write_sync_inputs(out, app);
  write_sync_outputs(out, app);
  if (!outputs_deferred(app)) return;
  if (const std::vector<std::string> writes = deferred_register_writes(app.context); !writes.empty()) {
    out += "    #[allow(unused_variables)]\n";
    out += "    fn flush_deferred_registers(sys: &SystemState) {\n";
    for (const std::string& write : writes) out += "        " + write + "\n";
    out += "    }\n\n";
  }
  if (const std::vector<const BusBlockPlan*> blocks = deferred_bus_blocks(app.context); !blocks.empty()) {
    out += "    #[allow(unused_variables)]\n";
    out += "    fn flush_deferred_bus(sys: &mut SystemState) {\n";
    for (const BusBlockPlan* plan : blocks) out += emit_deferred_bus_start(*plan);
    out += "    }\n\n";
  }
}

}  // namespace qv
