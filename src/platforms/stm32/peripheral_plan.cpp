/*
 * Turns the GPIO and PWM blocks of a simulation's sheet into a plan of pins, timers and used
 * ports, in block order. A Planner visits each block, reads its parameters with defaults, checks
 * pin and instance names, and fills in ADC instances and channel counts from the chip's definition
 * where there is one. A block that fails adds an error to the plan and nothing else, and the walk
 * goes on, so one run reports the problems of several blocks. emit_ir_errors later writes those
 * errors as comment lines into the generated source.
 */
#include "platforms/stm32/peripheral_plan.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"
#include "codegen/generated_text.h"
#include "simulation/engine/simulation.h"
#include "simulation/parameter_reading.h"

namespace qv {

namespace {

IrError ir_error(IrError::Kind kind, std::string subject, std::string detail = {}) {
  return IrError{kind, std::move(subject), std::move(detail)};
}

// The fallback applies only when the parameter yields no text; a text that is there is returned
// unchecked, so callers compare or validate it.
std::string text_or(const Block& block, std::string_view name, std::string_view fallback) {
  return parameter_as_text(block.parameter_values, name).value_or(std::string(fallback));
}

float float_or(const Block& block, std::string_view name, float fallback) {
  return parameter_as_float(block.parameter_values, name).value_or(fallback);
}


bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "P", a port letter A to K, then digits only: "pa5" → "PA5".
std::optional<std::string> checked_pin(std::string_view text) {
  // The size test comes first: it keeps the indexing in bounds, and it rejects "PA", whose empty
  // digit range all_of would accept.
  std::string pin = to_upper_ascii(text);
  const bool valid = pin.size() >= 3 && pin[0] == 'P' && pin[1] >= 'A' && pin[1] <= 'K' &&
                     std::all_of(pin.begin() + 2, pin.end(), is_ascii_digit);
  if (!valid) return std::nullopt;
  return pin;
}

// ASCII letters and digits, upper-cased: "tim3" → "TIM3".
std::optional<std::string> checked_instance(std::string_view text) {
  // all_of is true for an empty range, so the empty text needs its own test.
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_ascii_alphanumeric)) return std::nullopt;
  return to_upper_ascii(text);
}

// Codes are 0 for no pull, 1 for up and 2 for down; "Floating" and unrecognised texts both give 0.
std::uint8_t pull_code(std::string_view pull) {
  if (pull == "PullDown") return 2;
  if (pull == "PullUp") return 1;
  return 0;
}

// "Low" and unrecognised texts both give 0, the slowest setting.
std::uint8_t speed_code(std::string_view speed) {
  if (speed == "Medium") return 1;
  if (speed == "High") return 2;
  if (speed == "VeryHigh") return 3;
  return 0;
}

// The ADC an analog pin converts with: among the pin's "ADC…" functions the one whose
// peripheral is `wanted` ("Auto" takes the first), else the first; `wanted` itself when
// the chip gives the pin no ADC function.
std::string adc_instance_of(const HardwareDefinition* chip, const std::string& pin, const std::string& wanted) {
  std::vector<const PinFunction*> adcs;
  if (chip)
    if (const auto functions = chip->pins.find(pin); functions != chip->pins.end())
      for (const PinFunction& function : functions->second)
        if (function.name.starts_with("ADC")) adcs.push_back(&function);
  if (adcs.empty()) return wanted;
  const PinFunction* chosen = adcs.front();
  // The comparison is exact, and a function without a peripheral never matches. When nothing
  // matches, the first ADC function stays chosen.
  if (wanted != "Auto")
    for (const PinFunction* function : adcs)
      if (function->peripheral == wanted) {
        chosen = function;
        break;
      }
  // A function without a peripheral gives an empty text, which checked_instance rejects, so the
  // block ends as an InvalidInstance error.
  return chosen->peripheral.value_or("");
}

// Serves for one plan. It keeps references to the simulation and to the chip text and a pointer
// into the registry, so all three must outlive it.
class Planner {
 public:
  Planner(const Simulation& simulation, std::string_view chip, const HardwareRegistry& registry)
      : simulation_(simulation), chip_(chip), definition_(find_family_definition(registry, chip)) {}

  // Callable only on an rvalue, because it moves the collected plan out and leaves the planner
  // spent.
  PeripheralPlan plan() && {
    for (const Block& block : simulation_.sheet.blocks) {
      std::optional<IrError> error;
      const std::string& type = block.block_type_id;
      if (type == "AnalogIn" || type == "DigitalIn" || type == "DigitalOut")
        error = plan_gpio_pin(block);
      else if (type == "PWMUnit4Ch" || type == "AdvancedPWM" || type == "PWMUnitLite2Ch" || type == "PWMUnitLite1Ch")
        error = plan_pwm_timer(block);
      if (error) plan_.errors.push_back(std::move(*error));
    }
    return std::move(plan_);
  }

 private:
  // Decides the pin's role from the block's runtime layout rather than its type: one input and no
  // work slots is an output, no inputs and one logic slot a digital input, no inputs and one float
  // slot an analog input. Nothing is stored until all checks have passed.
  std::optional<IrError> plan_gpio_pin(const Block& block) {
    const std::optional<std::string> pin_text = parameter_as_text(block.parameter_values, "pin");
    if (!pin_text) return ir_error(IrError::Kind::MissingParameter, "pin");
    const std::optional<std::string> pin = checked_pin(*pin_text);
    // The error quotes the text as the parameter gives it, not the upper-cased form.
    if (!pin) return ir_error(IrError::Kind::InvalidPin, *pin_text);
    const BlockLayout* layout = block_layout(simulation_, block.id.value);
    if (!layout) return ir_error(IrError::Kind::MissingParameter, "runtime");

    GpioPinPlan plan;
    plan.pin = *pin;
    plan.oversampling = "Off";
    plan.block_id = block.id.value;
    const std::size_t inputs = layout->input_count;
    const std::size_t floats = layout->float_work_count, logics = layout->logic_work_count;
    if (inputs == 1 && floats == 0 && logics == 0 && layout->q31_work_count == 0) {
      plan.open_drain = text_or(block, "driver", "PushPull") == "OpenDrain";
    } else if (inputs == 0 && logics == 1) {
      plan.is_input = true;
      // A digital input without a "pull" parameter is pulled down (code 2), whereas a PWM pin
      // defaults to floating (code 0).
      plan.pull = pull_code(text_or(block, "pull", "PullDown"));
    } else if (inputs == 0 && floats == 1) {
      plan.is_input = plan.is_analog = true;
      plan.vref = float_or(block, "vref", 3.3f);
      plan.oversampling = text_or(block, "oversampling", "Off");
      // The instance is resolved against the chip first and checked afterwards, so a name taken
      // from the definition passes the same test as one typed into the block.
      const std::string wanted = adc_instance_of(definition_, plan.pin, text_or(block, "instance", "Auto"));
      plan.adc_instance = checked_instance(wanted);
      if (!plan.adc_instance) return ir_error(IrError::Kind::InvalidInstance, wanted);
    } else {
      return ir_error(IrError::Kind::UnsupportedPeripheral, block.block_type_id, std::string(chip_));
    }
    // checked_pin guarantees a port letter at index 1: "PA5" adds 'A'.
    plan_.used_ports.insert(plan.pin[1]);
    plan_.gpio_pins.push_back(std::move(plan));
    return std::nullopt;
  }

  // Fails only on a malformed instance or pin name; other parameters fall back to defaults. A
  // timer with no assigned channel pins is still planned.
  std::optional<IrError> plan_pwm_timer(const Block& block) {
    const std::string& type = block.block_type_id;
    PwmTimerPlan plan;
    plan.block_id = block.id.value;
    plan.frequency = float_or(block, "frequency", 1000.0f);
    // Only AdvancedPWM has a dead time; for the other types the parameter is ignored and 0 is
    // stored.
    plan.dead_time = type == "AdvancedPWM" ? float_or(block, "dead_time", 0.0f) : 0.0f;
    plan.center_aligned = text_or(block, "alignment", "Edge") == "Center";
    plan.active_low = text_or(block, "polarity", "ActiveHigh") == "ActiveLow";

    const std::string instance_text = text_or(block, "timer_instance", default_timer(type));
    const std::optional<std::string> instance = checked_instance(instance_text);
    if (!instance) return ir_error(IrError::Kind::InvalidInstance, instance_text);
    plan.instance = *instance;
    // Stored as read; write_pwm_outputs puts a compile_error! into the firmware when it is not
    // finite and positive.
    plan.max_input = float_or(block, "max_input", 1.0f);

    for (const auto& [parameter, label] : channel_parameters(type)) {
      const std::optional<std::string> pin_text = parameter_as_text(block.parameter_values, parameter);
      // An unassigned channel is skipped without an error. The match on "None" is exact, so "none"
      // would go on to checked_pin and fail.
      if (!pin_text || pin_text->empty() || *pin_text == "None") continue;
      std::optional<std::string> pin = checked_pin(*pin_text);
      if (!pin) return ir_error(IrError::Kind::InvalidPin, *pin_text);
      // Builds signals such as "TIM1_CH2N". channel_number later reads the digit back to pick the
      // block's input, here the second, so a label must end in its digit or in the digit and "N".
      plan.channels.push_back({plan.instance + "_" + std::string(label), std::move(*pin)});
    }

    plan.open_drain = text_or(block, "driver", "PushPull") == "OpenDrain";
    plan.pull = pull_code(text_or(block, "pull", "Floating"));
    plan.speed = speed_code(text_or(block, "speed", "Low"));
    plan.channel_count = channel_count_of(plan.instance);

    // Ports are added only once every channel pin has passed, so a rejected block leaves none
    // behind.
    for (const PwmChannelPlan& channel : plan.channels) plan_.used_ports.insert(channel.pin[1]);
    plan_.pwm_timers.push_back(std::move(plan));
    return std::nullopt;
  }

  static std::string_view default_timer(std::string_view type) {
    if (type == "PWMUnit4Ch") return "TIM2";
    if (type == "AdvancedPWM") return "TIM1";
    if (type == "PWMUnitLite2Ch") return "TIM9";
    return "TIM10";
  }

  // The channel pin parameters of a PWM block type and the labels of their signals.
  static std::span<const std::pair<std::string_view, std::string_view>> channel_parameters(std::string_view type) {
    // The tables are static because the returned span refers to them after the call ends.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> advanced{{
        {"ch1_pin", "CH1"}, {"ch1n_pin", "CH1N"}, {"ch2_pin", "CH2"}, {"ch2n_pin", "CH2N"},
        {"ch3_pin", "CH3"}, {"ch3n_pin", "CH3N"}, {"ch4_pin", "CH4"},
    }};
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> four{{
        {"ch1_pin", "CH1"}, {"ch2_pin", "CH2"}, {"ch3_pin", "CH3"}, {"ch4_pin", "CH4"},
    }};
    if (type == "AdvancedPWM") return advanced;
    if (type == "PWMUnit4Ch") return four;
    // The smaller types take the leading rows of the four-channel table, so its order matters: two
    // channels means ch1_pin and ch2_pin.
    if (type == "PWMUnitLite2Ch") return std::span(four).first(2);
    return std::span(four).first(1);
  }

  // The definition's count for the instance, else what the timer's name suggests.
  std::size_t channel_count_of(const std::string& instance) const {
    // A count in the chip's definition wins over the name. Without a definition, an entry or a
    // count, "TIM3" gives 4, "TIM9" gives 2 and "TIM10" gives 1.
    if (definition_)
      if (const auto found = definition_->peripherals.find(instance);
          found != definition_->peripherals.end() && found->second.channel_count)
        return static_cast<std::size_t>(*found->second.channel_count);
    if (instance == "TIM1" || instance == "TIM2" || instance == "TIM3" || instance == "TIM4" || instance == "TIM5" ||
        instance == "TIM8")
      return 4;
    if (instance == "TIM9" || instance == "TIM12") return 2;
    return 1;
  }

  const Simulation& simulation_;
  std::string_view chip_;
  const HardwareDefinition* definition_;
  PeripheralPlan plan_;
};

}  // namespace

std::string IrError::message() const {
  switch (kind) {
    case Kind::InvalidPin: return "Invalid GPIO pin name: '" + subject + "'";
    case Kind::InvalidInstance: return "Invalid hardware instance: '" + subject + "'";
    case Kind::MissingParameter: return "Required parameter missing: '" + subject + "'";
    case Kind::UnsupportedPeripheral: return "Peripheral '" + subject + "' not supported by model '" + detail + "'";
    // Leaves the switch for the shared return below, which also gives a kind outside the
    // enumerators a message.
    case Kind::InvalidValue: break;
  }
  return "Invalid value '" + subject + "' for field '" + detail + "'";
}

// A linear search for the first layout with this id, null when there is none. The pointer refers
// into simulation.layouts and holds only while that container is unchanged.
const BlockLayout* block_layout(const Simulation& simulation, std::uint64_t block_id) {
  const auto found = std::find_if(simulation.layouts.begin(), simulation.layouts.end(),
                                  [&](const BlockLayout& layout) { return layout.block_id == block_id; });
  return found == simulation.layouts.end() ? nullptr : &*found;
}

PeripheralPlan build_peripheral_plan(const Simulation& simulation, std::string_view chip,
                                     const HardwareRegistry& registry) {
  return Planner(simulation, chip, registry).plan();
}

void emit_ir_errors(std::string& out, std::span<const IrError> errors) {
  if (errors.empty()) return;
  out += "// --- Hardware IR Errors ---\n";
  // The messages quote parameter text from the project, so each goes through comment_text before
  // it joins a comment line.
  for (const IrError& error : errors) out += "// Error: " + comment_text(error.message()) + "\n";
  out += "// -------------------------\n\n";
}

}  // namespace qv
