// Parameter structs of pre-step blocks: which blocks take part, the struct text, the
// line pairs and where they apply in the compact text.
#include "codegen/auditable/prestep_structs.h"

#include <gtest/gtest.h>

#include "codegen/auditable/structural/block_structs.h"
#include "codegen/codegen_fixture.h"
#include "codegen/compact_emitter.h"
#include "codegen/desktop_harness.h"
#include "lang/rustc_runner.h"
#include "simulation/engine/simulation.h"
#include "simulation/sim_test_blocks.h"

namespace qv::test {
namespace {

constexpr std::string_view k_marker = "// @@MARKER@@\n";
// The text the structs are spliced in front of. It starts at the derive line because an attribute
// applies to the item after it: a splice below that line would attach the derive to the first
// inserted struct and take it away from SystemState.
constexpr std::string_view k_prestep_state_struct = "#[derive(Clone, Copy)]\npub struct SystemState {\n";
// Shared by the sheet entry, the block list and the lookups of type name and banner, which all
// have to mean the same block.
constexpr std::uint64_t k_id = 0x31;

Value real(float v) { return Value::float_value(v); }

// One generic block of flat type "Scaled" with one Float output and the given code.
Simulation scaled_block(CodeSections code, ParameterValues parameters) {
  std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>> blocks;
  blocks.emplace_back(k_id, generic("Scaled", {}, {{"out", SignalType::Float}}, std::move(code), std::move(parameters)));
  Simulation sim = simulate(flat_sheet({{k_id, "", {}}}), std::move(blocks));
  // Set by hand after the simulation is built; the banner expected below is made with the same
  // "Scaled".
  sim.sheet.blocks[0].block_type_id = "Scaled";
  return sim;
}

// On failure the result is empty, which is also what the tests for blocks that stay out expect.
// The recorded EXPECT failure keeps such a case from passing.
PreStepSections sections_of(const CodegenContext& ctx) {
  Result<PreStepSections> sections = collect_pre_step_structs(ctx);
  EXPECT_TRUE(sections.ok()) << (sections ? "" : sections.error());
  return sections ? std::move(*sections) : PreStepSections{};
}

// Follows three parameters through the code. Gain and decay each get a constant, in the order in
// which they were supplied, while offset, used only in the update of x, gets neither a constant
// nor a line pair.
TEST(PreStepStructs, UsedParametersBecomeConstantsAndTheLinesReadThem) {
  // gain feeds the output, decay the float state; offset only the float memory.
  const Simulation sim = scaled_block({{"initialization", "out = gain"},
                                       {"pre_step", "out = gain * x; s = s * decay; x = x + dt * offset"}},
                                      {{"gain", real(2.5f)}, {"offset", real(0.5f)}, {"decay", real(0.25f)}});
  const CodegenContext ctx = context_of(sim, true);
  const std::string type = NameTable::block_names(ctx, ObjectId{k_id}).type_name;
  const PreStepSections sections = sections_of(ctx);

  EXPECT_EQ(sections.structs, emit_block_banner("Scaled", k_id) + "#[derive(Clone, Copy)]\npub struct " + type +
                                  ";\n\nimpl " + type + " {\n    pub const GAIN: f32 = 2.5f32;\n"
                                  "    pub const DECAY: f32 = 0.25f32;\n}\n\n");
  // Slots by variable: out is work_float[0], s is state_float[0] and x is memory_float[0]. Only
  // the literal inside the brackets changes, so 2.5f32 becomes the GAIN constant and the
  // arithmetic around it stays as it was.
  const std::vector<TextPair> lines = {
      {"        sys.work_float[0] = (2.5f32) * (sys.memory_float[0]);\n",
       "        sys.work_float[0] = (" + type + "::GAIN) * (sys.memory_float[0]);\n"},
      {"        sys.state_float[0] = (sys.state_float[0]) * (0.25f32);\n",
       "        sys.state_float[0] = (sys.state_float[0]) * (" + type + "::DECAY);\n"}};
  EXPECT_EQ(sections.line_pairs, lines);
  // The initialization line goes into text_pairs, which are replaced wherever they occur, while
  // the pre-step lines above are replaced once.
  const std::vector<TextPair> init = {{"    sys.work_float[0] = 2.5f32;\n", "    sys.work_float[0] = " + type + "::GAIN;\n"}};
  EXPECT_EQ(sections.text_pairs, init);
}

TEST(PreStepStructs, BlocksThatDoNotTakePart) {
  struct Case {
    std::string label;
    CodeSections code;
  };
  // Each case is given the gain parameter, so an empty result comes from the code sections and not
  // from a missing value. In the first two an evaluate program alone keeps the block out, although
  // its pre-step reads gain; in the last, gain reaches an output in the initialization but only x
  // in the pre-step.
  const std::vector<Case> cases = {
      {"an evaluate program and pre-step outputs", {{"evaluate", "out = 1.0"}, {"pre_step", "out = gain"}}},
      {"an evaluate program and pre-step states", {{"evaluate", "out = s"}, {"pre_step", "s = s * gain"}}},
      {"no pre-step program", {{"initialization", "out = gain"}}},
      {"a pre-step without parameters", {{"pre_step", "out = x; x = x + dt"}}},
      {"a parameter in float memory only", {{"initialization", "out = gain"}, {"pre_step", "out = x; x = x + gain"}}},
  };
  for (const Case& c : cases) {
    const Simulation sim = scaled_block(c.code, {{"gain", real(2.0f)}});
    const PreStepSections sections = sections_of(context_of(sim, true));
    EXPECT_EQ(sections.structs, "") << c.label;
    EXPECT_TRUE(sections.line_pairs.empty() && sections.text_pairs.empty()) << c.label;
  }
}

TEST(PreStepStructs, ApplySplicesTheStructsAndRewritesLinesOnceAndTextsEverywhere) {
  // The input holds both "pre" and "init" twice. Only the first "pre" becomes "PRE", both "init"
  // lines become "INIT", and the struct lands before the marker, which itself stays.
  const PreStepSections sections{"struct S;\n", {{"pre\n", "PRE\n"}}, {{"init\n", "INIT\n"}}};
  std::string text = "head\n" + std::string(k_marker) + "pre\npre\ninit\nbody\ninit\n";
  ASSERT_TRUE(apply_pre_step_structs(text, sections, k_marker).ok());
  EXPECT_EQ(text, "head\nstruct S;\n" + std::string(k_marker) + "PRE\npre\nINIT\nbody\nINIT\n");

  // Nothing to splice needs no marker; a text pair that does not occur changes nothing.
  std::string plain = "pre\n";
  // The struct text is empty here, so the line pair is still applied to a text without the marker.
  ASSERT_TRUE(apply_pre_step_structs(plain, {"", {{"pre\n", "PRE\n"}}, {{"absent\n", "x\n"}}}, k_marker).ok());
  EXPECT_EQ(plain, "PRE\n");
}

// Each half has a single possible cause: first the marker is there and the line is absent, then
// there are no pairs and the marker is absent. The text must come back unchanged in both, so a
// caller never sees a half-applied rewrite.
TEST(PreStepStructs, ApplyFailsOnAMissingLineOrMarkerAndLeavesTheText) {
  const std::string original = std::string(k_marker) + "other\n";
  std::string text = original;
  const Status missing_line = apply_pre_step_structs(text, {"struct S;\n", {{"pre\n", "PRE\n"}}, {}}, k_marker);
  ASSERT_FALSE(missing_line.ok());
  EXPECT_NE(missing_line.error().find("missing line for in-place replacement"), std::string::npos);
  EXPECT_EQ(text, original);
  text = "other\n";
  const Status missing_marker = apply_pre_step_structs(text, {"struct S;\n", {}, {}}, k_marker);
  ASSERT_FALSE(missing_marker.ok());
  EXPECT_NE(missing_marker.error().find("missing marker for splice-before"), std::string::npos);
  EXPECT_EQ(text, "other\n");
}

// The catalogue's pre-step sources with changed parameters, a gain reading the sine
// (an evaluate block), and a labelled scope on each output.
FlatModel pre_step_sources() {
  const auto f = [](float v) { return ParameterValue::float_value(v); };
  FlatModel model;
  model.add("SineSource", 0x10, "", {{"amplitude", f(2.5f)}, {"frequency", f(3.0f)}, {"bias", f(0.25f)}});
  model.add("StepSource", 0x11, "", {{"step_time", f(0.05f)}, {"final_value", f(2.0f)}});
  model.add("SquareSource", 0x12, "", {{"period", f(0.04f)}, {"on_time", f(0.01f)}});
  model.add("LogicStep", 0x13, "", {{"step_time", f(0.03f)}});
  model.add("LogicPulse", 0x14, "", {{"pulse_time", f(0.02f)}});
  model.add("TimeDriftDebug", 0x15);
  model.add("Gain", 0x16, "", {{"gain", f(3.0f)}}).wire(0x10, "out", 0x16, "in");
  // Each source gets a scope 0x10 above its own id, so 0x10 to 0x16 are read by 0x20 to 0x26. A
  // new source has to keep the ids contiguous or this loop misses it.
  for (std::uint64_t source = 0x10; source <= 0x16; ++source) {
    // These two ids are the logic sources, which are wired to the digital kind of scope.
    const bool logic = source == 0x13 || source == 0x14;
    model.add(logic ? "DigitalScope" : "Scope", source + 0x10, "",
              {{"label", ParameterValue::string_value("s" + std::to_string(source))}});
    model.wire(source, "out", source + 0x10, "in");
  }
  return model;
}

TEST(PreStepStructs, PairsAreFoundInTheCompactTextOfBothTargets) {
  const FlatModel model = pre_step_sources();
  for (const IntegrationMethod method : {IntegrationMethod::Euler, IntegrationMethod::RK4, IntegrationMethod::Tustin})
    for (const bool desktop : {true, false}) {
      // Names the target and the method's enum number in each failure, since the same checks run
      // for six combinations.
      SCOPED_TRACE(std::string(desktop ? "desktop, " : "firmware, ") + std::to_string(static_cast<int>(method)));
      const Simulation sim = model.simulate(method, 0.01f);
      const CodegenContext ctx = context_of(sim, desktop);
      const PreStepSections sections = sections_of(ctx);
      for (std::uint64_t id = 0x10; id <= 0x16; ++id) {
        // The drift block 0x15 and the gain 0x16 must get no struct. Comparing the search result
        // with this flag checks presence and absence in one line.
        const bool takes_part = id <= 0x14;
        const std::string type = NameTable::block_names(ctx, ObjectId{id}).type_name;
        EXPECT_EQ(sections.structs.find("pub struct " + type + ";\n") != std::string::npos, takes_part) << type;
      }
      const std::string compact = emit_compact(ctx, method);
      // Without these two checks the loops below would pass on empty lists.
      ASSERT_FALSE(sections.line_pairs.empty());
      ASSERT_FALSE(sections.text_pairs.empty());
      for (const auto& [line, audit] : sections.line_pairs) EXPECT_NE(compact.find(line), std::string::npos) << line;
      for (const auto& [line, audit] : sections.text_pairs) EXPECT_NE(compact.find(line), std::string::npos) << line;

      std::string text = compact;
      // Applied to a copy, as the compact text is the same one the pairs were just looked up in.
      ASSERT_TRUE(apply_pre_step_structs(text, sections, k_prestep_state_struct).ok());
      EXPECT_NE(text.find(sections.structs + std::string(k_prestep_state_struct)), std::string::npos);
      // A line pair is replaced once, so the same compact line may remain elsewhere and only the
      // new text is looked for. A text pair is replaced everywhere, so there the old text must be
      // gone.
      for (const auto& [line, audit] : sections.line_pairs) EXPECT_NE(text.find(audit), std::string::npos) << audit;
      for (const auto& [line, audit] : sections.text_pairs) EXPECT_EQ(text.find(line), std::string::npos) << line;
    }
}

// The rewritten program computes what the compact one computes, bit for bit: every work,
// state and memory slot printed after each step's commit.
TEST(PreStepStructs, RewrittenDesktopProgramMatchesTheCompactOne) {
  const std::optional<fs::path> rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the desktop programs cannot be built on this machine";
  constexpr std::string_view k_commit = "    sys.commit_integer = sys.work_integer;\n";
  const Simulation sim = pre_step_sources().simulate(IntegrationMethod::Euler, 0.01f);
  const CodegenContext ctx = context_of(sim, true);
  std::string compact = emit_compact(ctx, IntegrationMethod::Euler);
  // The print goes in before the copy is made, so both programs report the same slots at the same
  // point. Rust's {:?} writes an f32 with enough digits to read back the same value, so two
  // different numbers can't print alike.
  compact.insert(compact.find(k_commit) + k_commit.size(),
                 "    println!(\"{:?} {:?} {:?} {:?}\", sys.work_float, sys.work_logic, sys.state_float, "
                 "sys.memory_float);\n");
  std::string rewritten = compact;
  ASSERT_TRUE(apply_pre_step_structs(rewritten, sections_of(ctx), k_prestep_state_struct).ok());
  // If the rewrite changed nothing, the comparison at the end would hold for two identical
  // programs and prove nothing.
  ASSERT_NE(rewritten, compact);

  // One harness text is appended to both programs, so they differ only by the rewrite.
  const std::string harness = emit_desktop_harness(ctx, IntegrationMethod::Euler, false);
  // Both built at once.
  const std::vector<Result<std::string>> outputs =
      compile_and_run_all(*rustc, {rust_prelude() + compact + harness, rust_prelude() + rewritten + harness});
  // Results are read in the order the programs were passed: the compact one first, the rewritten
  // one second.
  const Result<std::string>& expected = outputs[0];
  const Result<std::string>& actual = outputs[1];
  ASSERT_TRUE(expected.ok()) << expected.error();
  ASSERT_TRUE(actual.ok()) << actual.error();
  EXPECT_EQ(*actual, *expected);
}

}  // namespace
}  // namespace qv::test
