// The #[init] function of the firmware: the order of the strategy's calls and the
// records it is handed, the pins, the SystemState literal with the model's initial
// values, the start-up and the resources.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "codegen/peripheral_controller/plan.h"
#include "platforms/firmware_app_fixture.h"

namespace qv {
namespace {

using test::FirmwareApp;
using test::FirmwareModel;
using test::line_with;
using test::number;
using test::RecordingStrategy;
using test::text;

TEST(RticInit, ModelWithoutHardware) {
  FirmwareModel model;
  model.add("Constant", 0x10);
  Stm32ExportSettings settings;
  // Lower case on purpose: the comment in init repeats the setting as tim5, while the start call
  // uses the derived type Tim5.
  settings.rtic_timer = "tim5";
  // Writes a bracketed marker for each strategy call and keeps the records it receives, so the
  // order of calls can be checked without any chip-specific text.
  const RecordingStrategy strategy;
  const FirmwareApp app(model, settings);
  const std::string init = app.init(strategy);
  // Produced by the real emitter and spliced into the expected text, so a change of its wording
  // does not break this test, but a change of its place does.
  std::string announcement;  // the telemetry writer's own lines
  emit_telemetry_announcement(announcement, app.app(strategy));
  // This call is expected twice with identical arguments: once before initialization() and once
  // after it, so that the outputs at t=0 are computed from the initialised state.
  const std::string evaluate =
      "evaluate_derivatives(0.0, &sys.state_float, &sys.memory_float, &sys.memory_logic, &sys.memory_q31, "
      "&sys.memory_integer, &mut sys.work_float, &mut sys.work_logic, &mut sys.work_q31, &mut sys.work_integer, "
      "&mut sys.d_state_float, &mut sys.d_state_q31_sat, &mut sys.d_state_q31_wrap, &sys.state_q31_sat, "
      "&sys.state_q31_wrap, &sys.commit_float, &sys.commit_logic, &sys.commit_q31, &sys.commit_integer, 0.001f32);\n";
  // The whole function is compared. With no ports or ADCs in the model, the gpio_split and
  // adc_init markers are absent, while the ADC common and PWM hooks still run with a count of 0.
  // After the second evaluation commit_q31 takes over work_q31, whereas the other commit arrays
  // are set back to zero. The return expression has to come last because it moves sys and res into
  // Local.
  EXPECT_EQ(init, R"(    #[init]
    fn init(cx: init::Context) -> (Shared, Local) {
        rtt_init_print!();
        let mut dp = cx.device;

<rcc_constrain>
        // Device specific clock config
<rcc_setup>
<adc_common 0>
<pwm_setup 0 TESTCHIP>
        // Initialize tim5 Monotonic
<mono_freq>
        Tim5::start(mono_freq);

        let mut sys = SystemState {
            state_float: [],
            d_state_float: [0.0; 0],
            state_q31_sat: [],
            d_state_q31_sat: [0; 0],
            state_q31_wrap: [],
            d_state_q31_wrap: [0; 0],
            memory_float: [],
            memory_logic: [],
            memory_q31: [],
            memory_integer: [0; 0],
            work_float: [0.0; 1],
            work_logic: [false; 0],
            work_q31: [0; 0],
            work_integer: [0; 0],
            commit_float: [0.0; 1],
            commit_logic: [false; 0],
            commit_q31: [0; 0],
            commit_integer: [0; 0],
        };

        )" + evaluate + R"(        initialization(&mut sys);
        // Prime Outputs (t=0)
        )" + evaluate + R"(        sys.commit_q31 = sys.work_q31;
        sys.commit_float = [0.0; 1];
        sys.commit_logic = [false; 0];
        sys.commit_integer = [0; 0];

        let res = HardwareResources {
            _dummy: (),
        };

)" + announcement + R"(        // Spawn periodic task
        periodic::spawn().ok();

        (Shared {}, Local { sys, ticks: 0, res })
    }

)");
  // The hook ran, as its marker above shows, but it was handed an empty list.
  EXPECT_TRUE(strategy.adc_common().empty());
}

TEST(RticInit, StrategyCallsFollowThePortsAdcsAndTimers) {
  // Three analog inputs on two ADCs, with pins on ports A, B and C. Port C is met before port B,
  // so the expected split order can only come from sorting by letter.
  FirmwareModel model;
  model.add("AnalogIn", 0x10, {{"pin", text("PA0")}, {"instance", text("ADC1")}, {"oversampling", text("4x")}});
  model.add("AnalogIn", 0x11, {{"pin", text("PC1")}, {"instance", text("ADC1")}, {"oversampling", text("Off")}});
  model.add("AnalogIn", 0x12, {{"pin", text("PA0")}, {"instance", text("ADC2")}, {"oversampling", text("8x")}});
  model.add("DigitalIn", 0x13, {{"pin", text("PB3")}, {"pull", text("PullUp")}});
  model.add("DigitalIn", 0x14, {{"pin", text("PB4")}, {"pull", text("Floating")}});
  model.add("DigitalIn", 0x15, {{"pin", text("PB5")}, {"pull", text("PullDown")}});
  model.add("DigitalOut", 0x16, {{"pin", text("PA5")}});
  model.add("DigitalOut", 0x17, {{"pin", text("PC6")}, {"driver", text("OpenDrain")}});
  model.add("PWMUnit4Ch", 0x18, {{"timer_instance", text("TIM1")}, {"ch1_pin", text("PA8")}});
  const RecordingStrategy strategy;
  const std::string init = FirmwareApp(model).init(strategy);

  // One contiguous block, so the find checks both the order of the calls and that nothing stands
  // between them. Ports are split before the ADCs are set up, and both come before the clock
  // configuration.
  const std::string calls = "<rcc_constrain>\n<gpio_split A>\n<gpio_split B>\n<gpio_split C>\n<adc_init ADC1>\n"
                            "<adc_init ADC2>\n        // Device specific clock config\n<rcc_setup>\n<adc_common 2>\n"
                            "<pwm_setup 1 TESTCHIP>\n";
  EXPECT_NE(init.find(calls), std::string::npos) << init;
  // One record per ADC, not per block. An assertion that stops the test, because the lines below
  // index into the list.
  ASSERT_EQ(strategy.adc_common().size(), 2u);
  // ADC1 is used by two blocks, set to 4x and Off. The record carries the setting of the first
  // one.
  EXPECT_EQ(strategy.adc_common()[0].instance + " " + strategy.adc_common()[0].oversampling, "ADC1 4x");
  EXPECT_EQ(strategy.adc_common()[1].instance + " " + strategy.adc_common()[1].oversampling, "ADC2 8x");

  // Pins are converted after the strategy's PWM setup, in block order, with the pull or driver
  // setting choosing the into_ method. PA8 has no line here because it belongs to the PWM unit.
  EXPECT_NE(init.find("<pwm_setup 1 TESTCHIP>\n"
                      "        let pin_pa0 = gpioa.pa0.into_analog();\n"
                      "        let pin_pc1 = gpioc.pc1.into_analog();\n"
                      "        let pin_pa0 = gpioa.pa0.into_analog();\n"
                      "        let pin_pb3 = gpiob.pb3.into_pull_up_input();\n"
                      "        let pin_pb4 = gpiob.pb4.into_floating_input();\n"
                      "        let pin_pb5 = gpiob.pb5.into_pull_down_input();\n"
                      "        let pin_pa5 = gpioa.pa5.into_push_pull_output();\n"
                      "        let pin_pc6 = gpioc.pc6.into_open_drain_output();\n"),
            std::string::npos)
      << init;
  // The literal lists PWM fields, then pins, then ADCs, while the struct definition puts ADCs
  // before pins. Rust matches the fields of a struct literal by name, so the two orders may
  // differ.
  EXPECT_NE(init.find("        let res = HardwareResources {\n"
                      "            <pwm TIM1>\n"
                      "            pin_pa0: pin_pa0,\n"
                      "            pin_pc1: pin_pc1,\n"
                      "            pin_pa0: pin_pa0,\n"
                      "            pin_pb3: pin_pb3,\n"
                      "            pin_pb4: pin_pb4,\n"
                      "            pin_pb5: pin_pb5,\n"
                      "            pin_pa5: pin_pa5,\n"
                      "            pin_pc6: pin_pc6,\n"
                      "            adc1: adc1,\n"
                      "            adc2: adc2,\n"
                      "        };\n"),
            std::string::npos)
      << init;
}

TEST(RticInit, ClockRequestTruncatesTowardZero) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // In C++ it is undefined to convert a NaN or an out-of-range float to an unsigned integer, so
  // the conversion has to handle these inputs before any cast. 96.9 becomes 96, -5 becomes 0, and
  // 1e12 is above 4294967295 and stops there.
  const struct {
    const char* label;
    float system_clock, hse;
    std::uint32_t sysclk_mhz, hse_mhz;
  } cases[] = {
      {"fractions dropped", 96.9f, 25.5f, 96, 25},
      {"negative gives 0", -5.0f, -0.5f, 0, 0},
      {"NaN gives 0", nan, nan, 0, 0},
      {"beyond u32 saturates", 1e12f, std::numeric_limits<float>::infinity(), 4294967295u, 4294967295u},
  };
  FirmwareModel model;
  model.add("Constant", 0x10);
  for (const auto& c : cases) {
    Stm32ExportSettings settings;
    settings.system_clock = c.system_clock;
    settings.hse_oscillator_clock = c.hse;
    settings.require_pll48clk = false;
    // A new strategy for each case, so the record read below can only come from this case's init.
    const RecordingStrategy strategy;
    // Called only for its effect on the strategy. The generated text is dropped.
    FirmwareApp(model, settings).init(strategy);
    EXPECT_EQ(strategy.clock().sysclk_mhz, c.sysclk_mhz) << c.label;
    EXPECT_EQ(strategy.clock().hse_mhz, c.hse_mhz) << c.label;
    EXPECT_FALSE(strategy.clock().require_pll48clk) << c.label;
  }
}

TEST(RticInit, StateLiteralStartsFromTheInitialValues) {
  FirmwareModel model;
  // Two integrators give two state slots. Initial values are written out one by one, as they may
  // differ, while derivatives use the repeat form [0.0; 2].
  model.add("Integrator", 0x10);
  model.add("Integrator", 0x11);
  const FirmwareApp app(model);
  const std::string init = app.init();
  // The search text also occurs inside d_state_float:, so this lookup depends on the state line
  // coming first in the literal.
  EXPECT_EQ(line_with(init, "state_float:"), "            state_float: [0.0, 0.0],");
  EXPECT_EQ(line_with(init, "d_state_float:"), "            d_state_float: [0.0; 2],");
  // An empty result means that no line matched: without Tustin there is no field for previous
  // derivatives.
  EXPECT_EQ(line_with(init, "prev_d_state_float"), "");
}

TEST(RticInit, TustinStateLiteralHasThePreviousDerivatives) {
  FirmwareModel model;
  model.add("Integrator", 0x10);
  // Tustin integration is the trapezoidal rule, which averages the current and the previous
  // derivative, so the firmware must keep one more array of the same length.
  const std::string init = FirmwareApp(model, {}, IntegrationMethod::Tustin).init();
  // Searching for three neighbouring lines also fixes the place of the new field, directly after
  // the current derivatives.
  EXPECT_NE(init.find("            d_state_float: [0.0; 1],\n            prev_d_state_float: [0.0; 1],\n"
                      "            state_q31_sat: [],\n"),
            std::string::npos)
      << init;
}

TEST(RticInit, TimerCommentCannotBreakTheLine) {
  FirmwareModel model;
  model.add("Constant", 0x10);
  Stm32ExportSettings settings;
  // A Rust line comment ends at the line break, so text after a break in this setting would be
  // compiled as code.
  settings.rtic_timer = "TIM5\r\n}\nfn evil() {";
  const std::string init = FirmwareApp(model, settings).init();
  // Each carriage return or line feed becomes one space, which is why two spaces follow TIM5 and
  // one follows the brace.
  EXPECT_EQ(line_with(init, "// Initialize"), "        // Initialize TIM5  } fn evil() { Monotonic");
  // The comment keeps the flattened setting, but the code does not: the name is no identifier, so
  // the type falls back to Tim2.
  EXPECT_NE(init.find("        Tim2::start(mono_freq);\n"), std::string::npos);
}

TEST(RticInit, TrackedTimingAndAuditableStructs) {
  FirmwareModel model;
  model.add("Integrator", 0x10);
  Stm32ExportSettings settings;
  // Binary format and a monitor are both needed before the timing figures appear.
  settings.reporting_format = ReportingFormat::Binary;
  settings.timing = TimingTracking{};
  const FirmwareApp app(model, settings);
  // The second argument asks for the auditable form, in which the state literal also holds a
  // struct for the model's blocks.
  const std::string init = app.init(f4_strategy(), true);
  // Each tracked figure starts at 0. The names must match the fields declared in Local, or the
  // generated Rust would not compile.
  EXPECT_NE(init.find("        (Shared {}, Local { sys, ticks: 0, res, exec_max: 0, overruns: 0 })\n"), std::string::npos);
  // Built from the same context as init, so the check covers where the struct initialisers go,
  // last in the literal after commit_integer, and leaves their content to the writer.
  const std::string structs = write_block_struct_inits(app.context());
  EXPECT_NE(init.find("            commit_integer: [0; 0],\n" + structs + "        };\n"), std::string::npos) << init;
}

}  // namespace
}  // namespace qv
