/*
 * Holds the F4 strategy to the exact Rust text it writes for stm32f4xx_hal, down to spaces and
 * line feeds. Type names come back as strings, while the emit functions append to a string the
 * caller owns. The PWM pieces must agree with each other: the resource fields declare one Option
 * per channel, the setup code makes a variable for each, and the init lines move those variables
 * into the fields. The PWM cases vary channel count, pins, pull, speed and frequency to reach the
 * fallbacks.
 */
#include "platforms/stm32/strategy/codegen_strategy.h"

#include <gtest/gtest.h>

#include <vector>

#include "platforms/strategy/strategy_fixture.h"

namespace qv {
namespace {

using test::expect_golden;

const CodegenStrategy& f4 = f4_strategy();

// channel_count is given apart from the channels because the two may differ: the count decides how
// many fields and variables a timer gets, the list which of them have pins. Drive, pull and speed
// keep the plan's defaults until a test sets them.
PwmTimerPlan timer(const char* instance, std::size_t channel_count, std::vector<PwmChannelPlan> channels) {
  PwmTimerPlan t;
  t.instance = instance;
  t.channel_count = channel_count;
  t.channels = std::move(channels);
  t.frequency = 1000;
  return t;
}

// Each entry is a label, a writer that appends to the string it is given, and the text expected.
// Channel numbers inside the types count from zero, so index 2 is the third channel. The resource
// type wraps the channel type in Option, because an F4 channel without a pin is held as None.
TEST(F4Strategy, NamesAndTypes) {
  expect_golden({
      {"crate", [](std::string& o) { o += f4.hal_crate_name(); }, "stm32f4xx_hal"},
      {"pac", [](std::string& o) { o += f4.pac_path(); }, "stm32f4xx_hal::pac"},
      {"no pin", [](std::string& o) { o += f4.no_pin_type(); }, "stm32f4xx_hal::gpio::NoPin"},
      {"adc", [](std::string& o) { o += f4.adc_type("ADC1"); }, "Adc<stm32f4xx_hal::pac::ADC1>"},
      {"analog pin", [](std::string& o) { o += f4.gpio_pin_type('A', "5", GpioPinKind::AnalogInput); },
       "stm32f4xx_hal::gpio::PA5<Analog>"},
      {"input pin", [](std::string& o) { o += f4.gpio_pin_type('C', "13", GpioPinKind::DigitalInput); },
       "stm32f4xx_hal::gpio::PC13<Input>"},
      {"push-pull pin", [](std::string& o) { o += f4.gpio_pin_type('B', "0", GpioPinKind::OutputPushPull); },
       "stm32f4xx_hal::gpio::PB0<Output<PushPull>>"},
      {"open-drain pin", [](std::string& o) { o += f4.gpio_pin_type('B', "1", GpioPinKind::OutputOpenDrain); },
       "stm32f4xx_hal::gpio::PB1<Output<OpenDrain>>"},
      {"channel", [](std::string& o) { o += f4.pwm_channel_type("TIM1", 2, true, "OpenDrain"); },
       "PwmChannel<stm32f4xx_hal::pac::TIM1, 2, true, OpenDrain>"},
      {"resource", [](std::string& o) { o += f4.pwm_resource_type("TIM2", 0, false, "PushPull"); },
       "Option<PwmChannel<stm32f4xx_hal::pac::TIM2, 0, false, PushPull>>"},
  });
}

// Two steps must write nothing on F4: emit_rcc_setup already constrains and freezes RCC in one
// statement, and emit_adc_init builds the whole Adc. The duty line scales a signal to the timer's
// range: with a limit of 3.3, a value of 1.65 gives half of max_duty_cycle, and values outside 0
// to 3.3 are clamped first.
TEST(F4Strategy, ImportsClocksAndPeripheralLines) {
  expect_golden({
      {"crate imports", [](std::string& o) { f4.emit_crate_imports(o); }, "use stm32f4xx_hal::rcc::RccExt;\n"},
      {"all app imports", [](std::string& o) { f4.emit_app_imports(o, {true, true, true}); },
       "    use stm32f4xx_hal::adc::{Adc, config::{AdcConfig, SampleTime}};\n"
       "    use stm32f4xx_hal::gpio::{Analog};\n"
       "    use stm32f4xx_hal::gpio::{PushPull, OpenDrain, Speed};\n"
       "    use stm32f4xx_hal::gpio::{Input, Output};\n"
       "    use stm32f4xx_hal::timer::pwm::{PwmChannel};\n"
       "    use embedded_hal::pwm::SetDutyCycle;\n"},
      {"PWM without GPIO", [](std::string& o) { f4.emit_app_imports(o, {false, false, true}); },
       "    use stm32f4xx_hal::gpio::{PushPull, OpenDrain, Speed};\n"
       "    use stm32f4xx_hal::timer::pwm::{PwmChannel};\n"
       "    use embedded_hal::pwm::SetDutyCycle;\n"},
      {"no app imports", [](std::string& o) { f4.emit_app_imports(o, {}); }, ""},
      {"clocks with pll48", [](std::string& o) { f4.emit_rcc_setup(o, {25, 96, true}); },
       "        let mut rcc = dp.RCC.constrain().freeze(stm32f4xx_hal::rcc::Config::hse(25.MHz())\n"
       "            .sysclk(96.MHz())\n"
       "            .require_pll48clk());\n"
       "        let _clocks = &rcc.clocks;\n\n"},
      {"clocks without pll48", [](std::string& o) { f4.emit_rcc_setup(o, {8, 84, false}); },
       "        let mut rcc = dp.RCC.constrain().freeze(stm32f4xx_hal::rcc::Config::hse(8.MHz())\n"
       "            .sysclk(84.MHz())\n"
       ");\n"
       "        let _clocks = &rcc.clocks;\n\n"},
      {"rcc constrain", [](std::string& o) { f4.emit_rcc_constrain(o); }, ""},
      {"gpio split", [](std::string& o) { f4.emit_gpio_split(o, 'B'); },
       "        let gpiob = dp.GPIOB.split(&mut dp.RCC);\n"},
      {"adc init", [](std::string& o) { f4.emit_adc_init(o, "ADC1"); },
       "        let adc1 = Adc::new(dp.ADC1, true, AdcConfig::default(), &mut dp.RCC);\n"},
      {"adc common", [](std::string& o) { f4.emit_adc_common_setup(o, std::vector<AdcCommonEntry>{{"ADC1", "8x"}}); },
       ""},
      {"adc read", [](std::string& o) { f4.emit_adc_read(o, "adc1", "pa0"); },
       "        let sample = res.adc1.convert(&mut res.pin_pa0, SampleTime::Cycles_480);\n"},
      {"mono freq", [](std::string& o) { f4.emit_mono_freq(o, 96.0f); },
       "        let mono_freq = (96.0 * 1_000_000.0) as u32;\n"},
      {"duty update", [](std::string& o) { f4.emit_pwm_duty_update(o, "tim1_1", "y_7", 3.3f); },
       "        if let Some(ref mut ch) = res.tim1_1 {\n"
       "             let duty = ((y_7.clamp(0.0, 3.300000) / 3.300000) * ch.max_duty_cycle() as f32) as u32;\n"
       "             let _ = ch.set_duty_cycle(duty as _);\n"
       "        }\n"},
  });
}

// Fields follow channel_count, not the plans: TIM1 has one plan yet gets three fields, and TIM4
// asks for five but stops at four. Field names count from one and the index in the type from zero,
// so TIM1_CH2N becomes tim1_2 with index 1, and its N sets the complementary flag.
TEST(F4Strategy, ResourceFieldsForEveryChannelOfATimer) {
  PwmTimerPlan tim1 = timer("TIM1", 3, {{"TIM1_CH2N", "PB0"}});
  // Drive belongs to the timer, so OpenDrain also appears in the TIM1 fields that have no plan.
  tim1.open_drain = true;
  const PwmTimerPlan tim4 = timer("TIM4", 5, {});
  std::string out;
  f4.emit_resource_fields(out, std::vector{tim1, tim4});
  EXPECT_EQ(out,
            "        pub tim1_1: Option<PwmChannel<stm32f4xx_hal::pac::TIM1, 0, false, OpenDrain>>, \n"
            "        pub tim1_2: Option<PwmChannel<stm32f4xx_hal::pac::TIM1, 1, true, OpenDrain>>, \n"
            "        pub tim1_3: Option<PwmChannel<stm32f4xx_hal::pac::TIM1, 2, false, OpenDrain>>, \n"
            "        pub tim4_1: Option<PwmChannel<stm32f4xx_hal::pac::TIM4, 0, false, PushPull>>, \n"
            "        pub tim4_2: Option<PwmChannel<stm32f4xx_hal::pac::TIM4, 1, false, PushPull>>, \n"
            "        pub tim4_3: Option<PwmChannel<stm32f4xx_hal::pac::TIM4, 2, false, PushPull>>, \n"
            "        pub tim4_4: Option<PwmChannel<stm32f4xx_hal::pac::TIM4, 3, false, PushPull>>, \n");
}

// Channels without a pin are dropped where the timer hands them out and those moved
// into `with` are not bound mutably, so the init code leaves no unused binding.
TEST(F4Strategy, PwmSetup) {
  const HardwareRegistry hw = test::timer_pin_hardware();
  struct Case {
    const char* label;
    std::vector<PwmTimerPlan> timers;
    std::string out;
    // Lines that fill the resource fields from the variables made in out.
    std::string init;
  };

  // One pin for three channels. The timer hands out a tuple of four, of which only tim1_ch1 is
  // named; channels 2 and 3 become None so that tim1_2 and tim1_3 still get a value. 20000.7 Hz is
  // cut to 20000, pull 2 selects pull-down and speed 2 High.
  PwmTimerPlan three = timer("TIM1", 3, {{"TIM1_CH1", "PA8"}});
  three.frequency = 20000.7f;
  three.pull = 2;
  three.speed = 2;

  // With a count of 0 the timer is started and PA6 configured, but no channel variable or init
  // line follows. Pull 7 is handled like 2, as pull-down.
  PwmTimerPlan none = timer("TIM3", 0, {{"TIM3_CH1", "PA6"}});
  none.open_drain = true;
  none.pull = 7;
  // Both plans name channel 1, so both pins are configured but only the later one, PA5, is moved
  // into the channel. A frequency of -5 becomes 0 instead of wrapping to a huge number. Pull 1
  // selects pull-up and speed 3 VeryHigh.
  PwmTimerPlan shared = timer("TIM2", 2, {{"TIM2_CH1", "PA0"}, {"TIM2_CH1", "PA5"}});
  shared.frequency = -5;
  shared.pull = 1;
  shared.speed = 3;

  // The second plan does not resolve: its pin is not on the chip.
  PwmTimerPlan pair = timer("TIM1", 1, {{"TIM1_CH1", "PA8"}, {"TIM1_CH1", "PC13"}, {"TIM1_CH1N", "PB14"}});
  // Speed 9 drops to Low and does not stop at VeryHigh. TIM1_CH1 and TIM1_CH1N both have index 0,
  // so they share one variable, which takes PA8 first and then PB14 through with_complementary.
  pair.speed = 9;

  // The enabling lines name each channel variable, also those set to None; their if let skips
  // these at run time.
  const Case cases[] = {
      {"channel count 3",
       {three},
       "        let (mut _ctl, (tim1_ch1, _, _, _)) = dp.TIM1.pwm_hz(20000.Hz(), &mut rcc);\n"
       "        let mut _pwm_tim1_ch1_pa8 = gpioa.pa8.into_alternate::<1>();\n"
       "        _pwm_tim1_ch1_pa8.internal_pull_down(true);\n"
       "        _pwm_tim1_ch1_pa8.set_speed(Speed::High);\n"
       "        let mut tim1_ch1: Option<PwmChannel<stm32f4xx_hal::pac::TIM1, 0, false, PushPull>> = "
       "Some(tim1_ch1.with(_pwm_tim1_ch1_pa8));\n"
       "        let mut tim1_ch2: Option<PwmChannel<stm32f4xx_hal::pac::TIM1, 1, false, PushPull>> = None;\n"
       "        let mut tim1_ch3: Option<PwmChannel<stm32f4xx_hal::pac::TIM1, 2, false, PushPull>> = None;\n"
       "        if let Some(ref mut ch) = tim1_ch1 { ch.enable(); let _ = ch.set_duty_cycle(0); }\n"
       "        if let Some(ref mut ch) = tim1_ch2 { ch.enable(); let _ = ch.set_duty_cycle(0); }\n"
       "        if let Some(ref mut ch) = tim1_ch3 { ch.enable(); let _ = ch.set_duty_cycle(0); }\n",
       "            tim1_1: tim1_ch1,\n"
       "            tim1_2: tim1_ch2,\n"
       "            tim1_3: tim1_ch3,\n"},
      {"count 0, then two plans on one channel: timers first, then pins and channels per timer",
       {none, shared},
       "        let (mut _ctl, (_, _, _, _)) = dp.TIM3.pwm_hz(1000.Hz(), &mut rcc);\n"
       "        let (mut _ctl, (tim2_ch1, _)) = dp.TIM2.pwm_hz(0.Hz(), &mut rcc);\n"
       "        let mut _pwm_tim3_ch1_pa6 = gpioa.pa6.into_alternate_open_drain::<2>();\n"
       "        _pwm_tim3_ch1_pa6.internal_pull_down(true);\n"
       "        _pwm_tim3_ch1_pa6.set_speed(Speed::Low);\n"
       "        let mut _pwm_tim2_ch1_pa0 = gpioa.pa0.into_alternate::<1>();\n"
       "        _pwm_tim2_ch1_pa0.internal_pull_up(true);\n"
       "        _pwm_tim2_ch1_pa0.set_speed(Speed::VeryHigh);\n"
       "        let mut _pwm_tim2_ch1_pa5 = gpioa.pa5.into_alternate::<1>();\n"
       "        _pwm_tim2_ch1_pa5.internal_pull_up(true);\n"
       "        _pwm_tim2_ch1_pa5.set_speed(Speed::VeryHigh);\n"
       "        let mut tim2_ch1: Option<PwmChannel<stm32f4xx_hal::pac::TIM2, 0, false, PushPull>> = "
       "Some(tim2_ch1.with(_pwm_tim2_ch1_pa5));\n"
       "        let mut tim2_ch2: Option<PwmChannel<stm32f4xx_hal::pac::TIM2, 1, false, PushPull>> = None;\n"
       "        if let Some(ref mut ch) = tim2_ch1 { ch.enable(); let _ = ch.set_duty_cycle(0); }\n"
       "        if let Some(ref mut ch) = tim2_ch2 { ch.enable(); let _ = ch.set_duty_cycle(0); }\n",
       "            tim2_1: tim2_ch1,\n"
       "            tim2_2: tim2_ch2,\n"},
      {"complementary pin, an unresolved pin, speed beyond VeryHigh",
       {pair},
       "        let (mut _ctl, (tim1_ch1,)) = dp.TIM1.pwm_hz(1000.Hz(), &mut rcc);\n"
       "        let mut _pwm_tim1_ch1_pa8 = gpioa.pa8.into_alternate::<1>();\n"
       "        _pwm_tim1_ch1_pa8.set_speed(Speed::Low);\n"
       "        let mut _pwm_tim1_ch1n_pb14 = gpiob.pb14.into_alternate::<1>();\n"
       "        _pwm_tim1_ch1n_pb14.set_speed(Speed::Low);\n"
       "        let tim1_ch1: Option<PwmChannel<stm32f4xx_hal::pac::TIM1, 0, true, PushPull>> = "
       "Some(tim1_ch1.with(_pwm_tim1_ch1_pa8));\n"
       "        let mut tim1_ch1 = tim1_ch1.map(|ch| ch.with_complementary(_pwm_tim1_ch1n_pb14));\n"
       "        if let Some(ref mut ch) = tim1_ch1 { ch.enable(); let _ = ch.set_duty_cycle(0); }\n",
       "            tim1_1: tim1_ch1,\n"},
      {"no timers", {}, "", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    // Starts non-empty to show that the setup appends to init and keeps what is there; with no
    // timers it must stay unchanged.
    std::string init = "init\n";
    f4.emit_pwm_setup(out, init, c.timers, hw, "STM32F411CE");
    EXPECT_EQ(out, c.out) << c.label;
    EXPECT_EQ(init, "init\n" + c.init) << c.label;
  }
}

}  // namespace
}  // namespace qv
