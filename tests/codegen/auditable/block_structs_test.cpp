// Which blocks are structural, and the struct text each gets.
#include <gtest/gtest.h>

#include "base/text.h"
#include "codegen/auditable/emitter.h"
#include "codegen/auditable/structural/block_structs.h"
#include "codegen/peripheral_controller/plan.h"
#include "codegen/peripheral_models.h"
#include "codegen/auditable/structural_fixture.h"

namespace qv::test {
namespace {

// ---- Collection ---------------------------------------------------------------------

enum Id : std::uint64_t { kGain = 0x10, kScope, kAdder, kCounterInt, kUnwired, kSine, kTwoOut, kMixedOut, kNoOut };

// A float source into a gain, a scope and an adder; an integer constant; an unwired
// gain; a source without evaluate program; three gains whose layouts claim other
// outputs.
Simulation collection_model() {
  FlatModel model = with_sources();
  model.add("Gain", kGain);
  // Gains its input before the next block is added. The later calls must leave kUnwired alone,
  // since its row below expects an unconnected input.
  wire_all_inputs(model);
  // The scope hangs on the gain's output, so its row shows a fully wired block that still isn't
  // structural because it writes no output.
  model.add("Scope", kScope).wire(kGain, "out", kScope, "in");
  model.add("Adder", kAdder);
  wire_all_inputs(model);
  model.add("ConstantInteger", kCounterInt);
  model.add("Gain", kUnwired);
  model.add("SineSource", kSine);
  // These start out as ordinary wired gains, just like kGain, so the only thing that can turn them
  // down is the layout edit below.
  for (const std::uint64_t id : {kTwoOut, kMixedOut, kNoOut}) {
    model.add("Gain", id);
    wire_all_inputs(model);
  }
  Simulation sim = model.simulate();
  // The output counts are edited in the finished simulation, because the layouts exist only there.
  // From a gain's single float output they make two floats, one float plus one logic, and nothing
  // at all, so a check that looked at float outputs alone would let kMixedOut through.
  for (BlockLayout& layout : sim.layouts) {
    if (layout.block_id == kTwoOut) layout.float_work_count = 2;
    if (layout.block_id == kMixedOut) layout.logic_work_count = 1;
    if (layout.block_id == kNoOut) layout.float_work_count = 0;
  }
  return sim;
}

TEST(StructuralBlocks, CollectionTable) {
  const Simulation sim = collection_model();
  const CodegenContext ctx = context_of(sim);
  struct Row {
    const char* label;
    std::uint64_t id;
    bool structural;
    // The number says which work area holds the single output: 0 float, 1 logic, 2 Q31, 3 integer.
    // Rows that aren't structural carry 0 as filler, and it is never compared.
    std::uint8_t output_kind;
  };
  const Row rows[] = {
      {"a gain fed from a slot", kGain, true, 0},
      {"a float constant without inputs", k_float_source, true, 0},
      {"a logic constant", k_logic_source, true, 1},
      {"a Q31 constant", k_q31_source, true, 2},
      {"one integer output", kCounterInt, true, 3},
      {"an adder (structural, inlined)", kAdder, true, 0},
      {"a scope is a sink", kScope, false, 0},
      {"an unconnected input", kUnwired, false, 0},
      {"no evaluate program", kSine, false, 0},
      {"two float outputs", kTwoOut, false, 0},
      {"one float and one logic output", kMixedOut, false, 0},
      {"no output", kNoOut, false, 0},
  };
  for (const Row& row : rows) {
    const std::optional<StructuralBlock> block = structural_block(ctx, row.id);
    EXPECT_EQ(block.has_value(), row.structural) << row.label;
    // A block missing against expectation has already failed above. Testing the optional again
    // keeps the loop from dereferencing an empty one, so the remaining rows still run.
    if (block && row.structural) {
      EXPECT_EQ(block->output_kind, row.output_kind) << row.label;
    }
  }
}

TEST(StructuralBlocks, RecordCarriesSlotsNamesAndParameters) {
  // The space in the name matters: the same name must become SpeedGain as a type and speed_gain as
  // a field.
  const Simulation sim = wired_block("Gain", kGain, "Speed Gain", {{"gain", ParameterValue::float_value(2.5f)}}).simulate();
  const CodegenContext ctx = context_of(sim);
  const std::vector<StructuralBlock> blocks = collect_structural_blocks(ctx);
  // An assertion that stops the test, because back() below needs a vector that isn't empty.
  ASSERT_EQ(blocks.size(), 5u);  // the four sources, then the gain: layout order
  const StructuralBlock& gain = blocks.back();
  const BlockLayout& layout = layout_of(sim, kGain);
  EXPECT_EQ(gain.block_type, "Gain");
  EXPECT_EQ(gain.type_name, "SpeedGain");
  EXPECT_EQ(gain.ident, "speed_gain");
  // The gain reads straight from the slot its source writes, so the input slot is the source's
  // work base and not one of the gain's own.
  EXPECT_EQ(gain.input_slots, std::vector<std::size_t>{layout_of(sim, k_float_source).float_work_base});
  EXPECT_EQ(gain.output_slot, layout.float_work_base);
  EXPECT_EQ(gain.parameters.at("gain"), ParameterValue::float_value(2.5f));
  EXPECT_FALSE(gain.micromath);
}

TEST(StructuralBlocks, InlinedMathBlocksGetNoStruct) {
  for (const char* type : {"Max", "Min", "Sin", "Cos", "Sqrt", "Adder", "Divider", "Subtractor", "Multiplier"})
    EXPECT_TRUE(is_inlined_math_block(type)) << type;
  // The match is on the exact type name, case included: "Adder" is inlined, "adder" is not.
  for (const char* type : {"Gain", "Abs", "adder", "Median3"}) EXPECT_FALSE(is_inlined_math_block(type)) << type;

  const Simulation sim = collection_model();
  const CodegenContext ctx = context_of(sim);
  const std::optional<StructuralBlock> adder = structural_block(ctx, kAdder);
  ASSERT_TRUE(adder);
  // An adder is collected like other structural blocks but yields an empty text, so code that
  // concatenates struct texts needs no special case for it.
  EXPECT_EQ(struct_text(ctx, *adder), "");
}

// ---- Struct texts --------------------------------------------------------------------

TEST(BlockStructText, BannerWritesEveryDigitOfTheId) {
  // The dash takes three bytes in UTF-8, so the rule is built by appending a string 74 times; the
  // fill constructor of std::string repeats only a single char.
  const std::string rule = "// " + [] {
    std::string dashes;
    for (int i = 0; i < 74; ++i) dashes += "\u2500";
    return dashes;
  }() + "\n";
  // Four hex digits are a minimum and not a limit: 42 is padded to 0x002A, while 74565 needs five
  // and prints as 0x12345. A line feed in the type name becomes a space, as otherwise the rest of
  // the name would fall outside the Rust comment.
  EXPECT_EQ(emit_block_banner("Gain", 42), rule + "//  Block: Gain (id 0x002A)\n" + rule + "\n");
  EXPECT_EQ(emit_block_banner("Gain", 74565), rule + "//  Block: Gain (id 0x12345)\n" + rule + "\n");
  EXPECT_EQ(emit_block_banner("Odd\nType", 1), rule + "//  Block: Odd Type (id 0x0001)\n" + rule + "\n");
}

// A UnitDelay of the catalogue type, or of a copy whose float-memory names are `names`.
std::string unit_delay_text(std::optional<std::vector<std::string>> names) {
  const Simulation sim = wired_block("UnitDelay", 0x2A, "delay1").simulate();
  const CodegenContext ctx = context_of(sim);
  const std::optional<StructuralBlock> block = structural_block(ctx, 0x2A);
  EXPECT_TRUE(block);
  // The fatal gtest assertions only work in functions returning void, so this helper records the
  // failure and returns an empty text itself.
  if (!block) return {};
  BlockType type = catalogue_type("UnitDelay");
  // Changes a local copy, so the shared catalogue keeps its own names for other tests.
  type.float_memory_field_names = std::move(names);
  // The altered type reaches the emitter only through this block; the context still comes from the
  // unchanged model. The unit delay is taken as the last block of the sheet.
  const Result<std::unique_ptr<SimBlock>> sim_block = create_sim_block(sim.sheet.blocks.back(), type);
  EXPECT_TRUE(sim_block.ok());
  const auto def = emit_block_struct(ctx, *block, **sim_block, layout_of(sim, 0x2A));
  // Two layers are tested, first that the call succeeded and then that it produced a struct.
  // Either one missing gives an empty text, which no golden comparison here accepts.
  return def && *def ? (*def)->text : std::string();
}

TEST(BlockStructText, UnitDelayWithAndWithoutFieldName) {
  const std::string fallback = unit_delay_text(std::nullopt);
  EXPECT_EQ(fallback, golden("audit_unit_delay.rs"));
  // An empty list of names must act like no list at all, and the field falls back to last_in.
  EXPECT_EQ(unit_delay_text(std::vector<std::string>{}), fallback);
  // A named field replaces the fallback everywhere but the comment on reset().
  std::string named = replace_all(fallback, "last_in", "held");
  // The replacement above also changed the comment on reset(), so that one place is turned back;
  // this has to come second.
  named = replace_all(named, "// Seed `held`", "// Seed `last_in`");
  EXPECT_EQ(unit_delay_text(std::vector<std::string>{"held"}), named);
}

// Block 0x10 of the register model: a RegisterRead at 0x40000020, 16 bits wide.
std::string register_read_text(bool desktop_target, bool with_binding) {
  Simulation sim = register_model().simulate();
  // Bindings are dropped before the context is built, which leaves a register block whose layout
  // knows no address.
  if (!with_binding)
    for (BlockLayout& layout : sim.layouts) layout.register_bindings.clear();
  const CodegenContext ctx = context_of(sim, desktop_target);
  // Its two outputs keep it from being structural; its struct is written all the same.
  StructuralBlock block;
  block.block_type = "RegisterRead";
  block.type_name = "ReadStatus";
  block.ident = "read_status";
  block.id = 0x10;
  block.output_kind = 3;
  return struct_text(ctx, block);
}

TEST(BlockStructText, RegisterSectionByTarget) {
  const std::string firmware = register_read_text(false, true);
  EXPECT_EQ(firmware, golden("audit_register_read_firmware.rs"));
  // The desktop text is derived from the firmware golden by swapping the access calls, so the two
  // targets may differ in nothing else.
  const std::string desktop = replace_all(firmware, "mmio::read_u16(Self::ADDRESS)", "register_read(Self::ADDRESS)");
  EXPECT_EQ(register_read_text(true, true), replace_all(desktop, "mmio::write_u16(", "register_write("));
  const std::string unbound = register_read_text(false, false);
  EXPECT_EQ(unbound.find("ADDRESS"), std::string::npos) << unbound;
  // Without a binding the struct must match the firmware text up to the ADDRESS constant and then
  // close at once. Everything from that constant on belongs to the register section.
  EXPECT_EQ(unbound, firmware.substr(0, firmware.find("\n    pub const ADDRESS")) + "}\n\n");
}

TEST(BlockStructText, GenericStructWithoutConstants) {
  const Simulation sim = wired_block("Abs", 0x30, "magnitude").simulate();
  const CodegenContext ctx = context_of(sim);
  const std::optional<StructuralBlock> block = structural_block(ctx, 0x30);
  ASSERT_TRUE(block);
  const std::string text = struct_text(ctx, *block);
  // The comparison starts at the derive attribute, so the golden file holds no banner.
  EXPECT_EQ(text.substr(text.find("#[derive")), golden("audit_abs.rs"));
}

TEST(BlockStructText, AuditProgramHoldsTheStructsAsSystemStateFields) {
  const Simulation sim = wired_block("Gain", kGain, "gain a").simulate();
  const CodegenContext ctx = context_of(sim, true);
  std::string out;
  ASSERT_TRUE(emit_auditable(out, ctx, IntegrationMethod::Euler).ok());
  const std::size_t gain = out.find(emit_block_banner("Gain", kGain) + "#[derive(Clone, Copy)]\npub struct GainA;\n");
  const std::size_t state = out.find("pub struct SystemState {");
  // A struct that isn't found gives npos, the largest size_t, so this line fails for a missing
  // struct as well as for one placed too late.
  EXPECT_LT(gain, state);
  // The closing brace in the pattern proves that the block's field is the last one in SystemState.
  EXPECT_NE(out.find("    pub gain_a: GainA,\n}\n", state), std::string::npos) << out;
}

TEST(BlockStructText, SystemStateLiteralListsOneFieldPerStruct) {
  FlatModel model = wired_block("Gain", kGain, "gain a");
  model.add("Adder", kAdder);
  wire_all_inputs(model);
  model.add("UnitDelay", 0x2A, "delay1");
  wire_all_inputs(model);
  const Simulation sim = model.simulate();
  const std::string inits = write_block_struct_inits(context_of(sim));
  // The two lines must be adjacent although the adder was added between these blocks, so it leaves
  // no gap. A struct without fields is written as its bare name, while one with state is built
  // through new().
  EXPECT_NE(inits.find("            gain_a: GainA,\n            delay1: Delay1::new(),\n"), std::string::npos) << inits;
  EXPECT_EQ(inits.find("adder"), std::string::npos) << inits;
}

}  // namespace
}  // namespace qv::test
