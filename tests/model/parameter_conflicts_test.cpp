// Parameters of one block that contradict each other, on blocks of the compiled-in
// catalogue: the limit, range and rate pairs, what the catalogue's defaults give, and
// the finding that validation makes of them.
#include "model/parameter_conflicts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/drawn_sheet.h"
#include "model/validation/validation.h"
#include "support/parameter_values.h"

namespace qv {
namespace {

using test::integer;
using test::real;
using test::real_catalogue;

// Starts from the parameter values a new block of the type gets and lays the overrides on top, so
// a case names just what it changes. The type must exist in the catalogue, because the lookup
// result is dereferenced without a test. The id is fixed at 7, and the validation test at the end
// expects that same id in its issue.
Block block_of(std::string_view type, const ParameterMap& overrides) {
  const std::size_t index = *real_catalogue().find_block_type(type);
  Block b = Block::new_block(ObjectId{7}, real_catalogue().block_types, index, 0, 0);
  // A parameter set at creation is already in the map, so a plain insert would keep the old value
  // and the case would silently test the default.
  for (const auto& [name, value] : overrides) b.parameter_values.insert_or_assign(name, value);
  return b;
}

// "{parameter}: {message}" per conflict.
std::vector<std::string> conflicts(std::string_view type, const ParameterMap& overrides) {
  const Block b = block_of(type, overrides);
  std::vector<std::string> out;
  // The definition comes from the block's own type index, so the values and the declarations they
  // are checked against belong to the same type.
  for (const ParameterConflict& c : parameter_conflicts(b, real_catalogue().block_types[b.block_type_index]))
    out.push_back(c.parameter + ": " + c.message);
  return out;
}
using Lines = std::vector<std::string>;

// A block type with some parameters set, and the conflicts it must report.
struct ConflictCase {
  const char* label;
  const char* type;
  // Parameters left out here keep their defaults and still take part: the limited integrator sets
  // just its lower limit to 3 and conflicts with the default upper limit of 1.
  ParameterMap values;
  // Compared as a whole vector, so number, order and wording of the lines count. An empty list
  // states that the block must report nothing.
  Lines found;
};

TEST(ParameterConflicts, PairsThatCannotBothHold) {
  // The cases sit on both sides of each border. Equal limits are fine for a saturation, which then
  // gives one constant value, but equal input limits leave a map no range; reversed ones still do.
  // A bit field ends at first bit + width - 1: 30 + 4 - 1 = 33 lies past bit 31, while 28 + 4 - 1
  // = 31 just fits.
  const ConflictCase cases[] = {
      {"saturation upper below lower", "Saturation", {{"upper_limit", real(-2)}, {"lower_limit", real(-1.5f)}},
       {"upper_limit: Upper Limit -2 is below Lower Limit -1.5"}},
      {"saturation to a single value", "Saturation", {{"upper_limit", real(0.5f)}, {"lower_limit", real(0.5f)}}, {}},
      {"limited integrator", "IntegratorLimited", {{"lower_limit", real(3)}},
       {"upper_limit: Upper Limit 1 is below Lower Limit 3"}},
      {"gain probe sweep", "GainProbe", {{"k_min", real(20)}}, {"k_max: K max 10 is below K min 20"}},
      {"empty input range", "Map", {{"min_in", real(5)}, {"max_in", real(5)}},
       {"max_in: Input Max 5 equals Input Min 5: the input range is empty"}},
      {"reversed input range maps backwards", "Map", {{"min_in", real(100)}, {"max_in", real(0)}}, {}},
      {"counter starts above its maximum", "UpDownCounter", {{"initial_value", real(300)}},
       {"max_count: Maximum Count 255 is below Initial Value 300"}},
      {"square wave on longer than its period", "SquareSource", {{"on_time", real(2)}},
       {"period: Period 1 s is below On Time 2 s"}},
      {"rates that leave no room", "RateLimiter", {{"rising_rate_limit", real(-3)}},
       {"rising_rate_limit: Rising Rate -3 and Falling Rate 1 leave the output no room to move"}},
      {"bit field past bit 31", "BitExtract", {{"bit", integer(30)}, {"width", integer(4)}},
       {"width: Width 4 from First Bit 30 reaches past bit 31"}},
      {"bit field up to bit 31", "BitInsert", {{"bit", integer(28)}, {"width", integer(4)}}, {}},
      {"a limit that is no number counts as absent", "Saturation", {{"upper_limit", test::text("high")}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(conflicts(c.type, c.values), c.found) << c.label;
}

// A value that the block's own equations divide by, or that its firmware turns into a
// divisor of 0: the maths of the block is undefined, one row per parameter.
TEST(ParameterConflicts, ValuesThatLeaveTheMathsUndefined) {
  // Zero is tested by value, not by closeness: -0.0 compares equal to 0 and is refused, while
  // 1e-30 is a usable divisor and passes. Period 0 with the on time left at its default must yield
  // the division message alone, without a second line about the on time. PWM has its border at 1
  // Hz instead of 0, because 0.5 Hz cut to whole hertz is already a divisor of 0.
  const ConflictCase cases[] = {
      {"second order: no s² term", "SecondOrderTransferFunction", {{"a2", real(0)}},
       {"a2: a2 must not be 0: the transfer function divides by it"}},
      {"second order: negative zero", "SecondOrderTransferFunction", {{"a2", real(-0.0f)}},
       {"a2: a2 must not be 0: the transfer function divides by it"}},
      {"second order: tiny but not 0", "SecondOrderTransferFunction", {{"a2", real(1e-30f)}}, {}},
      {"second order: other coefficients 0", "SecondOrderTransferFunction",
       {{"a1", real(0)}, {"a0", real(0)}, {"b0", real(0)}}, {}},
      {"low pass without time constant", "FirstOrderLowPass", {{"time_constant", real(0)}},
       {"time_constant: Time Constant must not be 0: the filter divides by it"}},
      {"high pass without time constant", "FirstOrderHighPass", {{"time_constant", real(0)}},
       {"time_constant: Time Constant must not be 0: the filter divides by it"}},
      {"square wave of period 0", "SquareSource", {{"period", real(0)}, {"on_time", real(0)}},
       {"period: Period must not be 0: the wave divides by it"}},
      {"square wave of period 0, said once", "SquareSource", {{"period", real(0)}},
       {"period: Period must not be 0: the wave divides by it"}},
      {"clock of period 0", "ClockGen", {{"period", real(0)}},
       {"period: Period must not be 0: the clock divides by it"}},
      {"PWM at 0 Hz", "PWMUnit4Ch", {{"frequency", real(0)}},
       {"frequency: Frequency 0 Hz is below 1 Hz: the timer divides its clock by the frequency in whole hertz"}},
      {"PWM below 1 Hz", "AdvancedPWM", {{"frequency", real(0.5f)}},
       {"frequency: Frequency 0.5 Hz is below 1 Hz: the timer divides its clock by the frequency in whole hertz"}},
      {"PWM at a negative frequency", "PWMUnitLite2Ch", {{"frequency", real(-50)}},
       {"frequency: Frequency -50 Hz is below 1 Hz: the timer divides its clock by the frequency in whole hertz"}},
      {"PWM at 1 Hz", "PWMUnitLite1Ch", {{"frequency", real(1)}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(conflicts(c.type, c.values), c.found) << c.label;
}

// A value reads as its field shows it: a Float by the shortest text that gives the same
// float (0.3, not the digits of the float widened to a double), in the field's compact
// form; an Int in decimal, however large.
TEST(ParameterConflicts, ValuesReadAsTheirFieldsShowThem) {
  // 0.3f widened to a double would print as 0.30000001192092896, which is why these cases use
  // fractions that binary floats cannot hold exactly. The integer case guards the comparison as
  // well as the text: near 300 million neighbouring floats lie 32 apart, so 300000001 and
  // 300000000 would become the same float and the conflict would vanish.
  const ConflictCase cases[] = {
      {"square wave", "SquareSource", {{"period", real(0.3f)}, {"on_time", real(0.5f)}},
       {"period: Period 0.3 s is below On Time 0.5 s"}},
      {"saturation", "Saturation", {{"upper_limit", real(-0.7f)}, {"lower_limit", real(-0.3f)}},
       {"upper_limit: Upper Limit -0.7 is below Lower Limit -0.3"}},
      {"limited integrator", "IntegratorLimited", {{"upper_limit", real(0.1f)}, {"lower_limit", real(0.2f)}},
       {"upper_limit: Upper Limit 0.1 is below Lower Limit 0.2"}},
      {"gain probe", "GainProbe", {{"k_min", real(0.7f)}, {"k_max", real(0.3f)}},
       {"k_max: K max 0.3 is below K min 0.7"}},
      {"map range", "Map", {{"min_in", real(0.1f)}, {"max_in", real(0.1f)}},
       {"max_in: Input Max 0.1 equals Input Min 0.1: the input range is empty"}},
      {"counter", "Counter", {{"initial_value", real(2.2f)}, {"max_count", real(1.1f)}},
       {"max_count: Maximum Count 1.1 is below Initial Value 2.2"}},
      {"rate limiter", "RateLimiter", {{"rising_rate_limit", real(-0.3f)}, {"falling_rate_limit", real(0.1f)}},
       {"rising_rate_limit: Rising Rate -0.3 and Falling Rate 0.1 leave the output no room to move"}},
      {"tiny and huge floats take an exponent", "Saturation",
       {{"upper_limit", real(-3.4e38f)}, {"lower_limit", real(3e-5f)}},
       {"upper_limit: Upper Limit -3.4e38 is below Lower Limit 3e-5"}},
      {"integers stay whole", "LoadableCounter",
       {{"initial_value", integer(300'000'001)}, {"max_count", integer(300'000'000)}},
       {"max_count: Maximum Count 300000000 is below Initial Value 300000001"}},
  };
  for (const auto& c : cases) EXPECT_EQ(conflicts(c.type, c.values), c.found) << c.label;
}

// Walks the whole catalogue, so a new block type whose defaults clash, or a new rule that a
// default breaks, fails here with the type's name. Otherwise a freshly placed block would carry an
// error before anyone had edited it.
TEST(ParameterConflicts, TheCataloguesDefaultsContradictNothing) {
  const BlockRegistry& catalogue = real_catalogue();
  for (std::size_t i = 0; i < catalogue.block_types.size(); ++i) {
    const Block b = Block::new_block(ObjectId{1}, catalogue.block_types, i, 0, 0);
    // The same index picks the block's type and its definition; mixing two types would check
    // values against foreign declarations.
    EXPECT_TRUE(parameter_conflicts(b, catalogue.block_types[i]).empty()) << catalogue.block_types[i].name;
  }
}

// Validation shows a conflict at its parameter as an Error: beside the block on the
// canvas, under the field in the "Properties" window, and in the way of programming.
TEST(ParameterConflicts, ValidationReportsThemAsErrors) {
  Sheet sheet;
  // The same values as the first saturation case, so a failure here alone points at the step from
  // conflict to issue and not at the rule itself.
  sheet.blocks.push_back(block_of("Saturation", {{"upper_limit", real(-2)}, {"lower_limit", real(-1.5f)}}));
  // Validation leaves its findings in the sheet's own issue list. The hardware registry is empty
  // because this conflict depends on the block's values and the catalogue alone.
  validate_project(sheet, real_catalogue(), HardwareRegistry{});
  // Asserted rather than expected, since the lines below index the first issue. Exactly one issue
  // also means that the two clashing limits are reported once, at the upper limit, and not once
  // for each.
  ASSERT_EQ(sheet.issues.size(), 1u);
  EXPECT_EQ(sheet.issues[0].block_id, ObjectId{7});
  EXPECT_EQ(sheet.issues[0].param, "upper_limit");
  // The message stands without the parameter's name in front; that prefix is added by the
  // conflicts() helper above, while an issue carries the name in its own field.
  EXPECT_EQ(sheet.issues[0].message, "Upper Limit -2 is below Lower Limit -1.5");
  EXPECT_EQ(sheet.issues[0].severity, IssueSeverity::Error);
}

}  // namespace
}  // namespace qv
