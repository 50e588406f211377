// What a code export reads before the generators run: the export settings with their
// fallbacks, the provenance, and the desktop program's libm stand-in.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "codegen/code_export.h"
#include "lang/rust_render.h"
#include "lang/rustc_runner.h"
#include "model/project_file.h"

namespace qv {
namespace {

// Holds the one registry that both sides use: settings_block looks up ProjectSettings in it and
// read_export_settings receives it too, so the type indices in the blocks agree with the reader's.
class ExportSettingsTest : public ::testing::Test {
 protected:
  BlockRegistry catalogue = load_block_registry();

  Block settings_block(std::vector<std::pair<std::string, ParameterValue>> values) {
    Block block = Block::new_block(ObjectId{1}, catalogue.block_types, *catalogue.find_block_type("ProjectSettings"), 0, 0);
    // Drops whatever new_block put there, so the block holds exactly `values`. Otherwise a case
    // could not leave a parameter out, and the fallbacks would go untested.
    block.parameter_values.clear();
    for (auto& [name, value] : values) block.parameter_values.insert_or_assign(name, value);
    return block;
  }
};

TEST_F(ExportSettingsTest, ReadFromTheFirstSettingsBlockWithParameters) {
  using PV = ParameterValue;
  // Every row states all four expected settings, so a row that sets one parameter also checks that
  // the others fall back to 0.001, 1.0, RK4 and not auditable. A value of the wrong type counts as
  // absent and is not converted: the integer timestep 1 leaves 0.001, and the string "2" leaves
  // the duration at 1.0. Solver and style names must match in letter case, so "euler" gives RK4.
  const struct {
    const char* label;
    std::vector<std::pair<std::string, ParameterValue>> values;
    float timestep, duration;
    IntegrationMethod method;
    bool auditable;
  } cases[] = {
      {"no parameters: defaults", {}, 0.001f, 1.0f, IntegrationMethod::RK4, false},
      {"all given",
       {{"timestep", PV::float_value(0.01f)},
        {"duration", PV::float_value(5.0f)},
        {"solver", PV::string_value("Euler")},
        {"codegen_style", PV::string_value("Auditable")}},
       0.01f, 5.0f, IntegrationMethod::Euler, true},
      {"Tustin (Explicit)", {{"solver", PV::string_value("Tustin (Explicit)")}}, 0.001f, 1.0f,
       IntegrationMethod::Tustin, false},
      {"numeric solver", {{"solver", PV::float_value(2.0f)}}, 0.001f, 1.0f, IntegrationMethod::RK4, false},
      {"other letter case", {{"solver", PV::string_value("euler")}}, 0.001f, 1.0f, IntegrationMethod::RK4, false},
      {"integer timestep", {{"timestep", PV::int_value(1)}, {"duration", PV::string_value("2")}}, 0.001f, 1.0f,
       IntegrationMethod::RK4, false},
      {"style not exactly Auditable", {{"codegen_style", PV::string_value("auditable")}}, 0.001f, 1.0f,
       IntegrationMethod::RK4, false},
  };
  for (const auto& c : cases) {
    // A settings block without parameters comes first and is passed over.
    const std::vector<Block> blocks = {settings_block({}), settings_block(c.values)};
    const ExportSettings s = read_export_settings(blocks, catalogue);
    // Exact comparison of floats works here because the values are passed through without
    // arithmetic, as the same float literals on both sides.
    EXPECT_EQ(s.timestep, c.timestep) << c.label;
    EXPECT_EQ(s.duration, c.duration) << c.label;
    EXPECT_EQ(s.method, c.method) << c.label;
    EXPECT_EQ(s.auditable(), c.auditable) << c.label;
  }
}

TEST_F(ExportSettingsTest, OnlyTheCatalogueEntryCounts) {
  // A block named ProjectSettings whose index points elsewhere is no settings block.
  Block impostor = settings_block({{"solver", ParameterValue::string_value("Euler")}});
  // Changes the index alone; the type name and the Euler parameter stay. If the reader went by
  // name, it would return Euler instead of the fallback RK4.
  impostor.block_type_index = *catalogue.find_block_type("Gain");
  const std::vector<Block> blocks = {impostor};
  EXPECT_EQ(read_export_settings(blocks, catalogue).method, IntegrationMethod::RK4);
  // An empty sheet gives the same fallback as one without a settings block.
  EXPECT_EQ(read_export_settings({}, catalogue).method, IntegrationMethod::RK4);
}

TEST(ExportProvenance, NamesTheSourceAndItsHash) {
  Project project;
  ExportProvenance untitled = make_export_provenance(project);
  EXPECT_FALSE(untitled.source);
  // The hash is there even for a project that has no path, so an untitled export can still be
  // matched to its contents.
  EXPECT_EQ(untitled.source_hash, project_hash(project));
  // The time comes from the moment of the call, so the test checks the shape, such as 2024-01-31
  // 08:05:09, and not the value.
  EXPECT_TRUE(std::regex_match(untitled.generated_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << untitled.generated_at;
  project.path = "/work/motor.json";
  EXPECT_EQ(make_export_provenance(project).source, "/work/motor.json");
}

TEST(DesktopPrelude, ForwardsEveryLibmFunctionTheGeneratorsWrite) {
  // The whole text is compared, down to the blank line that separates the prelude from the program
  // after it. black_box asks the compiler to treat its argument as unknown, which discourages
  // working out sin, cos and powf at compile time; sqrt, abs and floor go without it.
  EXPECT_EQ(desktop_prelude(),
            "#[allow(dead_code)]\n"
            "mod libm {\n"
            "    pub fn sinf(x: f32) -> f32 { core::hint::black_box(x).sin() }\n"
            "    pub fn cosf(x: f32) -> f32 { core::hint::black_box(x).cos() }\n"
            "    pub fn powf(x: f32, y: f32) -> f32 { core::hint::black_box(x).powf(core::hint::black_box(y)) }\n"
            "    pub fn sqrtf(x: f32) -> f32 { x.sqrt() }\n"
            "    pub fn fabsf(x: f32) -> f32 { x.abs() }\n"
            "    pub fn floorf(x: f32) -> f32 { x.floor() }\n"
            "}\n"
            "\n");
}

// Generated desktop code calls libm::fabsf and libm::floorf for Abs and Floor: with the
// prelude in front, a program using every math function compiles and runs.
TEST(DesktopPrelude, CarriesEveryFunctionTheRendererCalls) {
  const auto rustc = test::find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH";
  const auto c = [](float f) { return Expr::constant(Value::float_value(f)); };
  // The arguments are chosen for results that print exactly: sin 0 = 0, cos 0 = 1, 2 to the power
  // 3 = 8, the root of 16 = 4, |-2.5| = 2.5 and floor 2.75 = 2.
  const Expr calls[] = {
      Expr::unary(ExprKind::Sin, c(0)),          Expr::unary(ExprKind::Cos, c(0)),
      Expr::binary(ExprKind::Pow, c(2), c(3)),   Expr::unary(ExprKind::Sqrt, c(16)),
      Expr::unary(ExprKind::Abs, c(-2.5f)),      Expr::unary(ExprKind::Floor, c(2.75f)),
  };
  std::string program = desktop_prelude() + "fn main() {\n";
  // Each call prints on its own line, so the output follows the order of `calls`; a new entry
  // needs its line in the expected text at the same place.
  for (const Expr& e : calls) program += "    println!(\"{}\", " + codegen(e, {}, {}, {}, {}, sys_bindings(), false) + ");\n";
  program += "}\n";
  const Result<std::string> output = test::compile_and_run(*rustc, program);
  // Has to be an ASSERT: after a failed compile or run there is no output to dereference below.
  // The message carries the generated program along with the error.
  ASSERT_TRUE(output.ok()) << output.error() << "\n--- program ---\n" << program;
  // Rust's {} prints a whole f32 without a decimal point, hence 8 and not 8.0.
  EXPECT_EQ(*output, "0\n1\n8\n4\n2.5\n2\n");
}

}  // namespace
}  // namespace qv
