// Named slots of the audit-friendly program: state-slot constants and their
// substitution, gain-probe lines, the Q31 scale, controller banners and the bus and
// flash epilogue slot names, on small texts and on the compact text of real models.
#include "codegen/auditable/named_slots.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/text.h"
#include "codegen/auditable/emitter.h"
#include "codegen/auditable/line_document.h"
#include "codegen/auditable/structural/phase_code.h"
#include "codegen/auditable/structural_fixture.h"
#include "codegen/auditable/text_edit.h"
#include "codegen/bus_epilogue.h"
#include "codegen/compact_emitter.h"
#include "codegen/peripheral_models.h"

namespace qv {
namespace {

// The constant names of a section, in order.
std::vector<std::string> constant_names(std::string_view section) {
  // State constants are public and epilogue constants private, so both heads are accepted. The
  // name runs up to the first colon: "pub const PT2_S1: usize = 1;" gives PT2_S1. Comment lines of
  // the section match neither head and are skipped.
  std::vector<std::string> names;
  for (std::string_view line : split_on(section, "\n")) {
    for (std::string_view head : {"pub const ", "const "})
      if (line.starts_with(head)) {
        line.remove_prefix(head.size());
        names.emplace_back(line.substr(0, line.find(':')));
        break;
      }
  }
  return names;
}

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  // The search resumes one character further on, so overlapping occurrences would each count.
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- Continuous-state slots -----------------------------------------------------------

TEST(NamedSlots, StateConstantsNameEachFloatStateOfTheBlock) {
  struct Case {
    const char* type;
    const char* name;
    std::vector<std::string> expected;
  };
  // Names are put in upper case with spaces turned into underscores. A state whose field has no
  // name gets a numbered suffix instead, and a block without float state gets no constant at all.
  const std::vector<Case> cases = {
      {"Integrator", "plant", {"PLANT_INTEG"}},
      {"SecondOrderTransferFunction", "pt2", {"PT2_S1", "PT2_S2"}},
      {"FirstOrderLowPass", "Speed Filter", {"SPEED_FILTER_STATE_0"}},  // no field names
      {"Gain", "gain", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Simulation sim = test::wired_block(c.type, 0x40, c.name).simulate();
    const CodegenContext ctx = test::context_of(sim);
    const std::optional<StructuralBlock> block = test::structural_block(ctx, 0x40);
    // The Gain must be found as a structural block too; its empty list then comes from having no
    // state, not from a failed lookup.
    ASSERT_TRUE(block);
    const BlockLayout& layout = test::layout_of(sim, 0x40);
    const std::vector<SlotConstant> constants =
        block_slot_constants(*block, test::sim_block_of(sim, 0x40), layout);
    // Must stop the test on a mismatch, because the loop below indexes the expected names by the
    // position of the constant.
    ASSERT_EQ(constants.size(), c.expected.size());
    for (std::size_t i = 0; i < constants.size(); ++i) {
      EXPECT_EQ(constants[i].name, c.expected[i]);
      // The states of a block are consecutive: PT2_S1 stands at the block's base and PT2_S2 one
      // slot after it.
      EXPECT_EQ(constants[i].slot, layout.float_state_base + i);
    }
  }
}

TEST(NamedSlots, StateSectionListsTheConstantsInOrder) {
  // With no constants even the heading is left out, so a program without states gains no empty
  // section.
  EXPECT_EQ(slot_names_section({}), "");
  EXPECT_EQ(slot_names_section({{"PLANT_INTEG", 0}, {"PT2_S1", 1}}),
            "// ── Continuous-state slot names (sub-plan 25/08) ──\n"
            "// State lives in a contiguous `state_float` vector for the ODE\n"
            "// solver; these consts name each block's slot for readability.\n"
            "pub const PLANT_INTEG: usize = 0;\n"
            "pub const PT2_S1: usize = 1;\n\n");
}

TEST(NamedSlots, SubstitutionRenamesTheIndicesOfTheStateArrays) {
  // Slot 3 is named twice on purpose. The first name wins, so DUPLICATE must not appear in any
  // expected text.
  const std::vector<SlotConstant> constants = {{"A_X", 3}, {"B_Y", 1}, {"DUPLICATE", 3}};
  struct Case {
    const char* text;
    const char* expected;
  };
  // An index is replaced only when its digits between the brackets are exactly those of a slot.
  // With slots 1 and 3 named, 30, 13, 03 and " 3" all stay, as does 4, which has no name. An
  // unclosed bracket is left alone, and so are memory_float and work_float, which are numbered
  // separately from the states.
  const std::vector<Case> cases = {
      {"d_state_float[3] state_float[3] d_state[3] state[3]",
       "d_state_float[A_X] state_float[A_X] d_state[A_X] state[A_X]"},
      {"sys.state_float[1] = sys.state_float[1] + dt * d_state[1];",
       "sys.state_float[B_Y] = sys.state_float[B_Y] + dt * d_state[B_Y];"},
      {"state[30] state[13] state[03] state[ 3] state[4]", "state[30] state[13] state[03] state[ 3] state[4]"},
      {"memory_float[3] work_float[1] state_float_x[3]", "memory_float[3] work_float[1] state_float_x[3]"},
      // Plain text: any array whose name ends in "state" changes too.
      {"prev_d_state_float[3] my_state[1]", "prev_d_state_float[A_X] my_state[B_Y]"},
      {"[3] state[3", "[3] state[3"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    substitute_slot_names(text, constants);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

// One replacement after another, as the names are defined: what the one-pass
// substitution must equal.
std::string substituted_one_by_one(std::string text, const std::vector<SlotConstant>& constants) {
  for (const SlotConstant& c : constants)
    for (std::string_view array : {"d_state_float", "state_float", "d_state", "state"}) {
      const std::string prefix = std::string(array) + "[";
      // The closing bracket belongs to the pattern; without it slot 1 would also match the start
      // of state[10]. Once a slot has been renamed, a later constant for the same slot finds
      // nothing left to replace, which gives the rule that the first name wins.
      text = replace_all(text, prefix + std::to_string(c.slot) + "]", prefix + c.name + "]");
    }
  return text;
}

TEST(NamedSlots, SubstitutionOfACompactProgramEqualsReplacingNameByName) {
  test::FlatModel model = test::with_sources();
  // Ids count up from 0x40, one for each block added below, so repeated types such as the
  // Integrator remain separate blocks with slots of their own.
  std::uint64_t id = 0x40;
  for (const char* type : {"Integrator", "SecondOrderTransferFunction", "FirstOrderLowPass", "FirstOrderHighPass",
                           "IntegratorLimited", "Integrator", "Integrator", "Integrator", "Integrator", "Integrator",
                           "Integrator", "Integrator"}) {
    model.add(type, id++);
    test::wire_all_inputs(model);
  }
  for (const IntegrationMethod method : {IntegrationMethod::Euler, IntegrationMethod::Tustin}) {
    const Simulation sim = model.simulate(method);
    const CodegenContext ctx = test::context_of(sim, true);
    std::vector<SlotConstant> constants;
    // The constants of all blocks go into one list, and that same list feeds both the one-pass
    // substitution and the step-by-step reference, so any difference lies in the replacing.
    for (const StructuralBlock& block : collect_structural_blocks(ctx)) {
      std::vector<SlotConstant> more =
          block_slot_constants(block, test::sim_block_of(sim, block.id), test::layout_of(sim, block.id));
      constants.insert(constants.end(), more.begin(), more.end());
    }
    ASSERT_GE(constants.size(), 12u);  // slots 10 and 11 after 1 and 0
    const std::string compact = emit_compact(ctx, method);
    std::string text = compact;
    substitute_slot_names(text, constants);
    EXPECT_EQ(text, substituted_one_by_one(compact, constants));
    // Without this, two substitutions that both did nothing would compare equal and the test would
    // pass.
    EXPECT_NE(text, compact);
    // The text searched for is also the tail of d_state_float[1], so this one check covers the
    // derivative array as well.
    EXPECT_EQ(text.find("state_float[1]"), std::string::npos);
  }
}

// ---- Gain probes ------------------------------------------------------------------------

TEST(NamedSlots, GainProbeLinesOfTheFirstFloatMemoryGo) {
  test::FlatModel model = test::with_sources();
  model.add("Gain", 0x30, "plain");
  test::wire_all_inputs(model);
  model.add("GainProbe", 0x31, "loop gain");
  test::wire_all_inputs(model);
  const Simulation sim = model.simulate();
  const CodegenContext ctx = test::context_of(sim);
  const BlockLayout& probe = test::layout_of(sim, 0x31);
  // The removal is tied to the probe's first float memory slot, so the test has no meaning for a
  // probe that owns none.
  ASSERT_GE(probe.float_memory_count, 1u);
  const std::string slot = std::to_string(probe.float_memory_base);
  const std::string type = NameTable::block_names(ctx, ObjectId{0x31}).type_name;
  // Built from the slot and the type name that the layout and name table give for this probe,
  // since the removal looks for the complete line, indentation included.
  const std::string line = "    sys.memory_float[" + slot + "] = " + type + "::GAIN;\n";
  // Near misses that differ from the removed line in one part each: a literal in place of the
  // constant, the constant of another type, and the neighbouring slot. All three must survive.
  const std::string kept = "    sys.memory_float[" + slot + "] = 2.0f32;\n"
                           "    sys.memory_float[" + slot + "] = Other::GAIN;\n"
                           "    sys.memory_float[" + std::to_string(probe.float_memory_base + 1) + "] = " + type +
                           "::GAIN;\n";
  // The line stands three times, before the first function and once inside each, to show that
  // every copy goes and not just the first.
  LineDocument text(line + "fn a() {\n" + line + kept + "}\nfn b() {\n" + line + "}\n");
  remove_gain_probe_lines(text, ctx);
  EXPECT_EQ(text.text(), "fn a() {\n" + kept + "}\nfn b() {\n}\n");

  // The line is the one the probe's structural initialization writes.
  const std::optional<StructuralBlock> block = test::structural_block(ctx, 0x31);
  ASSERT_TRUE(block);
  const Result<StructuralRewrite> rewrite =
      render_structural_phase_code(ctx, *block, test::sim_block_of(sim, 0x31), probe);
  ASSERT_TRUE(rewrite.ok());
  // Ties the line written by hand above to what the generator really produces. If the two drifted
  // apart, the removal would match nothing in a real program while the small text still passed.
  EXPECT_TRUE(std::ranges::any_of(rewrite->init_lines, [&](const TextPair& pair) { return pair.second == line; }));
  // The audit-friendly program drops it.
  std::string audit;
  ASSERT_TRUE(emit_auditable(audit, ctx, IntegrationMethod::Euler).ok());
  // The probe's struct has to be present, or the missing line below would only show that the block
  // was never emitted.
  EXPECT_NE(audit.find("pub struct " + type), std::string::npos);
  EXPECT_EQ(audit.find(line), std::string::npos);
  EXPECT_EQ(audit.find("::GAIN;"), std::string::npos);
}

// ---- Q31 scale --------------------------------------------------------------------------

TEST(NamedSlots, Q31ScaleOnlyWhenAConversionOccurs) {
  struct Case {
    const char* what;
    const char* text;
    const char* expected;
    bool section;
  };
  // Two shapes are rewritten: a division by the scale right after "as f32", and a multiplication
  // by it closed by ") as i32". A bare division, a cast to u32 or a literal with more digits, such
  // as 2147483648.05, is left alone. Matches may touch each other or the ends of the text, so a
  // scan must neither skip past a neighbour nor read beyond the edges.
  const std::vector<Case> cases = {
      {"none", "let x = 2147483648.0;", "let x = 2147483648.0;", false},
      {"to float", "a((q) as f32 / 2147483648.0) b((r) as f32 / 2147483648.0)",
       "a((q) as f32 / Q31_ONE) b((r) as f32 / Q31_ONE)", true},
      {"to Q31", "(((x) * 2147483648.0) as i32)", "(((x) * Q31_ONE) as i32)", true},
      {"both", "((q) as f32 / 2147483648.0) + (((x) * 2147483648.0) as i32)",
       "((q) as f32 / Q31_ONE) + (((x) * Q31_ONE) as i32)", true},
      {"only the two shapes", "a / 2147483648.0) b * 2147483648.0) as u32) c * 2147483648.0) as i32)2147483648.0)",
       "a / 2147483648.0) b * 2147483648.0) as u32) c * Q31_ONE) as i32)2147483648.0)", true},
      {"at both ends", " as f32 / 2147483648.0)x * 2147483648.0) as i32)", " as f32 / Q31_ONE)x * Q31_ONE) as i32)",
       true},
      {"next to each other", " as f32 / 2147483648.0)* 2147483648.0) as i32)", " as f32 / Q31_ONE)* Q31_ONE) as i32)",
       true},
      {"a whole assigned value", "x = (q) as f32 / 2147483648.0;\ny = ((x) * 2147483648.0) as i32;",
       "x = (q) as f32 / Q31_ONE;\ny = ((x) * Q31_ONE) as i32;", true},
      {"a longer literal", "(q) as f32 / 2147483648.05)", "(q) as f32 / 2147483648.05)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.text;
    // The text is edited in place while the definition of the constant comes back separately, so
    // both results are checked. A section returned for an unchanged text would define a constant
    // nothing uses, and the reverse would leave Q31_ONE undefined.
    const std::string section = apply_q31_scale(text);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(section, c.section ? "// ── Q31 fixed-point scale (sub-plan 25/09) ──\n"
                                   "// Q1.31 fixed-point represents values in [-1, 1) as i32, where 1.0 maps\n"
                                   "// to 2³¹. Conversions to/from f32 scale by this constant.\n"
                                   "pub const Q31_ONE: f32 = 2147483648.0;\n\n"
                                 : "");
  }
}

TEST(NamedSlots, Q31ScaleOfCompactPrograms) {
  for (const bool converts : {false, true}) {
    SCOPED_TRACE(converts ? "Q31ToFloat and FloatToQ31" : "float blocks only");
    test::FlatModel model = test::with_sources();
    model.add("Gain", 0x30);
    test::wire_all_inputs(model);
    if (converts) {
      model.add("Q31ToFloat", 0x31);
      test::wire_all_inputs(model);
      model.add("FloatToQ31", 0x32);
      test::wire_all_inputs(model);
    }
    const Simulation sim = model.simulate();
    std::string text = emit_compact(test::context_of(sim, true), IntegrationMethod::Euler);
    const std::string section = apply_q31_scale(text);
    // The section and the uses of the constant must appear together: both present with the
    // conversion blocks, both absent with float blocks alone.
    EXPECT_EQ(section.empty(), !converts);
    EXPECT_EQ(text.find("as f32 / 2147483648.0"), std::string::npos);
    EXPECT_EQ(text.find("* 2147483648.0) as i32"), std::string::npos);
    EXPECT_EQ(text.find("Q31_ONE") != std::string::npos, converts);
  }
}

// ---- Controller banners -----------------------------------------------------------------

TEST(NamedSlots, BannersStandBeforeEachControllerStruct) {
  // The leading line break is part of the pattern, because a banner belongs only before a derive
  // attribute that starts its line.
  const std::string derive = "\n#[derive(Clone, Copy, Default)]\npub struct ";
  // I2c1Controller has two spaces before its brace, so the banner must not depend on the spacing
  // there. Spi2Controller follows a derive inside a comment and gets none.
  std::string text = "//x" + derive + "Spi1Controller {\n}\n" + derive + "I2c1Controller  {\n}\n" + derive +
                     "QspiController {\n}\n" + derive + "Can1Controller {\n}\n" + derive + "FlashHelper {\n}\n" +
                     "// #[derive(Clone, Copy, Default)]\npub struct Spi2Controller {\n}\n";
  insert_controller_banners(text);
  struct Case {
    const char* name;
    const char* kind;
  };
  // Can1 has no kind of its own and takes the general word, so its banner reads "bus bus
  // controller (Can1Controller)".
  for (const Case& c : std::vector<Case>{{"Spi1Controller", "SPI"},
                                         {"I2c1Controller", "I2C"},
                                         {"QspiController", "QSPI"},
                                         {"Can1Controller", "bus"}}) {
    const std::string banner = std::string("\n// ── ") + c.kind + " bus controller (" + c.name +
                               ") — audit surface (sub-plan 25/07-bus) ──\n//\n";
    const std::size_t at = text.find(banner);
    ASSERT_NE(at, std::string::npos) << c.name;
    const std::size_t derive_at = text.find("#[derive(Clone, Copy, Default)]\npub struct " + std::string(c.name));
    // The text between banner and attribute has to end with the banner's last line, which proves
    // that nothing slipped in between the two.
    EXPECT_TRUE(text.substr(at, derive_at - at)
                    .ends_with("// (e.g. `SpiBus::transfer`), so no unsafe MMIO is generated here.\n"))
        << c.name;
  }
  EXPECT_EQ(count(text, "audit surface"), 4u);  // not FlashHelper, not one without a line break before
  EXPECT_TRUE(text.starts_with("//x\n// ── SPI bus controller (Spi1Controller)"));
}

TEST(NamedSlots, EveryControllerOfACompactProgramGetsItsBanner) {
  const Simulation sim = test::bus_model().simulate();
  const CodegenContext ctx = test::context_of(sim);
  std::string text = emit_compact(ctx, IntegrationMethod::Euler);
  insert_controller_banners(text);
  // An empty plan would let the count below succeed as zero equal to zero.
  ASSERT_FALSE(ctx.peripheral_plan.controllers.empty());
  EXPECT_EQ(count(text, "audit surface (sub-plan 25/07-bus)"), ctx.peripheral_plan.controllers.size());
  for (const auto& [instance, spec] : ctx.peripheral_plan.controllers)
    EXPECT_NE(text.find("bus controller (" + controller_type_name(instance) + ") — audit surface"), std::string::npos)
        << instance;
  EXPECT_NE(text.find("(e.g. `SpiBus::transfer`), so no unsafe MMIO is generated here.\n#[derive(Clone, Copy, "
                      "Default)]\npub struct Spi1Controller {"),
            std::string::npos);
}

// ---- Bus and flash epilogues ------------------------------------------------------------

BusBlockPlan bus_plan(std::string instance, std::uint16_t owner, BusKind kind, std::size_t base) {
  // Integer words and flags live in different arrays, so they may share numbers. With base 10,
  // PENDING, RESULT and TX are memory_integer 10, 11 and 12, the address word is 13, and DONE,
  // WAITING and ERROR are work_logic 10, 11 and 12.
  BusBlockPlan plan;
  plan.instance = std::move(instance);
  plan.owner = owner;
  plan.bus_kind = kind;
  plan.mem_slots = {base, base + 1, base + 2};
  plan.addr_slot = base + 3;
  plan.done_slot = base, plan.waiting_slot = base + 1, plan.error_slot = base + 2;
  return plan;
}

FlashBlockPlan flash_plan(FlashOpKind op, std::uint16_t owner, std::size_t base, bool busy_output) {
  FlashBlockPlan plan;
  plan.bus = "QSPI";
  plan.chip_id = "W25Q32";
  plan.op = op;
  plan.owner = owner;
  plan.mem_slots = {base, base + 1, base + 2, base + 3, base + 4};
  plan.done_slot = base, plan.waiting_slot = base + 1, plan.error_slot = base + 2;
  // A busy slot equal to the done slot means there is no separate busy output, and no BUSY
  // constant is expected. With base 20 and a busy output the slot is 23.
  plan.busy_slot = busy_output ? base + 3 : base;
  return plan;
}

std::vector<std::string> with_suffixes(const std::string& prefix, std::vector<std::string> suffixes) {
  for (std::string& s : suffixes) s = prefix + "_" + s;
  return suffixes;
}

// The order matters, since the names are compared as a list: the three integer words first, then
// the three flags. ADDR or BUSY, where a block has one, follows these six.
const std::vector<std::string> k_bus_entries = {"PENDING", "RESULT", "TX", "DONE", "WAITING", "ERROR"};

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An epilogue after `anchor` that reads every slot below 100 of both arrays.
std::string reading_every_slot(const std::string& anchor) {
  // A constant is emitted only for a slot its epilogue reads, so a body that reads all of them
  // makes every possible name appear. Slots used by the plans must stay below 100; the highest
  // here is 93, from base 90.
  std::string text = anchor + "\n{\n";
  for (int k = 0; k < 100; ++k)
    text += "    f(sys.memory_integer[" + std::to_string(k) + "], sys.work_logic[" + std::to_string(k) + "]);\n";
  return text + "}\n";
}

TEST(NamedSlots, EpilogueConstantsFollowOwnersAndSharedInstances) {
  struct Case {
    const char* what;
    std::vector<BusBlockPlan> buses;
    std::vector<FlashBlockPlan> flashes;
    std::vector<std::string> names;
  };
  std::vector<std::string> program = with_suffixes("FLASH_PROGRAM", k_bus_entries);
  program.push_back("FLASH_PROGRAM_BUSY");
  // The owner number enters the name only when several blocks share an instance or a flash
  // operation. SPI1 with owners 3 and 7 gives SPI1_3 and SPI1_7, while a lone I2C1 stays I2C1.
  // Groups are sorted by owner, with all bus groups ahead of the flash groups.
  const std::vector<Case> cases = {
      {"SPI1 shared by owners 3 and 7, a single I2C1, sorted by owner",
       {bus_plan("SPI1", 7, BusKind::Spi, 70), bus_plan("I2C1", 5, BusKind::I2c, 50),
        bus_plan("SPI1", 3, BusKind::Spi, 30)},
       {},
       joined({with_suffixes("SPI1_3", k_bus_entries), with_suffixes("I2C1", k_bus_entries),
               with_suffixes("SPI1_7", k_bus_entries)})},
      {"a QSPI command block latches an address word",
       {bus_plan("QSPI", 1, BusKind::Qspi, 10)},
       {},
       joined({with_suffixes("QSPI", k_bus_entries), {"QSPI_ADDR"}})},
      {"Read and Program: busy only where it differs from done",
       {},
       {flash_plan(FlashOpKind::Program, 2, 20, true), flash_plan(FlashOpKind::Read, 1, 10, false)},
       joined({with_suffixes("FLASH_READ", k_bus_entries), program})},
      {"two Reads take their owners; bus groups come first",
       {bus_plan("SPI1", 9, BusKind::Spi, 90)},
       {flash_plan(FlashOpKind::Read, 4, 40, false), flash_plan(FlashOpKind::Erase, 2, 20, false),
        flash_plan(FlashOpKind::Read, 3, 30, false)},
       joined({with_suffixes("SPI1", k_bus_entries), with_suffixes("FLASH_ERASE", k_bus_entries),
               with_suffixes("FLASH_READ_3", k_bus_entries), with_suffixes("FLASH_READ_4", k_bus_entries)})},
  };
  const Simulation sim = test::FlatModel().simulate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh context for each case keeps the plans of one case out of the next; the empty model
    // contributes none of its own.
    CodegenContext ctx = test::context_of(sim);
    std::uint64_t id = 1;
    std::string text;
    for (const BusBlockPlan& plan : c.buses) {
      // Ids follow the order of the list, not the owners: in the first case owner 7 gets id 1 and
      // owner 3 gets id 3, so sorting by id would give the wrong order.
      ctx.peripheral_plan.bus_blocks.emplace(ObjectId{id++}, plan);
      text += reading_every_slot(bus_epilogue_anchor(plan));
    }
    for (const FlashBlockPlan& plan : c.flashes) {
      ctx.peripheral_plan.flash_blocks.emplace(ObjectId{id++}, plan);
      text += reading_every_slot(flash_epilogue_anchor(plan));
    }
    std::string unread = "fn f() {}\n";
    EXPECT_EQ(apply_epilogue_slot_names(unread, ctx), "");  // no epilogue reads a slot: no constant
    EXPECT_EQ(unread, "fn f() {}\n");
    const std::string section = apply_epilogue_slot_names(text, ctx);
    EXPECT_EQ(constant_names(section), c.names);
    EXPECT_TRUE(section.starts_with("// ── Bus/flash epilogue slot names (sub-plan 25/07-bus) ──\n"));
    // Exactly one empty line closes the section, so whatever follows is separated from it without
    // a double gap.
    EXPECT_TRUE(section.ends_with("\n\n") && !section.ends_with("\n\n\n"));
  }
  std::string text = "fn f() {}\n";
  EXPECT_EQ(apply_epilogue_slot_names(text, test::context_of(sim)), "");
}

TEST(NamedSlots, EpilogueConstantLinesArePrivateWithTheirComment) {
  const Simulation sim = test::FlatModel().simulate();
  CodegenContext ctx = test::context_of(sim);
  const BusBlockPlan bus = bus_plan("QSPI", 1, BusKind::Qspi, 10);
  const FlashBlockPlan flash = flash_plan(FlashOpKind::Erase, 2, 20, true);
  ctx.peripheral_plan.bus_blocks.emplace(ObjectId{1}, bus);
  ctx.peripheral_plan.flash_blocks.emplace(ObjectId{2}, flash);
  // The flash block is planned on the QSPI bus as well, yet this does not count as sharing the
  // instance: the bus constants below carry no owner number.
  std::string text = reading_every_slot(bus_epilogue_anchor(bus)) + reading_every_slot(flash_epilogue_anchor(flash));
  const std::string section = apply_epilogue_slot_names(text, ctx);
  // Values follow from the bases: 10 + 2 for QSPI_TX, 20 + 1 for FLASH_ERASE_RESULT and 20 + 3 for
  // FLASH_ERASE_BUSY. The line break put before each line in the search means the constant starts
  // its line, with no "pub" ahead of it.
  for (const char* line : {"const QSPI_PENDING: usize = 10;  // retry latch: 1 = a transfer is still owed (bus was busy)\n",
                           "const QSPI_TX: usize = 12;  // outgoing word captured at trigger, sent on the next free step\n",
                           "const QSPI_ADDR: usize = 13;  // address word captured at trigger\n",
                           "const FLASH_ERASE_RESULT: usize = 21;  // read result word (packed bytes)\n",
                           "const FLASH_ERASE_BUSY: usize = 23;  // output flag: chip still programming/erasing (WIP)\n"})
    EXPECT_NE(section.find(std::string("\n") + line), std::string::npos) << line;
  EXPECT_EQ(section.find("pub const"), std::string::npos);
}

TEST(NamedSlots, EpilogueSlotsAreRenamedOnlyInsideTheirEpilogue) {
  const Simulation sim = test::FlatModel().simulate();
  CodegenContext ctx = test::context_of(sim);
  // The two slot ranges overlap on purpose. Slot 6 is TX and ERROR for owner 1 but PENDING and
  // DONE for owner 12, so a replacement across the whole text would give one of them the wrong
  // name.
  const BusBlockPlan first = bus_plan("SPI1", 1, BusKind::Spi, 4);
  const BusBlockPlan twelfth = bus_plan("SPI1", 12, BusKind::Spi, 6);
  ctx.peripheral_plan.bus_blocks.emplace(ObjectId{1}, first);
  ctx.peripheral_plan.bus_blocks.emplace(ObjectId{2}, twelfth);
  // Both epilogues get this same body. Index 40 begins with the digit of slot 4 but belongs to
  // neither block, so it has to stay a number.
  const std::string body =
      "{\n"
      "    let new_pending = trigger || sys.memory_integer[4] != 0;\n"
      "    if x { sys.work_logic[6] = true; }\n"
      "    sys.memory_integer[40] = sys.memory_integer[6];\n"
      "}\n";
  // Owner 12's anchor begins with owner 1's and comes first.
  std::string text = bus_epilogue_anchor(twelfth) + "\n" + body + bus_epilogue_anchor(first) + "\n" + body +
                     "sys.memory_integer[4] = 0;\n";
  apply_epilogue_slot_names(text, ctx);
  // Slot 4 keeps its number in owner 12's body because that block does not own it, and so does the
  // last statement, which stands after the closing brace of owner 1's epilogue.
  EXPECT_EQ(text, bus_epilogue_anchor(twelfth) + "\n" +
                      "{\n"
                      "    let new_pending = trigger || sys.memory_integer[4] != 0;\n"
                      "    if x { sys.work_logic[SPI1_12_DONE] = true; }\n"
                      "    sys.memory_integer[40] = sys.memory_integer[SPI1_12_PENDING];\n"
                      "}\n" +
                      bus_epilogue_anchor(first) + "\n" +
                      "{\n"
                      "    let new_pending = trigger || sys.memory_integer[SPI1_1_PENDING] != 0;\n"
                      "    if x { sys.work_logic[SPI1_1_ERROR] = true; }\n"
                      "    sys.memory_integer[40] = sys.memory_integer[SPI1_1_TX];\n"
                      "}\n"
                      "sys.memory_integer[4] = 0;\n");
}

// The region of a group in `text`: from its anchor to the brace closing its body.
std::string_view epilogue_of(std::string_view text, const std::string& anchor) {
  // The line break after the anchor keeps owner 1 from matching the anchor of owner 12, which
  // starts with the same text.
  const std::size_t at = text.find(anchor + "\n");
  if (at == std::string_view::npos) return {};
  const std::optional<std::size_t> end = matching_brace_end(text, text.find('{', at));
  // Unbalanced braces give an empty view just as a missing anchor does, so callers need only one
  // check for emptiness.
  return end ? text.substr(at, *end - at) : std::string_view();
}

TEST(NamedSlots, EveryEpilogueOfACompactProgramReadsByName) {
  for (const bool desktop : {false, true}) {
    SCOPED_TRACE(desktop ? "desktop" : "firmware");
    const Simulation sim = test::bus_model().simulate();
    const CodegenContext ctx = test::context_of(sim, desktop);
    const std::string compact = emit_compact(ctx, IntegrationMethod::Euler);
    // The edited copy stands beside the untouched text, which the last check needs in order to
    // compare the part ahead of the epilogues.
    std::string text = compact;
    const std::string section = apply_epilogue_slot_names(text, ctx);
    const PeripheralControllerPlan& plan = ctx.peripheral_plan;
    // Each constant is read: one no line reads would be dead code.
    const std::vector<std::string> names = constant_names(section);
    // The loop below would pass without checking anything if the section held no names.
    EXPECT_FALSE(names.empty());
    for (const std::string& name : names) EXPECT_NE(text.find("[" + name + "]"), std::string::npos) << name;
    for (const auto& [id, bus] : plan.bus_blocks) {
      const std::string_view region = epilogue_of(text, bus_epilogue_anchor(bus));
      // An empty region contains no raw index, so the checks after it would succeed for an
      // epilogue that was never found.
      ASSERT_FALSE(region.empty()) << bus.owner;
      // Searched inside the region only, because the same slot may still be accessed by number
      // elsewhere in the program.
      EXPECT_EQ(region.find("memory_integer[" + std::to_string(bus.mem_slots[0]) + "]"), std::string_view::npos);
      EXPECT_EQ(region.find("work_logic[" + std::to_string(bus.done_slot) + "]"), std::string_view::npos);
    }
    for (const auto& [id, flash] : plan.flash_blocks) {
      const std::string_view region = epilogue_of(text, flash_epilogue_anchor(flash));
      ASSERT_FALSE(region.empty()) << flash.owner;
      EXPECT_EQ(region.find("memory_integer[" + std::to_string(flash.mem_slots[0]) + "]"), std::string_view::npos);
    }
    // The shared SPI1, the two I2C1 blocks, the single QSPI Program block.
    for (const char* name : {"sys.memory_integer[SPI1_1_PENDING]", "sys.memory_integer[I2C1_3_RESULT]",
                             "sys.memory_integer[QSPI_6_ADDR]", "sys.work_logic[FLASH_PROGRAM_DONE]",
                             "sys.memory_integer[FLASH_READ_10_RESULT]"})
      EXPECT_NE(text.find(name), std::string::npos) << name;
    // Everything outside the epilogues is as it was.
    EXPECT_EQ(text.substr(0, text.find("// SPI/I2C epilogue")), compact.substr(0, compact.find("// SPI/I2C epilogue")));
  }
}

}  // namespace
}  // namespace qv
