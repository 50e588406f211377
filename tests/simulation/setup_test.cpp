// Building a simulation: slot layout, input references, initial areas, probes,
// programs and the lists of special blocks.
#include <gtest/gtest.h>

#include "lang/debug_print.h"
#include "simulation/sim_test_blocks.h"

namespace qv {
namespace {

using R = InputRef::Kind;
using ST = SignalType;
using test::DecoratedBlock;
using test::flat_sheet;
using test::generic;
using test::make_generic;
using Blocks = std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>>;

// A block of one Float input and one Float output, with or without feedthrough.
std::unique_ptr<SimBlock> pass(bool feedthrough = true) {
  // The code reads `in` whichever flag is passed, so a test can switch feedthrough and change
  // nothing else about the block.
  return generic("Pass", {{"in", ST::Float}}, {{"out", ST::Float}}, {{"evaluate", "out = in;"}}, {}, feedthrough);
}

TEST(SimulationBuild, EmptyOrderGivesBannersOnly) {
  SimBlocksById by_id;
  by_id.emplace(5, pass());  // not in the order: dropped
  // The order is empty although the map holds block 5: the order decides what is simulated, not
  // the map.
  Simulation sim = build_simulation(Sheet{}, std::move(by_id), {}, IntegrationMethod::Tustin, std::nullopt, 0.01f, 2);
  EXPECT_TRUE(sim.blocks.empty());
  EXPECT_TRUE(sim.layouts.empty());
  EXPECT_TRUE(sim.probes.empty());
  EXPECT_TRUE(sim.traces.empty());
  EXPECT_EQ(sim.sizes, AreaSizes{});
  // Priming, outputs and derivatives share one program, so `evaluate` holds three banners where
  // each of the other phases has one.
  EXPECT_EQ(print_statements(sim.evaluate),
            "Comment(\"--- Prime Phase (Output Pre-seed) ---\")\n"
            "Comment(\"--- Evaluation Phase: Outputs ---\")\n"
            "Comment(\"--- Evaluation Phase: Derivatives ---\")\n");
  EXPECT_EQ(print_statements(sim.initialization), "Comment(\"--- Initialization Phase ---\")\n");
  EXPECT_EQ(print_statements(sim.pre_step), "Comment(\"--- Pre Step Phase ---\")\n");
  EXPECT_EQ(print_statements(sim.update_output), "Comment(\"--- Update Phase ---\")\n");
  EXPECT_EQ(print_statements(sim.post_step), "Comment(\"--- Post Step Phase ---\")\n");
  EXPECT_EQ(sim.method, IntegrationMethod::Tustin);
  EXPECT_EQ(sim.dt, 0.01f);
  EXPECT_EQ(sim.duration, 2.0f);
  // Just below the largest float, about 3.4e38.
  EXPECT_EQ(sim.divergence_threshold, 1e38);
  EXPECT_EQ(sim.step_count, 0u);
  EXPECT_FALSE(sim.loop_break);

  sim.initialize();  // runs, with nothing to do
  sim.step();
  // A step is counted even when there is no block to run.
  EXPECT_EQ(sim.step_count, 1u);
}

TEST(SimulationBuild, OutputsTakeSlotsOfTheirTypeInExecutionOrder) {
  Blocks blocks;
  // One output of each kind, with the Integer placed between Float and Any to show that each
  // storage type numbers its slots separately. Any is stored with the floats.
  blocks.emplace_back(10, generic("Mixed", {{"a", ST::Float}, {"b", ST::Logic}},
                                  {{"f", ST::Float}, {"i", ST::Integer}, {"any", ST::Any}, {"l", ST::Logic}},
                                  {{"evaluate", "f = 1.0; i = 2; any = 3.0; l = true;"}}));
  // The statements mention one float state, one saturating Q31 state and one float memory, which
  // is where the counts of 1 in the second layout come from.
  blocks.emplace_back(20, generic("Lag", {{"in", ST::Float}}, {{"q", ST::Q31}, {"out", ST::Float}},
                                  {{"evaluate", "ds = in; out = s; q = qs_s; dqs_s = qs_s; x = x;"}}, {}, false));
  Simulation sim = test::simulate(flat_sheet({{10, "", {}}, {20, "", {}}}), std::move(blocks));
  ASSERT_EQ(sim.layouts.size(), 2u);
  const BlockLayout& a = sim.layouts[0];
  const BlockLayout& b = sim.layouts[1];
  EXPECT_EQ(a.block_id, 10u);
  // `f` and `any` make two float slots from 0; the Integer and Logic outputs each take slot 0 of
  // their own area.
  EXPECT_EQ((std::array{a.float_work_base, a.float_work_count, a.integer_work_base, a.integer_work_count,
                        a.logic_work_base, a.logic_work_count, a.input_count}),
            (std::array<std::size_t, 7>{0, 2, 0, 1, 0, 1, 2}));
  // The float base is 2 because the first block holds slots 0 and 1. Its Q31, state and memory
  // bases are 0, as the first block uses none of these.
  EXPECT_EQ((std::array{b.float_work_base, b.float_work_count, b.q31_work_base, b.q31_work_count,
                        b.float_state_base, b.float_state_count, b.q31_sat_state_base, b.q31_sat_state_count,
                        b.float_memory_base, b.float_memory_count}),
            (std::array<std::size_t, 10>{2, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
  // The Float and Any outputs sit side by side; the Integer one between them does not shift them.
  std::vector<std::pair<std::string, std::size_t>> probe_slots;
  for (const ScopeProbe& p : sim.probes) probe_slots.emplace_back(p.name, p.slot);
  // A slot is an index within its type's area, so equal numbers don't clash: y0 and y1 of the
  // first block both show 0, one Float and one Integer. Output names start again at y0 for each
  // block.
  EXPECT_EQ(probe_slots, (std::vector<std::pair<std::string, std::size_t>>{
                             {"y0", 0}, {"y1", 0}, {"y2", 1}, {"y3", 0}, {"y0", 0}, {"y1", 2}}));
  EXPECT_EQ(sim.probes[1].signal_type, ST::Integer);
  // The probe keeps the declared type Any although the value lies in a float slot.
  EXPECT_EQ(sim.probes[2].signal_type, ST::Any);

  const AreaSizes expected{1, 1, 0, 1, 0, 0, 0, 3, 1, 1, 1, 3, 1, 1, 1, 1, 1, 0};
  EXPECT_EQ(sim.sizes, expected);
  // The areas themselves are measured as well as the recorded sizes: 2 float outputs of the first
  // block and 1 of the second make 3.
  EXPECT_EQ(area_sizes(sim.areas, {}).work_float, 3u);
  // One entry per input across the blocks: two of the first and one of the second.
  EXPECT_EQ(sim.input_values.size(), 3u);
  EXPECT_EQ(sim.prev_d_state_float.size(), 1u);
  // These are positions in the list of blocks, not ids 10 and 20.
  EXPECT_EQ(sim.order, (std::vector<std::size_t>{0, 1}));
}

TEST(SimulationBuild, InputsReadTheCurrentOrTheCommittedValue) {
  // If A has run before B, its work slot is current. If A comes later with feedthrough, its output
  // isn't computed yet and B reads the committed value. Without feedthrough A's output doesn't
  // wait for its input, so B reads the work slot in spite of the order.
  const struct {
    const char* label;
    std::vector<std::uint64_t> order;  // of A (1) and B (2)
    bool a_feedthrough;
    R b_reads;
  } rows[] = {
      {"A before B", {1, 2}, true, R::WorkFloat},
      {"B before A, A with feedthrough", {2, 1}, true, R::CommitFloat},
      {"B before A, A without feedthrough", {2, 1}, false, R::WorkFloat},
  };
  for (const auto& row : rows) {
    SimBlocksById by_id;
    by_id.emplace(1, pass(row.a_feedthrough));
    by_id.emplace(2, pass());
    const Sheet sheet = flat_sheet({{1, "", {}}, {2, "", {{"in", {1, "out"}}}}});
    Simulation sim = build_simulation(sheet, std::move(by_id), row.order, IntegrationMethod::Euler, std::nullopt,
                                      0.001f, 1.0f);
    // Layouts stand in execution order, so B is at 0 when the order starts with 2, and at 1
    // otherwise.
    const BlockLayout& b = sim.layouts[row.order[0] == 2 ? 0 : 1];
    ASSERT_EQ(b.block_id, 2u) << row.label;
    // Taken from A's layout because it moves with the order: slot 0 when A runs first, slot 1 when
    // B does.
    const std::size_t a_slot = sim.layouts[row.order[0] == 2 ? 1 : 0].float_work_base;
    EXPECT_EQ(b.inputs, (std::vector<InputRef>{InputRef::slot_ref(row.b_reads, a_slot)})) << row.label;
  }

  // A block with feedthrough reading its own output reads the committed value.
  Blocks self;
  // The block can't have computed its output before reading it, so its own wire counts as one from
  // a later block.
  self.emplace_back(7, pass());
  Simulation sim = test::simulate(flat_sheet({{7, "", {{"in", {7, "out"}}}}}), std::move(self));
  EXPECT_EQ(sim.layouts[0].inputs, (std::vector<InputRef>{InputRef::slot_ref(R::CommitFloat, 0)}));
}

TEST(SimulationBuild, InputsOfEveryTypeAndInputsThatKeepTheirDefault) {
  Blocks blocks;
  // Each output is the first of its storage type, so all four have slot 0 and just the kind of
  // reference tells them apart.
  blocks.emplace_back(1, generic("Source", {}, {{"i", ST::Integer}, {"l", ST::Logic}, {"q", ST::Q31}, {"a", ST::Any}},
                                 {{"evaluate", "i = 1; l = true; q = q; a = 1.0;"}}));
  // The first four inputs can be resolved, and the Float input `a` accepts an Any source. The
  // other four fail in different ways: a missing output, a missing block, an error source and a
  // block outside the order.
  blocks.emplace_back(2, generic("Sink",
                                 {{"i", ST::Integer}, {"l", ST::Logic}, {"q", ST::Q31}, {"a", ST::Float},
                                  {"unknown_port", ST::Integer}, {"no_block", ST::Logic}, {"error", ST::Q31},
                                  {"outside_order", ST::Float}},
                                 {}));
  // Built by hand so that block 3 can be in the map without being in the order.
  SimBlocksById by_id;
  for (auto& [id, b] : blocks) by_id.emplace(id, std::move(b));
  by_id.emplace(3, pass());  // has a block but is not in the order
  Sheet sheet = flat_sheet({{1, "", {}},
                            {2, "", {{"i", {1, "i"}}, {"l", {1, "l"}}, {"q", {1, "q"}}, {"a", {1, "a"}},
                                     {"unknown_port", {1, "nope"}}, {"no_block", {99, "out"}},
                                     {"outside_order", {3, "out"}}, {"not_an_input", {1, "i"}}}}});
  sheet.blocks[1].input_sources["error"] = SignalSource::error("Source conflict");
  const std::vector<std::uint64_t> order = {1, 2};
  Simulation sim =
      build_simulation(sheet, std::move(by_id), order, IntegrationMethod::Euler, std::nullopt, 0.001f, 1.0f);
  EXPECT_EQ(sim.blocks.size(), 2u);
  // One reference per declared input, in declared order. An input that can't be resolved gets the
  // zero of its own type, and the source "not_an_input" adds nothing, so there are eight.
  EXPECT_EQ(sim.layouts[1].inputs, (std::vector<InputRef>{
                                       InputRef::slot_ref(R::WorkInteger, 0),
                                       InputRef::slot_ref(R::WorkLogic, 0),
                                       InputRef::slot_ref(R::WorkQ31, 0),
                                       InputRef::slot_ref(R::WorkFloat, 0),
                                       InputRef::constant(Value::integer_value(0)),
                                       InputRef::constant(Value::bool_value(false)),
                                       InputRef::constant(Value::q31_value(0)),
                                       InputRef::constant(Value::float_value(0)),
                                   }));
}

TEST(SimulationBuild, OrderIdsWithoutBlocksOrListedTwiceAreSkipped) {
  SimBlocksById by_id;
  by_id.emplace(1, pass());
  by_id.emplace(2, pass());
  // 42 has no block and the second 2 repeats one already placed, which leaves 2 and then 1. The
  // sheet lists block 1 first, but this order wins.
  const std::vector<std::uint64_t> order = {42, 2, 1, 2};
  Simulation sim = build_simulation(flat_sheet({{1, "", {{"in", {2, "out"}}}}, {2, "", {}}}), std::move(by_id), order,
                                    IntegrationMethod::Euler, std::nullopt, 0.001f, 1.0f);
  ASSERT_EQ(sim.layouts.size(), 2u);
  EXPECT_EQ(sim.layouts[0].block_id, 2u);
  EXPECT_EQ(sim.layouts[1].block_id, 1u);
  // Block 2 took slot 0 once; its repeat takes no second slot.
  EXPECT_EQ(sim.layouts[1].float_work_base, 1u);
  // Block 2 has run before block 1, so the current value is read; its repeat at the end of the
  // order doesn't change that.
  EXPECT_EQ(sim.layouts[1].inputs, (std::vector<InputRef>{InputRef::slot_ref(R::WorkFloat, 0)}));
  EXPECT_EQ(sim.traces.size(), 2u);
}

TEST(SimulationBuild, InitialValuesFillTheBlocksRanges) {
  auto b = std::make_unique<DecoratedBlock>(
      make_generic("Held", {}, {{"out", ST::Float}}, {{"evaluate", "out = s[0] + s[1] + x[0] + x[1] + n;"}}));
  b->initial_states = std::vector<float>{1.5f, 2.5f, 99.0f};  // longer than the block's two states
  b->initial_memory = std::vector<float>{3.5f};               // shorter than its two memories
  b->initial_integers = std::vector<std::int32_t>{77};        // never seeded
  Blocks blocks;
  blocks.emplace_back(1, pass());
  // A block without states goes first and the Integrator last, so values written past the middle
  // block's range would show up in the Integrator's state.
  blocks.emplace_back(2, std::move(b));
  blocks.emplace_back(3, test::catalogue_block("Integrator"));
  Simulation sim = test::simulate(flat_sheet({}), std::move(blocks));
  // Two states of the middle block and one of the Integrator. The 99 is cut off and doesn't spill
  // into the third place.
  EXPECT_EQ(sim.areas.state_float, (std::vector<float>{1.5f, 2.5f, 0.0f}));
  // The memory that has no initial value keeps 0.
  EXPECT_EQ(sim.areas.memory_float, (std::vector<float>{3.5f, 0.0f}));
  EXPECT_EQ(sim.areas.memory_integer, (std::vector<std::int32_t>{0}));
}

TEST(SimulationBuild, ProbesAreNamedByOutputAndLabelledByBlock) {
  const auto two_outputs = [] {
    return generic("Two", {}, {{"a", ST::Float}, {"b", ST::Logic}}, {{"evaluate", "a = 1.0; b = true;"}});
  };
  Blocks blocks;
  blocks.emplace_back(1, two_outputs());
  blocks.emplace_back(1234567, two_outputs());
  blocks.emplace_back(3, pass());
  blocks.emplace_back(4, pass());
  blocks.emplace_back(5, generic("Sink", {{"in", ST::Float}}, {}));
  // Block 1 is listed twice, block 1234567 has no name, and blocks 4 and 5 are not on the sheet at
  // all.
  const Sheet sheet = flat_sheet({{1, "ctrl", {}}, {1234567, "", {}}, {3, "ctrl", {}}, {1, "shadowed", {}}});
  Simulation sim = test::simulate(sheet, std::move(blocks));
  std::vector<std::string> seen;
  for (const ScopeProbe& p : sim.probes) seen.push_back(std::to_string(p.block_id) + " " + p.name + " " + p.label);
  // The label is the block's name on the sheet, or its id if that is empty or missing, and the
  // first of two entries for an id counts. The output's name is added when a block has more than
  // one, so block 3 is plain "ctrl". Equal names are not numbered apart here.
  EXPECT_EQ(seen, (std::vector<std::string>{"1 y0 ctrl.y0", "1 y1 ctrl.y1", "1234567 y0 1234567.y0",
                                            "1234567 y1 1234567.y1", "3 y0 ctrl", "4 y0 4"}));
  EXPECT_EQ(sim.probes[1].signal_type, ST::Logic);
  // The Sink has no outputs and so no probe, yet it still has a trace entry.
  EXPECT_EQ(sim.traces.size(), 5u);
  for (const auto& [id, series] : sim.traces) EXPECT_TRUE(series.empty()) << id;
}

TEST(SimulationBuild, AProbeFilterAdmitsItsBlocksOnly) {
  // An empty filter admits no block, which is different from passing no filter at all.
  for (const std::set<std::uint64_t>& filter : {std::set<std::uint64_t>{}, std::set<std::uint64_t>{2}}) {
    Blocks blocks;
    blocks.emplace_back(1, pass());
    blocks.emplace_back(2, pass());
    Simulation sim =
        test::simulate(flat_sheet({}), std::move(blocks), IntegrationMethod::Euler, 0.001f, filter);
    // Each block has a single output, so the number of probes equals the number of ids admitted.
    EXPECT_EQ(sim.probes.size(), filter.size());
    if (!filter.empty()) {
      EXPECT_EQ(sim.probes[0].block_id, 2u);
    }
    EXPECT_EQ(sim.traces.size(), 2u);  // every block keeps its entry
  }
}

TEST(SimulationBuild, ListsOfSpecialBlocks) {
  // The type name alone doesn't put a block on a list: the three FrequencyProbes after block 3
  // each lack one part that a listed one needs.
  const auto probe = [](std::string type, const test::Ports& inputs, const test::Ports& outputs, std::string code) {
    return generic(std::move(type), inputs, outputs, {{"evaluate", std::move(code)}});
  };
  auto reg = std::make_unique<DecoratedBlock>(make_generic("Reg", {}, {}, {{"evaluate", ""}}));
  // The second number of each binding is the key under which its value appears in the registers
  // below.
  reg->bindings = {{0, 0x10, 32}, {1, 0x20, 8}};
  Blocks blocks;
  blocks.emplace_back(1, test::catalogue_block("UnitDelay"));
  // Two memories, so this block must yield two entries in the list.
  blocks.emplace_back(2, probe("GainProbe", {{"in", ST::Float}}, {{"out", ST::Float}}, "out = in * x[0] * x[1];"));
  blocks.emplace_back(3, probe("FrequencyProbe", {{"in", ST::Float}}, {{"out", ST::Float}}, "out = in + x;"));
  blocks.emplace_back(4, probe("FrequencyProbe", {}, {{"out", ST::Float}}, "out = x;"));             // no input
  blocks.emplace_back(5, probe("FrequencyProbe", {{"in", ST::Float}}, {{"out", ST::Float}}, "out = in;"));  // no memory
  blocks.emplace_back(6, probe("FrequencyProbe", {{"in", ST::Float}}, {{"l", ST::Logic}}, "l = x > in;"));  // no float out
  blocks.emplace_back(7, std::move(reg));
  Simulation sim = test::simulate(flat_sheet({{3, "", {{"in", {1, "out"}}}}}), std::move(blocks));
  EXPECT_EQ(sim.unit_delay_slots, (std::vector<std::size_t>{0}));
  // Pairs of block id and memory index. The Unit Delay holds memory 0, so block 2 has 1 and 2.
  EXPECT_EQ(sim.gain_probes, (std::vector<GainProbe>{{2, 1}, {2, 2}}));
  EXPECT_EQ(sim.frequency_probes,
            (std::vector<FrequencyProbeSite>{{InputRef::slot_ref(R::WorkFloat, 0), 3, 3, 2}}));
  // Both registers exist with value 0 before any step has run.
  EXPECT_EQ(sim.registers.values, (std::map<std::uint32_t, std::int32_t>{{0x10, 0}, {0x20, 0}}));
  // The simulation keeps the sheet it was built from, unchanged.
  EXPECT_EQ(sim.sheet, flat_sheet({{3, "", {{"in", {1, "out"}}}}}));
}

}  // namespace
}  // namespace qv
