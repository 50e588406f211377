/*
 * Checks the text and settings logic behind the generated RTIC application, apart from its init
 * function. The name and switch tests call their functions directly on export settings. The other
 * tests build a small model, wrap it in a Frame, which simulates it and creates the codegen
 * context, and pass one section emitter to text_of. Most of those compare the whole section, so
 * blank lines, indentation and trailing spaces in the emitters are part of what is checked.
 */
#include <gtest/gtest.h>

#include "codegen/context.h"
#include "platforms/firmware_fixture.h"
#include "platforms/stm32/rtic_app.h"

namespace qv {
namespace {

using test::FirmwareModel;
using test::text;

// A model's application pieces for given settings, on TESTCHIP with the F4 strategy.
class Frame {
 public:
  // The model is simulated once here, and the context is built from that stored simulation rather
  // than from the model.
  explicit Frame(const FirmwareModel& model, Stm32ExportSettings settings = {})
      : settings_(std::move(settings)), simulation_(model.simulate()),
        context_(CodegenContext::create(simulation_, false, false)) {}

  // Builds a fresh application on each call. The context result is dereferenced directly, so a
  // test model must be one that CodegenContext::create accepts.
  RticApp app() const {
    // Static, so the registry is built once and is still alive after this function returns,
    // whatever the returned application keeps of it.
    static const HardwareRegistry hardware = test::firmware_hardware();
    return make_rtic_app(simulation_, settings_, *context_, f4_strategy(), "TESTCHIP", IntegrationMethod::Euler, false, hardware);
  }
  // Takes any callable that accepts the output string and an application. The application is a
  // temporary that ends with the call, so a section must not hold on to it.
  template <class Section>
  std::string text_of(Section section) const {
    std::string out;
    section(out, app());
    return out;
  }

 private:
  // Members are initialised in the order declared here, not in the order of the constructor's
  // list. The context is created from simulation_, so simulation_ has to stay above it.
  Stm32ExportSettings settings_;
  Simulation simulation_;
  Result<CodegenContext> context_;
};

// Changes two settings and leaves the rest at their defaults. Passing {} for timing gives an empty
// optional, which the tests use as the case without a monitor.
Stm32ExportSettings with_timing(ReportingFormat format, std::optional<TimingTracking> timing) {
  Stm32ExportSettings settings;
  settings.reporting_format = format;
  settings.timing = timing;
  return settings;
}

TEST(RticApp, DerivedNames) {
  // The timer keeps its spelling, the type gets a capital first letter with the rest in lower
  // case, and the macro part is all lower case: tim5 gives tim5, Tim5 and tim5. A setting that is
  // not a plain identifier is replaced as a whole by TIM2 or SPI1 instead of being repaired.
  // "EXTI0 " with its trailing space therefore becomes SPI1, not EXTI0. A leading underscore is
  // accepted, a leading digit is not.
  const struct {
    const char* timer;
    const char* dispatcher;
    RticNames expected;
  } cases[] = {
      {"TIM2", "EXTI0", {"TIM2", "Tim2", "tim2", "EXTI0"}},
      {"TIM5", "SPI1", {"TIM5", "Tim5", "tim5", "SPI1"}},
      {"tim5", "_spare", {"tim5", "Tim5", "tim5", "_spare"}},
      {"", "", {"TIM2", "Tim2", "tim2", "SPI1"}},
      {"TIM 5", "EXTI0 ", {"TIM2", "Tim2", "tim2", "SPI1"}},
      {"5TIM", "SPI1\n", {"TIM2", "Tim2", "tim2", "SPI1"}},
      {"TIM5\n)]", "SPI-1", {"TIM2", "Tim2", "tim2", "SPI1"}},
  };
  for (const auto& c : cases) {
    Stm32ExportSettings settings;
    settings.rtic_timer = c.timer;
    settings.rtic_dispatcher = c.dispatcher;
    const RticNames names = rtic_names(settings);
    EXPECT_EQ(names.timer, c.expected.timer) << c.timer;
    EXPECT_EQ(names.monotonic_type, c.expected.monotonic_type) << c.timer;
    EXPECT_EQ(names.macro_part, c.expected.macro_part) << c.timer;
    EXPECT_EQ(names.dispatcher, c.expected.dispatcher) << c.dispatcher;
  }
}

TEST(RticApp, SwitchesNeedBinaryAndAMonitor) {
  // A default TimingTracking tracks everything. The braced values below are positional, in the
  // order execution time, jitter, overruns.
  const TimingTracking all;
  const TimingTracking jitter_only{false, true, false};
  const TimingTracking exec_only{true, false, false};
  // The expected columns put overruns before jitter, the reverse of TimingTracking's own order, so
  // take care when adding rows. Text format turns every switch off even with a monitor. With
  // Binary, the cycle edge is needed as soon as something is tracked, while jitter alone does not
  // open a timing section.
  const struct {
    const char* label;
    Stm32ExportSettings settings;
    bool binary, exec, overruns, jitter, timing_section, cycle_edge;
  } cases[] = {
      {"Text with a monitor", with_timing(ReportingFormat::Text, all), false, false, false, false, false, false},
      {"Binary without a monitor", with_timing(ReportingFormat::Binary, {}), true, false, false, false, false, false},
      {"Binary, all tracked", with_timing(ReportingFormat::Binary, all), true, true, true, true, true, true},
      {"Binary, jitter only", with_timing(ReportingFormat::Binary, jitter_only), true, false, false, true, false, true},
      {"Binary, exec only", with_timing(ReportingFormat::Binary, exec_only), true, true, false, false, true, true},
  };
  for (const auto& c : cases) {
    const RticSwitches s = rtic_switches(c.settings);
    EXPECT_EQ(s.binary, c.binary) << c.label;
    EXPECT_EQ(s.exec_tracked, c.exec) << c.label;
    EXPECT_EQ(s.overruns_tracked, c.overruns) << c.label;
    EXPECT_EQ(s.jitter_tracked, c.jitter) << c.label;
    EXPECT_EQ(s.timing_section, c.timing_section) << c.label;
    EXPECT_EQ(s.cycle_edge_needed, c.cycle_edge) << c.label;
  }
}

TEST(RticApp, HeadNamesTheMonotonicTimerAndDispatcher) {
  // One digital output is enough to bring in the Input and Output import, while the ADC and PWM
  // imports stay out.
  FirmwareModel model;
  model.add("DigitalOut", 0x10, {{"pin", text("PA5")}});
  Stm32ExportSettings settings;
  settings.rtic_timer = "TIM5";
  settings.rtic_dispatcher = "EXTI0";
  // TIM5 shows up in two derived forms: tim5 inside the macro name and Tim5 as the type, which is
  // declared outside the module and then imported into it. EXTI0 goes into the dispatcher list
  // unchanged.
  EXPECT_EQ(Frame(model, settings).text_of(emit_app_head),
            "\n// --- RTIC v2 App ---\n"
            "use rtic_monotonics::stm32::prelude::*;\n"
            "stm32_tim5_monotonic!(Tim5, 1_000_000);\n\n"
            "#[app(device = stm32f4xx_hal::pac, dispatchers = [EXTI0])]\n"
            "mod app {\n"
            "    use super::*;\n"
            "    use stm32f4xx_hal::gpio::{PushPull, OpenDrain, Speed};\n"
            "    use stm32f4xx_hal::gpio::{Input, Output};\n"
            "    use super::Tim5;\n");
}

TEST(RticApp, HeadWithDefaultNamesAndEveryPeripheralKind) {
  // An analog input and a PWM unit without any digital pin, so the Analog, PwmChannel and
  // SetDutyCycle imports appear and the Input and Output line does not. The PushPull line is
  // present here as well as in the previous test.
  FirmwareModel model;
  model.add("AnalogIn", 0x10, {{"pin", text("PA0")}, {"instance", text("Auto")}});
  model.add("PWMUnit4Ch", 0x11, {{"ch1_pin", text("PA8")}});
  Stm32ExportSettings settings;
  // Empty names must still give a complete head, so TIM2 and SPI1 take their place.
  settings.rtic_timer = "";
  settings.rtic_dispatcher = "";
  EXPECT_EQ(Frame(model, settings).text_of(emit_app_head),
            "\n// --- RTIC v2 App ---\n"
            "use rtic_monotonics::stm32::prelude::*;\n"
            "stm32_tim2_monotonic!(Tim2, 1_000_000);\n\n"
            "#[app(device = stm32f4xx_hal::pac, dispatchers = [SPI1])]\n"
            "mod app {\n"
            "    use super::*;\n"
            "    use stm32f4xx_hal::adc::{Adc, config::{AdcConfig, SampleTime}};\n"
            "    use stm32f4xx_hal::gpio::{Analog};\n"
            "    use stm32f4xx_hal::gpio::{PushPull, OpenDrain, Speed};\n"
            "    use stm32f4xx_hal::timer::pwm::{PwmChannel};\n"
            "    use embedded_hal::pwm::SetDutyCycle;\n"
            "    use super::Tim2;\n");
}

TEST(RticApp, ResourcesListAdcsOnceInNameOrderThenPins) {
  // Auto and adc1 both resolve to ADC1, so three analog inputs give two ADC fields. ADC2 is met
  // first but is listed second, because ADCs are sorted by name. Pins keep the order of the
  // model's blocks, which is why pc1 stands before pa0. Lower-case pb3 becomes the type PB3, and
  // an output with no driver setting is PushPull.
  FirmwareModel model;
  model.add("AnalogIn", 0x10, {{"pin", text("PC1")}, {"instance", text("ADC2")}});
  model.add("AnalogIn", 0x11, {{"pin", text("PA0")}, {"instance", text("Auto")}});
  model.add("AnalogIn", 0x12, {{"pin", text("PC2")}, {"instance", text("adc1")}});
  model.add("DigitalIn", 0x13, {{"pin", text("pb3")}});
  model.add("DigitalOut", 0x14, {{"pin", text("PB4")}, {"driver", text("OpenDrain")}});
  model.add("DigitalOut", 0x15, {{"pin", text("PB15")}});
  EXPECT_EQ(Frame(model).text_of(emit_hardware_resources),
            "    // Note: Pull types (PullUp, PullDown, NoPull) are often in the PAC or re-exported via gpio module "
            "in different ways depending on HAL version.\n"
            "    pub struct HardwareResources {\n"
            "        pub adc1: Adc<stm32f4xx_hal::pac::ADC1>,\n"
            "        pub adc2: Adc<stm32f4xx_hal::pac::ADC2>,\n"
            "        pub pin_pc1: stm32f4xx_hal::gpio::PC1<Analog>,\n"
            "        pub pin_pa0: stm32f4xx_hal::gpio::PA0<Analog>,\n"
            "        pub pin_pc2: stm32f4xx_hal::gpio::PC2<Analog>,\n"
            "        pub pin_pb3: stm32f4xx_hal::gpio::PB3<Input>,\n"
            "        pub pin_pb4: stm32f4xx_hal::gpio::PB4<Output<OpenDrain>>,\n"
            "        pub pin_pb15: stm32f4xx_hal::gpio::PB15<Output<PushPull>>,\n"
            "    }\n\n");
}

TEST(RticApp, PwmOnlyResourcesHoldTheDummyField) {
  // Only channel 1 has a pin, yet both TIM9 channels get a field, with the channel index in the
  // type counted from 0. PWM fields alone do not displace the _dummy field. The space after each
  // PWM comma is part of the expected text.
  FirmwareModel model;
  model.add("PWMUnitLite2Ch", 0x20, {{"ch1_pin", text("PA8")}});
  EXPECT_EQ(Frame(model).text_of(emit_hardware_resources),
            "    // Note: Pull types (PullUp, PullDown, NoPull) are often in the PAC or re-exported via gpio module "
            "in different ways depending on HAL version.\n"
            "    pub struct HardwareResources {\n"
            "        pub tim9_1: Option<PwmChannel<stm32f4xx_hal::pac::TIM9, 0, false, PushPull>>, \n"
            "        pub tim9_2: Option<PwmChannel<stm32f4xx_hal::pac::TIM9, 1, false, PushPull>>, \n"
            "        pub _dummy: (),\n"
            "    }\n\n");
}

TEST(RticApp, LocalHoldsTheTrackedTimingFigures) {
  // The part shared by all cases. Only the lines between the res field and the closing brace
  // depend on the settings.
  const std::string head =
      "    #[shared]\n"
      "    struct Shared {}\n\n"
      "    #[local]\n"
      "    struct Local {\n"
      "        sys: SystemState,\n"
      "        ticks: u64,\n"
      "        res: HardwareResources,\n";
  // Tracking counts only in Binary format. The last row also switches jitter on, which shows that
  // jitter adds no field to Local.
  const struct {
    const char* label;
    Stm32ExportSettings settings;
    std::string tracked;
  } cases[] = {
      {"Text with a monitor", with_timing(ReportingFormat::Text, TimingTracking{}), ""},
      {"Binary without a monitor", with_timing(ReportingFormat::Binary, {}), ""},
      {"Binary, all tracked", with_timing(ReportingFormat::Binary, TimingTracking{}),
       "        exec_max: u32,\n        overruns: u32,\n"},
      {"Binary, overruns only", with_timing(ReportingFormat::Binary, TimingTracking{false, true, true}),
       "        overruns: u32,\n"},
  };
  // The model stays empty because these fields follow from the settings, not from the blocks.
  const FirmwareModel model;
  for (const auto& c : cases)
    EXPECT_EQ(Frame(model, c.settings).text_of(emit_shared_and_local), head + c.tracked + "    }\n\n") << c.label;
}

TEST(RticApp, PlanErrorsComeBeforeTheApplication) {
  FirmwareModel model;
  // PL1 is rejected as a pin name. The message is written as Rust comments and the application is
  // still generated after it.
  model.add("DigitalOut", 0x10, {{"pin", text("PL1")}});
  const std::string app = Frame(model).text_of(emit_rtic_app);
  EXPECT_TRUE(app.starts_with("// --- Hardware IR Errors ---\n// Error: Invalid GPIO pin name: 'PL1'\n"
                              "// -------------------------\n\n\n// --- RTIC v2 App ---\n"))
      << app;
  // Without plan errors the whole error block disappears, and the text begins with the blank line
  // that belongs to the application head.
  EXPECT_TRUE(Frame(FirmwareModel()).text_of(emit_rtic_app).starts_with("\n// --- RTIC v2 App ---\n"));
}

}  // namespace
}  // namespace qv
