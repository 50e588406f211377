// The code strategy of the STM32G4 families: crate stm32g4xx_hal. The system clock runs
// from the 16 MHz HSI through the PLL at 32, 64, 96, 128, 144 or 160 MHz, else from the
// HSI itself; ADCs are claimed from ADC12_COMMON; PWM channels are plain Pwm values made
// from their pins, declared only for the channels the plan names. Complementary outputs
// are not supported: they become a compile_error! line in the generated source.
#include "platforms/stm32/strategy/codegen_strategy.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "lang/rust_literal.h"

namespace qv {

namespace {

// PLL settings from the 16 MHz HSI for the system clocks the firmware supports.
struct PllRow {
  // Lookup key, and also the figure emit_mono_freq reports, so it must equal what the dividers
  // really produce.
  std::uint32_t mhz;
  // The three divider texts are Rust variant names, pasted after PllMDiv::, PllNMul:: and
  // PllRDiv::.
  std::string_view m_div;
  std::string_view n_mul;
  std::string_view r_div;
  // Voltage boost, which the G4 needs above 150 MHz; hence it is set for 160 alone.
  bool boost;
};
// Each row satisfies 16 / M * N / R = mhz. For 144 that is 16 / 2 * 36 / 2, and for 32 it is 16 /
// 2 * 16 / 4. A new row must keep to this, or delays based on the monotonic timer will run at the
// wrong rate.
constexpr std::array<PllRow, 6> k_pll_rows{{
    {32, "DIV_2", "MUL_16", "DIV_4", false},
    {64, "DIV_2", "MUL_16", "DIV_2", false},
    {96, "DIV_2", "MUL_24", "DIV_2", false},
    {128, "DIV_2", "MUL_32", "DIV_2", false},
    {144, "DIV_2", "MUL_36", "DIV_2", false},
    {160, "DIV_2", "MUL_40", "DIV_2", true},
}};
constexpr std::uint32_t k_hsi_hz = 16000000;

// The PLL row of a system clock; none means the HSI runs the system at 16 MHz.
const PllRow* find_pll_row(std::uint32_t sysclk_mhz) {
  // Only an exact value matches: 170 is not rounded to 160 but finds no row.
  const auto row =
      std::find_if(k_pll_rows.begin(), k_pll_rows.end(), [&](const PllRow& r) { return r.mhz == sysclk_mhz; });
  // The pointer refers to the constant table, so it stays valid for the whole run.
  return row == k_pll_rows.end() ? nullptr : &*row;
}

struct OversamplingRow {
  std::string_view text;
  std::string_view ratio;
  std::string_view shift;
};
// Each shift is the base-2 logarithm of its ratio, so the summed samples are divided back to the
// scale of a single conversion: 16x adds 16 samples and shifts right by 4, which divides by 16.
constexpr std::array<OversamplingRow, 8> k_oversampling_rows{{
    {"2x", "Ratio_2", "Shift_1"},
    {"4x", "Ratio_4", "Shift_2"},
    {"8x", "Ratio_8", "Shift_3"},
    {"16x", "Ratio_16", "Shift_4"},
    {"32x", "Ratio_32", "Shift_5"},
    {"64x", "Ratio_64", "Shift_6"},
    {"128x", "Ratio_128", "Shift_7"},
    {"256x", "Ratio_256", "Shift_8"},
}};

// The oversampling of an ADC's text, compared exactly; none for any other text ("Off", "1x").
const OversamplingRow* oversampling_ratio(std::string_view text) {
  const auto row = std::find_if(k_oversampling_rows.begin(), k_oversampling_rows.end(),
                                [&](const OversamplingRow& r) { return r.text == text; });
  return row == k_oversampling_rows.end() ? nullptr : &*row;
}

// "tim3_ch2" for channel index 1 of TIM3.
std::string channel_name(std::string_view lower_timer, std::size_t channel_index) {
  // The index is 0-based and the name 1-based. The setup lines and the initialisers both take
  // their names from here, so they cannot drift apart.
  return std::string(lower_timer) + "_ch" + std::to_string(channel_index + 1);
}

// The generated lines pass one `rcc` variable along. emit_rcc_constrain creates it, the GPIO
// splits borrow it, and emit_rcc_setup consumes it and defines a frozen one under the same name.
// The PWM and common ADC lines then borrow the frozen one, so they must come after the clock
// setup.
class G4Strategy final : public CodegenStrategy {
 public:
  std::string_view hal_crate_name() const override { return "stm32g4xx_hal"; }
  std::string_view pac_path() const override { return "stm32g4xx_hal::pac"; }
  std::string_view no_pin_type() const override { return "stm32g4xx_hal::gpio::NoPin"; }

  void emit_crate_imports(std::string& out) const override {
    // Supplies constrain() on dp.PWR, which emit_rcc_setup calls.
    out += "use stm32g4xx_hal::pwr::PwrExt;\n";
    // The alias is the name under which emit_rcc_setup builds the clock configuration.
    out += "use stm32g4xx_hal::rcc::Config as RccConfig;\n";
    // Supplies the .Hz() used in the PWM calls.
    out += "use stm32g4xx_hal::time::RateExtU32;\n";
    out += "use rtic_monotonics::fugit::ExtU32;\n";
  }

  void emit_app_imports(std::string& out, PeripheralUse use) const override {
    if (use.adc_used) {
      out += "    use stm32g4xx_hal::gpio::Analog;\n";
      out += "    use stm32g4xx_hal::adc::config::SampleTime;\n";
    }
    // PWM alone does not need these names, unlike on F4: the G4 channel type does not mention the
    // output type, and its pins get no speed setting.
    if (use.gpio_used) {
      out += "    use stm32g4xx_hal::gpio::{PushPull, OpenDrain, Speed};\n";
      out += "    use stm32g4xx_hal::gpio::{Input, Output};\n";
    }
    if (use.pwm_used) out += "    use embedded_hal::pwm::SetDutyCycle;\n";
  }

  std::string adc_type(std::string_view adc) const override {
    // The Configured state matches what emit_adc_common_setup produces on both of its paths; an
    // ADC that was merely claimed would not fit the field.
    return "stm32g4xx_hal::adc::Adc<stm32g4xx_hal::stm32::" + std::string(adc) + ", stm32g4xx_hal::adc::Configured>";
  }

  std::string gpio_pin_type(char port, std::string_view number, GpioPinKind kind) const override {
    return hal_gpio_pin_type(hal_crate_name(), port, number, kind);
  }

  // The complementary flag and the output type are ignored, as the type is fixed to
  // ComplementaryImpossible. That agrees with emit_pwm_setup, which refuses timers with
  // complementary signals.
  std::string pwm_channel_type(std::string_view timer, std::size_t channel_index, bool,
                               std::string_view) const override {
    // The HAL's channel markers count from 1, so index 1 of TIM3 becomes "stm32g4xx_hal::pwm::C2".
    return "stm32g4xx_hal::pwm::Pwm<stm32g4xx_hal::stm32::" + std::string(timer) + ", stm32g4xx_hal::pwm::C" +
           std::to_string(channel_index + 1) +
           ", stm32g4xx_hal::pwm::ComplementaryImpossible, stm32g4xx_hal::pwm::ActiveHigh, "
           "stm32g4xx_hal::pwm::ActiveHigh>";
  }

  // No Option is wrapped around the channel, which is why the duty update can call its methods
  // directly.
  std::string pwm_resource_type(std::string_view timer, std::size_t channel_index, bool complementary,
                                std::string_view output_type) const override {
    return pwm_channel_type(timer, channel_index, complementary, output_type);
  }

  void emit_resource_fields(std::string& out, std::span<const PwmTimerPlan> timers) const override {
    for (const PwmTimerPlan& timer : timers) {
      const std::string lower = to_lower_ascii(timer.instance);
      // The indices come sorted and without repeats, so a channel planned twice still gets one
      // field; a repeated field name would not compile in Rust.
      for (std::size_t index : used_channel_indices(timer)) {
        out += "        pub " + lower + "_" + std::to_string(index + 1) + ": " +
               pwm_resource_type(timer.instance, index, false, "PushPull") + ", \n";
      }
    }
  }

  void emit_pwm_duty_update(std::string& out, std::string_view field, std::string_view duty,
                            float full_scale) const override {
    const std::string scale = float_literal(full_scale, 6, "");
    const std::string res_field = "res." + std::string(field);
    out += "        {\n";
    // The duty is clamped, then scaled to the timer's maximum: 30 of a full scale of 100 with a
    // maximum of 1000 gives 300. The cast is to u16, the argument type of set_duty_cycle.
    out += "             let duty = ((" + std::string(duty) + ".clamp(0.0, " + scale + ") / " + scale + ") * " +
           res_field + ".max_duty_cycle() as f32) as u16;\n";
    out += "             let _ = " + res_field + ".set_duty_cycle(duty);\n";
    out += "        }\n";
  }

  // Must come before the GPIO splits, which borrow this `rcc`.
  void emit_rcc_constrain(std::string& out) const override { out += "        let mut rcc = dp.RCC.constrain();\n"; }

  void emit_gpio_split(std::string& out, char port) const override {
    const std::string letter(1, port);
    // Port 'B' gives "let gpiob = dp.GPIOB.split(&mut rcc);". The pin lines in emit_pwm_setup rely
    // on that variable name.
    out += "        let gpio" + to_lower_ascii(letter) + " = dp.GPIO" + letter + ".split(&mut rcc);\n";
  }

  // Claiming an ADC needs the frozen clocks and the common block, so the work waits for
  // emit_adc_common_setup.
  void emit_adc_init(std::string&, std::string_view) const override {}

  void emit_rcc_setup(std::string& out, const ClockRequest& clock) const override {
    // The power configuration is handed to the clock freeze below, so it has to be made first.
    out += "        let pwr = dp.PWR.constrain().freeze();\n";
    if (const PllRow* pll = find_pll_row(clock.sysclk_mhz)) {
      // The import sits inside the function body and is written only on the PLL path, so the HSI
      // path has no unused names.
      out += "        use stm32g4xx_hal::rcc::{PllConfig, PllSrc, PllMDiv, PllNMul, PllRDiv, SysClockSrc};\n";
      out += "        let rcc_cfg = RccConfig::pll()\n";
      // For 144 MHz this selects DIV_2, MUL_36 and DIV_2. Only the R output is configured, the one
      // that drives the system clock; P and Q stay off.
      out += "            .pll_cfg(PllConfig { mux: PllSrc::HSI, m: PllMDiv::" + std::string(pll->m_div) +
             ", n: PllNMul::" + std::string(pll->n_mul) + ", r: Some(PllRDiv::" + std::string(pll->r_div) +
             "), q: None, p: None })\n";
      out += "            .clock_src(SysClockSrc::PLL)\n";
      out += "            .boost(" + std::string(pll->boost ? "true" : "false") + ");\n";
    } else {
      // Any clock without a row ends here, so a request for 170 MHz runs at 16 MHz. emit_mono_freq
      // makes the same choice and must keep doing so.
      out += "        let rcc_cfg = RccConfig::hsi();\n";
    }
    // Freezing moves the constrained `rcc` and shadows it with the frozen one under the same name.
    out += "        let mut rcc = rcc.freeze(rcc_cfg, pwr);\n";
    out += "        let _clocks = rcc.clocks;\n\n";
  }

  void emit_pwm_setup(std::string& out, std::string& init, std::span<const PwmTimerPlan> timers,
                      const HardwareRegistry& registry, std::string_view chip) const override {
    for (const PwmTimerPlan& timer : timers) {
      // One signal ending in "N" drops the whole timer, its ordinary channels included; the other
      // timers are still generated.
      const bool complementary = std::any_of(timer.channels.begin(), timer.channels.end(),
                                             [](const PwmChannelPlan& c) { return c.signal.ends_with('N'); });
      if (complementary) {
        // compile_error! stops the Rust build with this message, so the lost output cannot go
        // unnoticed.
        out += "        compile_error!(\"Complementary (CHxN) PWM outputs on " + timer.instance +
               " not yet supported for STM32G4 codegen; see .agent/docs/g4_hal_api.md\");\n";
        continue;
      }
      std::vector<TimerChannelPin> resolved;
      for (const PwmChannelPlan& channel : timer.channels) {
        // Channels whose pin cannot be resolved are passed over here; the timer becomes an error
        // only when none is left. The alternate function defaults to 6.
        if (auto pin = find_timer_channel(registry, chip, channel.signal, channel.pin, 6)) resolved.push_back(*pin);
      }
      if (resolved.empty()) {
        out += "        compile_error!(\"PWM on " + timer.instance + " has no resolvable channel pin for STM32G4\");\n";
        continue;
      }
      // Pins go in and channels come out of the pwm call by position, so both lists must follow
      // channel order whatever the plan's order: CH3 before CH1 becomes CH1, CH3.
      std::stable_sort(resolved.begin(), resolved.end(), [](const TimerChannelPin& a, const TimerChannelPin& b) {
        return a.channel_index < b.channel_index;
      });

      const std::string lower = to_lower_ascii(timer.instance);
      std::string channels;   // "mut tim3_ch1, mut tim3_ch2"
      std::string variables;  // "_pwm_tim3_ch1, _pwm_tim3_ch2"
      for (const TimerChannelPin& pin : resolved) {
        const std::string variable = "_pwm_" + channel_name(lower, pin.channel_index);
        // into_alternate() carries no number here, so the declared type selects the alternate
        // function. PA8 on TIM1_CH1 with function 6 is declared as
        // stm32g4xx_hal::gpio::PA8<stm32g4xx_hal::gpio::AF6>.
        out += "        let " + variable + ": stm32g4xx_hal::gpio::" + pin.pin + "<stm32g4xx_hal::gpio::AF" +
               std::to_string(pin.af) + "> = gpio" + pin.port + ".p" + pin.port + pin.number + ".into_alternate();\n";
        // Both lists grow together, so testing one is enough to place the commas in both.
        if (!variables.empty()) {
          channels += ", ";
          variables += ", ";
        }
        channels += "mut " + channel_name(lower, pin.channel_index);
        variables += variable;
      }

      const std::string hz = std::to_string(truncate_to_u32(timer.frequency)) + ".Hz(), &mut rcc);\n";
      // A single channel is passed and bound bare, without a tuple: "let mut tim3_ch1 =
      // dp.TIM3.pwm(_pwm_tim3_ch1, 20000.Hz(), &mut rcc);". Two or more use a tuple on both sides.
      if (resolved.size() == 1)
        out += "        let " + channels + " = dp." + timer.instance + ".pwm(" + variables + ", " + hz;
      else
        out += "        let (" + channels + ") = dp." + timer.instance + ".pwm((" + variables + "), " + hz;

      for (const TimerChannelPin& pin : resolved) {
        const std::string channel = channel_name(lower, pin.channel_index);
        // The duty is set to zero before the output is enabled, so no pulse appears at start-up.
        out += "        let _ = " + channel + ".set_duty_cycle(0);\n";
        out += "        " + channel + ".enable();\n";
        init += "            " + lower + "_" + std::to_string(pin.channel_index + 1) + ": " + channel + ",\n";
      }
    }
  }

  void emit_adc_common_setup(std::string& out, std::span<const AdcCommonEntry> adcs) const override {
    // Without ADCs nothing is written, which also leaves the SYST peripheral free for other code.
    if (adcs.empty()) return;
    out += "        // ADC (G4): ADC12_COMMON + SYST delay, then per-ADC claim\n";
    out += "        use stm32g4xx_hal::adc::{AdcClaim, AdcCommonExt};\n";
    out += "        use stm32g4xx_hal::adc::config::ClockMode;\n";
    out += "        use stm32g4xx_hal::delay::SYSTDelayExt;\n";
    // The oversampling names are imported only when at least one ADC uses them, which avoids an
    // unused-import warning.
    if (std::any_of(adcs.begin(), adcs.end(),
                    [](const AdcCommonEntry& a) { return oversampling_ratio(a.oversampling); }))
      out += "        use stm32g4xx_hal::adc::config::{OverSampling, OverSamplingShift};\n";
    // SYST is moved into the delay, so it is created once and lent to each claim in turn.
    out += "        let mut adc_delay = cx.core.SYST.delay(&rcc.clocks);\n";
    // The common block is claimed once, and every ADC below is claimed from it. This needs the
    // frozen `rcc`.
    out += "        let adc12_common = dp.ADC12_COMMON.claim(ClockMode::AdcHclkDiv4, &mut rcc);\n";
    for (const AdcCommonEntry& adc : adcs) {
      const std::string lower = to_lower_ascii(adc.instance);
      // Oversampling has to be set between claiming and enabling, so this path takes three steps.
      // An ADC1 with "16x" gets Ratio_16 and Shift_4; other texts use the single call below.
      if (const OversamplingRow* row = oversampling_ratio(adc.oversampling)) {
        out += "        let mut " + lower + " = adc12_common.claim(dp." + adc.instance + ", &mut adc_delay);\n";
        out += "        " + lower + ".set_oversampling(OverSampling::" + std::string(row->ratio) +
               ", OverSamplingShift::" + std::string(row->shift) + ");\n";
        // Enabling returns a value of another type, so the name is bound again; later code sees
        // the same variable on either path.
        out += "        let mut " + lower + " = " + lower + ".configure_and_enable(Default::default());\n";
      } else {
        out += "        let mut " + lower + " = adc12_common.claim_and_configure(dp." + adc.instance +
               ", Default::default(), &mut adc_delay);\n";
      }
    }
  }

  void emit_adc_read(std::string& out, std::string_view field, std::string_view pin) const override {
    out += "        let sample = res." + std::string(field) + ".convert(&mut res.pin_" + std::string(pin) +
           ", SampleTime::Cycles_640_5);\n";
  }

  void emit_mono_freq(std::string& out, float system_clock_mhz) const override {
    // The requested clock goes through the same table as in emit_rcc_setup, so the reported rate
    // is the real one: 144.9 is cut to 144 and gives 144000000, while 170 gives 16000000.
    const PllRow* pll = find_pll_row(truncate_to_u32(system_clock_mhz));
    const std::uint32_t hz = pll ? pll->mhz * 1000000 : k_hsi_hz;
    out += "        let mono_freq = " + std::to_string(hz) + "u32; // achieved G4 sysclk (see emit_rcc_setup)\n";
  }
};

}  // namespace

const CodegenStrategy& g4_strategy() {
  // Created on the first call and never replaced; as the object has no state, concurrent exports
  // can share it.
  static const G4Strategy strategy;
  return strategy;
}

}  // namespace qv
