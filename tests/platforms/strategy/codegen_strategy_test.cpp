/*
 * Pins down how a chip, signal and pin name become a timer channel, how a signal name yields a
 * channel index, how a double becomes a 32-bit number, and which strategy a chip gets. Pin lookup
 * and strategy choice run on a small fixture registry, which the tests may alter, and again on the
 * compiled-in one. Where a table runs in a loop, the label or input goes into the failure message
 * to tell which row broke.
 */
#include "platforms/stm32/strategy/codegen_strategy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platforms/strategy/strategy_fixture.h"

namespace qv {
namespace {

constexpr const char* k_f4_chip = "STM32F411CE";
constexpr const char* k_g4_chip = "STM32G431CB";

// The channel index counts from zero, so TIM3_CH2 expects 1. The flag after it is false for
// TIM1_CH1 on PB13 but true for TIM1_CH1N on PB14.
TEST(FindTimerChannel, ResolvesTheChannelOnAPinOfferingIt) {
  const HardwareRegistry hw = test::timer_pin_hardware();
  const struct {
    const char* label;
    const char* chip;
    const char* signal;
    const char* pin;
    // Counts only where the pin's entry has no alternate function number: PA4 takes the 1 or 6
    // passed, while PC9 gives 2 for TIM3 although 1 is passed.
    std::uint8_t default_af;
    TimerChannelPin expected;
  } cases[] = {
      {"channel 1 with its af", k_f4_chip, "TIM1_CH1", "PA8", 1, {"PA8", "a", "8", 0, false, 1}},
      {"part found by prefix", "STM32F411CEU6", "TIM3_CH1", "PA6", 1, {"PA6", "a", "6", 0, false, 2}},
      {"no af: the F4 default", k_f4_chip, "TIM3_CH2", "PA4", 1, {"PA4", "a", "4", 1, false, 1}},
      {"no af: the G4 default", k_g4_chip, "TIM3_CH2", "PA4", 6, {"PA4", "a", "4", 1, false, 6}},
      {"plain signal on a complementary function", k_f4_chip, "TIM1_CH1", "PB13", 1,
       {"PB13", "b", "13", 0, false, 1}},
      {"CH1N on a function whose channel ends in N", k_f4_chip, "TIM1_CH1N", "PB14", 1,
       {"PB14", "b", "14", 0, true, 1}},
      {"leading plus", k_f4_chip, "TIM3_CH+2", "PC9", 1, {"PC9", "c", "9", 1, false, 2}},
      {"the last CH counts", k_f4_chip, "TIMCH_CH2", "PC9", 1, {"PC9", "c", "9", 1, false, 3}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_timer_channel(hw, c.chip, c.signal, c.pin, c.default_af), c.expected) << c.label;
}

TEST(FindTimerChannel, GivesNothingWithoutAMatchOrAChannelNumber) {
  const HardwareRegistry hw = test::timer_pin_hardware();
  const struct {
    const char* label;
    const char* chip;
    const char* signal;
    const char* pin;
  } cases[] = {
      {"CH1N against the bare digit", k_f4_chip, "TIM1_CH1N", "PB13"},
      {"channel 0", k_f4_chip, "TIM3_CH0", "PC9"},
      {"not a number", k_f4_chip, "TIM3_CHx", "PC9"},
      {"negative", k_f4_chip, "TIM3_CH-1", "PC9"},
      {"another timer's pin", k_f4_chip, "TIM1_CH1", "PA6"},
      {"pin not on the chip", k_f4_chip, "TIM1_CH1", "PC13"},
      {"pin names compare exactly", k_f4_chip, "TIM1_CH1", "pa8"},
      {"name too short", k_f4_chip, "TIM1_CH1", "PA"},
      {"unknown chip", "STM32H743", "TIM1_CH1", "PA8"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_timer_channel(hw, c.chip, c.signal, c.pin, 1), std::nullopt) << c.label;

  // A copy, so hw keeps its pins. The chip is still known, yet PA8, which resolves above, must now
  // give nothing.
  HardwareRegistry no_pins = hw;
  no_pins.definitions.at(k_f4_chip).pins.clear();
  EXPECT_EQ(find_timer_channel(no_pins, k_f4_chip, "TIM1_CH1", "PA8", 1), std::nullopt);
}

TEST(FindTimerChannel, OnTheCompiledInPins) {
  const HardwareRegistry& hw = global_hardware_registry();
  EXPECT_EQ(find_timer_channel(hw, "STM32F411CEU6", "TIM1_CH1", "PA8", 1),
            (TimerChannelPin{"PA8", "a", "8", 0, false, 1}));
  EXPECT_EQ(find_timer_channel(hw, "STM32G431KB", "TIM1_CH1", "PA8", 6),
            (TimerChannelPin{"PA8", "a", "8", 0, false, 6}));
  // 6 is passed but 2 expected: here PA4 has its own number, unlike in the fixture.
  EXPECT_EQ(find_timer_channel(hw, "STM32G431KB", "TIM3_CH2", "PA4", 6),
            (TimerChannelPin{"PA4", "a", "4", 1, false, 2}));
  // The files give complementary functions the bare channel digit.
  EXPECT_EQ(find_timer_channel(hw, "STM32G431KB", "TIM1_CH1N", "PB13", 6), std::nullopt);
}

// One-based in the name, zero-based in the result: TIM1_CH007 gives 6. Trailing N's are dropped,
// so CH4NN gives 3. The largest value assumes a 64-bit size_t.
TEST(SignalChannelIndex, ReadsTheNumberAfterTheLastCh) {
  const struct {
    const char* signal;
    std::size_t expected;
  } valid[] = {
      {"TIM1_CH1", 0},   {"TIM1_CH4NN", 3}, {"TIM3_CH+2", 1}, {"TIMCH_CH2", 1}, {"TIM1_CH007", 6},
      {"TIM1_CH18446744073709551615", std::numeric_limits<std::size_t>::max() - 1},
  };
  for (const auto& c : valid) EXPECT_EQ(signal_channel_index(c.signal), c.expected) << c.signal;

  // CH0 has no index below it and 18446744073709551616 is one more than 64 bits hold; both must
  // give nothing instead of wrapping.
  for (const char* signal : {"TIM1", "TIM1_CH", "TIM1_CHN", "TIM1_CH+", "TIM1_CH-", "TIM1_CH-1", "TIM1_CH0",
                             "TIM1_CH1 ", "TIM1_CH++1", "TIM1_CH1N2", "TIM1_CH18446744073709551616"})
    EXPECT_EQ(signal_channel_index(signal), std::nullopt) << signal;
}

// C++ leaves the cast of NaN or an out-of-range double undefined, so such values are settled by
// rule: NaN and negatives give 0, 1e10 gives 4294967295.
TEST(TruncateToU32, DropsTheFractionAndSaturates) {
  const struct {
    double value;
    std::uint32_t expected;
  } cases[] = {
      {20000.7, 20000},    {95.9, 95},
      {-0.5, 0},           {-1e9, 0},
      {std::nan(""), 0},   {-INFINITY, 0},
      {4294967295.0, 4294967295u}, {1e10, 4294967295u},
      {INFINITY, 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_to_u32(c.value), c.expected) << c.value;
}

// Addresses are compared because a strategy is one shared object handed out by reference.
TEST(ChooseCodegenStrategy, G4OnlyForAnExactG4Metadata) {
  HardwareRegistry hw = test::timer_pin_hardware();
  EXPECT_EQ(&choose_codegen_strategy(k_g4_chip, hw), &g4_strategy());
  EXPECT_EQ(&choose_codegen_strategy("STM32G431CBU6", hw), &g4_strategy());
  EXPECT_EQ(&choose_codegen_strategy(k_f4_chip, hw), &f4_strategy());
  EXPECT_EQ(&choose_codegen_strategy("STM32H743", hw), &f4_strategy());

  // A reference into hw, so each change reaches the next call. The text is cleared before the
  // metadata that holds it, as nothing may be read through metadata once it is reset.
  HardwareDefinition& g4 = hw.definitions.at(k_g4_chip);
  for (const char* text : {"G4", "g4 ", "h7"}) {
    g4.metadata->codegen_strategy = text;
    EXPECT_EQ(&choose_codegen_strategy(k_g4_chip, hw), &f4_strategy()) << text;
  }
  g4.metadata->codegen_strategy.reset();
  EXPECT_EQ(&choose_codegen_strategy(k_g4_chip, hw), &f4_strategy());
  g4.metadata.reset();
  EXPECT_EQ(&choose_codegen_strategy(k_g4_chip, hw), &f4_strategy());
}

TEST(ChooseCodegenStrategy, OnTheCompiledInDefinitions) {
  EXPECT_EQ(&choose_codegen_strategy("STM32G431KB"), &g4_strategy());
  EXPECT_EQ(&choose_codegen_strategy("STM32F411CE"), &f4_strategy());
  EXPECT_EQ(&choose_codegen_strategy("STM32H743"), &f4_strategy());
}

}  // namespace
}  // namespace qv
