/*
 * Checks how read_stm32_export_settings turns a model's blocks into export settings, and which
 * value wins when a parameter is absent, of another kind or misspelt. settings_with builds a model
 * of one settings block around a single parameter and passes it to settings_of, which adds the
 * test catalogue and the caller's default reporting format. Tests about several blocks, or about
 * none, build their models themselves. No model is shared between tests, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "platforms/firmware_fixture.h"
#include "platforms/stm32/export_settings.h"

namespace qv {
namespace {

using test::FirmwareModel;
using test::text;

Stm32ExportSettings settings_of(const FirmwareModel& model, ReportingFormat default_format = ReportingFormat::Text) {
  return read_stm32_export_settings(test::firmware_catalogue(), model.blocks, default_format);
}

// Parameters not named here take the catalogue's defaults, not the reader's, so a check should
// look only at the field that belongs to `parameter`.
Stm32ExportSettings settings_with(std::string_view parameter, ParameterValue value,
                                  ReportingFormat default_format = ReportingFormat::Text) {
  FirmwareModel model;
  model.add("ProjectSettings", 1, {{std::string(parameter), std::move(value)}});
  return settings_of(model, default_format);
}

TEST(Stm32ExportSettings, WithoutProjectSettingsEveryDefaultHolds) {
  FirmwareModel model;
  model.add("Gain", 1);
  // Binary differs from the helper's own default, Text, so the format checked below can only have
  // come from the caller.
  const Stm32ExportSettings s = settings_of(model, ReportingFormat::Binary);
  EXPECT_EQ(s.hal_crate, "stm32f4xx-hal");
  EXPECT_EQ(s.rtic_timer, "TIM2");
  EXPECT_EQ(s.rtic_dispatcher, "SPI1");
  EXPECT_EQ(s.system_clock, 96.0f);
  EXPECT_EQ(s.hse_oscillator_clock, 25.0f);
  EXPECT_TRUE(s.require_pll48clk);
  EXPECT_EQ(s.reporting_format, ReportingFormat::Binary);
  EXPECT_FALSE(s.micromath);
  EXPECT_EQ(s.output_timing, OutputTiming::Immediate);
  EXPECT_FALSE(s.timing);
}

TEST(Stm32ExportSettings, CatalogueBlockGivesItsValues) {
  FirmwareModel model;
  // The values differ from the reader's defaults (170 against 96, false against true), so a
  // fallback could not pass for a value that was read.
  model.add("ProjectSettings", 1, {{"hal_crate", text("stm32g4xx-hal")},
                                   {"rtic_timer", text("TIM5")},
                                   {"system_clock", test::number(170.0f)},
                                   {"hse_oscillator_clock", test::number(8.0f)},
                                   {"require_pll48clk", ParameterValue::bool_value(false)}});
  const Stm32ExportSettings s = settings_of(model);
  EXPECT_EQ(s.hal_crate, "stm32g4xx-hal");
  EXPECT_EQ(s.rtic_timer, "TIM5");
  EXPECT_EQ(s.rtic_dispatcher, "EXTI0");  // the catalogue's default, not the reader's
  EXPECT_EQ(s.system_clock, 170.0f);
  EXPECT_EQ(s.hse_oscillator_clock, 8.0f);
  EXPECT_FALSE(s.require_pll48clk);
}

TEST(Stm32ExportSettings, ReportingFormatIsExactTextElseTheCallersDefault) {
  struct Case {
    const char* label;
    ParameterValue value;
    ReportingFormat for_export, for_programming;
  };
  const Case cases[] = {
      {"Auto", text("Auto"), ReportingFormat::Text, ReportingFormat::Binary},
      {"Text", text("Text"), ReportingFormat::Text, ReportingFormat::Text},
      {"Binary", text("Binary"), ReportingFormat::Binary, ReportingFormat::Binary},
      {"other case", text("binary"), ReportingFormat::Text, ReportingFormat::Binary},
      {"not a text", ParameterValue::int_value(1), ReportingFormat::Text, ReportingFormat::Binary},
  };
  for (const Case& c : cases) {
    // Each value is read under both defaults: "Text" and "Binary" hold against the opposite one,
    // while "Auto", "binary" and the integer follow whichever is passed.
    EXPECT_EQ(settings_with("reporting_format", c.value, ReportingFormat::Text).reporting_format, c.for_export)
        << c.label;
    EXPECT_EQ(settings_with("reporting_format", c.value, ReportingFormat::Binary).reporting_format, c.for_programming)
        << c.label;
  }
}

TEST(Stm32ExportSettings, OutputTimingByPrefix) {
  struct Case {
    const char* text;
    OutputTiming expected;
  };
  // Text after a full prefix is ignored, so "Immediate (grouped) x" is still grouped. Without the
  // closing parenthesis the prefix is incomplete and the result falls back to Immediate, as it
  // does for "deferred" in lower case.
  const Case cases[] = {
      {"Immediate", OutputTiming::Immediate},
      {"Immediate (grouped)", OutputTiming::ImmediateGrouped},
      {"Immediate (grouped) x", OutputTiming::ImmediateGrouped},
      {"Deferred (shadow buffer)", OutputTiming::Deferred},
      {"immediate", OutputTiming::Immediate},
      {"deferred", OutputTiming::Immediate},
      {"Immediate (grouped", OutputTiming::Immediate},
  };
  for (const Case& c : cases) EXPECT_EQ(settings_with("output_timing", text(c.text)).output_timing, c.expected) << c.text;
}

TEST(Stm32ExportSettings, ValuesOfAnotherKindKeepTheDefault) {
  EXPECT_TRUE(settings_with("math_library", text("Micromath")).micromath);
  EXPECT_FALSE(settings_with("math_library", text("micromath")).micromath);
  EXPECT_FALSE(settings_with("math_library", ParameterValue::bool_value(true)).micromath);
  // Kinds are not converted: the integer 170 does not become 170.0, so the clock stays at 96.
  // Likewise the text "false" below does not switch off a Bool.
  EXPECT_EQ(settings_with("system_clock", ParameterValue::int_value(170)).system_clock, 96.0f);
  EXPECT_TRUE(settings_with("require_pll48clk", text("false")).require_pll48clk);
  EXPECT_EQ(settings_with("rtic_timer", ParameterValue::int_value(5)).rtic_timer, "TIM2");
  EXPECT_EQ(settings_with("hal_crate", text(" stm32f4xx-hal ")).hal_crate, " stm32f4xx-hal ");  // not trimmed
}

TEST(Stm32ExportSettings, FirstProjectSettingsBlockCounts) {
  FirmwareModel model;
  // Both blocks set the same parameter, so TIM3 here would mean that a later block overrides an
  // earlier one.
  model.add("ProjectSettings", 1, {{"rtic_timer", text("TIM5")}});
  model.add("ProjectSettings", 2, {{"rtic_timer", text("TIM3")}});
  EXPECT_EQ(settings_of(model).rtic_timer, "TIM5");
}

TEST(Stm32ExportSettings, BlockOutsideTheCatalogueMatchesNothing) {
  FirmwareModel model;
  model.add("ProjectSettings", 1, {{"rtic_timer", text("TIM5")}});
  // The size is the first index past the last block type. The block then has no type to match, its
  // TIM5 is ignored and the reader's own TIM2 remains.
  model.last().block_type_index = test::firmware_catalogue().block_types.size();
  EXPECT_EQ(settings_of(model).rtic_timer, "TIM2");
}

TEST(Stm32ExportSettings, TimingTrackingFromTheFirstRealTimeMonitor) {
  FirmwareModel model;
  model.add("RealTimeMonitor", 1);
  // Clearing removes the catalogue defaults that add() filled in, so the first monitor has no
  // tracking parameters at all. They then count as on, and the second monitor's false must not be
  // consulted.
  model.last().parameter_values.clear();
  model.add("RealTimeMonitor", 2, {{"track_exec", ParameterValue::bool_value(false)}});
  const std::optional<TimingTracking> bare = settings_of(model).timing;
  // ASSERT ends the test here when there is no value, before the optional is dereferenced.
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->track_exec && bare->track_jitter && bare->track_overruns);

  FirmwareModel mixed;
  mixed.add("RealTimeMonitor", 1, {{"track_exec", text("false")},
                                   {"track_jitter", ParameterValue::bool_value(false)},
                                   {"track_overruns", ParameterValue::bool_value(true)}});
  const std::optional<TimingTracking> timing = settings_of(mixed).timing;
  ASSERT_TRUE(timing);
  EXPECT_TRUE(timing->track_exec);  // only a Bool false turns tracking off
  EXPECT_FALSE(timing->track_jitter);
  EXPECT_TRUE(timing->track_overruns);
}

}  // namespace
}  // namespace qv
