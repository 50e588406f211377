/*
 * Checks how a simulated firmware model becomes a peripheral plan: GPIO pins, PWM timers, the
 * ports in use and the error texts. A test adds blocks to a FirmwareModel, may then alter the last
 * one, and hands the simulated result with a chip name and a shared hardware registry to
 * build_peripheral_plan. A block that can't be planned leaves its pins and ports out and adds an
 * error, while the other blocks are still planned. The last tests cover the text side, where the
 * collected errors become a comment block for generated output.
 */
#include <gtest/gtest.h>

#include "platforms/firmware_fixture.h"
#include "platforms/stm32/peripheral_plan.h"

namespace qv {
namespace {

using test::FirmwareModel;
using test::text;

// Simulates the model anew on each call, but builds the hardware registry once and shares it
// between the tests, so it must stay constant. The chip name only selects what the registry knows:
// a name it doesn't hold still gives a plan, made by the fallback rules.
PeripheralPlan plan_of(const FirmwareModel& model, std::string_view chip = "TESTCHIP") {
  static const HardwareRegistry hardware = test::firmware_hardware();
  return build_peripheral_plan(model.simulate(), chip, hardware);
}

// Keeps the order of plan.errors, so a comparison with a list checks which block or parameter was
// reported first as well as the wording.
std::vector<std::string> messages(const PeripheralPlan& plan) {
  std::vector<std::string> texts;
  for (const IrError& error : plan.errors) texts.push_back(error.message());
  return texts;
}

// Joins the port letters in the container's own order. Two pins on one port give one letter: PA5,
// PA6 and PC1 come out as "AC".
std::string ports(const PeripheralPlan& plan) { return std::string(plan.used_ports.begin(), plan.used_ports.end()); }

// Only the case of a valid name changes. "PA05" keeps its leading zero and "PA99" is accepted, so
// the number is not compared with the pins a port really has.
TEST(PeripheralPlan, ValidPinNamesAreUpperCased) {
  const struct {
    const char* written;
    const char* planned;
  } cases[] = {{"pa5", "PA5"}, {"PA05", "PA05"}, {"PA99", "PA99"}, {"Pk0", "PK0"}, {"PB13", "PB13"}};
  for (const auto& c : cases) {
    FirmwareModel model;
    model.add("DigitalOut", 0x10, {{"pin", text(c.written)}});
    const PeripheralPlan plan = plan_of(model);
    ASSERT_EQ(plan.gpio_pins.size(), 1u) << c.written;
    EXPECT_EQ(plan.gpio_pins[0].pin, c.planned) << c.written;
    // The port is the second character of the planned name, so "Pk0" must be counted as port 'K',
    // not 'k'.
    EXPECT_EQ(ports(plan), std::string(1, c.planned[1])) << c.written;
    EXPECT_TRUE(plan.errors.empty()) << c.written;
  }
}

TEST(PeripheralPlan, InvalidPinNamesLeaveTheBlockOut) {
  // Each text breaks the pattern in its own way: a port letter after K, no number, a trailing
  // character, nothing at all, a wrong first letter, no port letter, a sign, and a full-width P
  // that takes several bytes in UTF-8.
  for (const char* written : {"PL1", "PA", "PA5x", "", "XA5", "P5", "PA-1", "ＰA5"}) {
    FirmwareModel model;
    model.add("DigitalOut", 0x10, {{"pin", text(written)}});
    const PeripheralPlan plan = plan_of(model);
    EXPECT_TRUE(plan.gpio_pins.empty()) << written;
    EXPECT_TRUE(plan.used_ports.empty()) << written;
    // The message quotes the text as it was written, without upper-casing: "PA5x" keeps its small
    // x.
    EXPECT_EQ(messages(plan), std::vector<std::string>{"Invalid GPIO pin name: '" + std::string(written) + "'"});
  }
}

// Pins are planned in the order in which their blocks were added, which is why the checks below
// can address them by index: 0 and 1 are outputs, 2 to 4 inputs.
TEST(PeripheralPlan, DigitalPinsTakeTheirDriverAndPull) {
  FirmwareModel model;
  model.add("DigitalOut", 0x10, {{"pin", text("PA5")}});
  model.add("DigitalOut", 0x11, {{"pin", text("PA6")}, {"driver", text("OpenDrain")}});
  model.add("DigitalIn", 0x12, {{"pin", text("PC1")}});  // catalogue default PullUp
  model.add("DigitalIn", 0x13, {{"pin", text("PC2")}, {"pull", text("Floating")}});
  model.add("DigitalIn", 0x14, {{"pin", text("PC3")}});
  // Erasing has to follow add, which fills in the catalogue's defaults. Without it this pin would
  // be pulled up like PC1, and the plan's own default would go untested.
  model.last().parameter_values.erase("pull");  // the plan's default: PullDown
  const PeripheralPlan plan = plan_of(model);
  ASSERT_EQ(plan.gpio_pins.size(), 5u);
  const std::vector<GpioPinPlan>& pins = plan.gpio_pins;
  EXPECT_FALSE(pins[0].is_input || pins[0].open_drain);
  EXPECT_TRUE(pins[1].open_drain);
  EXPECT_EQ(pins[1].block_id, 0x11u);
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_TRUE(pins[i].is_input && !pins[i].is_analog) << i;
    EXPECT_EQ(pins[i].oversampling, "Off") << i;
    EXPECT_FALSE(pins[i].adc_instance) << i;
  }
  // Pull is stored as a number: 0 for Floating, 1 for PullUp, 2 for PullDown.
  EXPECT_EQ(pins[2].pull, 1);
  EXPECT_EQ(pins[3].pull, 0);
  EXPECT_EQ(pins[4].pull, 2);
  EXPECT_EQ(ports(plan), "AC");
}

// A pin that is absent and a pin that holds an integer are reported alike. The value 5 is neither
// converted to a text nor given an error of its own.
TEST(PeripheralPlan, PinParameterMustBeAText) {
  FirmwareModel model;
  model.add("DigitalIn", 0x10);
  model.last().parameter_values.erase("pin");
  model.add("DigitalOut", 0x11, {{"pin", ParameterValue::int_value(5)}});
  EXPECT_EQ(messages(plan_of(model)),
            (std::vector<std::string>{"Required parameter missing: 'pin'", "Required parameter missing: 'pin'"}));
}

// The type names are swapped after add, so each block keeps the layout of the type it was created
// as. The Gain named DigitalIn is refused, because its float output fits no digital input. The
// DigitalIn named DigitalOut is still planned as an input. The block that simulates as nothing has
// no layout to judge, which is reported as the missing parameter 'runtime'.
TEST(PeripheralPlan, TheLayoutNotTheTypeNameDecidesTheKind) {
  FirmwareModel model;
  model.add("Gain", 0x10, {{"pin", text("PA1")}});  // one input and one float output
  model.last().block_type_id = "DigitalIn";
  model.add("DigitalIn", 0x11, {{"pin", text("PA2")}});
  model.last().block_type_id = "DigitalOut";
  model.add("ProjectSettings", 0x12, {{"pin", text("PA3")}});  // simulates as nothing
  model.last().block_type_id = "AnalogIn";
  const PeripheralPlan plan = plan_of(model);
  ASSERT_EQ(plan.gpio_pins.size(), 1u);
  EXPECT_TRUE(plan.gpio_pins[0].is_input);
  EXPECT_FALSE(plan.gpio_pins[0].is_analog);
  EXPECT_EQ(messages(plan), (std::vector<std::string>{"Peripheral 'DigitalIn' not supported by model 'TESTCHIP'",
                                                       "Required parameter missing: 'runtime'"}));
}

// The registry's list for the pin decides first. PA0 offers ADC1 and then ADC2, so "ADC2" is kept,
// while "Auto" and "ADC3" fall back to ADC1. Where the chip or the pin has no list, the instance
// text itself is used in upper case, so "Auto" becomes "AUTO".
TEST(PeripheralPlan, AnalogInputsFindTheirAdc) {
  const struct {
    const char* label;
    const char* chip;
    const char* pin;
    const char* instance;
    const char* adc;
  } cases[] = {
      {"Auto takes the first ADC of the pin", "TESTCHIP", "PA0", "Auto", "ADC1"},
      {"a listed ADC is kept", "TESTCHIP", "PA0", "ADC2", "ADC2"},
      {"an unlisted ADC gives the first", "TESTCHIP", "PA0", "ADC3", "ADC1"},
      {"unknown chip: the instance text", "STM32H743", "PA0", "Auto", "AUTO"},
      {"unknown chip, lower case", "STM32H743", "PA0", "adc3", "ADC3"},
      {"pin without ADC function", "TESTCHIP", "PC1", "ADC2", "ADC2"},
  };
  for (const auto& c : cases) {
    FirmwareModel model;
    // The reference voltage and the oversampling must arrive unchanged in every row, whichever way
    // the ADC was found.
    model.add("AnalogIn", 0x10, {{"pin", text(c.pin)}, {"instance", text(c.instance)}, {"vref", test::number(5.0f)},
                                 {"oversampling", text("8x")}});
    const PeripheralPlan plan = plan_of(model, c.chip);
    ASSERT_EQ(plan.gpio_pins.size(), 1u) << c.label;
    const GpioPinPlan& pin = plan.gpio_pins[0];
    EXPECT_EQ(pin.adc_instance, c.adc) << c.label;
    EXPECT_TRUE(pin.is_input && pin.is_analog) << c.label;
    EXPECT_EQ(pin.vref, 5.0f) << c.label;
    EXPECT_EQ(pin.oversampling, "8x") << c.label;
  }
}

// PC1 has no ADC function, so its instance text would be used as it stands and has to be a valid
// name. Both pin names here are valid, yet port C stays unused: a port counts only once its whole
// block is accepted.
TEST(PeripheralPlan, AnalogInputWithAnInvalidInstanceIsLeftOut) {
  FirmwareModel model;
  model.add("AnalogIn", 0x10, {{"pin", text("PC1")}, {"instance", text("ADC-1")}});
  model.add("AnalogIn", 0x11, {{"pin", text("PC2")}, {"instance", text("")}});
  const PeripheralPlan plan = plan_of(model);
  EXPECT_TRUE(plan.gpio_pins.empty());
  EXPECT_TRUE(plan.used_ports.empty());
  EXPECT_EQ(messages(plan), (std::vector<std::string>{"Invalid hardware instance: 'ADC-1'",
                                                       "Invalid hardware instance: ''"}));
}

// The channel count follows the timer, not the block's type: PWMUnitLite1Ch on TIM10 gets 4. A
// timer that the chip doesn't list falls back to a count tied to its name, 2 for TIM12 and 1 for
// TIM15.
TEST(PeripheralPlan, PwmTimersAndTheirChannelCounts) {
  const struct {
    const char* label;
    const char* type;
    std::optional<const char*> timer;  // none: the parameter is removed
    const char* instance;
    std::size_t channel_count;
  } cases[] = {
      {"no count in the definition", "PWMUnit4Ch", "tim3", "TIM3", 4},
      {"the definition's count", "PWMUnitLite1Ch", "TIM10", "TIM10", 4},
      {"unknown to the chip, two channels", "PWMUnitLite2Ch", "TIM12", "TIM12", 2},
      {"unknown to the chip, one channel", "PWMUnit4Ch", "TIM15", "TIM15", 1},
      {"default of PWMUnit4Ch", "PWMUnit4Ch", std::nullopt, "TIM2", 4},
      {"default of AdvancedPWM", "AdvancedPWM", std::nullopt, "TIM1", 4},
      {"default of PWMUnitLite2Ch", "PWMUnitLite2Ch", std::nullopt, "TIM9", 2},
      {"default of PWMUnitLite1Ch", "PWMUnitLite1Ch", std::nullopt, "TIM10", 4},
  };
  for (const auto& c : cases) {
    FirmwareModel model;
    model.add(c.type, 0x20);
    // A missing parameter is not the same as the catalogue's default. Only after the erase does
    // the plan have to choose a timer by block type, such as TIM9 for PWMUnitLite2Ch.
    if (c.timer)
      model.last().parameter_values["timer_instance"] = text(*c.timer);
    else
      model.last().parameter_values.erase("timer_instance");
    const PeripheralPlan plan = plan_of(model);
    ASSERT_EQ(plan.pwm_timers.size(), 1u) << c.label;
    EXPECT_EQ(plan.pwm_timers[0].instance, c.instance) << c.label;
    EXPECT_EQ(plan.pwm_timers[0].channel_count, c.channel_count) << c.label;
    EXPECT_TRUE(plan.pwm_timers[0].channels.empty()) << c.label;  // every pin "None"
  }
}

// No timer is named, so the signals carry the default TIM1. Pins left at "None" and the empty
// ch2_pin produce no channel, which leaves two of them, with CH1 ahead of its complementary CH1N.
TEST(PeripheralPlan, AdvancedPwmPlansItsChannelsAndSettings) {
  FirmwareModel model;
  model.add("AdvancedPWM", 0x20, {{"ch1_pin", text("PA8")},
                                  {"ch1n_pin", text("pb13")},
                                  {"ch2_pin", text("")},
                                  {"dead_time", test::number(0.5f)},
                                  {"frequency", test::number(20000.0f)},
                                  {"max_input", test::number(100.0f)},
                                  {"alignment", text("Center")},
                                  {"polarity", text("ActiveLow")},
                                  {"driver", text("OpenDrain")},
                                  {"pull", text("PullDown")},
                                  {"speed", text("VeryHigh")}});
  const PeripheralPlan plan = plan_of(model);
  ASSERT_EQ(plan.pwm_timers.size(), 1u);
  const PwmTimerPlan& timer = plan.pwm_timers[0];
  ASSERT_EQ(timer.channels.size(), 2u);
  EXPECT_EQ(timer.channels[0].signal, "TIM1_CH1");
  EXPECT_EQ(timer.channels[0].pin, "PA8");
  EXPECT_EQ(timer.channels[1].signal, "TIM1_CH1N");
  EXPECT_EQ(timer.channels[1].pin, "PB13");
  EXPECT_EQ(ports(plan), "AB");
  EXPECT_EQ(timer.block_id, 0x20u);
  EXPECT_EQ(timer.dead_time, 0.5f);
  EXPECT_EQ(timer.frequency, 20000.0f);
  EXPECT_EQ(timer.max_input, 100.0f);
  EXPECT_TRUE(timer.center_aligned && timer.active_low && timer.open_drain);
  // PullDown is 2, the same code as for a digital input, and VeryHigh is speed 3.
  EXPECT_EQ(timer.pull, 2);
  EXPECT_EQ(timer.speed, 3);
}

// The dead time is set on purpose to a value other than zero, to show that PWMUnit4Ch ignores it.
// The speed "Fast" is planned as 0.
TEST(PeripheralPlan, DeadTimeBelongsToAdvancedPwmOnly) {
  FirmwareModel model;
  model.add("PWMUnit4Ch", 0x20, {{"dead_time", test::number(0.5f)}, {"speed", text("Fast")}});
  const PeripheralPlan plan = plan_of(model);
  ASSERT_EQ(plan.pwm_timers.size(), 1u);
  EXPECT_EQ(plan.pwm_timers[0].dead_time, 0.0f);
  EXPECT_EQ(plan.pwm_timers[0].speed, 0);
  EXPECT_EQ(plan.pwm_timers[0].pull, 0);  // catalogue "Floating"
}

// Planning of a block stops at its first bad text. In block 0x21 the valid PA0 comes before PZ1,
// but port A is not kept, and PQ is never reported. The DigitalOut after them is still planned,
// hence port "C" alone.
TEST(PeripheralPlan, FirstBadTimerTextDropsTheWholePwmBlock) {
  FirmwareModel model;
  model.add("PWMUnit4Ch", 0x20, {{"timer_instance", text("TIM-2")}, {"ch1_pin", text("PA0")}});
  model.add("PWMUnit4Ch", 0x21, {{"ch1_pin", text("PA0")}, {"ch2_pin", text("PZ1")}, {"ch3_pin", text("PQ")}});
  model.add("DigitalOut", 0x22, {{"pin", text("PC1")}});
  const PeripheralPlan plan = plan_of(model);
  EXPECT_TRUE(plan.pwm_timers.empty());
  EXPECT_EQ(ports(plan), "C");
  EXPECT_EQ(messages(plan), (std::vector<std::string>{"Invalid hardware instance: 'TIM-2'",
                                                       "Invalid GPIO pin name: 'PZ1'"}));
}

// The bad pin name PL9 causes no error, because the pin of a Gain is never looked at.
TEST(PeripheralPlan, OtherBlocksAreNoPartOfThePlan) {
  FirmwareModel model;
  model.add("Gain", 0x10, {{"pin", text("PL9")}}).add("Constant", 0x11);
  const PeripheralPlan plan = plan_of(model);
  EXPECT_TRUE(plan.gpio_pins.empty() && plan.pwm_timers.empty() && plan.errors.empty());
}

// Without errors nothing is written, not even the frame. Otherwise the block ends with an empty
// line that separates it from the text that follows.
TEST(PeripheralPlan, ErrorBlock) {
  std::string none;
  emit_ir_errors(none, {});
  EXPECT_EQ(none, "");

  FirmwareModel model;
  model.add("DigitalOut", 0x10, {{"pin", text("PL1")}});
  model.add("Gain", 0x11, {{"pin", text("PA0")}}).last().block_type_id = "DigitalIn";
  const PeripheralPlan plan = plan_of(model, "STM32X");
  std::string out;
  emit_ir_errors(out, plan.errors);
  EXPECT_EQ(out,
            "// --- Hardware IR Errors ---\n"
            "// Error: Invalid GPIO pin name: 'PL1'\n"
            "// Error: Peripheral 'DigitalIn' not supported by model 'STM32X'\n"
            "// -------------------------\n\n");
}

// A line break inside a project text would end the comment and turn the rest into code. Each
// carriage return and each line feed becomes one space, so "\r\n" after CHIP leaves two.
TEST(PeripheralPlan, ProjectTextsStayInsideTheirCommentLine) {
  FirmwareModel model;
  model.add("DigitalOut", 0x10, {{"pin", text("PA5\nfn injected() {}\r")}});
  model.add("Gain", 0x11, {{"pin", text("PA1")}}).last().block_type_id = "DigitalIn";
  std::string out;
  emit_ir_errors(out, plan_of(model, "CHIP\r\nstatic X: u8 = 0;").errors);
  EXPECT_EQ(out,
            "// --- Hardware IR Errors ---\n"
            "// Error: Invalid GPIO pin name: 'PA5 fn injected() {} '\n"
            "// Error: Peripheral 'DigitalIn' not supported by model 'CHIP  static X: u8 = 0;'\n"
            "// -------------------------\n\n");
}

// The offending value comes before the field name, both in the initializer and in the message.
TEST(PeripheralPlan, InvalidValueMessage) {
  EXPECT_EQ((IrError{IrError::Kind::InvalidValue, "9x", "oversampling"}.message()),
            "Invalid value '9x' for field 'oversampling'");
}

}  // namespace
}  // namespace qv
