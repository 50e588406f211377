/*
 * Checks the readers that turn JSON text into catalogue, family, package and definition records,
 * and the validation of a family's strategy. Small builders wrap a varying fragment in an
 * otherwise valid text, so that a case tests just that fragment. Valid texts are read and
 * inspected; invalid ones go through read_any, which reduces each reader's result to a status.
 * Error messages are compared literally, so rewording one in a reader breaks these tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "hardware/hardware_records.h"

namespace qv {
namespace {

// These are metadata members without the braces, so that a case can put other members before them
// inside the same object.
const std::string k_metadata = R"("core": "Cortex-M4F", "max_clock_hz": 100000000, "codegen_strategy": "f4")";
const std::string k_gpio = R"({"name": "GPIO", "mode": "Input", "af": 0})";

// A family file with one peripheral and one pin "PA0" holding `functions`.
std::string family_text(const std::string& functions = k_gpio, const std::string& metadata = k_metadata,
                        const std::string& peripheral = R"({"type": "TIM_GP_32"})") {
  // The functions are put inside brackets and the metadata inside braces, while the peripheral
  // must be a complete object. Several functions are passed as one string joined by commas.
  return R"({"name": "STM32F411", "metadata": {)" + metadata + R"(}, "peripherals": {"TIM2": )" + peripheral +
         R"(}, "pins": {"PA0": [)" + functions + "]}}";
}

// Takes the number as text, because some cases need values that an integer argument could not
// carry, such as 2.5.
std::string catalog_text(const std::string& channels) {
  return R"({"timers": {"TIM_GP_16": {"type": "Timer", "bit_depth": 16, "channels": )" + channels + "}}}";
}

// A kind other than the three named ones is read as a family, and only that path goes on to
// validation, so a family message may come from either step.
Status read_any(std::string_view kind, const std::string& text) {
  auto status = [](const auto& result) { return result ? ok_status() : Status(fail(result.error())); };
  if (kind == "catalog") return status(read_catalog(text));
  if (kind == "package") return status(read_package_definition(text));
  if (kind == "definition") return status(read_hardware_definition(text));
  Result<FamilyDefinition> family = read_family_definition(text);
  if (!family) return fail(family.error());
  return validate_family_definition(*family);
}

TEST(HardwareRecords, ValidFiles) {
  const struct {
    const char* label;
    std::string text;
    std::function<void(const FamilyDefinition&)> check;
  } cases[] = {
      {"pin modes by name and as a one-key object",
       family_text(k_gpio + R"(, {"name": "ADC1_IN0", "peripheral": "ADC1", "channel": "0", "mode": {"Analog": null}})"),
       [](const FamilyDefinition& f) {
         const std::vector<PinFunction>& pa0 = f.pins.at("PA0");
         ASSERT_EQ(pa0.size(), 2u);
         EXPECT_EQ(pa0[0].mode, PinMode::Input);
         EXPECT_EQ(pa0[0].af, 0);
         EXPECT_EQ(pa0[1].mode, PinMode::Analog);
         // An absent af stays empty, distinct from the af of 0 that the first function gives.
         EXPECT_EQ(pa0[1].af, std::nullopt);
         EXPECT_EQ(pa0[1].channel, "0");
       }},
      {"peripheral null is absent", family_text(R"({"name": "GPIO", "peripheral": null, "mode": "Input"})"),
       [](const FamilyDefinition& f) { EXPECT_EQ(f.pins.at("PA0")[0].peripheral, std::nullopt); }},
      {"_generated_from at three levels",
       R"({"_generated_from": "data r1", "name": "STM32F411", "metadata": {"_generated_from": [1], )" + k_metadata +
           R"(}, "peripherals": {}, "pins": {"PA0": [{"_generated_from": {"a": 1}, "name": "GPIO", "mode": "Input"}]}})",
       [](const FamilyDefinition& f) {
         EXPECT_EQ(f.name, "STM32F411");
         EXPECT_EQ(f.pins.at("PA0")[0].name, "GPIO");
       }},
      {"a key repeated inside a map keeps the later value",
       R"({"name": "F", "metadata": {)" + k_metadata +
           R"(}, "peripherals": {"TIM2": {"type": "A"}, "TIM2": {"type": "B"}}, "pins": {"PA0": [], "PA0": [)" + k_gpio +
           "]}}",
       [](const FamilyDefinition& f) {
         // Peripherals and pins are maps, where the later entry wins; a repeated member of a
         // record, such as name, is an error in InvalidFiles.
         EXPECT_EQ(f.peripherals.at("TIM2").type, "B");
         EXPECT_EQ(f.pins.at("PA0").size(), 1u);
       }},
      {"instance without categories, type outside the catalogue", family_text(k_gpio, k_metadata, R"({"type": "ADC_V1"})"),
       [](const FamilyDefinition& f) { EXPECT_TRUE(f.peripherals.at("TIM2").categories.empty()); }},
      {"white space after the record", family_text() + " \n\t", [](const FamilyDefinition&) {}},
  };
  // Each text must also pass validation, so the cases all keep a known strategy in their metadata.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Result<FamilyDefinition> family = read_family_definition(c.text);
    ASSERT_TRUE(family) << family.error();
    EXPECT_TRUE(validate_family_definition(*family));
    c.check(*family);
  }

  // This is 2 to the power 64 less 1, the largest value the field holds; a detour through a signed
  // 64-bit integer or a double would lose it.
  Result<Catalog> widest = read_catalog(catalog_text("18446744073709551615"));
  ASSERT_TRUE(widest) << widest.error();
  EXPECT_EQ(widest->timers.at("TIM_GP_16").channels, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(widest->interfaces.empty());
}

TEST(HardwareRecords, InvalidFiles) {
  const std::string known = R"((known: ["f4", "g4"]))";
  // Numbers outside their range are refused, not wrapped: af 256 is one past the 255 that a u8
  // holds, and 5000000000 exceeds the u32 limit of 4294967295. The three strategy cases read
  // without error and fail only in validation. In the syntax case, two spaces, the six characters
  // of the quoted name and one more space put the second string at column 10, where the colon was
  // expected.
  const struct {
    const char* label;
    const char* kind;
    std::string text;
    std::string message;  // the whole message, or its start when it ends in " at"
  } cases[] = {
      {"af 256", "family", family_text(R"({"name": "GPIO", "mode": "Input", "af": 256})"),
       "invalid value: integer `256`, expected u8"},
      {"max_clock_hz beyond u32", "family", family_text(k_gpio, R"("core": "M4", "max_clock_hz": 5000000000)"),
       "invalid value: integer `5000000000`, expected u32"},
      {"negative channels", "catalog", catalog_text("-1"), "invalid value: integer `-1`, expected u64"},
      {"fractional channels", "catalog", catalog_text("2.5"), "invalid type: floating point `2.5`, expected u64"},
      {"a key repeated in a record", "family",
       R"({"name": "A", "name": "B", "metadata": {)" + k_metadata + R"(}, "peripherals": {}, "pins": {}})",
       "duplicate field `name` at line 1 column 15"},
      {"a second JSON value", "family", family_text() + " {}", "trailing characters at"},
      {"categories null", "family", family_text(k_gpio, k_metadata, R"({"type": "SPI_V1", "categories": null})"),
       "invalid type: unit value, expected a sequence"},
      {"unknown pin mode", "family", family_text(R"({"name": "GPIO", "mode": "Digital"})"),
       "unknown variant `Digital`, expected one of `Analog`, `Alternate`, `Input`, `Output`"},
      {"pin mode missing", "family", family_text(R"({"name": "GPIO"})"), "missing field `mode`"},
      {"strategy missing", "family", family_text(k_gpio, R"("core": "M4", "max_clock_hz": 1)"),
       "family 'STM32F411' is missing required metadata.codegen_strategy " + known},
      {"strategy in upper case", "family", family_text(k_gpio, R"("core": "M4", "max_clock_hz": 1, "codegen_strategy": "F4")"),
       "family 'STM32F411' declares unknown codegen_strategy 'F4' " + known},
      {"unknown strategy", "family", family_text(k_gpio, R"("core": "M4", "max_clock_hz": 1, "codegen_strategy": "h7")"),
       "family 'STM32F411' declares unknown codegen_strategy 'h7' " + known},
      {"interfaces null", "catalog", R"({"interfaces": null})", "invalid type: unit value, expected a map"},
      {"package without memory", "package", R"({"name": "P", "family": "F", "package": "LQFP48", "available_pins": []})",
       "missing field `memory`"},
      {"definition without pins", "definition", R"({"name": "P"})", "missing field `pins`"},
      {"definition with has_quadspi null", "definition", R"({"name": "P", "pins": {}, "has_quadspi": null})",
       "invalid type: unit value, expected a boolean"},
      {"syntax error", "package", "{\n  \"name\" \"P\"}", "expected `:` at line 2 column 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Status read = read_any(c.kind, c.text);
    ASSERT_FALSE(read);
    // Only the start is compared here, because the position that follows depends on the length of
    // the text the builders make.
    if (c.message.ends_with(" at"))
      EXPECT_TRUE(read.error().starts_with(c.message)) << read.error();
    else
      EXPECT_EQ(read.error(), c.message);
  }
}

// Name and pins are enough for such a definition. A missing has_quadspi reads as false, whereas an
// explicit null is an error in the table above.
TEST(HardwareRecords, WholeDefinitionWithOnlyNameAndPins) {
  Result<HardwareDefinition> d = read_hardware_definition(R"({"name": "STM32X", "pins": {"PA0": []}})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->pins.size(), 1u);
  EXPECT_TRUE(d->peripherals.empty());
  EXPECT_FALSE(d->metadata);
  EXPECT_FALSE(d->memory);
  EXPECT_FALSE(d->has_quadspi);
}

}  // namespace
}  // namespace qv
