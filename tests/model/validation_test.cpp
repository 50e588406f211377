// Validation rules on sheets of compiled-in catalogue blocks, against a small registry
// of the STM32F411 (its pins PA0, PA2, PA4, PA5, PA6, PA8, PB3, PB8, PB10, PB13).
#include "model/validation/validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/hardware_fixture.h"
#include "model/drawn_sheet.h"
#include "support/parameter_values.h"

namespace qv {
namespace {

using test::real_catalogue;

using test::integer;
using test::real;
using test::text;

// Builds a sheet block by block and turns its findings into short strings. Ids count up from 1000
// in the order of adding, so an id minus 1000 is the index that add returned. That holds only
// while no block is removed or reordered.
class Sheet_ {
 public:
  std::size_t add(std::string_view type, ParameterMap overrides = {}) {
    // The type must be a name from the catalogue, because the lookup result is dereferenced
    // without a test.
    const std::size_t index = *real_catalogue().find_block_type(type);
    Block b = Block::new_block(ObjectId{1000 + sheet.blocks.size()}, real_catalogue().block_types, index, 0, 0);
    // An override replaces the value the new block came with. The map was taken by value, so its
    // entries can be moved out.
    for (auto& [name, value] : overrides) b.parameter_values.insert_or_assign(name, std::move(value));
    sheet.blocks.push_back(std::move(b));
    return sheet.blocks.size() - 1;
  }
  // "{block} {param} {E|W}: {message}" per finding, in order.
  std::vector<std::string> validate(const HardwareRegistry& hardware) {
    // Validation works on the sheet itself: it fills issues and may also change parameter values,
    // as it does for PinUsageSummary. Tests can therefore inspect the sheet after this call.
    validate_project(sheet, real_catalogue(), hardware);
    std::vector<std::string> out;
    for (const ValidationIssue& issue : sheet.issues)
      out.push_back(std::to_string(issue.block_id.value - 1000) + " " + issue.param + " " +
                    (issue.severity == IssueSeverity::Error ? "E" : "W") + ": " + issue.message);
    return out;
  }
  // Public, so that a test can erase parameters, set execution orders or plant old findings
  // between add and validate.
  Sheet sheet;
};
using Findings = std::vector<std::string>;

// Built on the first call and then shared by the tests, hence const. A test that needs other
// hardware data makes its own registry.
const HardwareRegistry& f411() {
  static const HardwareRegistry hardware = test::f411_hardware();
  return hardware;
}

TEST(ValidationText, ValuesAsTheRulesPrintThem) {
  // A Q31 value prints as its raw integer divided by 2^31: 1073741824 / 2147483648 gives 0.5, and
  // the smallest 32-bit integer gives -1. The large Float prints as a one and 38 zeros, without an
  // exponent and without the digits of its exact binary value.
  const struct {
    ParameterValue value;
    const char* text;
  } cases[] = {
      {real(1.0f), "1"},
      {real(0.01f), "0.01"},
      {real(1e38f), "100000000000000000000000000000000000000"},
      {ParameterValue::q31_value(1073741824), "0.5"},
      {ParameterValue::q31_value(-2147483647 - 1), "-1"},
      {integer(-3), "-3"},
      {ParameterValue::bool_value(true), "true"},
      {text("TIM2"), "TIM2"},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_value_text(c.value), c.text) << c.text;
}

TEST(ValidationAddress, StrictAndLenientReadings) {
  using A = std::optional<std::uint32_t>;
  // The two readings differ in two rows. Hexadecimal letters without a prefix are refused by the
  // strict reading and accepted by the lenient one, and an Int is the other way round, with -1
  // read as 0xFFFFFFFF. Digits alone are decimal in both, so "12345678" is not taken as
  // hexadecimal.
  const struct {
    const char* label;
    ParameterValue value;
    A strict, lenient;
  } cases[] = {
      {"hexadecimal", text("0x40020014"), 0x40020014u, 0x40020014u},
      {"surrounding spaces, upper-case prefix, plus", text(" 0X+4002001f "), 0x4002001Fu, 0x4002001Fu},
      {"decimal digits only", text("12345678"), 12345678u, 12345678u},
      {"hexadecimal letters without prefix", text("4002001A"), std::nullopt, 0x4002001Au},
      {"empty after the prefix", text("0x"), std::nullopt, std::nullopt},
      {"a lone plus", text("+"), std::nullopt, std::nullopt},
      {"a minus", text("-4"), std::nullopt, std::nullopt},
      {"beyond 32 bits", text("0x1FFFFFFFF"), std::nullopt, std::nullopt},
      {"an Int bit for bit", integer(-1), 0xFFFFFFFFu, std::nullopt},
      {"a Float", real(4), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_strict_address(c.value), c.strict) << c.label;
    EXPECT_EQ(read_lenient_address(c.value), c.lenient) << c.label;
  }
}

TEST(Validation, RegisterAddresses) {
  // One address can break several rules, and each gives its own finding. 0x08000001 leaves
  // remainder 1 when divided by 4 and lies in flash, so it is reported twice, alignment first.
  // 0x20000004 is aligned and fails only for its region. "4002001A" counts as invalid here, as in
  // the strict reading.
  const struct {
    const char* label;
    std::optional<ParameterValue> address;  // none: the parameter is missing
    Findings expected;
  } cases[] = {
      {"a peripheral register", text("0x40020014"), {}},
      {"one byte past the start of flash",
       text("0x08000001"),
       {"0 address E: RegisterWrite: address 0x08000001 is not 4-byte aligned",
        "0 address E: RegisterWrite: address 0x08000001 is in the flash region \u2014 writing here can brick the MCU"}},
      {"RAM",
       text("0x20000004"),
       {"0 address E: RegisterWrite: address 0x20000004 is in the RAM region, not a peripheral register"}},
      {"Int 0",
       integer(0),
       {"0 address E: RegisterWrite: null address (0x00000000) is not a valid peripheral register"}},
      {"letters without prefix",
       text("4002001A"),
       {"0 address E: RegisterWrite: address parameter is missing or invalid"}},
      {"missing", std::nullopt, {"0 address E: RegisterWrite: address parameter is missing or invalid"}},
  };
  for (const auto& c : cases) {
    Sheet_ s;
    s.add("RegisterWrite");
    // Erasing makes the parameter absent, whatever value the block was created with.
    if (c.address)
      s.sheet.blocks[0].parameter_values.insert_or_assign("address", *c.address);
    else
      s.sheet.blocks[0].parameter_values.erase("address");
    EXPECT_EQ(s.validate(f411()), c.expected) << c.label;
  }
}

TEST(Validation, TimeoutsAndFlashLengths) {
  Sheet_ s;
  s.add("ProjectSettings");
  // The Float 0 here brings no finding, while the Int 0 on the next block brings the timeout
  // warning.
  s.add("SPITransfer", {{"timeout_ms", real(0)}});
  s.add("I2CReadRegister", {{"timeout_ms", integer(0)}});
  // A length of 4.9 passes the 1..=4 rule. Each flash block gets a chip select pin of its own,
  // because a shared one would add pin conflicts to the expected list.
  s.add("FlashRead", {{"length", real(4.9f)}, {"cs_pin", text("PA8")}});
  s.add("FlashRead", {{"length", integer(0)}, {"cs_pin", text("PB10")}});
  s.add("FlashProgram", {{"length", integer(5)}, {"cs_pin", text("PB13")}});
  // A length of 9 brings no finding on FlashErase: the 1..=4 limit is checked for reading and
  // programming.
  s.add("FlashErase", {{"length", integer(9)}, {"cs_pin", text("PA6")}});
  EXPECT_EQ(s.validate(f411()),
            (Findings{
                "2 timeout_ms W: timeout_ms = 0 disables the HAL timeout \u2014 the MCU may hang if the device stops "
                "responding.",
                "4 length W: FlashRead: length=0 is outside 1..=4 \u2014 codegen will clamp.",
                "5 length W: FlashProgram: length=5 is outside 1..=4 \u2014 codegen will clamp.",
            }));
}

TEST(Validation, WithoutProjectSettingsTheChipIsUnknown) {
  Sheet_ s;
  s.add("I2CReadRegister");
  s.add("QSPIFlashRead");
  s.add("FlashErase");
  // Both blocks keep their default pin PA5. The conflict between them is found without a known
  // chip, and each block involved gets its own finding that lists both users.
  s.add("DigitalOut");
  s.add("DigitalOut");
  const std::string no_chip =
      ": no MCU configured on this sheet \u2014 STM32 codegen will fail until a ProjectSettings block selects a chip.";
  EXPECT_EQ(s.validate(f411()), (Findings{
                                    "0 instance W: I2CReadRegister" + no_chip,
                                    "1 instruction W: QSPIFlashRead" + no_chip,
                                    "2 bus W: FlashErase" + no_chip,
                                    "3 pin E: Pin Conflict: PA5 is used by: DigitalOut, DigitalOut",
                                    "4 pin E: Pin Conflict: PA5 is used by: DigitalOut, DigitalOut",
                                }));
}

TEST(Validation, ChipsWithoutDefinitionOrWithoutQuadspi) {
  Sheet_ unknown;
  unknown.add("ProjectSettings", {{"chip_model", text("STM32H743ZI")}});
  unknown.add("DigitalOut");
  // The pin "None" means that no pin is chosen, so the block gets no finding. DigitalOut carries
  // the single error about the unknown model.
  unknown.add("DigitalIn", {{"pin", text("None")}});
  EXPECT_EQ(unknown.validate(f411()), (Findings{"1 pin E: Unknown MCU model: STM32H743ZI"}));

  // The flag is cleared in a separate registry, so the one that f411() shares keeps its QUADSPI.
  HardwareRegistry no_quadspi = test::f411_hardware();
  for (auto& [name, definition] : no_quadspi.definitions) definition.has_quadspi = false;
  Sheet_ s;
  s.add("ProjectSettings");
  s.add("QSPIFlashWrite");
  s.add("FlashRead");
  // With an SPI bus the block does not need QUADSPI, so only the FlashRead before it is reported.
  // Its own chip select pin keeps the two apart.
  s.add("FlashRead", {{"bus", text("SPI1")}, {"cs_pin", text("PB3")}});
  EXPECT_EQ(s.validate(no_quadspi),
            (Findings{
                "1 instruction E: QSPIFlashWrite: MCU STM32F411CE has no QUADSPI peripheral \u2014 pick an F411 / "
                "F446 (or other QUADSPI-capable chip) or use SPITransfer instead.",
                "2 bus E: FlashRead: bus=QSPI but MCU STM32F411CE has no QUADSPI peripheral \u2014 pick an F411 / F446 "
                "(or other QUADSPI-capable chip), or set bus=SPI1..SPI6.",
            }));
}

TEST(Validation, InstancesPinsAndConflicts) {
  Sheet_ s;
  // TIM3 serves as the RTIC timer, which leaves TIM2 to the two PWM blocks and limits the timer
  // conflict to them.
  s.add("ProjectSettings", {{"rtic_timer", text("TIM3")}});
  s.add("AnalogIn", {{"oversampling", text("On")}});
  s.add("AnalogIn", {{"pin", text("PA2")}});
  s.add("PWMUnit4Ch", {{"timer_instance", text("TIM2")}, {"ch1_pin", text("PA0")}, {"ch2_pin", text("PA6")}});
  // The chip has TIM2, and PWMUnit4Ch accepts it, but AdvancedPWM does not offer it there. The
  // block therefore gets a warning for its choice and, separately, an error for sharing the timer.
  s.add("AdvancedPWM", {{"timer_instance", text("TIM2")}});
  // Findings about single blocks come first, in block order. Conflicts between blocks follow, pins
  // before timers, each repeated for every block that takes part. Block 1 never names its pin: PA0
  // is the default of AnalogIn.
  EXPECT_EQ(s.validate(f411()),
            (Findings{
                "1 oversampling W: Oversampling (On) is not supported on STM32F411CE and will be ignored.",
                "2 pin E: Pin PA2 does not support ADC",
                "3 ch2_pin E: Pin PA6 does not support TIM2_CH2",
                "4 timer_instance W: TIM2 is not available on STM32F411CE; pick a different value or change the MCU.",
                "1 pin E: Pin Conflict: PA0 is used by: AnalogIn, PWMUnit4Ch",
                "3 ch1_pin E: Pin Conflict: PA0 is used by: AnalogIn, PWMUnit4Ch",
                "3 timer_instance E: Hardware Conflict: TIM2 is used by: PWMUnit4Ch, AdvancedPWM",
                "4 timer_instance E: Hardware Conflict: TIM2 is used by: PWMUnit4Ch, AdvancedPWM",
            }));
}

// The RTIC timer becomes the firmware's monotonic (rtic-monotonics is built for that
// timer, one feature per timer): one the chip lacks, or one the pinned rtic-monotonics
// has no feature for, stops programming, naming the timers that can serve. Against the
// compiled-in hardware definitions.
TEST(Validation, TheRticTimerIsOneTheChipHasAndTheMonotonicsDrive) {
  static const HardwareRegistry shipped = HardwareRegistry::from_embedded();
  // A finding gives one of two reasons: the chip lacks the timer, as with TIM5 on the STM32G431,
  // or no monotonic exists for it, as with TIM9. The timers it lists meet both conditions, so the
  // list for STM32F401CC ends at TIM5.
  const struct {
    const char* chip;
    const char* timer;
    Findings findings;
  } cases[] = {
      {"STM32G431CB", "TIM5",
       {"0 rtic_timer E: RTIC Timer TIM5 is not available on STM32G431CB; STM32G431CB has TIM2, TIM3, TIM4."}},
      {"STM32G431KB", "TIM5",
       {"0 rtic_timer E: RTIC Timer TIM5 is not available on STM32G431KB; STM32G431KB has TIM2, TIM3, TIM4."}},
      {"STM32F401CC", "TIM9",
       {"0 rtic_timer E: RTIC Timer TIM9 has no monotonic in rtic-monotonics 2.1.0; STM32F401CC has TIM2, TIM3, "
        "TIM4, TIM5."}},
      {"STM32F412RE", "TIM12",
       {"0 rtic_timer E: RTIC Timer TIM12 has no monotonic in rtic-monotonics 2.1.0; STM32F412RE has TIM2, TIM3, "
        "TIM4, TIM5."}},
      {"STM32G431CB", "TIM2", {}},
      {"STM32G431CB", "TIM4", {}},
      {"STM32F411CE", "TIM5", {}},
      {"STM32F405RG", "TIM5", {}},
      {"STM32F446RE", "TIM2", {}},
  };
  for (const auto& c : cases) {
    // The rows have no label, so chip and timer identify a failing one.
    SCOPED_TRACE(std::string(c.chip) + " " + c.timer);
    Sheet_ s;
    s.add("ProjectSettings", {{"chip_model", text(c.chip)}, {"rtic_timer", text(c.timer)}});
    EXPECT_EQ(s.validate(shipped), c.findings);
  }
}

TEST(Validation, ReadAfterWriteUnderDeferredOutput) {
  // The entry "2 address E: " is a placeholder that the loop completes with the long latency text.
  // In the last row the address lacks its prefix, so all three register blocks are reported as
  // invalid, yet the read after the write is still recognised and reported behind them.
  const struct {
    const char* timing;
    const char* address;
    Findings expected;
  } cases[] = {
      {"Immediate", "0x40000000", {}},
      {"Immediate (grouped)", "0x40000000", {"2 address E: "}},
      {"Deferred (shadow buffer)", "0x40000000", {"2 address E: "}},
      {"Deferred (shadow buffer)",
       "4000000A",
       {"1 address E: RegisterWrite: address parameter is missing or invalid",
        "2 address E: RegisterRead: address parameter is missing or invalid",
        "3 address E: RegisterRead: address parameter is missing or invalid", "2 address E: "}},
  };
  const std::string latency =
      "Under Deferred output timing this register read sees the previous cycle's value (the write to this address is "
      "deferred to the next cycle). Insert a Unit Delay to make the one-cycle latency explicit, reorder so the read "
      "runs before the write, or switch Output Timing to Immediate.";
  for (const auto& c : cases) {
    Sheet_ s;
    // The chip name "Unknown" brings no finding of its own, unlike a model name without a
    // definition, so the lists hold nothing but address findings.
    s.add("ProjectSettings", {{"output_timing", text(c.timing)}, {"chip_model", text("Unknown")}});
    s.add("RegisterWrite", {{"address", text(c.address)}});
    s.add("RegisterRead", {{"address", text(c.address)}});
    s.add("RegisterRead", {{"address", text(c.address)}});  // runs before the write
    // The execution order decides, not the order of adding. Block 3 was added last but runs first
    // and sees no pending write, while block 2 runs after the write and is the one reported.
    s.sheet.blocks[1].execution_order = 1;
    s.sheet.blocks[2].execution_order = 2;
    s.sheet.blocks[3].execution_order = 0;
    Findings expected = c.expected;
    // Only an entry equal to the placeholder is extended. The complete messages about invalid
    // addresses stay as they are.
    for (std::string& f : expected)
      if (f == "2 address E: ") f += latency;
    EXPECT_EQ(s.validate(f411()), expected) << c.timing << " " << c.address;
  }
}

TEST(Validation, OnlyTheFirstRealTimeMonitorCounts) {
  Sheet_ s;
  for (int i = 0; i < 3; ++i) s.add("RealTimeMonitor");
  // The text begins with a space because these findings name no parameter: "1 " followed by " W"
  // gives the two spaces that validate prints around an empty name.
  const std::string extra =
      " W: Multiple Real-Time Monitor blocks found \u2014 only one is used per project; this one is ignored.";
  EXPECT_EQ(s.validate(f411()), (Findings{"1 " + extra, "2 " + extra}));
}

TEST(Validation, PinUsageSummary) {
  Sheet_ empty;
  empty.add("PinUsageSummary");
  // No finding is expected, but the call matters for its side effect: it stores the table text and
  // the layout numbers in the block's own parameters.
  EXPECT_TRUE(empty.validate(f411()).empty());
  const ParameterMap& table = empty.sheet.blocks[0].parameter_values;
  EXPECT_EQ(table.at("pin_metadata"), text(""));
  EXPECT_EQ(table.at("calculated_height"), real(9.0f));
  EXPECT_EQ(table.at("title_offset_y"), real(-1.5f));
  EXPECT_EQ(table.at("table_offset_y"), real(1.0f));

  Sheet_ s;
  s.add("ProjectSettings", {{"rtic_timer", text("TIM3")}});
  s.add("PinUsageSummary");
  s.add("DigitalOut", {{"pull", text("PullUp")}});
  s.add("DigitalIn", {{"pin", text("PB8")}, {"pull", text("Floating")}});
  s.add("PWMUnit4Ch", {{"timer_instance", text("TIM2")}, {"ch1_pin", text("PA0")}});
  EXPECT_TRUE(s.validate(f411()).empty());
  // Lines are sorted by pin, not by block: PA0 belongs to the block added last and comes first. A
  // pull setting is appended to an output's drive mode, whereas for an input it is the whole last
  // column.
  EXPECT_EQ(s.sheet.blocks[1].parameter_values.at("pin_metadata").as_string(),
            "PA0 | TIM2_CH1 | Output | push/pull\n"
            "PA5 | GPIO | Output | push/pull / pull up\n"
            "PB8 | GPIO | Input | floating");
  // Three lines raise the height from the empty table's 9 to 24.
  EXPECT_EQ(s.sheet.blocks[1].parameter_values.at("calculated_height"), real(24.0f));
}

TEST(Validation, ReplacesFindingsAndClearsTheRequest) {
  Sheet_ s;
  s.add("RegisterRead", {{"address", text("0x40000001")}});
  // A leftover finding for an unrelated id. If validation appended instead of replacing, the count
  // below would be 2.
  s.sheet.issues.push_back({"state_id", "old", ObjectId{1}, IssueSeverity::Error});
  // A new sheet asks for validation from the start. Without this check the later EXPECT_FALSE
  // could pass on a flag that was never set.
  ASSERT_TRUE(s.sheet.needs_validation);
  // An empty registry is enough, because the alignment rule looks only at the address: 0x40000001
  // is one past a multiple of 4.
  EXPECT_EQ(s.validate(HardwareRegistry{}).size(), 1u);
  EXPECT_FALSE(s.sheet.needs_validation);
}

}  // namespace
}  // namespace qv
