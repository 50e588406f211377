/*
 * Checks the comment header that emit_auditable_header puts on a generated program: solver and
 * provenance lines, block inventory and execution order. Tests build a Simulation by hand and pass
 * it to header_of, then look for single lines, compare the whole text with a golden file, or cut
 * out the table with rows_of. The expected strings fix column widths and padding to the character,
 * so a change of layout in the emitter has to be repeated here.
 */
#include "codegen/auditable/header.h"

#include <gtest/gtest.h>

#include "codegen/auditable/audit_fixture.h"
#include "base/text.h"
#include "codegen/context.h"
#include "codegen/codegen_fixture.h"

namespace qv {
namespace {

using test::add_block;
using test::float_param;
using test::int_param;
using test::string_param;

std::string header_of(const Simulation& sim, IntegrationMethod method = IntegrationMethod::RK4,
                      std::optional<Provenance> provenance = std::nullopt) {
  CodegenContext ctx = test::context_of(sim);
  ctx.provenance = std::move(provenance);
  return emit_auditable_header(ctx, method);
}

// The inventory rows and execution-order lines: from the column rule to the "//" line.
std::string rows_of(const std::string& header) {
  // Two spaces and 22 dashes followed by a line break match only the end of the column rule, so
  // the rows begin right after it.
  const std::string rule = "  " + std::string(22, '-') + "\n";
  const std::size_t begin = header.find(rule) + rule.size();
  return header.substr(begin, header.find("//\n// ---", begin) - begin);
}

TEST(AuditHeader, MatchesTheGoldenFile) {
  Simulation sim;
  sim.sheet.sheet_name = "";
  sim.dt = 0.001f;
  sim.duration = 10.0f;
  add_block(sim, "ProjectSettings", 0x0001, "", {{"solver", string_param("RK4")}}).execution_order = std::nullopt;
  // Added before the Constant yet ordered after it, and tied with the Scope at 2, so sheet order
  // alone does not give the execution order.
  add_block(sim, "Gain", 0x1A2B, "gain1", {{"gain", float_param(0.5f)}, {"label", string_param("g")}})
      .execution_order = 2;
  add_block(sim, "Constant", 0x00C3, "", {{"_hidden", int_param(1)}, {"value", float_param(2.0f)}})
      .execution_order = 1;
  add_block(sim, "Scope", 0x0D0E, "scope", {{"label", string_param("speed")}}).execution_order = 2;
  EXPECT_EQ(header_of(sim, IntegrationMethod::RK4, Provenance{"motor.qv", std::nullopt, "2026-12-14 06:00"}),
            test::golden("audit_header.rs"));
}

TEST(AuditHeader, SolverLineAndProvenance) {
  Simulation sim;
  sim.dt = 0.0001f;  // 0.0001f * 1000 is 0.099999994
  sim.duration = 0.5f;
  const std::string header = header_of(sim, IntegrationMethod::Tustin);
  // Printing the raw float product would show 0.099999994, so the expected 0.1 holds the emitter
  // to a cleaned-up value.
  EXPECT_NE(header.find("//  Solver:        Tustin  ·  timestep = 0.1 ms  ·  duration = 0.5 s\n"), std::string::npos);
  for (std::string_view line : {"//  Source:        <populated at export>\n", "//  Source hash:   <populated at export>\n",
                                "//  Generated at:  <populated at export>\n",
                                "//  Target:        STM32 (thumbv7em-none-eabihf)\n",
                                "//  BLOCK INVENTORY   (0 blocks on sheet \"Main\")\n"})
    EXPECT_NE(header.find(line), std::string::npos) << line;
  EXPECT_TRUE(header.ends_with("// " + std::string(76, '-') + "\n\n"));
}

TEST(AuditHeader, ParameterItemsPackAtFortyCharacters) {
  Simulation sim;
  // Items of 8, 8, 9 and 12 characters: three share a line of 29, the fourth would make 43.
  add_block(sim, "Gain", 1, "g",
            {{"a", float_param(123456.0f)},
             {"b", int_param(123456)},
             {"c", string_param("1234567")},
             {"d", string_param("1234567890")}});
  // Each separator adds two characters: 8 + 2 + 8 + 2 + 9 is 29, and 29 + 2 + 12 is 43, past the
  // limit of 40.
  EXPECT_EQ(rows_of(header_of(sim)),
            "//   g                              Gain                  a=123456, b=123456, c=1234567\n"
            "//                                                        d=1234567890\n");
}

TEST(AuditHeader, ColumnsCutInScalarsAndStringsByBytes) {
  Simulation sim;
  add_block(sim, "Gain", 1, std::string(29, 'x'), {{"s16", string_param(std::string(16, 's'))}});
  add_block(sim, "Gain", 2, std::string(29, 'y') + "z", {{"s17", string_param(std::string(17, 's'))}});
  add_block(sim, "AVeryLongBlockTypeNameOf", 3, "é" + std::string(29, 'e'),
            {{"label", string_param("x")}, {"_x", int_param(1)}, {"q", ParameterValue::q31_value(5)}});
  // The name column holds 29 characters: 29 x's fit, while 30 y's become 28 and an ellipsis. The é
  // is two bytes in UTF-8 but counts once. Types are cut at 20 in the same way. A string of 16
  // bytes is listed and one of 17 is dropped; in the third row the label, the underscore name and
  // the Q31 value are left out although they are short.
  EXPECT_EQ(rows_of(header_of(sim)),
            "//   " + std::string(29, 'x') + "  Gain                  s16=" + std::string(16, 's') + "\n" +
                "//   " + std::string(28, 'y') + "…  Gain                  (none)\n" +
                "//   é" + std::string(27, 'e') + "…  AVeryLongBlockTypeN…  (none)\n");
}

TEST(AuditHeader, OneBlockCountsInTheSingular) {
  Simulation sim;
  sim.sheet.sheet_name = "Main";
  add_block(sim, "Gain", 1);
  EXPECT_NE(header_of(sim).find("(1 block on sheet \"Main\")"), std::string::npos);
}

TEST(AuditHeader, ExecutionNumbersWidenPastNinetyNine) {
  Simulation sim;
  // Orders start at 0 but print from 1, and the names carry the id in hexadecimal: order 98
  // belongs to id 99, printed as "99. Gain_0063".
  for (std::uint64_t i = 0; i < 100; ++i) add_block(sim, "Gain", i + 1).execution_order = i;
  const std::string header = header_of(sim);
  EXPECT_NE(header.find("//    9. Gain_0009\n"), std::string::npos);
  EXPECT_NE(header.find("//   99. Gain_0063\n"), std::string::npos);
  EXPECT_NE(header.find("//   100. Gain_0064\n"), std::string::npos);
}

TEST(AuditHeader, ProjectTextsStayInsideTheirCommentLines) {
  Simulation sim;
  sim.sheet.sheet_name = "Main\npub fn evil() {}";
  add_block(sim, "Gain", 1, "gain\r\nfn injected() {}", {{"note", string_param("a\nb")}}).execution_order = 0;
  const std::string header = header_of(sim, IntegrationMethod::Euler, Provenance{"x\ny", "h", "t"});
  // Splitting after the final line break leaves an empty piece, which is why empty lines pass.
  for (std::string_view line : split_on(header, "\n"))
    EXPECT_TRUE(line.empty() || line.starts_with("//")) << line;
  // Carriage return and line feed each turn into one space, hence the two spaces after "gain".
  EXPECT_NE(header.find("//   gain  fn injected() {}         Gain                  note=a b\n"), std::string::npos);
  EXPECT_NE(header.find("//    1. gain  fn injected() {}\n"), std::string::npos);
}

}  // namespace
}  // namespace qv
