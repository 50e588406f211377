/*
 * Runs chip identification against a simulated STM32 board and compares the printed lines, the
 * answer sent and, in some tests, the probe calls made. A test first sets registers, faults or
 * probes on a SimulatedTarget; identify() then runs identify_chip() over two channels and hands
 * back what came out of both. Expected text is built from a shared preamble and a shared failure
 * ending, so a change of wording there touches many rows at once. The later tests leave the
 * simulation aside and check the lookups directly: device id to family, flash size to part name,
 * and register address to the half word holding the size.
 */
#include "platforms/stm32/runner/chip_identification.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platforms/stm32/probe/simulated_target.h"
#include "support/drain.h"

namespace qv {
namespace {

struct Identification {
  std::vector<std::string> lines;  // without their line feeds
  // Kept as a list rather than a single value, so that a test can tell one answer from none or
  // two.
  std::vector<ChipIdentification> answers;
};

// Reads both channels after identify_chip() has returned, so the result covers the whole run.
Identification identify(SimulatedTarget& target) {
  auto [out, lines] = make_channel<std::string>();
  auto [answer, answers] = make_channel<ChipIdentification>();
  identify_chip(target, out, answer);
  Identification result{{}, test::drain(answers)};
  for (const std::string& text : test::drain(lines)) {
    EXPECT_TRUE(text.ends_with('\n')) << text;
    // An empty text fails the check above but is harmless here: size() - 1 wraps round to the
    // largest value and substr() clips it to the end.
    result.lines.push_back(text.substr(0, text.size() - 1));
  }
  return result;
}

// Holds for the simulated target's default probe list of one; a run with two probes prints a
// further line naming the one it reads through.
const std::vector<std::string> k_preamble{
    "# Reading Chip ID...",
    "# Found 1 probe(s):",
    "#   [0] STLink V2-1 (VID:PID 0483:374B, SN: 066DFF485550755187121723, ST-LINK)",
    "# Identifying chip via DBGMCU IDCODE...",
};

// Gives four lines. The long openocd hint is a single element because adjacent literals join; a
// stray comma between them would split it and break the failure rows.
std::vector<std::string> failure(std::string reason) {
  return {"# Error: chip identification failed: " + reason,
          "# Hint: Ensure target is powered, SWDIO/SWCLK/GND are wired, target is not in reset, BOOT0 is low.",
          "# Hint: Cross-check by running `openocd -f interface/stlink-dap.cfg -c \"transport select dapdirect_swd\" "
          "-f target/swj-dp.tcl -c \"swj_newdap chip cpu -expected-id 0\" -c \"dap create chip.dap -chain-position "
          "chip.cpu\" -c init -c \"chip.dap info\" -c shutdown` in a terminal.",
          "# CHIP_ID_ERROR"};
}

TEST(ChipIdentification, ThroughTheDebugPort) {
  const struct {
    const char* label;
    std::function<void(SimulatedTarget&)> script;
    std::vector<std::string> report;  // the lines after the preamble
    // Empty when identification is expected to fail, in which case the answer must name no probe
    // either.
    std::optional<std::string> chip;
  } cases[] = {
      {"F411 with 512 KB in the upper half of the word",
       [](SimulatedTarget&) {},
       {"#   DBGMCU_IDCODE = 0x10006431 → device_id 0x431 → STM32F411", "#   Flash size = 512 KB → STM32F411CE",
        "# Detected chip: STM32F411CE"},
       "STM32F411CE"},
      {"F411 with 384 KB: the resolver's otherwise",
       [](SimulatedTarget& t) { t.set_register(0x1FFF'7A20, 384u << 16 | 0xBEEF); },
       {"#   DBGMCU_IDCODE = 0x10006431 → device_id 0x431 → STM32F411", "#   Flash size = 384 KB → STM32F411",
        "# Detected chip: STM32F411"},
       "STM32F411"},
      {"G431 with 64 KB in the lower half",
       [](SimulatedTarget& t) {
         // The low twelve bits carry the device id: 0x20006468 gives 0x468.
         t.set_register(0xE004'2000, 0x2000'6468);
         // The size is the lower half, 0x0040 = 64 KB. The upper half is filler that would show up
         // as 43981 KB if the wrong half were taken.
         t.set_register(0x1FFF'75E0, 0xABCD'0040);
       },
       {"#   DBGMCU_IDCODE = 0x20006468 → device_id 0x468 → STM32G43", "#   Flash size = 64 KB → STM32G431x8",
        "# Detected chip: STM32G431x8"},
       "STM32G431x8"},
      {"G431 with 128 KB: a CB and a KB read alike",
       [](SimulatedTarget& t) {
         t.set_register(0xE004'2000, 0x2000'6468);
         t.set_register(0x1FFF'75E0, 0x0000'0080);
       },
       {"#   DBGMCU_IDCODE = 0x20006468 → device_id 0x468 → STM32G43", "#   Flash size = 128 KB → STM32G431xB",
        "# Detected chip: STM32G431xB"},
       "STM32G431xB"},
      {"G431 whose flash register cannot be read",
       [](SimulatedTarget& t) { t.set_register(0xE004'2000, 0x2000'6468); },
       {"#   DBGMCU_IDCODE = 0x20006468 → device_id 0x468 → STM32G43",
        "#   Flash size unreadable; falling back to family name STM32G43", "# Detected chip: STM32G43"},
       "STM32G43"},
      {"N6 has no flash register",
       [](SimulatedTarget& t) { t.set_register(0xE004'2000, 0x0000'0486); },
       {"#   DBGMCU_IDCODE = 0x00000486 → device_id 0x486 → STM32N6",
        "#   Flash size unreadable; falling back to family name STM32N6", "# Detected chip: STM32N6"},
       "STM32N6"},
      {"IDCODE at the second address",
       [](SimulatedTarget& t) {
         // Zero counts as no IDCODE, so the search moves on to 0x5C001000, where 0x10016413 gives
         // device id 0x413.
         t.set_register(0xE004'2000, 0);
         t.set_register(0x5C00'1000, 0x1001'6413);
         t.set_register(0x1FFF'7A20, 1024u << 16);
       },
       {"#   DBGMCU_IDCODE = 0x10016413 → device_id 0x413 → STM32F405", "#   Flash size = 1024 KB → STM32F405RG",
        "# Detected chip: STM32F405RG"},
       "STM32F405RG"},
      {"all-ones, a read error, zero: the third address's text",
       [](SimulatedTarget& t) {
         // Each candidate address is rejected in a different way. The expected text carries the
         // reason of the last one alone, so "DP wait timeout" must not appear in it.
         t.set_register(0xE004'2000, 0xFFFF'FFFF);
         t.set_unreadable(0x5C00'1000, "DP wait timeout");
         t.set_register(0xE00E'1000, 0);
       },
       failure("DBGMCU_IDCODE read failed at all candidate addresses [0xE0042000, 0x5C001000, 0xE00E1000]: "
               "0xE00E1000: read returned 0x0 or 0xFFFFFFFF"),
       std::nullopt},
      {"the last address fails to read", [](SimulatedTarget& t) { t.set_register(0xE004'2000, 0); },
       failure("DBGMCU_IDCODE read failed at all candidate addresses [0xE0042000, 0x5C001000, 0xE00E1000]: "
               "0xE00E1000: no memory at 0xE00E1000"),
       std::nullopt},
      {"unknown device 0x42A", [](SimulatedTarget& t) { t.set_register(0xE004'2000, 0x1000'642A); },
       failure("DBGMCU_IDCODE = 0x1000642A, device_id = 0x42A — not in chip_detect lookup table"), std::nullopt},
      {"attach without a target fails",
       [](SimulatedTarget& t) { t.set_fault(ProbeFault::AttachDebugPort, "SWD line reset failed"); },
       failure("attaching to the debug port without a target failed: SWD line reset failed"), std::nullopt},
      {"no memory access port", [](SimulatedTarget& t) { t.set_fault(ProbeFault::MemoryAp, "AP 0 not present"); },
       failure("could not open MEM-AP: AP 0 not present"), std::nullopt},
  };
  for (const auto& c : cases) {
    // A new target for each row, so that registers, faults and the call log do not carry over.
    SimulatedTarget target;
    c.script(target);
    const Identification run = identify(target);
    std::vector<std::string> expected = k_preamble;
    expected.insert(expected.end(), c.report.begin(), c.report.end());
    EXPECT_EQ(run.lines, expected) << c.label;
    // Ends the test on a wrong count, because the checks below index the first answer.
    ASSERT_EQ(run.answers.size(), 1u) << c.label;
    EXPECT_EQ(run.answers[0].chip, c.chip) << c.label;
    // The answer names the probe read through, once one was opened.
    EXPECT_EQ(run.answers[0].probe.has_value(), c.chip.has_value()) << c.label;
    EXPECT_EQ(target.open_connections(), 0) << c.label;
    EXPECT_EQ(target.calls().back(), "close") << c.label << ": closed before the report";
  }
}

TEST(ChipIdentification, N6ReadsNoFlashRegister) {
  SimulatedTarget target;
  target.set_register(0xE004'2000, 0x486);
  identify(target);
  const std::vector<std::string> expected{"list_probes", "open STLink V2-1",  "attach_debug_port",
                                          "memory_ap 0", "read32 0xE0042000", "close"};
  // Comparing the whole log proves the absence: a flash size read would add a second read32 before
  // the close.
  EXPECT_EQ(target.calls(), expected);
}

TEST(ChipIdentification, NoProbe) {
  SimulatedTarget target;
  target.set_probes({});
  const Identification run = identify(target);
  const std::vector<std::string> expected{
      "# Reading Chip ID...",
      "# Error: No probe found.",
      "# Hint: Check USB cable, debugger LEDs, and whether the probe answers: run "
      "`openocd -f interface/stlink.cfg -c init -c shutdown` in a terminal (interface/cmsis-dap.cfg for a CMSIS-DAP "
      "probe).",
      "# CHIP_ID_ERROR",
  };
  EXPECT_EQ(run.lines, expected);
  // The inner braces make one default answer, not an empty list: an answer is due even when there
  // was nothing to read.
  EXPECT_EQ(run.answers, std::vector<ChipIdentification>{{}});
}

TEST(ChipIdentification, ProbeThatCannotBeOpened) {
  SimulatedTarget target;
  // A probe without a serial number is printed as "Unknown", and with two probes the first in the
  // list is used.
  target.set_probes(
      {{"STLink V3", 0x0483, 0x374E, std::nullopt, "ST-LINK"}, {"CMSIS-DAP", 0xC251, 0xF001, "A1B2", "CMSIS-DAP"}});
  target.set_fault(ProbeFault::Open, "LIBUSB_ERROR_BUSY");
  const Identification run = identify(target);
  const std::vector<std::string> expected{
      "# Reading Chip ID...",
      "# Found 2 probe(s):",
      "#   [0] STLink V3 (VID:PID 0483:374E, SN: Unknown, ST-LINK)",
      "#   [1] CMSIS-DAP (VID:PID C251:F001, SN: A1B2, CMSIS-DAP)",
      "# Reading through [0] STLink V3 (SN: Unknown)",
      "# Error: opening the probe failed: LIBUSB_ERROR_BUSY",
      "# Hint: The probe was detected but could not be opened. Make sure no other",
      "#   program (STM32CubeProgrammer, another OpenOCD or debugger session) is",
      "#   holding the probe, then reconnect and try again.",
      "# CHIP_ID_ERROR",
  };
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(run.answers, std::vector<ChipIdentification>{{}});
  // The second probe is not tried after the first fails, and there is no close because nothing was
  // opened.
  EXPECT_EQ(target.calls(), (std::vector<std::string>{"list_probes", "open STLink V3"}));
}

TEST(DeviceTable, RowsAndIds) {
  std::set<std::uint16_t> ids;
  std::size_t id_count = 0;
  for (const DeviceFamily& row : device_families()) {
    for (const std::uint16_t id : row.device_ids) {
      // Zero entries are not ids: they stay out of the count, and looking up 0x000 below must find
      // nothing.
      if (id == 0) continue;
      ++id_count;
      ids.insert(id);
      // Compares addresses, so the lookup must return the table's own row and not a copy. An id
      // listed in two rows would fail here for one of them.
      EXPECT_EQ(find_device_family(id), &row) << id;
    }
  }
  EXPECT_EQ(device_families().size(), 51u);
  EXPECT_EQ(id_count, 60u);
  EXPECT_EQ(ids.size(), 60u) << "no id in two rows";
  for (const std::uint16_t unknown : {0x000, 0x40F, 0x424, 0x42A, 0x498, 0xFFF})
    EXPECT_EQ(find_device_family(unknown), nullptr) << unknown;
  EXPECT_EQ(find_device_family(0x430)->family, "STM32F1");
  EXPECT_EQ(find_device_family(0x446)->family, "STM32F30x");
  EXPECT_EQ(find_device_family(0x472)->flash_size_register, 0x0BFA'05E0u);
}

// The same size names different parts by device: 512 KB is STM32F407VE for 0x413 but STM32F401CE
// for 0x433. A size the resolver does not list gives its own general name: 0x468 with 256 KB gives
// STM32G431, not the family name STM32G43 used when the size is unreadable.
TEST(DeviceTable, PartsByFlashSize) {
  const struct {
    std::uint16_t device_id;
    std::uint16_t flash_kb;
    std::string_view part;
  } cases[] = {
      {0x413, 1024, "STM32F405RG"}, {0x413, 512, "STM32F407VE"}, {0x413, 256, "STM32F405"},
      {0x421, 512, "STM32F446RE"},  {0x421, 256, "STM32F446"},   {0x423, 256, "STM32F401CC"},
      {0x423, 128, "STM32F401CB"},  {0x423, 512, "STM32F401"},   {0x433, 512, "STM32F401CE"},
      {0x433, 384, "STM32F401CD"},  {0x433, 256, "STM32F401"},   {0x431, 512, "STM32F411CE"},
      {0x431, 256, "STM32F411CC"},  {0x431, 384, "STM32F411"},   {0x441, 1024, "STM32F412RG"},
      {0x441, 512, "STM32F412RE"},  {0x441, 256, "STM32F412"},   {0x463, 1536, "STM32F413RH"},
      {0x463, 1024, "STM32F413RG"}, {0x463, 512, "STM32F413"},   {0x468, 32, "STM32G431x6"},
      {0x468, 64, "STM32G431x8"},   {0x468, 128, "STM32G431xB"}, {0x468, 256, "STM32G431"},
  };
  for (const auto& c : cases) {
    const DeviceFamily* row = find_device_family(c.device_id);
    // Must stop the test here, since the next line dereferences both the row and its resolver.
    ASSERT_TRUE(row && row->resolver) << c.device_id;
    EXPECT_EQ(part_from_flash_size(*row->resolver, c.flash_kb), c.part) << c.device_id << " " << c.flash_kb;
  }
}

// The size is a 16-bit value, but memory is read in aligned 32-bit words. For register 0x1FFF7A22
// the word is at 0x1FFF7A20, and of 0x02001234 the upper half, 0x0200 = 512, is the size. The
// unused halves hold other values in most rows, so picking the wrong one shows.
TEST(DeviceTable, FlashSizeRegisterHalves) {
  const struct {
    std::uint32_t reg;
    std::uint32_t word_address;
    std::uint32_t word;
    std::uint16_t kb;
  } cases[] = {
      {0x1FFF'7A22, 0x1FFF'7A20, 0x0200'1234, 512},   // bit 1 set: upper half
      {0x1FF0'F442, 0x1FF0'F440, 0x0400'FFFF, 1024},  // bit 1 set: upper half
      {0x1FFF'75E0, 0x1FFF'75E0, 0xFFFF'0080, 128},   // lower half
      {0x1FF8'00CC, 0x1FF8'00CC, 0x0000'0100, 256},   // lower half
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flash_size_word_address(c.reg), c.word_address) << std::hex << c.reg;
    EXPECT_EQ(flash_size_from_word(c.reg, c.word), c.kb) << std::hex << c.reg;
  }
}

}  // namespace
}  // namespace qv
