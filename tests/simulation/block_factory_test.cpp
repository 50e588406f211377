// The block factory: which simulation block each block type gets, the parameter
// readers of the native blocks, the generic rules and the warnings on the standard
// output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "lang/catalogue_blocks.h"
#include "simulation/block_factory.h"
#include "simulation/bus_blocks.h"
#include "simulation/register_blocks.h"
#include "simulation/scope_blocks.h"
#include "support/parameter_values.h"

namespace qv {
namespace {

using test::catalogue_type;
using ST = SignalType;

// Starts from the catalogue's default parameters and lays the changes over them. insert_or_assign
// also adds names the catalogue does not have, which is how tests hand in a flattener's _compiled_
// texts.
Block block_of(std::string_view type, const ParameterMap& changes = {}) {
  const BlockRegistry& r = test::compiled_in_catalogue();
  Block b = Block::new_block(ObjectId{77}, r.block_types, r.find_block_type(type).value(), 0, 0);
  for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
  return b;
}

using test::integer;
using test::real;
using test::text;

// What one factory call left behind. A null block is a valid outcome for types without a
// simulation block; after an error it is null too, but then make has already recorded a failure.
struct Made {
  std::unique_ptr<SimBlock> block;
  std::string printed;  // on the standard output
};

// The block and its type are separate arguments so that a test can pair a block with an altered
// type. The capture spans just the factory call and is fetched before the result is looked at, so
// it is closed on errors as well.
Made make(const Block& b, const BlockType& type) {
  testing::internal::CaptureStdout();
  Result<std::unique_ptr<SimBlock>> r = create_sim_block(b, type);
  Made m{nullptr, testing::internal::GetCapturedStdout()};
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (r) m.block = std::move(r).value();
  return m;
}

Made make(std::string_view type, const ParameterMap& changes = {}) {
  return make(block_of(type, changes), catalogue_type(type));
}

// The reference points into the block owned by the Made. With a temporary Made it is good until
// the end of the full expression, so callers either compare at once or copy the member they need.
// A null block or a wrong kind aborts the whole test program, because there is no object to return
// a reference to.
template <class T>
const T& as(const Made& m) {
  const T* t = dynamic_cast<const T*>(m.block.get());
  if (!t) {
    ADD_FAILURE() << "not the expected block kind";
    std::abort();
  }
  return *t;
}

// ---- Literal readers ---------------------------------------------------------------------

TEST(IntLiteral, ReadsDecimalAndHexadecimal) {
  // Blanks around the number are dropped and a plus sign may follow the prefix: "0x+1F" is 31.
  // Leading zeros do not mean octal, so "007" is 7.
  const struct {
    const char* text;
    std::uint32_t value;
  } valid[] = {
      {"+12", 12},       {"0x+1F", 31},         {" 0xFFFFFFFF", 4294967295u}, {"\t0X40000010 ", 0x40000010},
      {"0", 0},          {"0xabCD", 0xABCD},    {"4294967295", 4294967295u},  {"007", 7},
  };
  for (const auto& c : valid) EXPECT_EQ(parse_int_literal(c.text), c.value) << c.text;
  // 4294967296 and 0x100000000 are both 2^32, the first value that no longer fits 32 bits. A sign
  // before the prefix fails, as do underscores between digits and a prefix with no digits after
  // it.
  const char* invalid[] = {"-1", "0x", "4294967296", "0x100000000", "+", "", "0x4000_0000", "+0x+1", "1 2", "0x-1"};
  for (const char* t : invalid) EXPECT_EQ(parse_int_literal(t), std::nullopt) << t;
}

// Out-of-range values give no value instead of being cut to eight bits: 256 does not become 0.
// Texts go by the literal rules, so "0x68" is 104. A Float is refused even when it is whole, like
// 5.0.
TEST(IntLiteral, ParameterAsU8TakesIntsAndTextsBelow256) {
  const struct {
    const char* label;
    ParameterMap parameters;
    std::optional<std::uint8_t> value;
  } cases[] = {
      {"Int 255", {{"p", integer(255)}}, 255},      {"Int 256", {{"p", integer(256)}}, std::nullopt},
      {"Int -1", {{"p", integer(-1)}}, std::nullopt}, {"String 0x68", {{"p", text("0x68")}}, 104},
      {"String 300", {{"p", text("300")}}, std::nullopt}, {"Float", {{"p", real(5.0f)}}, std::nullopt},
      {"absent", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parameter_as_u8(c.parameters, "p"), c.value) << c.label;
}

// ---- Rules ---------------------------------------------------------------------------------

TEST(BlockFactory, TypesWithoutSimulationBlock) {
  // For these types the factory succeeds with a null pointer. An error would fail inside make, so
  // the null seen here is not a hidden failure.
  EXPECT_EQ(make("ProjectSettings").block, nullptr);
  EXPECT_EQ(make("RealTimeMonitor").block, nullptr);
  EXPECT_EQ(make("StateMachine").block, nullptr);  // no flattener made it
  // An Int under _compiled_init, with no _compiled_eval beside it, does not count as flattener
  // code. The state machine in GenericBlocksFromCatalogueOrFlattenerCode carries both as texts and
  // does get a block.
  EXPECT_EQ(make("StateMachine", {{"_compiled_init", integer(1)}}).block, nullptr);
}

TEST(BlockFactory, ScopesAreNativeSinksWithoutWarning) {
  const Made scope = make("Scope");
  EXPECT_NE(dynamic_cast<const ScopeBlock*>(scope.block.get()), nullptr);
  EXPECT_EQ(scope.block->role(), BlockRole::Sink);
  EXPECT_EQ(scope.printed, "");
  const Made digital = make("DigitalScope");
  EXPECT_NE(dynamic_cast<const DigitalScopeBlock*>(digital.block.get()), nullptr);
  EXPECT_EQ(digital.printed, "");
}

// A text that cannot be read gives address 0, not the catalogue's 0x40000000, which stands in when
// the parameter is left unchanged. An Int is taken bit for bit, so -1 becomes 0xFFFFFFFF. Widths
// that are not accepted, such as 24 or a Float 16.0, fall back to 32.
TEST(BlockFactory, RegisterAddressesAndWidths) {
  const struct {
    const char* label;
    ParameterMap parameters;
    RegisterBinding binding;
  } cases[] = {
      {"catalogue default", {}, {0, 0x40000000, 32}},
      {"underscore in the text", {{"address", text("0x4000_0000")}}, {0, 0, 32}},
      {"blanks around upper-case prefix", {{"address", text(" 0X40000010 ")}}, {0, 0x40000010, 32}},
      {"Int address", {{"address", integer(1024)}}, {0, 1024, 32}},
      {"negative Int as its bit pattern", {{"address", integer(-1)}}, {0, 0xFFFFFFFF, 32}},
      {"Float address", {{"address", real(5.0f)}}, {0, 0, 32}},
      {"width 16", {{"access_width", integer(16)}}, {0, 0x40000000, 16}},
      {"width 24", {{"access_width", integer(24)}}, {0, 0x40000000, 32}},
      {"Float width 16.0", {{"access_width", real(16.0f)}}, {0, 0x40000000, 32}},
  };
  for (const auto& c : cases) {
    // The Made needs a name here: the bindings are read through a reference into its block.
    const Made m = make("RegisterRead", c.parameters);
    EXPECT_EQ(as<RegisterReadBlock>(m).register_bindings(), std::vector<RegisterBinding>{c.binding}) << c.label;
  }
}

TEST(BlockFactory, RegisterBlockKinds) {
  EXPECT_NE(dynamic_cast<const RegisterWriteBlock*>(make("RegisterWrite").block.get()), nullptr);
  // The operation is matched by spelling, in upper or lower case but not mixed: "Or" is unknown
  // and falls back to And, as does a value that is not a text.
  const struct {
    const char* label;
    ParameterValue operation;
    RmwOperation expected;
  } rmw[] = {
      {"AND", text("AND"), RmwOperation::And},   {"or", text("or"), RmwOperation::Or},
      {"Or (mixed case)", text("Or"), RmwOperation::And}, {"XOR", text("XOR"), RmwOperation::Xor},
      {"set", text("set"), RmwOperation::Set},   {"CLEAR", text("CLEAR"), RmwOperation::Clear},
      {"Int", integer(4), RmwOperation::And},
  };
  for (const auto& c : rmw)
    EXPECT_EQ(as<RegisterRMWBlock>(make("RegisterRMW", {{"operation", c.operation}})).operation, c.expected) << c.label;

  // The fallback for a bad value differs from the catalogue default. The mask defaults to 1 but
  // becomes 0xFFFFFFFF when its text cannot be parsed or when it is an Int, even a usable one like
  // 3. A Float timeout loses its fraction (3.7 gives 3) and is held within 0 to 0xFFFFFFFF, so
  // -2.0 gives 0 and 1e20 the maximum.
  const struct {
    const char* label;
    ParameterMap parameters;
    std::uint32_t mask, expected, timeout;
  } poll[] = {
      {"catalogue defaults", {}, 1, 1, 0},
      {"unparsable texts", {{"mask", text("bits")}, {"expected", text("-")}}, 0xFFFFFFFF, 1, 0},
      {"mask as Int", {{"mask", integer(3)}}, 0xFFFFFFFF, 1, 0},
      {"Float timeout truncated", {{"timeout_cycles", real(3.7f)}}, 1, 1, 3},
      {"negative Float timeout", {{"timeout_cycles", real(-2.0f)}}, 1, 1, 0},
      {"huge Float timeout", {{"timeout_cycles", real(1e20f)}}, 1, 1, 0xFFFFFFFF},
  };
  for (const auto& c : poll) {
    // Copies the poll settings out, since the Made that owns the block is destroyed at the end of
    // this statement.
    const RegisterPoll p = as<RegisterPollBitBlock>(make("RegisterPollBit", c.parameters)).poll;
    EXPECT_EQ(p.mask, c.mask) << c.label;
    EXPECT_EQ(p.expected, c.expected) << c.label;
    EXPECT_EQ(p.timeout_cycles, c.timeout) << c.label;
  }
}

TEST(BlockFactory, BusAndFlashSettings) {
  // Write and read treat address_size 0 differently: the write block keeps it, while the read
  // block replaces it with 24.
  EXPECT_EQ(as<QSPIFlashWriteBlock>(make("QSPIFlashWrite", {{"address_size", integer(0)}})).settings.address_size, 0);
  EXPECT_EQ(as<QSPIFlashReadBlock>(make("QSPIFlashRead", {{"address_size", integer(0)}})).settings.address_size, 24);
  EXPECT_EQ(as<QSPIFlashReadBlock>(make("QSPIFlashRead", {{"address_size", real(16.9f)}})).settings.address_size, 16);
  // Dummy cycles are clamped to 0 through 31 rather than replaced by a default: 40 becomes 31 and
  // -3 becomes 0.
  EXPECT_EQ(as<QSPIFlashReadBlock>(make("QSPIFlashRead", {{"dummy_cycles", integer(40)}})).settings.dummy_cycles, 31);
  EXPECT_EQ(as<QSPIFlashReadBlock>(make("QSPIFlashRead", {{"dummy_cycles", integer(-3)}})).settings.dummy_cycles, 0);
  const I2CRegisterSettings i2c = as<I2CReadRegisterBlock>(make("I2CReadRegister", {{"reg_addr", text("0x1F")}})).settings;
  // The device address was not changed above, so 0x68 is the catalogue's default; reg_addr shows
  // that a hexadecimal text is read.
  EXPECT_EQ(i2c.device_addr, 0x68);
  EXPECT_EQ(i2c.reg_addr, 0x1F);
  EXPECT_EQ(as<SPITransferBlock>(make("SPITransfer", {{"mode", text("Mode3")}})).settings.mode, 3);

  // The last number of a request is its length. A read of 2 keeps 2, a program length of 9 comes
  // out as 4, and an erase has 0. The erase scope is matched with its case, so "chip" falls back
  // to a 4K sector instead of erasing the whole chip.
  const struct {
    const char* label;
    std::string_view type;
    ParameterMap parameters;
    FlashRequest request;
  } flash[] = {
      {"read", "FlashRead", {{"length", integer(2)}}, {std::nullopt, "QSPI", "W25Q32", 1, 0, FlashOpKind::Read,
                                                       EraseSize::Sector4K, 2}},
      {"program", "FlashProgram", {{"length", integer(9)}, {"bus", text("SPI2")}},
       {1, "SPI2", "W25Q32", 2, 0, FlashOpKind::Program, EraseSize::Sector4K, 4}},
      {"erase Chip", "FlashErase", {{"scope", text("Chip")}},
       {std::nullopt, "QSPI", "W25Q32", 1, 0, FlashOpKind::Erase, EraseSize::Chip, 0}},
      {"erase chip (lower case)", "FlashErase", {{"scope", text("chip")}},
       {std::nullopt, "QSPI", "W25Q32", 1, 0, FlashOpKind::Erase, EraseSize::Sector4K, 0}},
  };
  for (const auto& c : flash) EXPECT_EQ(make(c.type, c.parameters).block->flash_request(), c.request) << c.label;
}

// A type whose flags lead into the native rules: a copy of `base` changed by `edit`.
BlockType changed_type(std::string_view base, const std::function<void(BlockType&)>& edit) {
  // Works on a copy, so the edit does not reach the compiled-in catalogue that the other tests
  // read.
  BlockType t = catalogue_type(base);
  edit(t);
  return t;
}

// The first four rows end in a generic block: an unknown direction or an unsupported sink is
// reported and the block is still built from its code. The last two keep their native block, and
// there the warning is about a definition that disagrees with the implementation. The printed text
// is compared whole, so an additional warning fails the row too.
TEST(BlockFactory, WarningsOnTheStandardOutput) {
  const struct {
    const char* label;
    BlockType type;
    std::string printed;
    bool generic;
  } cases[] = {
      {"unknown I2C direction", changed_type("Gain", [](BlockType& t) { t.i2c_reg_block = "sideways"; }),
       "WARNING: i2c_reg_block has unknown value sideways; expected \"read\" or \"write\".\n", true},
      {"unknown QSPI direction", changed_type("Gain", [](BlockType& t) { t.qspi_flash_block = "both"; }),
       "WARNING: qspi_flash_block has unknown value both; expected \"read\" or \"write\".\n", true},
      {"unknown flash direction", changed_type("Gain", [](BlockType& t) { t.flash_block = "verify"; }),
       "WARNING: flash_block has unknown value verify; expected \"read\", \"program\", or \"erase\".\n", true},
      {"sink without native block", changed_type("Gain", [](BlockType& t) { t.role = BlockRole::Sink; }),
       "WARNING: Block 'Gain' declares role=sink but has no native sink implementation; it will not be captured "
       "as a sink.\n",
       true},
      {"feedthrough differs",
       changed_type("RegisterPollBit", [](BlockType& t) { t.has_direct_feedthrough = true; }),
       "WARNING: Block 'RegisterPollBit' definition has has_direct_feedthrough=true, but implementation returns "
       "false. They should be equal!\n",
       false},
      {"role differs", changed_type("Scope", [](BlockType& t) { t.role = BlockRole::Normal; }),
       "WARNING: Block 'Scope' definition has role=Normal, but implementation returns Sink. They should be equal!\n",
       false},
  };
  for (const auto& c : cases) {
    // The block is a Gain in every row, even where the type is a changed RegisterPollBit or Scope.
    // What gets built follows the type argument, not the type the block was created with.
    const Made m = make(block_of("Gain"), c.type);
    EXPECT_EQ(m.printed, c.printed) << c.label;
    // Has to come before the kind check: dynamic_cast of a null pointer is null, so a missing
    // block would pass for a native one in the rows that expect no generic block.
    ASSERT_NE(m.block, nullptr) << c.label;
    EXPECT_EQ(dynamic_cast<const GenericBlock*>(m.block.get()) != nullptr, c.generic) << c.label;
  }
}

// ---- Generic rules ----------------------------------------------------------------------------

GenericBlock expected_block(std::string type, std::vector<std::string> inputs, std::vector<SignalType> input_types,
                            std::vector<std::string> outputs, std::vector<SignalType> output_types,
                            const CodeSections& code, bool feedthrough = true) {
  // Goes through GenericBlock::create like any generic block, so the expected code is compiled as
  // well and the comparison is between programs, not between source texts. Code that does not
  // compile is reported here as a test failure.
  Result<GenericBlock> b = GenericBlock::create(std::move(type), std::move(inputs), std::move(input_types),
                                                std::move(outputs), std::move(output_types), {}, code, feedthrough);
  EXPECT_TRUE(b.ok()) << (b.ok() ? "" : b.error());
  return std::move(b).value();
}

// Same ports, types, feedthrough and compiled code.
void expect_same_block(const SimBlock& made, const GenericBlock& expected, const std::string& label) {
  // Parameter values are not compared, so a test that cares about them has to check them itself.
  // The ASSERT below leaves this helper but not the calling test, which goes on with its next
  // check.
  const auto* g = dynamic_cast<const GenericBlock*>(&made);
  ASSERT_NE(g, nullptr) << label;
  EXPECT_EQ(g->type_name(), expected.type_name()) << label;
  EXPECT_EQ(g->input_names(), expected.input_names()) << label;
  EXPECT_EQ(g->input_types(), expected.input_types()) << label;
  EXPECT_EQ(g->output_names(), expected.output_names()) << label;
  EXPECT_EQ(g->output_types(), expected.output_types()) << label;
  EXPECT_EQ(g->has_direct_feedthrough(), expected.has_direct_feedthrough()) << label;
  EXPECT_EQ(g->initialization(), expected.initialization()) << label;
  EXPECT_EQ(g->evaluate(), expected.evaluate()) << label;
  EXPECT_EQ(g->update_output(), expected.update_output()) << label;
}

// The inputs are in_0 upwards, followed by select. The last input is the bare else branch, so with
// three inputs a select of 7 yields in_2, as 2 does. A count of 0 is raised to 1, while a Float
// count is ignored, leaving two inputs even for 3.0.
TEST(BlockFactory, MultiSwitchCodeAndOutputType) {
  const struct {
    const char* label;
    ParameterMap parameters;
    std::vector<std::string> inputs;
    const char* code;
    SignalType output;
  } cases[] = {
      {"one input", {{"num_inputs", integer(1)}}, {"in_0", "select"}, "out = in_0;", ST::Float},
      {"catalogue default of two", {}, {"in_0", "in_1", "select"},
       "out = if select == 0 { in_0 } else { in_1 };", ST::Float},
      {"three", {{"num_inputs", integer(3)}}, {"in_0", "in_1", "in_2", "select"},
       "out = if select == 0 { in_0 } else if select == 1 { in_1 } else { in_2 };", ST::Float},
      {"zero counts as one", {{"num_inputs", integer(0)}}, {"in_0", "select"}, "out = in_0;", ST::Float},
      {"Float count gives two", {{"num_inputs", real(3.0f)}}, {"in_0", "in_1", "select"},
       "out = if select == 0 { in_0 } else { in_1 };", ST::Float},
  };
  for (const auto& c : cases)
    expect_same_block(*make("MultiSwitch", c.parameters).block,
                      expected_block("MultiSwitch", c.inputs, {}, {"out"}, {c.output}, {{"evaluate", c.code}}),
                      c.label);

  // Both spellings Q1_31 and Q1.31 mean Q31. An unknown name such as "Bool" gives Float without an
  // error.
  const struct {
    const char* text;
    SignalType type;
  } types[] = {{"Integer", ST::Integer}, {"Logic", ST::Logic}, {"Q1_31", ST::Q31}, {"Q1.31", ST::Q31},
               {"Any", ST::Any},         {"Float", ST::Float}, {"Bool", ST::Float}};
  for (const auto& c : types) {
    const Made m = make("MultiSwitch", {{"output_signal_type", text(c.text)}});
    EXPECT_EQ(m.block->output_signal_type(0), c.type) << c.text;
  }
}

// The signal named in a condition becomes an input after "in". With a pickup time, n counts the
// steps for which the condition holds and stops at the limit: with dt = 0.25 it goes 0, 1, 2 and
// stays at 2, since 2 * 0.25 reaches 0.5. A false input or condition sets it back to 0, which is
// why evaluate need not test door again. Without a pickup time there is no counter, and the block
// has direct feedthrough.
TEST(BlockFactory, TransitionsFromTheirConditions) {
  const Made timed = make("Transition", {{"conditions", text(R"([{"type":"Logic","signal":"door"}])")},
                                         {"pickup_time", real(0.5f)}});
  expect_same_block(*timed.block,
                    expected_block("Transition", {"in", "door"}, {ST::Logic, ST::Logic}, {"out"}, {ST::Logic},
                                   {{"initialization", "n = 0;"},
                                    {"update_output",
                                     "n = if !(in && (door)) { 0 } else if float(n) * dt >= 0.5 { n } else { n + 1 };"},
                                    {"evaluate", "out = if in && (float(n) * dt >= 0.5) { true } else { false };"}},
                                   false),
                    "with pickup timer");
  // The factory reads the display text of a conditions value of another type.
  expect_same_block(*make("Transition", {{"conditions", integer(5)}}).block,
                    expected_block("Transition", {"in"}, {ST::Logic}, {"out"}, {ST::Logic},
                                   {{"evaluate", "out = if in { true } else { false };"}}),
                    "no conditions");
}

// The blank in "motor speed" ends up in the generated code, where it is not a valid name.
TEST(BlockFactory, CodeThatDoesNotCompileIsAnError) {
  const Block b = block_of("Transition", {{"conditions", text(R"([{"type":"Float","signal":"motor speed","value":3}])")}});
  // Calls the factory directly, because make would record the expected error as a test failure.
  Result<std::unique_ptr<SimBlock>> r = create_sim_block(b, catalogue_type("Transition"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Parse error"), std::string::npos) << r.error();
}

TEST(BlockFactory, GenericBlocksFromCatalogueOrFlattenerCode) {
  // The catalogue's code, ports and flags; text parameters left out.
  const Made gain = make("Gain", {{"gain", real(2.5f)}});
  // Refers into the block owned by gain, which therefore has to be a named variable that outlives
  // g.
  const auto& g = as<GenericBlock>(gain);
  EXPECT_EQ(g.input_names(), std::vector<std::string>{"in"});
  // Compares the whole map, so a text parameter that slipped through would fail here as an
  // additional entry.
  EXPECT_EQ(g.parameter_values(), (ParameterValues{{"gain", Value::float_value(2.5f)}}));
  EXPECT_EQ(g.auditable_equation(), catalogue_type("Gain").auditable_equation);

  // A flattener's code and the block's own symbol replace the catalogue's.
  Block generated = block_of("Gain", {{"_compiled_init", text("")},
                                      {"_compiled_eval", text("y = u * 3.0;")},
                                      {"_compiled_update", text("")}});
  // The ports come from these primitives, so the generated code may use u and y although the
  // catalogue's Gain names its input "in". The expected block below has no update_output at all,
  // while this one has an empty text: the two compile to the same thing.
  generated.custom_primitives = std::vector<PrimitiveKind>{
      InputPrimitive{{-5, 0}, "u", ST::Float, true, Direction::Right, false},
      OutputPrimitive{{5, 0}, "y", ST::Float, true, Direction::Right}};
  expect_same_block(*make(generated, catalogue_type("Gain")).block,
                    expected_block("Gain", {"u"}, {ST::Float}, {"y"}, {ST::Float},
                                   {{"initialization", ""}, {"evaluate", "y = u * 3.0;"}}),
                    "flattener code");

  // A state machine made by the flattener without outputs in its symbol counts its state.
  Block machine = block_of("StateMachine", {{"_compiled_init", text("n = 0;")}, {"_compiled_eval", text("state = n;")}});
  // With no output primitive in the symbol, the block gets a single Integer output called "state",
  // the name the generated code assigns to. Here _compiled_update is absent and the expected
  // section is empty, the reverse of the case above.
  machine.custom_primitives = std::vector<PrimitiveKind>{InputPrimitive{{-5, 0}, "go", ST::Logic, true, Direction::Right, false}};
  expect_same_block(*make(machine, catalogue_type("StateMachine")).block,
                    expected_block("StateMachine", {"go"}, {ST::Logic}, {"state"}, {ST::Integer},
                                   {{"initialization", "n = 0;"}, {"evaluate", "state = n;"}, {"update_output", ""}}),
                    "state machine");
}

// Every block of the catalogue answers whether it has an evaluate and a pre-step
// program as building the records would.
TEST(BlockFactory, ProgramQueriesAgreeWithTheRecords) {
  // Counts the blocks that do have a pre-step program. Without it the loop would also pass if both
  // answers were no for every block, and the comparison would prove little.
  std::size_t with_pre_step = 0;
  for (const BlockType& type : test::compiled_in_catalogue().block_types) {
    // Keeps factory warnings out of the test output. The capture is closed before the continue
    // below, because googletest allows one capture of the standard output at a time and the next
    // round opens a new one.
    testing::internal::CaptureStdout();
    const Result<std::unique_ptr<SimBlock>> made = create_sim_block(block_of(type.name), type);
    testing::internal::GetCapturedStdout();
    // Two different cases are skipped: an error in the Result, and a success that holds a null
    // pointer. The order matters, since the pointer may be looked at only when the Result is good.
    if (!made || !*made) continue;  // no simulation block, or one that needs more than defaults
    const SimBlock& block = **made;
    // One expression per input port, as the builders are given a full set of inputs. The same
    // variable serves for each, because what counts is whether a record comes back and not what is
    // in it.
    const std::vector<Expr> inputs(block.num_inputs(), Expr::var("u"));
    EXPECT_EQ(block.has_evaluate_program(), block.evaluate_ir(inputs).has_value()) << type.name;
    EXPECT_EQ(block.has_pre_step_program(), block.pre_step_ir(inputs).has_value()) << type.name;
    with_pre_step += block.has_pre_step_program() ? 1 : 0;
  }
  EXPECT_GT(with_pre_step, 0u);  // the pre-step answer is asked of blocks that have one too
}

}  // namespace
}  // namespace qv
