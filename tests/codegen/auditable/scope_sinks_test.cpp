// Scope sinks: which probes become sinks, their constant names, and the registry,
// capture and tick() texts in the audit-friendly program of each target.
#include "codegen/auditable/scope_sinks.h"

#include <gtest/gtest.h>

#include "codegen/auditable/emitter.h"
#include "codegen/codegen_fixture.h"
#include "support/parameter_values.h"
#include "codegen/compact_emitter.h"

namespace qv {
namespace {

using test::text;

// A sine read by one Scope per row, each labelled as given (none: no "label" text).
struct LabelCase {
  const char* what;
  std::uint64_t id;
  std::optional<std::string> label;
  std::string name;
};

test::FlatModel scopes(const std::vector<LabelCase>& cases) {
  test::FlatModel model;
  model.add("SineSource", 1);
  for (const LabelCase& c : cases) {
    model.add("Scope", c.id).wire(1, "out", c.id, "in");
    if (c.label)
      model.last().parameter_values.insert_or_assign("label", text(*c.label));
    else
      model.last().parameter_values.insert_or_assign("label", ParameterValue::int_value(7));
  }
  return model;
}

TEST(ScopeSinks, NamesComeFromTheLabelAndTheBlockId) {
  const std::vector<LabelCase> cases = {
      {"lower case", 0x01F2, "speed", "SPEED_01F2"},
      {"same letters, punctuation dropped", 0x11F3, "Speed!", "SPEED_11F3"},
      {"digits and a space kept in order", 0x20, "motor 2", "MOTOR2"},
      {"starts with a digit", 0x21, "1st", "SCOPE_0021"},
      {"no letter or digit", 0x22, "__", "SCOPE_0022"},
      {"label not a text", 0x23, std::nullopt, "SCOPE_0023"},
      {"non-ASCII letters dropped", 0x24, "Δv", "V"},
  };
  const Simulation sim = scopes(cases).simulate();
  const CodegenContext ctx = test::context_of(sim, true);
  const std::vector<SinkEntry> sinks = collect_scope_sinks(ctx);
  ASSERT_EQ(sinks.size(), cases.size());  // the sine's own probe is not a sink
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(sinks[i].name, cases[i].name);
    EXPECT_EQ(sinks[i].block_id, cases[i].id);
    const ScopeProbe& probe = *std::ranges::find(sim.probes, cases[i].id, &ScopeProbe::block_id);
    EXPECT_EQ(sinks[i].port, probe.label);
    EXPECT_EQ(sinks[i].work_slot, probe.slot);
  }
}

TEST(ScopeSinks, OnlyFloatProbesOfSinkBlocksOnTheSheet) {
  test::FlatModel model;
  model.add("SineSource", 1).add("Constant", 2).add("Comparator", 3).wire(1, "out", 3, "positive").wire(2, "out", 3,
                                                                                                      "negative");
  model.add("DigitalScope", 4, "", {{"label", text("bit")}}).wire(3, "out", 4, "in");
  model.add("Scope", 5, "", {{"label", text("kept")}}).wire(1, "out", 5, "in");
  model.add("Scope", 6, "", {{"label", text("integer")}}).wire(1, "out", 6, "in");
  model.add("Scope", 7, "", {{"label", text("gone")}}).wire(1, "out", 7, "in");
  Simulation sim = model.simulate();
  // A probe recording an Integer signal reads no work_float slot.
  std::ranges::find(sim.probes, 6u, &ScopeProbe::block_id)->signal_type = SignalType::Integer;
  // A probe whose block left the flat sheet.
  std::erase_if(sim.sheet.blocks, [](const Block& b) { return b.id.value == 7; });
  const CodegenContext ctx = test::context_of(sim, true);
  const std::vector<SinkEntry> sinks = collect_scope_sinks(ctx);
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_EQ(sinks[0].name, "KEPT");
}

// The sections as the emitter writes them for two sinks.
TEST(ScopeSinks, SectionTexts) {
  const std::vector<SinkEntry> sinks = {{"a\"b\n", "SPEED", 0x1234501F2, 3}, {"42", "SCOPE_002A", 42, 0}};
  EXPECT_EQ(emit_sink_registry_section(sinks) + "// capture\n" + emit_sink_capture(sinks) + "// tick\n" +
                emit_tick_fn(sinks.size()),
            test::golden("audit_sinks.rs"));
}

// The desktop program gets the registry before SystemState, the capture after the
// commit of the work arrays and tick() at the end; the firmware gets none of them,
// yet its sink still makes it an audit-friendly file.
TEST(ScopeSinks, DesktopOnlyButNeverTheShortcut) {
  const Simulation sim = scopes({{"", 0x30, "speed", "SPEED"}}).simulate();
  const CodegenContext desktop = test::context_of(sim, true);
  const std::vector<SinkEntry> sinks = collect_scope_sinks(desktop);
  std::string out;
  ASSERT_TRUE(emit_auditable(out, desktop, IntegrationMethod::Euler).ok());
  const std::size_t registry = out.find(emit_sink_registry_section(sinks));
  const std::size_t state = out.find("#[derive(Clone, Copy)]\npub struct SystemState {\n");
  const std::size_t capture = out.find("    sys.commit_integer = sys.work_integer;\n" + emit_sink_capture(sinks));
  ASSERT_NE(registry, std::string::npos);
  // Later sections (the source's parameter struct) follow the registry, all before SystemState.
  EXPECT_LE(registry + emit_sink_registry_section(sinks).size(), state);
  EXPECT_NE(capture, std::string::npos);
  EXPECT_GT(capture, out.find("pub fn begin_step("));
  EXPECT_LT(capture, out.find("pub fn end_step("));
  std::string tick = emit_tick_fn(1);
  tick.pop_back();  // the file ends without a line feed
  EXPECT_TRUE(out.ends_with(tick));

  const CodegenContext firmware = test::context_of(sim, false);
  ASSERT_EQ(collect_scope_sinks(firmware), sinks);
  ASSERT_TRUE(emit_auditable(out, firmware, IntegrationMethod::Euler).ok());
  EXPECT_TRUE(out.starts_with("// ====")) << "the header of an audit-friendly file";
  for (const char* absent : {"SinkRegistry", "LAST_SINKS", "pub fn tick("}) EXPECT_EQ(out.find(absent), std::string::npos) << absent;
}

}  // namespace
}  // namespace qv
