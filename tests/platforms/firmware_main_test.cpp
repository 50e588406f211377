/*
 * Compares the Rust text generated for an STM32 main source with expected strings, without
 * compiling or running it. FirmwareModel collects blocks and wires, and its simulate() gives the
 * Simulation that the generator reads. The chip lookup, the crate path and the crate header are
 * checked alone first, then whole sources built through generate_stm32_main. Two inputs run
 * through the tests: the chip named in the model picks the strategy, while the export settings
 * pick the crate, timer and maths library.
 */
#include <gtest/gtest.h>

#include "codegen/compact_emitter.h"
#include "platforms/firmware_fixture.h"
#include "platforms/stm32/firmware_main.h"

namespace qv {
namespace {

using test::FirmwareModel;
using test::text;

TEST(FirmwareMain, ChipModelFromTheFirstProjectSettingsThatNamesOne) {
  FirmwareModel none;
  none.add("Gain", 1);
  EXPECT_EQ(firmware_chip_model(none.simulate()), "Unknown");

  FirmwareModel model;
  // An integer chip_model counts as naming no chip, so block 1 is passed over. Block 2 then wins
  // over block 3, which also holds a usable text.
  model.add("ProjectSettings", 1, {{"chip_model", ParameterValue::int_value(411)}});
  model.add("ProjectSettings", 2, {{"chip_model", text("STM32G431CB")}});
  model.add("ProjectSettings", 3, {{"chip_model", text("STM32F411CE")}});
  EXPECT_EQ(firmware_chip_model(model.simulate()), "STM32G431CB");
}

TEST(FirmwareMain, HalCratePathIsTheSettingWhenItMakesAnIdentifier) {
  // Hyphens turn into underscores, and the result is used only if it is a Rust identifier;
  // otherwise the strategy's own crate stands in. So "-hal" passes as "_hal", while "4hal" starts
  // with a digit and "my hal" holds a space, and both fall back. The row with line breaks would
  // put extra Rust items into the source if it were copied as it is.
  const struct {
    const char* hal_crate;
    const CodegenStrategy& strategy;
    const char* path;
  } cases[] = {
      {"stm32f4xx-hal", f4_strategy(), "stm32f4xx_hal"},
      {"stm32g4xx-hal", f4_strategy(), "stm32g4xx_hal"},  // the setting decides, not the strategy
      {"-hal", f4_strategy(), "_hal"},
      {"", f4_strategy(), "stm32f4xx_hal"},
      {"", g4_strategy(), "stm32g4xx_hal"},
      {"my hal", f4_strategy(), "stm32f4xx_hal"},
      {"4hal", g4_strategy(), "stm32g4xx_hal"},
      {"hal::prelude::*;\nfn x() {}\nuse hal", f4_strategy(), "stm32f4xx_hal"},
  };
  for (const auto& c : cases) EXPECT_EQ(hal_crate_path(c.hal_crate, c.strategy), c.path) << c.hal_crate;
}

TEST(FirmwareMain, CrateHeader) {
  Stm32ExportSettings settings;
  // A G4 crate is paired with the F4 strategy on purpose: the prelude line must follow the setting
  // and the RccExt line the strategy, so the expected text names both crates.
  settings.hal_crate = "stm32g4xx-hal";
  std::string f4;
  emit_crate_header(f4, settings, f4_strategy());
  EXPECT_EQ(f4,
            "#![no_std]\n"
            "#![no_main]\n"
            "use stm32g4xx_hal::prelude::*;\n"
            "use panic_halt as _;\n"
            "use stm32f4xx_hal::rcc::RccExt;\n"
            "use rtt_target::{rtt_init_print, rprintln};\n"
            "use rtic::app;\n"
            "\n");

  // With no crate set, the prelude falls back to the strategy's crate, so here each HAL line names
  // stm32g4xx_hal.
  settings.hal_crate = "";
  std::string g4;
  emit_crate_header(g4, settings, g4_strategy());
  EXPECT_EQ(g4,
            "#![no_std]\n"
            "#![no_main]\n"
            "use stm32g4xx_hal::prelude::*;\n"
            "use panic_halt as _;\n"
            "use stm32g4xx_hal::pwr::PwrExt;\n"
            "use stm32g4xx_hal::rcc::Config as RccConfig;\n"
            "use stm32g4xx_hal::time::RateExtU32;\n"
            "use rtic_monotonics::fugit::ExtU32;\n"
            "use rtt_target::{rtt_init_print, rprintln};\n"
            "use rtic::app;\n"
            "\n");
}

// The main source of a model on the compiled-in hardware definitions.
Result<std::string> main_source(const FirmwareModel& model, const Stm32ExportSettings& settings = {}) {
  // The false selects the compact style. Tests that vary the method or the style call
  // generate_stm32_main themselves.
  return generate_stm32_main(model.simulate(), settings, IntegrationMethod::Euler, false, nullptr, std::nullopt);
}

TEST(FirmwareMain, HeaderThenModelCodeThenTheApplication) {
  FirmwareModel model;
  model.add("ProjectSettings", 1, {{"chip_model", text("STM32F411CE")}});
  model.add("Constant", 2).add("Gain", 3).add("DigitalOut", 4, {{"pin", text("PA5")}});
  model.wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  const Simulation simulation = model.simulate();
  const Stm32ExportSettings settings;
  std::string header;
  emit_crate_header(header, settings, f4_strategy());
  // One context serves both styles, built from the same simulation as the source, so the expected
  // model code and the generated one share their input.
  const Result<CodegenContext> context = CodegenContext::create(simulation, false, false);
  ASSERT_TRUE(context.ok()) << context.error();
  for (const bool auditable : {false, true}) {
    SCOPED_TRACE(auditable ? "auditable" : "compact");
    const Result<std::string> source =
        generate_stm32_main(simulation, settings, IntegrationMethod::RK4, auditable, nullptr, std::nullopt);
    ASSERT_TRUE(source.ok()) << source.error();
    // This must stop the test on failure: the substr calls below start at header.size(), and
    // substr throws when that lies past the end of the source.
    ASSERT_TRUE(source->starts_with(header));
    const Result<std::string> model_code = emit_generated_code(*context, auditable, IntegrationMethod::RK4);
    ASSERT_TRUE(model_code.ok()) << model_code.error();
    EXPECT_EQ(source->substr(header.size(), model_code->size()), *model_code);
    // Position 0 means the application follows the model code directly, with nothing in between.
    EXPECT_EQ(source->substr(header.size() + model_code->size()).find("\n// --- RTIC v2 App ---\n"), 0u);
    EXPECT_NE(source->find("        pub pin_pa5: stm32f4xx_hal::gpio::PA5<Output<PushPull>>,\n"), std::string::npos);
    // The audit-friendly model code opens with its header box.
    EXPECT_EQ(model_code->find("BLOCK INVENTORY") != std::string::npos, auditable);
  }
}

TEST(FirmwareMain, ChipChoosesTheStrategyAndTheSettingNamesThePrelude) {
  const struct {
    const char* label;
    // An empty optional leaves the block out altogether, which differs from a block with an
    // unknown chip; both end up on the F4 strategy.
    std::optional<const char*> chip;  // none: no ProjectSettings block
    const char* hal_crate;
    // Prelude and device are separate columns because they can differ: STM32F411CEU6 with
    // stm32g4xx-hal gives a stm32g4xx_hal prelude but the stm32f4xx_hal::pac device.
    const char* prelude;
    const char* device;
  } cases[] = {
      {"F4 chip", "STM32F411CE", "stm32f4xx-hal", "stm32f4xx_hal", "stm32f4xx_hal::pac"},
      {"G4 crate on an F4 chip", "STM32F411CEU6", "stm32g4xx-hal", "stm32g4xx_hal", "stm32f4xx_hal::pac"},
      {"G4 chip", "STM32G431CB", "stm32g4xx-hal", "stm32g4xx_hal", "stm32g4xx_hal::pac"},
      {"G4 chip, unusable crate text", "STM32G431KB", "stm32 hal", "stm32g4xx_hal", "stm32g4xx_hal::pac"},
      {"unknown chip", "STM32H743", "stm32f4xx-hal", "stm32f4xx_hal", "stm32f4xx_hal::pac"},
      {"no chip", std::nullopt, "stm32f4xx-hal", "stm32f4xx_hal", "stm32f4xx_hal::pac"},
  };
  for (const auto& c : cases) {
    FirmwareModel model;
    if (c.chip) model.add("ProjectSettings", 1, {{"chip_model", text(*c.chip)}});
    model.add("DigitalIn", 2, {{"pin", text("PL1")}});
    Stm32ExportSettings settings;
    settings.hal_crate = c.hal_crate;
    const Result<std::string> source = main_source(model, settings);
    ASSERT_TRUE(source.ok()) << c.label;
    // The line breaks at both ends make this match a whole line, not part of a longer path.
    EXPECT_NE(source->find("\nuse " + std::string(c.prelude) + "::prelude::*;\n"), std::string::npos) << c.label;
    EXPECT_NE(source->find("#[app(device = " + std::string(c.device) + ", "), std::string::npos) << c.label;
  }
}

TEST(FirmwareMain, TheTimerSettingNamesTheMonotonicEverywhere) {
  FirmwareModel model;
  model.add("SPITransfer", 2, {{"track_stall", ParameterValue::bool_value(true)}});
  Stm32ExportSettings settings;
  settings.rtic_timer = "TIM5";
  const Result<std::string> source = main_source(model, settings);
  ASSERT_TRUE(source.ok()) << source.error();
  // TIM5 in the settings becomes the Rust name Tim5, which has to agree in the clock reads, the
  // monotonic macro and the import inside the app module.
  EXPECT_NE(source->find("Tim5::now()"), std::string::npos);
  EXPECT_NE(source->find("stm32_tim5_monotonic!(Tim5, 1_000_000);\n"), std::string::npos);
  EXPECT_NE(source->find("    use super::Tim5;\n"), std::string::npos);
  // Catches a place that still writes a fixed timer name, which the three searches above would not
  // notice.
  EXPECT_EQ(source->find("Tim2"), std::string::npos);
}

TEST(FirmwareMain, MathLibraryOfTheSettings) {
  FirmwareModel model;
  model.add("Sin", 2);
  Stm32ExportSettings settings;
  EXPECT_NE(main_source(model, settings)->find("libm::sinf("), std::string::npos);
  // Only this flag changes between the two sources, so the different sine call comes from it
  // alone.
  settings.micromath = true;
  EXPECT_NE(main_source(model, settings)->find("micromath::F32Ext::sin("), std::string::npos);
}

TEST(FirmwareMain, FailuresWriteNoSource) {
  FirmwareModel model;
  model.add("ProjectSettings", 1, {{"chip_model", text("STM32F411CE")}});
  model.add("Constant", 2);
  // The instance text is not a plain peripheral name, and the line break and function in it must
  // not reach the source.
  model.add("SPITransfer", 3, {{"instance", text("SPI2;\nfn x() {}")}});
  const Result<std::string> refused = main_source(model);
  ASSERT_FALSE(refused.ok());
  const Result<CodegenContext> context = CodegenContext::create(model.simulate(), false, false);
  ASSERT_FALSE(context.ok());
  // The generator hands on the context's error unchanged, so both routes report the same message
  // for the same model.
  EXPECT_EQ(refused.error(), context.error());
}

}  // namespace
}  // namespace qv
