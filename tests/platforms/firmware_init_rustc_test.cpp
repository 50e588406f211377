// The init and synchronisation functions of a firmware with pins, ADCs, a PWM timer,
// deferred register writes and a deferred SPI transfer, type-checked with the host's
// rustc against the model code and a stand-in for the F4 HAL, the RTIC context and
// the RTT macros. The stand-in is written for the model's own pins, ports and timers.
#include <gtest/gtest.h>

#include <set>

#include "base/text.h"
#include "codegen/code_export.h"
#include "codegen/compact_emitter.h"
#include "platforms/firmware_app_fixture.h"
#include "lang/rustc_runner.h"

namespace qv::test {
namespace {

// What the init function and the resources use of stm32f4xx_hal, for the ports, pins,
// ADCs and timers of `plan`.
std::string hal_shim(const PeripheralPlan& plan, const std::vector<std::string>& adcs) {
  // A set, because a pin may be listed by both the GPIO plan and a PWM channel, and a second Rust
  // type alias of the same name would not compile.
  std::set<std::string> pins;
  for (const GpioPinPlan& pin : plan.gpio_pins) pins.insert(pin.pin);
  for (const PwmTimerPlan& timer : plan.pwm_timers)
    for (const PwmChannelPlan& channel : timer.channels) pins.insert(channel.pin);

  // Four fragments that the template below places in different modules: `gpio` and `parts` inside
  // mod gpio, `pac` inside mod pac, and `peripherals` inside the Peripherals struct.
  std::string gpio, parts, pac, peripherals;
  // The port letter and the number are cut from the pin name: PB13 becomes `pub type PB13<M> =
  // Pin<'B', 13, M>;`. This needs names of the form P, one letter, digits.
  for (const std::string& pin : pins)
    gpio += "        pub type " + pin + "<M> = Pin<'" + pin.substr(1, 1) + "', " + pin.substr(2) + ", M>;\n";
  for (const char port : plan.used_ports) {
    const std::string letter(1, port), lower = to_lower_ascii(letter);
    parts += "        pub struct Parts" + letter + " {\n";
    // Only pins of this port become fields, so for port A the struct has `pa0` and `pa8` but not
    // `pc1`. Each field starts as Unconfigured, so init has to convert a pin before it can read or
    // drive it.
    for (const std::string& pin : pins)
      if (pin[1] == port) parts += "            pub " + to_lower_ascii(pin) + ": " + pin + "<Unconfigured>,\n";
    parts += "        }\n";
    // `loop {}` never returns, so it fits any return type and the shim needs no values. That is
    // enough because the program is type-checked and never run.
    pac += "        pub struct GPIO" + letter + ";\n        impl GPIO" + letter + " { pub fn split(self, _: &mut RCC) -> "
           "super::gpio::Parts" + letter + " { loop {} } }\n";
    peripherals += "            pub GPIO" + letter + ": GPIO" + letter + ",\n";
  }
  // A bare struct is enough for an ADC, since the shim's Adc<T> accepts any instance type. Each
  // name must occur once in `adcs`, or the struct would be defined twice.
  for (const std::string& adc : adcs) {
    pac += "        pub struct " + adc + ";\n";
    peripherals += "            pub " + adc + ": " + adc + ",\n";
  }
  // Every timer offers four builders whatever the plan uses. Their channel constant counts from 0,
  // so the first channel of TIM1 is `Builder<TIM1, 0>`, and a channel taken from the wrong place
  // in the tuple has a different type.
  for (const PwmTimerPlan& timer : plan.pwm_timers) {
    const std::string& t = timer.instance;
    pac += "        pub struct " + t + ";\n        impl " + t + " { pub fn pwm_hz(self, _: super::Hertz, _: &mut "
           "super::rcc::Rcc) -> ((), (Builder<" + t + ", 0>, Builder<" + t + ", 1>, Builder<" + t + ", 2>, Builder<" +
           t + ", 3>)) { loop {} } }\n";
    peripherals += "            pub " + t + ": " + t + ",\n";
  }
  // The mode of a pin is part of its type, and that is what gives the check its force: is_high
  // exists only on Input pins and set_high or set_low only on Output pins. Generated code that
  // reads an analog pin, or drives one never made an output, is therefore rejected by rustc.
  return R"(#[allow(non_snake_case, non_camel_case_types, dead_code, unused_imports)]
pub mod stm32f4xx_hal {
    use core::marker::PhantomData;
    pub struct Hertz(pub u32);
    pub trait RateExt { fn Hz(self) -> Hertz; fn MHz(self) -> Hertz; }
    impl RateExt for u32 { fn Hz(self) -> Hertz { Hertz(self) } fn MHz(self) -> Hertz { Hertz(self * 1_000_000) } }
    pub mod rcc {
        pub struct Clocks;
        pub struct Rcc { pub clocks: Clocks }
        pub struct Config;
        impl Config {
            pub fn hse(_: super::Hertz) -> Config { Config }
            pub fn sysclk(self, _: super::Hertz) -> Config { self }
            pub fn require_pll48clk(self) -> Config { self }
        }
        pub struct Constrained;
        impl Constrained { pub fn freeze(self, _: Config) -> Rcc { Rcc { clocks: Clocks } } }
    }
    pub mod gpio {
        use core::marker::PhantomData;
        pub struct Unconfigured;
        pub struct Analog;
        pub struct Input;
        pub struct Output<O>(PhantomData<O>);
        pub struct PushPull;
        pub struct OpenDrain;
        pub struct Alternate<const A: u8>;
        pub enum Speed { Low, Medium, High, VeryHigh }
        pub struct NoPin;
        pub struct Pin<const P: char, const N: u8, M>(PhantomData<M>);
        impl<const P: char, const N: u8, M> Pin<P, N, M> {
            fn to<T>(self) -> Pin<P, N, T> { Pin(PhantomData) }
            pub fn into_analog(self) -> Pin<P, N, Analog> { self.to() }
            pub fn into_floating_input(self) -> Pin<P, N, Input> { self.to() }
            pub fn into_pull_up_input(self) -> Pin<P, N, Input> { self.to() }
            pub fn into_pull_down_input(self) -> Pin<P, N, Input> { self.to() }
            pub fn into_push_pull_output(self) -> Pin<P, N, Output<PushPull>> { self.to() }
            pub fn into_open_drain_output(self) -> Pin<P, N, Output<OpenDrain>> { self.to() }
            pub fn into_alternate<const A: u8>(self) -> Pin<P, N, Alternate<A>> { self.to() }
            pub fn into_alternate_open_drain<const A: u8>(self) -> Pin<P, N, Alternate<A>> { self.to() }
            pub fn internal_pull_up(&mut self, _: bool) {}
            pub fn internal_pull_down(&mut self, _: bool) {}
            pub fn set_speed(&mut self, _: Speed) {}
        }
        impl<const P: char, const N: u8> Pin<P, N, Input> { pub fn is_high(&self) -> bool { false } }
        impl<const P: char, const N: u8, O> Pin<P, N, Output<O>> {
            pub fn set_high(&mut self) {}
            pub fn set_low(&mut self) {}
        }
)" + gpio + parts +
         R"(    }
    pub mod adc {
        use core::marker::PhantomData;
        pub mod config {
            #[derive(Default)]
            pub struct AdcConfig;
            pub enum SampleTime { Cycles_480 }
        }
        pub struct Adc<T>(PhantomData<T>);
        impl<T> Adc<T> {
            pub fn new(_: T, _: bool, _: config::AdcConfig, _: &mut super::pac::RCC) -> Adc<T> { Adc(PhantomData) }
            pub fn convert<P>(&mut self, _: &mut P, _: config::SampleTime) -> u16 { 0 }
        }
    }
    pub mod timer {
        pub mod pwm {
            use core::marker::PhantomData;
            pub struct PwmChannel<T, const C: u8, const N: bool, O>(PhantomData<(T, O)>);
            impl<T, const C: u8, const N: bool, O> PwmChannel<T, C, N, O> {
                pub fn enable(&mut self) {}
                pub fn with_complementary<P>(self, _: P) -> Self { self }
            }
            impl<T, const C: u8, const N: bool, O> crate::embedded_hal::pwm::SetDutyCycle for PwmChannel<T, C, N, O> {
                fn max_duty_cycle(&self) -> u16 { 1000 }
                fn set_duty_cycle(&mut self, _: u16) -> Result<(), ()> { Ok(()) }
            }
            pub struct Builder<T, const C: u8>(PhantomData<T>);
            impl<T, const C: u8> Builder<T, C> {
                pub fn with<P, const N: bool, O>(self, _: P) -> PwmChannel<T, C, N, O> { PwmChannel(PhantomData) }
            }
        }
    }
    pub mod pac {
        use super::timer::pwm::Builder;
        pub struct RCC;
        impl RCC { pub fn constrain(self) -> super::rcc::Constrained { super::rcc::Constrained } }
)" + pac +
         "        pub struct Peripherals {\n            pub RCC: RCC,\n" + peripherals + R"(        }
    }
    pub use rcc::*;
    pub use RateExt as _;
}
pub use stm32f4xx_hal::RateExt;
pub mod embedded_hal {
    pub mod pwm {
        pub trait SetDutyCycle {
            fn max_duty_cycle(&self) -> u16;
            fn set_duty_cycle(&mut self, duty: u16) -> Result<(), ()>;
        }
    }
}
)";
}

// The monotonic timer the model code measures stalls with and init starts.
constexpr const char* k_monotonic_shim = R"(pub struct Tim2;
pub struct Instant(u64);
pub struct Duration(u64);
impl Tim2 {
    pub fn now() -> Instant { Instant(0) }
    pub fn start(_: u32) {}
}
impl core::ops::Sub for Instant {
    type Output = Duration;
    fn sub(self, earlier: Instant) -> Duration { Duration(self.0 - earlier.0) }
}
impl Duration {
    pub fn to_micros(&self) -> u64 { self.0 }
}
macro_rules! rtt_init_print { () => {}; }
#[allow(unused_macros)]
macro_rules! rprintln { ($($t:tt)*) => {}; }
)";

// `text` without its lines that are exactly `line`.
std::string without_line(std::string text, std::string_view line) {
  // The newline belongs to the searched text, so the whole line goes and a line that merely begins
  // with `line` stays. Callers include the indentation, which would otherwise be left behind.
  const std::string whole = std::string(line) + "\n";
  // The search starts again from the beginning after each removal and ends because the text gets
  // shorter every time.
  for (std::size_t at; (at = text.find(whole)) != std::string::npos;) text.erase(at, whole.size());
  return text;
}

// The application's pieces without RTIC's attributes and the telemetry announcement,
// whose lines the telemetry writer's own checks cover.
std::string application(const RticApp& app) {
  std::string out = "#[allow(dead_code)]\nmod app {\n";
  // The generated code names the shims both through this import and by `crate::` paths, so this
  // module must sit in the same crate root as they do.
  out += "    use super::*;\n";
  app.strategy.emit_app_imports(out, PeripheralUse{true, true, true});
  // RTIC's macro would generate these two modules from the attributed functions. With the
  // attributes removed, the init context and the periodic task's spawn function have to be
  // supplied by hand.
  out += "    pub mod init { pub struct Context { pub device: crate::stm32f4xx_hal::pac::Peripherals } }\n";
  out += "    pub mod periodic { pub fn spawn() -> Result<(), ()> { Ok(()) } }\n";
  emit_hardware_resources(out, app);
  emit_shared_and_local(out, app);
  // Init is emitted into its own string so that the positions found below refer to it alone.
  std::string init;
  emit_rtic_init(init, app);
  const std::size_t spawn = init.find("        // Spawn periodic task\n");
  // The announcement lies between the last closing `};` with a blank line before the spawn comment
  // and that comment itself. The 12 is the length of the searched text: 8 spaces, 2 characters and
  // 2 newlines. If the closing text starts at 500 and the comment at 900, the 388 characters from
  // 512 are erased. Both texts must match what emit_rtic_init writes, or the positions are
  // meaningless.
  const std::size_t announcement = init.rfind("        };\n\n", spawn) + 12;
  init.erase(announcement, spawn - announcement);
  out += init;
  emit_hardware_sync(out, app);
  out += "}\n";
  // These attributes mean something only inside RTIC's app macro; plain rustc would stop at them
  // as unknown. They are removed last, when every emitter has added its part.
  for (const char* attribute : {"    #[shared]", "    #[local]", "    #[init]"}) out = without_line(out, attribute);
  return out;
}

// Joins the shims, the model code and the application into one Rust program for each integration
// method and passes it to rustc. A generated call that the shim lacks, or one with the wrong
// types, fails the test.
TEST(FirmwareInitRustc, InitAndSyncTypeCheck) {
  const auto rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the generated Rust cannot be compiled on this machine";
  // A version that cannot be read counts as 0 and skips the test as well.
  if (rustc_minor_version(*rustc).value_or(0) < 82)
    GTEST_SKIP() << "rustc is older than 1.82: the firmware's `unsafe extern` block needs 1.82";
  FirmwareModel model;
  model.add("Constant", 0x01, {{"value", number(0.25f)}});
  model.add("LogicConstant", 0x02);
  model.add("Integrator", 0x03);
  // The pins below lie on ports A, B and C, so the shim and init have to deal with several Parts
  // structs.
  model.add("AnalogIn", 0x10, {{"pin", text("PA0")}, {"instance", text("ADC1")}});
  model.add("DigitalIn", 0x11, {{"pin", text("PC1")}, {"pull", text("PullUp")}});
  model.add("DigitalOut", 0x12, {{"pin", text("PA5")}});
  model.add("DigitalOut", 0x13, {{"pin", text("PB0")}, {"driver", text("OpenDrain")}});
  model.add("PWMUnit4Ch", 0x14, {{"timer_instance", text("TIM1")}, {"ch1_pin", text("PA8")}});
  model.add("RegisterWrite", 0x15, {{"address", text("0x40020014")}, {"access_width", ParameterValue::int_value(16)}});
  model.add("SPITransfer", 0x16, {{"async_mode", ParameterValue::bool_value(true)},
                                  {"defer_transfer", ParameterValue::bool_value(true)}});
  // wire() looks only among blocks already added and does nothing for an id it does not find, so
  // the wiring follows all add() calls.
  model.wire(0x01, "out", 0x12, "val").wire(0x02, "out", 0x13, "val").wire(0x01, "out", 0x14, "duty_ch1");
  model.wire(0x02, "out", 0x15, "trigger").wire(0x02, "out", 0x16, "trigger");
  Stm32ExportSettings settings;
  settings.output_timing = OutputTiming::Deferred;
  // The method goes into both the simulation and emit_compact, so the model code is generated and
  // checked separately for each.
  for (const IntegrationMethod method : {IntegrationMethod::Euler, IntegrationMethod::Tustin}) {
    const FirmwareApp firmware(model, settings, method);
    const RticApp app = firmware.app();
    // The message is evaluated only when the assertion fails, and then the list has a first error
    // to show.
    ASSERT_TRUE(app.plan.errors.empty()) << app.plan.errors.front().message();
    // Without this, a model that no longer produced the deferred register and bus writes would
    // still type-check, and the test would pass without covering them.
    ASSERT_TRUE(writes_register_flush(app) && writes_bus_flush(app));
    // The shims come before the application because macro_rules macros such as rprintln can be
    // used only after their definition in the text. The order of the other items does not matter
    // to Rust.
    const std::string program = desktop_prelude() +
                                k_monotonic_shim + hal_shim(app.plan, app.adc_instances) +
                                emit_compact(firmware.context(), method) + application(app);
    const Status checked = type_check(*rustc, program);
    // A failure prints the application part alone, so line numbers reported by rustc, which count
    // from the start of the whole program, do not match the printed text.
    EXPECT_TRUE(checked.ok()) << (checked.ok() ? "" : checked.error()) << "\n" << application(app);
  }
}

}  // namespace
}  // namespace qv::test
