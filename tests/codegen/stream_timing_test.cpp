// The period and length a live stream takes from the project: the values the firmware
// was generated with, from the main sheet's ProjectSettings block only.
#include <gtest/gtest.h>

#include "simulation/sim_test_blocks.h"
#include "codegen/stream_timing.h"
#include "support/parameter_values.h"

namespace qv {
namespace {

using test::compiled_in_catalogue;

using test::catalogue_block;

using test::real;

// Each row builds a project from its two block lists and compares the period and the duration. The
// Int row shows that the two values fall back separately: the period becomes 0.001 while the
// duration keeps the catalogue's 10.
TEST(StreamTiming, FromTheMainSheetsFirstProjectSettingsBlock) {
  const struct {
    const char* label;
    std::vector<Block> main_blocks;
    std::vector<Block> subsystem_blocks;
    // Kept as float because 0.001f widened to double is about 0.00100000004749745, which is not
    // equal to the double literal 0.001.
    float period, duration;  // widened exactly, as a run widens its step
  } cases[] = {
      {"no settings block: the export's defaults", {catalogue_block("Gain", 1)}, {}, 0.001f, 1.0f},
      {"catalogue defaults", {catalogue_block("ProjectSettings", 1)}, {}, 0.01f, 10.0f},
      {"set values, first block wins",
       {catalogue_block("ProjectSettings", 1, {{"timestep", real(0.001f)}, {"duration", real(2.5f)}}),
        catalogue_block("ProjectSettings", 2, {{"timestep", real(0.5f)}})},
       {},
       0.001f,
       2.5f},
      {"an Int step is no step",
       {catalogue_block("ProjectSettings", 1, {{"timestep", ParameterValue::int_value(1)}})},
       {},
       0.001f,
       10.0f},
      {"a subsystem's block is not read",
       {},
       {catalogue_block("ProjectSettings", 1, {{"timestep", real(0.25f)}})},
       0.001f,
       1.0f},
  };
  for (const auto& c : cases) {
    Project project;
    project.main_sheet().blocks = c.main_blocks;
    // The subsystem sheet is added in every row, with an empty block list in all but the last, so
    // its mere presence must not change the result.
    Sheet sub;
    sub.sheet_type = SheetType::Subsystem;
    sub.blocks = c.subsystem_blocks;
    project.add_sheet(std::move(sub));
    const StreamTiming timing = firmware_stream_timing(project, compiled_in_catalogue());
    // Exact equality is intended: a value rounded or parsed again as double on the way would
    // differ from the widened float.
    EXPECT_EQ(timing.sample_period, static_cast<double>(c.period)) << c.label;
    EXPECT_EQ(timing.run_duration, static_cast<double>(c.duration)) << c.label;
  }
}

TEST(StreamTiming, WithoutMainSheetTakesTheDefaults) {
  Project project;
  // No sheet with id 99 is added, so the lookup of the main sheet has to fail and the result must
  // match that of a project without a settings block.
  project.main_sheet_id = SheetId{99};
  const StreamTiming timing = firmware_stream_timing(project, compiled_in_catalogue());
  EXPECT_EQ(timing.sample_period, static_cast<double>(0.001f));
  // 1.0 is exact in both float and double, so it needs no cast, unlike the period.
  EXPECT_EQ(timing.run_duration, 1.0);
}

}  // namespace
}  // namespace qv
