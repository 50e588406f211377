// Registers and simulated flash devices: the register file exchange, the flash pass
// of a step, the devices and transfers built from flash blocks, and both running in
// a simulation.
#include <gtest/gtest.h>

#include "simulation/sim_test_blocks.h"
#include "simulation/flash.h"

namespace qv {
namespace {

using R = InputRef::Kind;
using ST = SignalType;
using test::DecoratedBlock;
using test::make_generic;
using test::Ports;

// ---- Registers ------------------------------------------------------------------------

BlockLayout register_layout(std::size_t base, std::vector<RegisterBinding> bindings, bool writes) {
  // Sets the fields that matter to the register exchange. A binding's slot counts from `base`, so
  // slot 1 of a layout with base 2 is memory[3].
  BlockLayout l;
  l.integer_memory_base = base;
  l.register_bindings = std::move(bindings);
  l.writes_registers = writes;
  return l;
}

TEST(RegisterFile, LoadCopiesKnownAddressesIntoBoundSlots) {
  RegisterFile file;
  file.values = {{0x100, 7}, {0x200, -3}};
  const std::vector<BlockLayout> layouts = {
      register_layout(0, {{0, 0x100, 32}, {1, 0x300, 32}}, false),  // 0x300 is not in the file
      register_layout(2, {{0, 0x200, 16}, {5, 0x100, 32}}, false),  // slot 7 lies outside the area
  };
  // The 9s mark slots that no load reached. Slot 0 receives 7 and slot 2 receives -3; slot 1 keeps
  // its 9 because its address is unknown, and slot 3 because no binding leads there.
  std::vector<std::int32_t> memory = {9, 9, 9, 9};
  file.load_registers(layouts, memory);
  EXPECT_EQ(memory, (std::vector<std::int32_t>{7, 9, -3, 9}));
}

TEST(RegisterFile, StoreTakesWritersOnlyAndTheLastWriterWins) {
  RegisterFile file;
  file.values = {{0x100, 0}};
  const std::vector<BlockLayout> layouts = {
      register_layout(0, {{0, 0x100, 32}}, true),
      register_layout(1, {{0, 0x100, 32}, {1, 0x400, 32}}, true),  // 0x400 is inserted
      register_layout(3, {{0, 0x100, 32}}, false),                 // reads only
      register_layout(4, {{0, 0x500, 32}}, true),                  // slot outside the area
  };
  // The first writer puts 11 at 0x100 and the second replaces it with 22, then adds 33 at 0x400.
  // The 44 belongs to the layout that does not write, and slot 4 lies past the four values, so
  // 0x500 never appears.
  file.store_registers(layouts, std::vector<std::int32_t>{11, 22, 33, 44});
  EXPECT_EQ(file.values, (std::map<std::uint32_t, std::int32_t>{{0x100, 22}, {0x400, 33}}));
}

// A block that adds 5 to its register in every update, and one that shows its own.
std::unique_ptr<SimBlock> register_block(bool writer, std::uint32_t address) {
  // Both blocks see the register as their integer memory `n`. The writer's evaluate copies `n` out
  // before update_output adds 5, so `echo` shows the value from before the addition.
  auto b = std::make_unique<DecoratedBlock>(
      writer ? make_generic("Accumulate", {}, {{"echo", ST::Integer}}, {{"evaluate", "echo = n;"},
                                                                        {"update_output", "n = n + 5;"}})
             : make_generic("Show", {}, {{"out", ST::Integer}}, {{"evaluate", "out = n;"}}));
  b->bindings = {{0, address, 32}};
  // The binding alone gives read access; this flag is what lets store_registers copy the slot back
  // to the file.
  b->writes = writer;
  return b;
}

TEST(RegisterFile, AWriteInStepKIsReadAtStepKPlusOne) {
  std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>> blocks;
  blocks.emplace_back(1, register_block(true, 0x4000'0000));
  blocks.emplace_back(2, register_block(false, 0x4000'0000));
  Simulation sim = test::simulate(test::flat_sheet({{1, "", {}}, {2, "", {}}}), std::move(blocks));
  // Building the simulation already enters the bound address with 0, before initialize or a step
  // has run.
  EXPECT_EQ(sim.registers.values, (std::map<std::uint32_t, std::int32_t>{{0x4000'0000, 0}}));
  sim.initialize();
  // The register is loaded as 0, 5 and 10 and stored as 5, 10 and 15. The reader shows the loaded
  // value, so it trails the writer by one step.
  for (int k = 0; k < 3; ++k) sim.step();
  std::vector<double> seen;
  for (const TraceSample& s : sim.traces.at(2).at("y0")) seen.push_back(s.value);
  EXPECT_EQ(seen, (std::vector<double>{0, 5, 10}));
  EXPECT_EQ(sim.registers.values.at(0x4000'0000), 15);

  sim.initialize();  // keeps the registers
  sim.step();
  // A register reset by initialize would be read as 0 here; 15 is what the third step stored.
  EXPECT_EQ(sim.traces.at(2).at("y0").back().value, 15);
}

// ---- Flash pass -------------------------------------------------------------------------

constexpr std::size_t kDeviceSize = 16384;

InputRef constant(Value v) { return InputRef::constant(v); }
// Addresses from 2^31 up pass through a signed value: 0xFFFFFFFE becomes -2, whose 32 bits are the
// same. This is how the tests near 2^32 express their addresses.
InputRef integer_input(std::int64_t v) { return constant(Value::integer_value(static_cast<std::int32_t>(v))); }
const InputRef kAlways = constant(Value::bool_value(true));

FlashOp transfer(FlashOpKind kind, InputRef address, InputRef data = InputRef::absent(), std::uint8_t width = 4,
                 EraseSize erase = EraseSize::Sector4K) {
  // Builds a transfer that fires unconditionally; tests overwrite single fields to vary it. The
  // device index keeps its default, since FlashBench holds a single device.
  FlashOp op;
  op.trigger = kAlways;
  op.address = address;
  op.data = data;
  // Slot 1 is the integer that FlashBench::result reads back.
  op.result_slot = 1;
  op.chip_size = kDeviceSize;
  op.kind = kind;
  op.erase_size = erase;
  op.width = width;
  return op;
}
FlashOp program(std::int64_t address, std::uint32_t word, std::uint8_t width = 4) {
  // The word is carried as a signed integer with the same bits, so 0xFFFE0000 travels as a
  // negative number and still programs the bytes FF FE.
  return transfer(FlashOpKind::Program, integer_input(address), integer_input(static_cast<std::int32_t>(word)), width);
}
FlashOp read(std::int64_t address, std::uint8_t width = 4) {
  return transfer(FlashOpKind::Read, integer_input(address), InputRef::absent(), width);
}
FlashOp erase(std::int64_t address, EraseSize size = EraseSize::Sector4K) {
  // The width is 0 because the range of an erase follows from its size, not from a byte count.
  return transfer(FlashOpKind::Erase, integer_input(address), InputRef::absent(), 0, size);
}

// One device with its bytes at 0xFF, the erased state, plus the memory areas that operands are
// read from and results written to. Device and areas live as long as the bench, so a second run
// continues on the bytes the first one left.
struct FlashBench {
  std::vector<FlashDevice> devices{{"TEST", std::vector<std::uint8_t>(kDeviceSize, 0xFF)}};
  MemoryAreas areas;
  FlashBench() {
    // -7 is a marker: a test that still finds it in slot 1 knows that no read delivered a value.
    areas.memory_integer.assign(2, -7);  // slot 1 receives reads
    // Slot 1 holds true here and the address 4 in commit_integer. TriggersAndOperands refers to
    // these slots, also through work references, although the work areas are not filled.
    areas.commit_logic = {0, 1};
    areas.commit_integer = {0, 4};
  }
  std::vector<std::uint8_t>& memory() { return devices[0].memory; }
  void run(const std::vector<FlashOp>& ops) { run_flash_transfers(ops, devices, areas); }
  std::int32_t result() const { return areas.memory_integer[1]; }
};

TEST(FlashPass, ProgramsAndReadsBigEndianWords) {
  FlashBench f;
  f.run({program(0, 0x12345678), read(0)});
  EXPECT_EQ(f.result(), 0x12345678);
  // The fifth byte is compared too, to show that a four-byte program ends at address 3.
  EXPECT_EQ((std::vector<std::uint8_t>(f.memory().begin(), f.memory().begin() + 5)),
            (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78, 0xFF}));

  FlashBench one;
  // With width 1 the byte comes from the top of the word, 0x12, but the read returns it at the
  // bottom of the result: 0x12, not 0x12000000.
  one.run({program(8, 0x12345678, 1), read(8, 1)});
  EXPECT_EQ(one.memory()[8], 0x12);  // the top byte, not the bottom one
  EXPECT_EQ(one.memory()[9], 0xFF);
  EXPECT_EQ(one.result(), 0x12);

  FlashBench two;
  // The bytes FF FE must come back as 65534; treating them as a signed 16-bit number would give
  // -2.
  two.run({program(0, 0xFFFE0000, 2), read(0, 2)});
  EXPECT_EQ(two.result(), 0xFFFE);  // two bytes read as 0 … 65535
}

TEST(FlashPass, WidthsCountAsOneToFour) {
  FlashBench f;
  // Width 0 counts as 1, so just AB is written at address 0; widths 7 and 9 count as 4, so the
  // whole word at address 4 is written and read back.
  f.run({program(0, 0xAB000000, 0), program(4, 0x01020304, 7), read(4, 9)});
  EXPECT_EQ(f.memory()[0], 0xAB);
  EXPECT_EQ(f.memory()[1], 0xFF);
  EXPECT_EQ(f.result(), 0x01020304);
}

TEST(FlashPass, ProgrammingCannotRaiseBits) {
  FlashBench f;
  // The program below asks for FF 00 FF 00 over bytes of 0F. The first byte would need bits raised
  // from 0 to 1, and the whole word is then refused: even the 00 bytes, which would just clear
  // bits, leave their 0F in place.
  std::fill_n(f.memory().begin(), 4, std::uint8_t{0x0F});
  f.run({program(0, 0xFF00FF00)});
  EXPECT_EQ((std::vector<std::uint8_t>(f.memory().begin(), f.memory().begin() + 4)),
            (std::vector<std::uint8_t>{0x0F, 0x0F, 0x0F, 0x0F}));
  f.run({program(4, 0x0F000000, 1)});
  EXPECT_EQ(f.memory()[4], 0x0F);
  f.run({program(4, 0x05000000, 1)});  // clears bits only: 0x0F AND 0x05
  EXPECT_EQ(f.memory()[4], 0x05);
}

TEST(FlashPass, EraseClearsTheAlignedRange) {
  FlashBench f;
  std::fill(f.memory().begin(), f.memory().end(), std::uint8_t{0});
  // 5000 is rounded down to a multiple of 4096, so the sector runs from 4096 to 8191; the asserts
  // look at both edges from inside and outside.
  f.run({erase(5000)});
  EXPECT_EQ(f.memory()[4095], 0);
  EXPECT_EQ(f.memory()[4096], 0xFF);
  EXPECT_EQ(f.memory()[8191], 0xFF);
  EXPECT_EQ(f.memory()[8192], 0);

  // A chip erase covers the device whatever address it is given; 100 is neither zero nor aligned.
  f.run({erase(100, EraseSize::Chip)});
  EXPECT_EQ(std::count(f.memory().begin(), f.memory().end(), 0xFF), static_cast<std::ptrdiff_t>(kDeviceSize));
}

TEST(FlashPass, TransfersBeyondTheDeviceDoNothing) {
  // A transfer must fit as a whole, with no partial effect: four bytes at 16381 would end one byte
  // past 16384. Near 2^32 the sum needs more than 32 bits, since 0xFFFFFFFE + 4 would wrap to 2
  // and seem to fit.
  const struct {
    const char* label;
    FlashOp op;
  } rows[] = {
      {"read at the last byte, width 2", read(kDeviceSize - 1, 2)},
      {"read near 2^32", read(0xFFFFFFFE)},
      {"program near 2^32", program(0xFFFFFFFE, 0)},
      {"program past the end", program(kDeviceSize - 3, 0)},
      {"64K erase of a 16K device", erase(0, EraseSize::Block64K)},
      {"erase near 2^32", erase(0xFFFFFFFF, EraseSize::Chip)},
  };
  for (const auto& row : rows) {
    // A fresh bench for each row keeps one transfer from hiding another's effect. The programs
    // write 0, so a stray byte would show up among the 0xFF.
    FlashBench f;
    f.run({row.op});
    EXPECT_EQ(f.result(), -7) << row.label;
    EXPECT_EQ(std::count(f.memory().begin(), f.memory().end(), 0xFF), static_cast<std::ptrdiff_t>(kDeviceSize))
        << row.label;
  }
  FlashBench empty;
  FlashOp chip_erase = erase(0, EraseSize::Chip);
  // The transfer's recorded size is set to 0 along with the memory, so that the two agree on an
  // empty device.
  chip_erase.chip_size = 0;
  empty.memory().clear();
  empty.run({chip_erase, read(0)});  // a device without memory
  EXPECT_EQ(empty.result(), -7);
}

TEST(FlashPass, ErasesRunBeforeProgramsAndProgramsBeforeReads) {
  FlashBench f;
  std::fill_n(f.memory().begin(), 4, std::uint8_t{0});
  // Listed in the reverse of the order they must run in. In list order the read would return 0,
  // and the program would be refused over zeroed bytes until the erase had set them to 0xFF.
  f.run({read(0), program(0, 0x12345678), erase(0)});
  EXPECT_EQ(f.result(), 0x12345678);
}

// A trigger fires for a logic true alone; an integer 1, a float slot or a slot outside its area
// counts as false. An unusable address behaves differently: it counts as 0, and the transfer still
// runs.
TEST(FlashPass, TriggersAndOperands) {
  const struct {
    const char* label;
    InputRef trigger;
    bool runs;
  } triggers[] = {
      {"Bool true", kAlways, true},
      {"Bool false", constant(Value::bool_value(false)), false},
      {"Integer 1", integer_input(1), false},
      {"committed true", InputRef::slot_ref(R::CommitLogic, 1), true},
      {"work slot reads the committed value", InputRef::slot_ref(R::WorkLogic, 1), true},
      {"committed false", InputRef::slot_ref(R::CommitLogic, 0), false},
      {"slot outside", InputRef::slot_ref(R::CommitLogic, 2), false},
      {"float slot", InputRef::slot_ref(R::WorkFloat, 1), false},
  };
  for (const auto& row : triggers) {
    FlashBench f;
    // Programming 0 at address 0 turns the byte there from 0xFF to 0 exactly when the transfer
    // runs, which is the test's signal.
    FlashOp op = program(0, 0);
    op.trigger = row.trigger;
    f.run({op});
    EXPECT_EQ(f.memory()[0] == 0, row.runs) << row.label;
  }

  const struct {
    const char* label;
    InputRef address;
    std::size_t written;  // first byte programmed
  } addresses[] = {
      {"committed integer", InputRef::slot_ref(R::CommitInteger, 1), 4},
      {"work integer reads the committed value", InputRef::slot_ref(R::WorkInteger, 1), 4},
      {"integer slot outside", InputRef::slot_ref(R::CommitInteger, 9), 0},
      {"Float truncated", constant(Value::float_value(8.9f)), 8},
      {"Bool", constant(Value::bool_value(true)), 0},
      {"Q31", constant(Value::q31_value(12)), 0},
  };
  for (const auto& row : addresses) {
    FlashBench f;
    FlashOp op = program(0, 0);
    op.address = row.address;
    f.run({op});
    EXPECT_EQ(f.memory()[row.written], 0) << row.label;
    // Exactly four zero bytes show that one word was programmed, at the expected address and
    // nowhere else.
    EXPECT_EQ(std::count(f.memory().begin(), f.memory().end(), 0), 4) << row.label;
  }

  FlashBench f;
  // The word 0xFFFFFFFF would leave erased bytes as they are, so a 0 in memory can come just from
  // the replaced operand.
  FlashOp absent_data = program(0, 0xFFFFFFFF);
  absent_data.data = InputRef::absent();  // programs 0
  f.run({absent_data});
  EXPECT_EQ(f.memory()[0], 0);
}

// ---- Devices and transfers from flash blocks -------------------------------------------

std::unique_ptr<SimBlock> flash_block(FlashOpKind kind, std::string bus, std::string chip) {
  // The order of the ports fixes the indexes used in the request below: trigger 0, address 1 and,
  // for programs, data 2.
  Ports inputs = {{"trigger", ST::Logic}, {"address", ST::Integer}};
  if (kind == FlashOpKind::Program) inputs.push_back({"data", ST::Integer});
  // Mentioning n[0] gives the block two integer memories, while the value shown is that of n[1],
  // the slot a read delivers to.
  auto b = std::make_unique<DecoratedBlock>(make_generic(
      "Flash", inputs, {{"value", ST::Integer}}, {{"evaluate", "value = (n[0] & 0) + n[1];"}}));
  FlashRequest r;
  r.bus = std::move(bus);
  r.chip_id = std::move(chip);
  r.trigger_input = 0;
  r.address_input = 1;
  if (kind == FlashOpKind::Program) r.data_input = 2;
  r.kind = kind;
  r.width = 4;
  b->flash = r;
  return b;
}

TEST(FlashDevices, OneDevicePerBusAndKnownChip) {
  // The first two blocks share device 0, being on the same bus with the same chip. The same chip
  // on SPI1 is a separate device 1, the unknown chip gets none, and M25P16 becomes device 2.
  std::vector<std::unique_ptr<SimBlock>> blocks;
  blocks.push_back(flash_block(FlashOpKind::Program, "QSPI", "W25Q32"));
  blocks.push_back(flash_block(FlashOpKind::Read, "QSPI", "W25Q32"));
  blocks.push_back(flash_block(FlashOpKind::Read, "SPI1", "W25Q32"));
  blocks.push_back(flash_block(FlashOpKind::Read, "QSPI", "W25Q999"));
  blocks.push_back(flash_block(FlashOpKind::Erase, "SPI1", "M25P16"));
  std::vector<BlockLayout> layouts(blocks.size());
  for (std::size_t k = 0; k < layouts.size(); ++k) {
    // Two integers per block, so block k receives its result in slot 2k + 1.
    layouts[k].integer_memory_base = 2 * k;
    layouts[k].inputs = {InputRef::slot_ref(R::WorkLogic, k), InputRef::slot_ref(R::WorkInteger, k)};
  }
  layouts[1].inputs.clear();  // its trigger and address fall back to constants

  const FlashSetup setup = build_flash_devices(layouts, blocks);
  ASSERT_EQ(setup.devices.size(), 3u);
  EXPECT_EQ(setup.devices[0].chip_id, "W25Q32");
  EXPECT_EQ(setup.devices[0].memory.size(), 4194304u);
  EXPECT_EQ(std::count(setup.devices[0].memory.begin(), setup.devices[0].memory.end(), 0xFF), 4194304);
  EXPECT_EQ(setup.devices[2].memory.size(), 2097152u);
  // Entries are listed by bus and chip name, while the device numbers follow the order in which
  // the blocks first ask for them; hence 2 stands before 1.
  EXPECT_EQ(setup.device_index, (FlashDeviceIndex{{{"QSPI", "W25Q32"}, 0}, {{"SPI1", "M25P16"}, 2},
                                                  {{"SPI1", "W25Q32"}, 1}}));

  ASSERT_EQ(setup.ops.size(), 4u);  // the unknown chip has none
  const FlashOp& p = setup.ops[0];
  EXPECT_EQ(p.trigger, InputRef::slot_ref(R::WorkLogic, 0));
  EXPECT_EQ(p.address, InputRef::slot_ref(R::WorkInteger, 0));
  EXPECT_EQ(p.data, integer_input(0));  // the data input lies outside the layout's inputs
  EXPECT_EQ(p.result_slot, 1u);
  EXPECT_EQ(p.chip_size, 4194304u);
  EXPECT_EQ(p.kind, FlashOpKind::Program);
  // A missing trigger becomes false, so the transfer stays idle; a missing address becomes 0. Data
  // that a program lacks is the constant 0, whereas a read has no data operand at all.
  EXPECT_EQ(setup.ops[1].trigger, constant(Value::bool_value(false)));
  EXPECT_EQ(setup.ops[1].address, integer_input(0));
  EXPECT_EQ(setup.ops[1].data, InputRef::absent());
  EXPECT_EQ(setup.ops[1].device, 0u);
  EXPECT_EQ(setup.ops[2].device, 1u);
  EXPECT_EQ(setup.ops[3].device, 2u);
  // The skipped fourth block shifts the transfers but not the slots: ops[3] comes from block 4,
  // whose result slot is 2 * 4 + 1 = 9.
  EXPECT_EQ(setup.ops[3].result_slot, 9u);
  EXPECT_EQ(setup.ops[3].kind, FlashOpKind::Erase);
}

TEST(FlashDevices, AProgramIsReadBackWithinTheStep) {
  // A source of true and the word; a program and a read on one device; the read value
  // shows in the reader's output from the next step on.
  std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>> blocks;
  // 305419896 is 0x12345678 in decimal.
  blocks.emplace_back(1, test::generic("Source", {}, {{"go", ST::Logic}, {"word", ST::Integer}},
                                       {{"evaluate", "go = true; word = 305419896;"}}));
  // The reader stands before the programmer on purpose: it gets the word in the same step because
  // the flash pass runs programs before reads, whatever the order of the blocks.
  blocks.emplace_back(2, flash_block(FlashOpKind::Read, "QSPI", "W25Q64"));
  blocks.emplace_back(3, flash_block(FlashOpKind::Program, "QSPI", "W25Q64"));
  const Sheet sheet = test::flat_sheet({{1, "", {}},
                                        {2, "", {{"trigger", {1, "go"}}}},
                                        {3, "", {{"trigger", {1, "go"}}, {"data", {1, "word"}}}}});
  Simulation sim = test::simulate(sheet, std::move(blocks), IntegrationMethod::Euler, 0.001f, std::set<std::uint64_t>{2});
  ASSERT_EQ(sim.flash_devices.size(), 1u);
  ASSERT_EQ(sim.flash_ops.size(), 2u);
  sim.initialize();
  // In the first step the reader shows its 0 before the flash pass stores the word in its slot;
  // the second step shows the word. Programming the same word again in that step raises no bits,
  // so it is accepted.
  sim.step();
  sim.step();
  const auto& values = sim.traces.at(2).at("y0");
  EXPECT_EQ(values[0].value, 0);
  EXPECT_EQ(values[1].value, 0x12345678);
  EXPECT_EQ(sim.areas.memory_integer[sim.layouts[1].integer_memory_base + 1], 0x12345678);

  sim.initialize();  // the device keeps its bytes
  EXPECT_EQ(sim.flash_devices[0].memory[0], 0x12);
}

}  // namespace
}  // namespace qv
