// The code strategy of the STM32F4 families: crate stm32f4xx_hal with the embedded_hal
// 1.0 PWM trait. Clocks are frozen from the constrained RCC, PWM channels are Option
// values made from pwm_hz timers, and every channel of a timer gets a field.
#include "platforms/stm32/strategy/codegen_strategy.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/text.h"
#include "lang/rust_literal.h"

namespace qv {

namespace {

// The pin tables of a timer hold four channels.
constexpr std::size_t k_max_channels = 4;

// Caps the count so that n - 1 stays inside the four-slot pin tables: 6 gives 4, and 0 gives a
// timer without fields. The field, binding and initialiser loops use this same bound, which keeps
// the three in step.
std::size_t declared_channels(const PwmTimerPlan& timer) { return std::min(timer.channel_count, k_max_channels); }

// Used for both the struct field and the local binding of a channel; the two types must be the
// same text for the initialiser to compile.
std::string_view output_type(const PwmTimerPlan& timer) { return timer.open_drain ? "OpenDrain" : "PushPull"; }

// Channel n (1-based) is complementary when the timer's plan names exactly "{TIMER}_CH{n}N".
bool has_complementary_signal(const PwmTimerPlan& timer, std::size_t n) {
  // The whole signal is compared, case included, so "TIM1_CH1" does not count as complementary for
  // n = 1, but "TIM1_CH1N" does.
  const std::string signal = timer.instance + "_CH" + std::to_string(n) + "N";
  return std::any_of(timer.channels.begin(), timer.channels.end(),
                     [&](const PwmChannelPlan& channel) { return channel.signal == signal; });
}

std::string_view speed_name(std::uint8_t speed) {
  switch (speed) {
    case 1: return "Medium";
    case 2: return "High";
    case 3: return "VeryHigh";
    default: return "Low";
  }
}

// The pins of a timer's channels by channel index (none: the channel has no pin), the
// complementary pins likewise, and the lines that configure them.
struct TimerPins {
  // The entries are names of Rust variables in the generated code, not pin names, and slot 0
  // stands for CH1.
  std::array<std::optional<std::string>, k_max_channels> pins, complementary;
  std::string lines;
};

// "(tim1_ch1,)", "(tim1_ch1, tim1_ch2)", or all four channels; a channel without a pin
// is dropped ("_"), as nothing takes it. The channels are moved into `with`, so none
// is bound mutably.
std::string channel_tuple(std::string_view lower_timer, std::size_t channel_count, const TimerPins& pins) {
  // One and two channels have their own tuple shape; any other count uses four places. A count of
  // 3 with every pin resolved gives "(tim3_ch1, tim3_ch2, tim3_ch3, _)".
  const std::size_t bound = channel_count == 1 || channel_count == 2 ? channel_count : 4;
  std::string tuple = "(";
  for (std::size_t n = 1; n <= bound; ++n) {
    if (n > 1) tuple += ", ";
    // The limit is tested first so that the pin table is not read past its end.
    const bool taken = n <= k_max_channels && n <= channel_count && pins.pins[n - 1];
    tuple += taken ? std::string(lower_timer) + "_ch" + std::to_string(n) : "_";
  }
  // Rust reads "(x)" as a plain parenthesised pattern; the trailing comma makes it a one-element
  // tuple.
  return tuple + (bound == 1 ? ",)" : ")");
}

// The pin variables of a timer's channels, "_pwm_{signal}_{pin}" in snake case
// (_pwm_tim1_ch1_pa8), each set to its alternate function, pull and speed.
TimerPins timer_pins(const PwmTimerPlan& timer, const HardwareRegistry& registry, std::string_view chip) {
  TimerPins result;
  for (const PwmChannelPlan& channel : timer.channels) {
    // A plan that does not resolve adds neither lines nor a table entry, so its channel is later
    // bound to None. The alternate function defaults to 1.
    const std::optional<TimerChannelPin> resolved = find_timer_channel(registry, chip, channel.signal, channel.pin, 1);
    if (!resolved) continue;
    // The signal is part of the name, so the main and complementary pins of one channel get
    // different variables, such as _pwm_tim1_ch1_pa8 and _pwm_tim1_ch1n_pa7.
    const std::string variable = "_pwm_" + to_lower_ascii(channel.signal) + "_" + to_lower_ascii(resolved->pin);
    // For PA8 with alternate function 1 this writes "let mut _pwm_tim1_ch1_pa8 =
    // gpioa.pa8.into_alternate::<1>();". It needs the gpioa variable that emit_gpio_split defines.
    result.lines += "        let mut " + variable + " = gpio" + resolved->port + ".p" + resolved->port +
                    resolved->number + "." + (timer.open_drain ? "into_alternate_open_drain" : "into_alternate") +
                    "::<" + std::to_string(resolved->af) + ">();\n";
    // 0 leaves the pull alone, 1 selects pull-up, and any other value selects pull-down.
    if (timer.pull == 1)
      result.lines += "        " + variable + ".internal_pull_up(true);\n";
    else if (timer.pull != 0)
      result.lines += "        " + variable + ".internal_pull_down(true);\n";
    result.lines += "        " + variable + ".set_speed(Speed::" + std::string(speed_name(timer.speed)) + ");\n";
    // A signal such as "TIM1_CH5" has index 4: its pin is still configured, but it is not
    // recorded, as the tables end at index 3.
    if (resolved->channel_index < k_max_channels)
      (resolved->complementary ? result.complementary : result.pins)[resolved->channel_index] = variable;
  }
  return result;
}

// The generated lines share variables, so the emit order matters. GPIO split and ADC creation
// borrow dp.RCC, emit_rcc_setup then consumes it and defines `rcc`, and the PWM lines borrow that
// `rcc`.
class F4Strategy final : public CodegenStrategy {
 public:
  std::string_view hal_crate_name() const override { return "stm32f4xx_hal"; }
  std::string_view pac_path() const override { return "stm32f4xx_hal::pac"; }
  std::string_view no_pin_type() const override { return "stm32f4xx_hal::gpio::NoPin"; }
  void emit_crate_imports(std::string& out) const override { out += "use stm32f4xx_hal::rcc::RccExt;\n"; }

  void emit_app_imports(std::string& out, PeripheralUse use) const override {
    if (use.adc_used) {
      out += "    use stm32f4xx_hal::adc::{Adc, config::{AdcConfig, SampleTime}};\n";
      out += "    use stm32f4xx_hal::gpio::{Analog};\n";
    }
    // PWM needs these names too, for its output type and pin speed. One shared condition writes
    // the line once, since importing a name twice is an error in Rust.
    if (use.gpio_used || use.pwm_used) out += "    use stm32f4xx_hal::gpio::{PushPull, OpenDrain, Speed};\n";
    if (use.gpio_used) out += "    use stm32f4xx_hal::gpio::{Input, Output};\n";
    if (use.pwm_used) {
      out += "    use stm32f4xx_hal::timer::pwm::{PwmChannel};\n";
      // This trait supplies max_duty_cycle and set_duty_cycle, which the PWM setup and duty update
      // call.
      out += "    use embedded_hal::pwm::SetDutyCycle;\n";
    }
  }

  std::string adc_type(std::string_view adc) const override {
    // The short name Adc resolves through the import that emit_app_imports writes when an ADC is
    // used.
    return "Adc<stm32f4xx_hal::pac::" + std::string(adc) + ">";
  }

  std::string gpio_pin_type(char port, std::string_view number, GpioPinKind kind) const override {
    return hal_gpio_pin_type(hal_crate_name(), port, number, kind);
  }

  std::string pwm_channel_type(std::string_view timer, std::size_t channel_index, bool complementary,
                               std::string_view output_type) const override {
    // The channel parameter is 0-based: CH1 of TIM1 with a complementary output gives
    // "PwmChannel<stm32f4xx_hal::pac::TIM1, 0, true, PushPull>".
    return "PwmChannel<stm32f4xx_hal::pac::" + std::string(timer) + ", " + std::to_string(channel_index) + ", " +
           (complementary ? "true" : "false") + ", " + std::string(output_type) + ">";
  }

  // The Option lets a channel without a pin keep its field, holding None.
  std::string pwm_resource_type(std::string_view timer, std::size_t channel_index, bool complementary,
                                std::string_view output_type) const override {
    return "Option<" + pwm_channel_type(timer, channel_index, complementary, output_type) + ">";
  }

  void emit_resource_fields(std::string& out, std::span<const PwmTimerPlan> timers) const override {
    for (const PwmTimerPlan& timer : timers) {
      const std::string lower = to_lower_ascii(timer.instance);
      for (std::size_t n = 1; n <= declared_channels(timer); ++n) {
        // Field names count from 1 and the type from 0, so CH2 of TIM1 becomes tim1_2 with channel
        // parameter 1. emit_pwm_setup must write its initialisers under the same names.
        out += "        pub " + lower + "_" + std::to_string(n) + ": " +
               pwm_resource_type(timer.instance, n - 1, has_complementary_signal(timer, n), output_type(timer)) +
               ", \n";
      }
    }
  }

  void emit_pwm_duty_update(std::string& out, std::string_view field, std::string_view duty,
                            float full_scale) const override {
    const std::string scale = float_literal(full_scale, 6, "");
    // `ref mut` borrows the channel in place instead of moving it out of the resource; a field
    // holding None skips the update.
    out += "        if let Some(ref mut ch) = res." + std::string(field) + " {\n";
    // Clamping comes before scaling, so the result stays within the timer's range. With a full
    // scale of 100, a duty of 25 and a maximum of 8400, the result is 2100.
    out += "             let duty = ((" + std::string(duty) + ".clamp(0.0, " + scale + ") / " + scale +
           ") * ch.max_duty_cycle() as f32) as u32;\n";
    out += "             let _ = ch.set_duty_cycle(duty as _);\n";
    out += "        }\n";
  }

  // A constrain line at this point would move dp.RCC away before the GPIO and ADC lines borrow it.
  void emit_rcc_constrain(std::string&) const override {}

  void emit_gpio_split(std::string& out, char port) const override {
    const std::string letter(1, port);
    // The port letter is expected in upper case: 'A' gives "let gpioa = dp.GPIOA.split(&mut
    // dp.RCC);".
    out += "        let gpio" + to_lower_ascii(letter) + " = dp.GPIO" + letter + ".split(&mut dp.RCC);\n";
  }

  void emit_adc_init(std::string& out, std::string_view adc) const override {
    out += "        let " + to_lower_ascii(adc) + " = Adc::new(dp." + std::string(adc) +
           ", true, AdcConfig::default(), &mut dp.RCC);\n";
  }

  void emit_rcc_setup(std::string& out, const ClockRequest& clock) const override {
    // Opens a call chain that stays open across the next lines; the ");" after the optional PLL48
    // line closes it in both cases. From here on dp.RCC is moved, and later lines must use `rcc`.
    out += "        let mut rcc = dp.RCC.constrain().freeze(stm32f4xx_hal::rcc::Config::hse(" +
           std::to_string(clock.hse_mhz) + ".MHz())\n";
    out += "            .sysclk(" + std::to_string(clock.sysclk_mhz) + ".MHz())\n";
    if (clock.require_pll48clk) out += "            .require_pll48clk()";
    out += ");\n";
    // This is a shared borrow of `rcc`. Generated code that read it after the PWM lines would
    // clash with their &mut rcc.
    out += "        let _clocks = &rcc.clocks;\n\n";
  }

  void emit_pwm_setup(std::string& out, std::string& init, std::span<const PwmTimerPlan> timers,
                      const HardwareRegistry& registry, std::string_view chip) const override {
    // The pins are resolved up front because the tuple patterns must know which channels have a
    // pin, while the lines that configure those pins come later.
    std::vector<TimerPins> all_pins;
    all_pins.reserve(timers.size());
    for (const PwmTimerPlan& timer : timers) all_pins.push_back(timer_pins(timer, registry, chip));

    for (std::size_t t = 0; t < timers.size(); ++t) {
      const PwmTimerPlan& timer = timers[t];
      // A TIM1 with one resolved channel at 20000.7 Hz gives "let (mut _ctl, (tim1_ch1,)) =
      // dp.TIM1.pwm_hz(20000.Hz(), &mut rcc);".
      out += "        let (mut _ctl, " + channel_tuple(to_lower_ascii(timer.instance), timer.channel_count, all_pins[t]) +
             ") = dp." + timer.instance + ".pwm_hz(" + std::to_string(truncate_to_u32(timer.frequency)) +
             ".Hz(), &mut rcc);\n";
    }

    for (std::size_t t = 0; t < timers.size(); ++t) {
      const PwmTimerPlan& timer = timers[t];
      const TimerPins& pins = all_pins[t];
      const std::string lower = to_lower_ascii(timer.instance);
      // The pin variables must exist before the channel lines below, which move them into `with`.
      out += pins.lines;
      for (std::size_t n = 1; n <= declared_channels(timer); ++n) {
        const std::string channel = lower + "_ch" + std::to_string(n);
        const std::string type =
            pwm_resource_type(timer.instance, n - 1, has_complementary_signal(timer, n), output_type(timer));
        const std::optional<std::string>& pin = pins.pins[n - 1];
        // A channel given a complementary pin is mapped into a new binding, which is
        // the one enabled.
        const bool mapped = pins.complementary[n - 1].has_value();
        // The binding shadows the bare channel from the tuple with an Option of the field's type.
        // `mut` is left out for a mapped channel, since this binding is only moved into the map
        // and Rust would warn about an unused `mut`.
        out += "        let " + std::string(mapped ? "" : "mut ") + channel + ": " + type + " = " +
               (pin ? "Some(" + channel + ".with(" + *pin + "))" : std::string("None")) + ";\n";
      }
      for (std::size_t n = 1; n <= declared_channels(timer); ++n) {
        const std::string channel = lower + "_ch" + std::to_string(n);
        if (const std::optional<std::string>& pin = pins.complementary[n - 1])
          out += "        let mut " + channel + " = " + channel + ".map(|ch| ch.with_complementary(" + *pin + "));\n";
        // The channel is enabled with zero duty, so the output stays idle until the first duty
        // update.
        out += "        if let Some(ref mut ch) = " + channel + " { ch.enable(); let _ = ch.set_duty_cycle(0); }\n";
        // Channels bound to None are listed as well, because a Rust struct literal must set every
        // declared field.
        init += "            " + lower + "_" + std::to_string(n) + ": " + channel + ",\n";
      }
    }
  }

  // The F4 ADCs are already complete after emit_adc_init.
  void emit_adc_common_setup(std::string&, std::span<const AdcCommonEntry>) const override {}

  void emit_adc_read(std::string& out, std::string_view field, std::string_view pin) const override {
    out += "        let sample = res." + std::string(field) + ".convert(&mut res.pin_" + std::string(pin) +
           ", SampleTime::Cycles_480);\n";
  }

  void emit_mono_freq(std::string& out, float system_clock_mhz) const override {
    // The value follows the requested clock, not the one the freeze arrived at: 84 MHz gives
    // 84000000.
    out += "        let mono_freq = (" + float_literal(system_clock_mhz, 1, "") + " * 1_000_000.0) as u32;\n";
  }
};

}  // namespace

const CodegenStrategy& f4_strategy() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // C++ makes this initialisation thread-safe.
  static const F4Strategy strategy;
  return strategy;
}

}  // namespace qv
