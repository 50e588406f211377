/*
 * Holds the G4 strategy to the exact Rust text it writes for stm32g4xx_hal. Two clock functions
 * must agree: emit_rcc_setup picks a PLL setting or the plain HSI, and emit_mono_freq reports the
 * frequency that choice really gives. ADCs are claimed and configured in one shared block, and PWM
 * fields and setup follow the channel plans. Where a PWM timer cannot be served, a compile_error
 * is written in its place, so that the generated firmware fails to build with a reason.
 */
#include "platforms/stm32/strategy/codegen_strategy.h"

#include <gtest/gtest.h>

#include <vector>

#include "platforms/strategy/strategy_fixture.h"

namespace qv {
namespace {

using test::expect_golden;

const CodegenStrategy& g4 = g4_strategy();

// channel_count is 4 throughout, yet TIM3 with two plans gets two fields: on G4 the plans decide,
// not the count.
PwmTimerPlan timer(const char* instance, std::vector<PwmChannelPlan> channels, float frequency = 1000) {
  PwmTimerPlan t;
  t.instance = instance;
  t.channel_count = 4;
  t.channels = std::move(channels);
  t.frequency = frequency;
  return t;
}

// Index 0 appears as C1. The tests share this text because the channel type, the resource type and
// the field's type must be the same.
const std::string k_pwm_type_tim3_c1 =
    "stm32g4xx_hal::pwm::Pwm<stm32g4xx_hal::stm32::TIM3, stm32g4xx_hal::pwm::C1, "
    "stm32g4xx_hal::pwm::ComplementaryImpossible, stm32g4xx_hal::pwm::ActiveHigh, stm32g4xx_hal::pwm::ActiveHigh>";

// The channel entry passes true and OpenDrain, the resource entry false and PushPull, and both
// expect the same type. No Option surrounds it, so code using a field reaches the channel
// directly.
TEST(G4Strategy, NamesAndTypes) {
  expect_golden({
      {"crate", [](std::string& o) { o += g4.hal_crate_name(); }, "stm32g4xx_hal"},
      {"pac", [](std::string& o) { o += g4.pac_path(); }, "stm32g4xx_hal::pac"},
      {"no pin", [](std::string& o) { o += g4.no_pin_type(); }, "stm32g4xx_hal::gpio::NoPin"},
      {"adc", [](std::string& o) { o += g4.adc_type("ADC2"); },
       "stm32g4xx_hal::adc::Adc<stm32g4xx_hal::stm32::ADC2, stm32g4xx_hal::adc::Configured>"},
      {"analog pin", [](std::string& o) { o += g4.gpio_pin_type('A', "0", GpioPinKind::AnalogInput); },
       "stm32g4xx_hal::gpio::PA0<Analog>"},
      {"open-drain pin", [](std::string& o) { o += g4.gpio_pin_type('B', "7", GpioPinKind::OutputOpenDrain); },
       "stm32g4xx_hal::gpio::PB7<Output<OpenDrain>>"},
      {"channel: flag and output type unused",
       [](std::string& o) { o += g4.pwm_channel_type("TIM3", 0, true, "OpenDrain"); },
       k_pwm_type_tim3_c1},
      {"resource: no Option", [](std::string& o) { o += g4.pwm_resource_type("TIM3", 0, false, "PushPull"); },
       k_pwm_type_tim3_c1},
  });
}

// These lines depend on each other: emit_rcc_constrain makes the rcc that emit_rcc_setup then
// freezes, and the GPIO split borrows it. emit_adc_init writes nothing, since
// emit_adc_common_setup already claims and configures the ADCs. With a limit of 1.0, a value of
// 0.25 gives a quarter of max_duty_cycle.
TEST(G4Strategy, ImportsAndPeripheralLines) {
  expect_golden({
      {"crate imports", [](std::string& o) { g4.emit_crate_imports(o); },
       "use stm32g4xx_hal::pwr::PwrExt;\n"
       "use stm32g4xx_hal::rcc::Config as RccConfig;\n"
       "use stm32g4xx_hal::time::RateExtU32;\n"
       "use rtic_monotonics::fugit::ExtU32;\n"},
      {"all app imports", [](std::string& o) { g4.emit_app_imports(o, {true, true, true}); },
       "    use stm32g4xx_hal::gpio::Analog;\n"
       "    use stm32g4xx_hal::adc::config::SampleTime;\n"
       "    use stm32g4xx_hal::gpio::{PushPull, OpenDrain, Speed};\n"
       "    use stm32g4xx_hal::gpio::{Input, Output};\n"
       "    use embedded_hal::pwm::SetDutyCycle;\n"},
      {"PWM without GPIO", [](std::string& o) { g4.emit_app_imports(o, {false, false, true}); },
       "    use embedded_hal::pwm::SetDutyCycle;\n"},
      {"rcc constrain", [](std::string& o) { g4.emit_rcc_constrain(o); },
       "        let mut rcc = dp.RCC.constrain();\n"},
      {"gpio split", [](std::string& o) { g4.emit_gpio_split(o, 'C'); },
       "        let gpioc = dp.GPIOC.split(&mut rcc);\n"},
      {"adc init", [](std::string& o) { g4.emit_adc_init(o, "ADC1"); }, ""},
      {"adc read", [](std::string& o) { g4.emit_adc_read(o, "adc1", "pa1"); },
       "        let sample = res.adc1.convert(&mut res.pin_pa1, SampleTime::Cycles_640_5);\n"},
      {"duty update", [](std::string& o) { g4.emit_pwm_duty_update(o, "tim3_1", "y_2", 1.0f); },
       "        {\n"
       "             let duty = ((y_2.clamp(0.0, 1.000000) / 1.000000) * res.tim3_1.max_duty_cycle() as f32) as u16;\n"
       "             let _ = res.tim3_1.set_duty_cycle(duty);\n"
       "        }\n"},
  });
}

// Only mhz has an effect: the 25 and the true beside it leave no trace in the expected texts,
// whose clock source is the HSI.
std::string rcc_setup(std::uint32_t mhz) {
  std::string out;
  g4.emit_rcc_setup(out, {25, mhz, true});
  return out;
}

std::string mono_freq(float mhz) {
  std::string out;
  g4.emit_mono_freq(out, mhz);
  return out;
}

// The arguments are divider M, multiplier N and divider R of the PLL, and the clock is 16 MHz / M
// * N / R: DIV_2, MUL_24 and DIV_2 give 16 / 2 * 24 / 2 = 96 MHz.
std::string pll_setup(const char* m, const char* n, const char* r, const char* boost) {
  return std::string("        let pwr = dp.PWR.constrain().freeze();\n"
                     "        use stm32g4xx_hal::rcc::{PllConfig, PllSrc, PllMDiv, PllNMul, PllRDiv, SysClockSrc};\n"
                     "        let rcc_cfg = RccConfig::pll()\n"
                     "            .pll_cfg(PllConfig { mux: PllSrc::HSI, m: PllMDiv::") +
         m + ", n: PllNMul::" + n + ", r: Some(PllRDiv::" + r +
         "), q: None, p: None })\n"
         "            .clock_src(SysClockSrc::PLL)\n"
         "            .boost(" +
         boost +
         ");\n"
         "        let mut rcc = rcc.freeze(rcc_cfg, pwr);\n"
         "        let _clocks = rcc.clocks;\n\n";
}

// The fallback for speeds outside the table: no PLL, so the system clock is the HSI itself at 16
// MHz.
const std::string k_hsi_setup =
    "        let pwr = dp.PWR.constrain().freeze();\n"
    "        let rcc_cfg = RccConfig::hsi();\n"
    "        let mut rcc = rcc.freeze(rcc_cfg, pwr);\n"
    "        let _clocks = rcc.clocks;\n\n";

// Hertz of the clock actually set, not of the one asked for. If 170 MHz were reported while the
// chip runs at 16, delays timed by it would last over ten times too long.
std::string mono_line(const char* hz) {
  return std::string("        let mono_freq = ") + hz + "u32; // achieved G4 sysclk (see emit_rcc_setup)\n";
}

// Only exact table entries use the PLL; 48 and 170 are not moved to a neighbour. 32 and 64 share M
// and N and differ in R alone, and boost is on just for 160.
TEST(G4Strategy, PllTableWithTheHsiFallback) {
  const struct {
    float mhz;
    std::string rcc;
    std::string mono;
  } cases[] = {
      {32, pll_setup("DIV_2", "MUL_16", "DIV_4", "false"), mono_line("32000000")},
      {64, pll_setup("DIV_2", "MUL_16", "DIV_2", "false"), mono_line("64000000")},
      {96, pll_setup("DIV_2", "MUL_24", "DIV_2", "false"), mono_line("96000000")},
      {128, pll_setup("DIV_2", "MUL_32", "DIV_2", "false"), mono_line("128000000")},
      {144, pll_setup("DIV_2", "MUL_36", "DIV_2", "false"), mono_line("144000000")},
      {160, pll_setup("DIV_2", "MUL_40", "DIV_2", "true"), mono_line("160000000")},
      {170, k_hsi_setup, mono_line("16000000")},
      {95.9f, k_hsi_setup, mono_line("16000000")},
      {48, k_hsi_setup, mono_line("16000000")},
      {-96, k_hsi_setup, mono_line("16000000")},
  };
  for (const auto& c : cases) {
    // The setup gets whole megahertz and the monotonic the raw float, yet both must make the same
    // choice. 95.9 is cut to 95, which is not in the table, so neither may round it up to 96; -96
    // becomes 0.
    EXPECT_EQ(rcc_setup(truncate_to_u32(c.mhz)), c.rcc) << c.mhz;
    EXPECT_EQ(mono_freq(c.mhz), c.mono) << c.mhz;
  }
}

// The shared lines come once, before the ADCs, and not at all for an empty list. An ADC with
// oversampling takes three steps, claim, set_oversampling and configure_and_enable; the others
// need a single call.
TEST(G4Strategy, AdcCommonSetup) {
  const std::string head =
      "        // ADC (G4): ADC12_COMMON + SYST delay, then per-ADC claim\n"
      "        use stm32g4xx_hal::adc::{AdcClaim, AdcCommonExt};\n"
      "        use stm32g4xx_hal::adc::config::ClockMode;\n"
      "        use stm32g4xx_hal::delay::SYSTDelayExt;\n";
  // Kept apart from head because the OverSampling import goes between the two, and only when an
  // ADC in the list oversamples; 1x and Off do not count.
  const std::string claim_common =
      "        let mut adc_delay = cx.core.SYST.delay(&rcc.clocks);\n"
      "        let adc12_common = dp.ADC12_COMMON.claim(ClockMode::AdcHclkDiv4, &mut rcc);\n";
  const struct {
    const char* label;
    std::vector<AdcCommonEntry> adcs;
    std::string expected;
  } cases[] = {
      {"none", {}, ""},
      {"16x and 1x",
       {{"ADC1", "16x"}, {"ADC2", "1x"}},
       head + "        use stm32g4xx_hal::adc::config::{OverSampling, OverSamplingShift};\n" + claim_common +
           "        let mut adc1 = adc12_common.claim(dp.ADC1, &mut adc_delay);\n"
           "        adc1.set_oversampling(OverSampling::Ratio_16, OverSamplingShift::Shift_4);\n"
           "        let mut adc1 = adc1.configure_and_enable(Default::default());\n"
           "        let mut adc2 = adc12_common.claim_and_configure(dp.ADC2, Default::default(), &mut adc_delay);\n"},
      {"no oversampling anywhere",
       {{"ADC1", "Off"}},
       head + claim_common +
           "        let mut adc1 = adc12_common.claim_and_configure(dp.ADC1, Default::default(), &mut adc_delay);\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    g4.emit_adc_common_setup(out, c.adcs);
    EXPECT_EQ(out, c.expected) << c.label;
  }

  // The shift is the base-2 logarithm of the ratio: 16x adds up 16 samples and shifts the sum
  // right by 4, dividing it by 16, so a reading keeps its range.
  const struct {
    const char* text;
    const char* ratio;
    const char* shift;
  } ratios[] = {{"2x", "Ratio_2", "Shift_1"},     {"4x", "Ratio_4", "Shift_2"},     {"8x", "Ratio_8", "Shift_3"},
                {"16x", "Ratio_16", "Shift_4"},   {"32x", "Ratio_32", "Shift_5"},   {"64x", "Ratio_64", "Shift_6"},
                {"128x", "Ratio_128", "Shift_7"}, {"256x", "Ratio_256", "Shift_8"}};
  for (const auto& r : ratios) {
    std::string out;
    g4.emit_adc_common_setup(out, std::vector<AdcCommonEntry>{{"ADC1", r.text}});
    EXPECT_NE(out.find(std::string("adc1.set_oversampling(OverSampling::") + r.ratio +
                       ", OverSamplingShift::" + r.shift + ");\n"),
              std::string::npos)
        << r.text;
  }
}

// CH3 and CH1 come back as 2 and 0, sorted and once each, though CH3 is listed first and twice.
// CH1N must be skipped for its N, because its number alone would give index 0.
TEST(G4Strategy, UsedChannelIndicesSkipComplementaryAndUnnumberedSignals) {
  const PwmTimerPlan t = timer("TIM1", {{"TIM1_CH3", "PA10"},
                                        {"TIM1_CH1N", "PB13"},
                                        {"TIM1_CH1", "PA8"},
                                        {"TIM1_CHx", "PA9"},
                                        {"TIM1_CH0", "PA9"},
                                        {"TIM1_CH3", "PA10"},
                                        {"TIM1", "PA11"}});
  EXPECT_EQ(used_channel_indices(t), (std::vector<std::size_t>{0, 2}));
}

// No registry is passed, so pins play no part and TIM3_CH2 gets its field whatever its pin. The
// plans list channel 2 first, but the fields come in channel order.
TEST(G4Strategy, ResourceFieldsFollowTheSignalsResolvedOrNot) {
  std::string out;
  g4.emit_resource_fields(out, std::vector{timer("TIM3", {{"TIM3_CH2", "PC13"}, {"TIM3_CH1", "PA6"}})});
  EXPECT_EQ(out, "        pub tim3_1: " + k_pwm_type_tim3_c1 +
                     ", \n"
                     "        pub tim3_2: stm32g4xx_hal::pwm::Pwm<stm32g4xx_hal::stm32::TIM3, stm32g4xx_hal::pwm::C2, "
                     "stm32g4xx_hal::pwm::ComplementaryImpossible, stm32g4xx_hal::pwm::ActiveHigh, "
                     "stm32g4xx_hal::pwm::ActiveHigh>, \n");
}

// Two resolved pins go to pwm as a tuple and give a tuple of channels; a single one goes bare. PA6
// has its own AF2, while PA4, with none in the fixture, gets the G4 default AF6. Duty is set to 0
// before enable, so that an output starts at zero.
TEST(G4Strategy, PwmSetup) {
  const HardwareRegistry hw = test::timer_pin_hardware();
  const struct {
    const char* label;
    std::vector<PwmTimerPlan> timers;
    std::string out;
    // Stays empty for timers that end in compile_error. A planned CH1N costs TIM1 its CH1 as well,
    // although PA8 resolves.
    std::string init;
  } cases[] = {
      {"channels in channel order, one pwm tuple",
       {timer("TIM3", {{"TIM3_CH2", "PA4"}, {"TIM3_CH1", "PA6"}})},
       "        let _pwm_tim3_ch1: stm32g4xx_hal::gpio::PA6<stm32g4xx_hal::gpio::AF2> = gpioa.pa6.into_alternate();\n"
       "        let _pwm_tim3_ch2: stm32g4xx_hal::gpio::PA4<stm32g4xx_hal::gpio::AF6> = gpioa.pa4.into_alternate();\n"
       "        let (mut tim3_ch1, mut tim3_ch2) = dp.TIM3.pwm((_pwm_tim3_ch1, _pwm_tim3_ch2), 1000.Hz(), &mut rcc);\n"
       "        let _ = tim3_ch1.set_duty_cycle(0);\n"
       "        tim3_ch1.enable();\n"
       "        let _ = tim3_ch2.set_duty_cycle(0);\n"
       "        tim3_ch2.enable();\n",
       "            tim3_1: tim3_ch1,\n"
       "            tim3_2: tim3_ch2,\n"},
      {"one resolved channel of two",
       {timer("TIM3", {{"TIM3_CH1", "PA6"}, {"TIM3_CH2", "PC13"}}, 20000.7f)},
       "        let _pwm_tim3_ch1: stm32g4xx_hal::gpio::PA6<stm32g4xx_hal::gpio::AF2> = gpioa.pa6.into_alternate();\n"
       "        let mut tim3_ch1 = dp.TIM3.pwm(_pwm_tim3_ch1, 20000.Hz(), &mut rcc);\n"
       "        let _ = tim3_ch1.set_duty_cycle(0);\n"
       "        tim3_ch1.enable();\n",
       "            tim3_1: tim3_ch1,\n"},
      {"complementary output, then a timer without any pin",
       {timer("TIM1", {{"TIM1_CH1", "PA8"}, {"TIM1_CH1N", "PB14"}}), timer("TIM2", {{"TIM2_CH1", "PC13"}})},
       "        compile_error!(\"Complementary (CHxN) PWM outputs on TIM1 not yet supported for STM32G4 codegen; "
       "see .agent/docs/g4_hal_api.md\");\n"
       "        compile_error!(\"PWM on TIM2 has no resolvable channel pin for STM32G4\");\n",
       ""},
      {"a timer without channel plans", {timer("TIM4", {})},
       "        compile_error!(\"PWM on TIM4 has no resolvable channel pin for STM32G4\");\n", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    std::string init;
    g4.emit_pwm_setup(out, init, c.timers, hw, "STM32G431CB");
    EXPECT_EQ(out, c.out) << c.label;
    EXPECT_EQ(init, c.init) << c.label;
  }
}

}  // namespace
}  // namespace qv
