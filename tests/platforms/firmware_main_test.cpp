#include <gtest/gtest.h>

#include "firmware_fixture.h"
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
  model.add("ProjectSettings", 1, {{"chip_model", ParameterValue::int_value(411)}});
  model.add("ProjectSettings", 2, {{"chip_model", text("STM32G431CB")}});
  model.add("ProjectSettings", 3, {{"chip_model", text("STM32F411CE")}});
  EXPECT_EQ(firmware_chip_model(model.simulate()), "STM32G431CB");
}

TEST(FirmwareMain, HalCratePathIsTheSettingWhenItMakesAnIdentifier) {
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
  settings.hal_crate = "stm32g4xx-hal";
  std::string f4;
  emit_crate_header(f4, settings, f4_strategy());
  EXPECT_EQ(f4,
            "#![no_std]\n"
            "#![no_main]\n"
            "use core::f32;\n"
            "use stm32g4xx_hal::prelude::*;\n"
            "use panic_halt as _;\n"
            "use stm32f4xx_hal::rcc::RccExt;\n"
            "use rtt_target::{rtt_init_print, rprintln};\n"
            "use rtic::app;\n"
            "\n");

  settings.hal_crate = "";
  std::string g4;
  emit_crate_header(g4, settings, g4_strategy());
  EXPECT_EQ(g4,
            "#![no_std]\n"
            "#![no_main]\n"
            "use core::f32;\n"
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

}  // namespace
}  // namespace qv
