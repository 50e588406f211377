/*
 * Checks the texts exchanged with openocd without starting a process or opening a connection. The
 * tests build argument vectors and Tcl commands from fixed probes, chip names and one server
 * setting, and compare them word for word with what openocd should be given. They also cover
 * refusals, for chips, probe types and bytes that cannot be sent, and the reading of memory
 * replies. Most tests are tables whose label names the row that fails. The constants at the top
 * are shared and never change, so the tests can run in any order.
 */
#include "platforms/stm32/probe/openocd_command.h"

#include <gtest/gtest.h>

#include "platforms/stm32/probe/tcl_client.h"

namespace qv {
namespace {

using Args = std::vector<std::string>;

// The fourth field is the serial number, and it is optional: with std::nullopt the argument vector
// must leave out the "adapter serial" command altogether instead of sending an empty one.
const ProbeInfo k_stlink{"ST-LINK", 0x0483, 0x374B, "066DFF485550755187121723", "ST-LINK"};
const ProbeInfo k_unnamed_stlink{"ST-LINK", 0x0483, 0x3748, std::nullopt, "ST-LINK"};
const ProbeInfo k_cmsis_dap{"CMSIS-DAP", 0x2E8A, 0x000C, "E66038B713", "CMSIS-DAP"};

// The port and token here appear again as text in k_server, so the two constants must change
// together: 50123 becomes "tcl_port 50123" and the token becomes the value of qv_start_token.
const OpenocdServer k_listen{50123, "0123456789abcdef0123456789abcdef"};
const Args k_server{"-c", "set qv_start_token 0123456789abcdef0123456789abcdef", "-c", "bindto 127.0.0.1", "-c",
                    "tcl_port 50123", "-c", "gdb_port disabled", "-c", "telnet_port disabled"};

// Joins the parts in the order given. The order matters to the comparisons, since openocd works
// through its -c and -f arguments from left to right.
Args concat(std::initializer_list<Args> parts) {
  Args all;
  for (const Args& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(OpenocdCommand, ArgumentVectors) {
  // The serial number comes before the interface script, and the transport is selected after it,
  // once the script has named the adapter driver.
  const Args stlink_adapter{"-c", "adapter serial 066DFF485550755187121723", "-f", "interface/stlink.cfg", "-c",
                            "transport select hla_swd"};
  // Identification must work before the chip is known, so no chip's target script is loaded. A
  // bare debug port is declared instead, with a memory target named qv.ap on access port 0; memory
  // reads through it carry that name as a prefix.
  const Args debug_port{"-f",
                        "target/swj-dp.tcl",
                        "-c",
                        "swj_newdap qv cpu -expected-id 0",
                        "-c",
                        "dap create qv.dap -chain-position qv.cpu",
                        "-c",
                        "target create qv.ap mem_ap -dap qv.dap -ap-num 0"};
  // Expected after the target script, so that it has the last word over any reset configuration
  // the script makes.
  const Args under_reset{"-c", "reset_config srst_only srst_nogate connect_assert_srst"};
  // The rows keep whole Results, so a refused row is reported with its label and error. The
  // pattern in each is adapter, then server, then target, with the reset configuration last when
  // attaching under reset.
  const struct {
    const char* label;
    Result<Args> args;
    Args expected;
  } cases[] = {
      {"F4, normal", openocd_target_arguments(k_stlink, "STM32F411CE", AttachMode::Normal, k_listen),
       concat({stlink_adapter, k_server, {"-f", "target/stm32f4x.cfg"}})},
      {"F4, under reset", openocd_target_arguments(k_stlink, "STM32F411CE", AttachMode::UnderReset, k_listen),
       concat({stlink_adapter, k_server, {"-f", "target/stm32f4x.cfg"}, under_reset})},
      {"G4, normal, lower-case name", openocd_target_arguments(k_stlink, "stm32g431kb", AttachMode::Normal, k_listen),
       concat({stlink_adapter, k_server, {"-f", "target/stm32g4x.cfg"}})},
      {"G4, under reset", openocd_target_arguments(k_stlink, "STM32G474RE", AttachMode::UnderReset, k_listen),
       concat({stlink_adapter, k_server, {"-f", "target/stm32g4x.cfg"}, under_reset})},
      {"no serial number: no adapter serial",
       openocd_target_arguments(k_unnamed_stlink, "STM32F405RG", AttachMode::Normal, k_listen),
       concat({{"-f", "interface/stlink.cfg", "-c", "transport select hla_swd"}, k_server, {"-f", "target/stm32f4x.cfg"}})},
      {"identification through the st-link DAP driver", openocd_debug_port_arguments(k_stlink, k_listen),
       concat({{"-c", "adapter serial 066DFF485550755187121723", "-f", "interface/stlink-dap.cfg", "-c",
                "transport select dapdirect_swd"},
               k_server, debug_port})},
      {"CMSIS-DAP", openocd_target_arguments(k_cmsis_dap, "STM32F411CE", AttachMode::Normal, k_listen),
       concat({{"-c", "adapter serial E66038B713", "-f", "interface/cmsis-dap.cfg", "-c", "transport select swd"},
               k_server, {"-f", "target/stm32f4x.cfg"}})},
  };
  for (const auto& c : cases) {
    // ASSERT ends the test before a failed Result is dereferenced below. The streamed error is
    // evaluated only when the assertion fails, so error() is not called on a good Result.
    ASSERT_TRUE(c.args.ok()) << c.label << ": " << c.args.error();
    EXPECT_EQ(*c.args, c.expected) << c.label;
  }
}

TEST(OpenocdCommand, RefusedTargetsAndProbes) {
  // An unsupported chip gives an error that repeats the chip name as the caller wrote it.
  const auto h7 = openocd_target_arguments(k_stlink, "STM32H743ZI", AttachMode::Normal, k_listen);
  ASSERT_FALSE(h7.ok());
  EXPECT_NE(h7.error().find("STM32H743ZI"), std::string::npos) << h7.error();
  // Refused although the G4 is erased with openocd's stm32l4x driver: the chip's own family
  // decides, not whether a driver for it is in use.
  EXPECT_FALSE(mass_erase_command("STM32L476RG").ok());

  // The debug port needs no chip name, so here the probe type alone causes the refusal.
  const ProbeInfo jlink{"J-Link", 0x1366, 0x0101, std::nullopt, "J-Link"};
  const auto refused = openocd_debug_port_arguments(jlink, k_listen);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("J-Link"), std::string::npos) << refused.error();
}

TEST(OpenocdCommand, SerialNumberIsOneTclWord) {
  // Unquoted, the semicolon would end the "adapter serial" command, and Tcl would run "shutdown"
  // as a second one.
  const ProbeInfo odd{"ST-LINK", 0x0483, 0x374B, "AB; shutdown", "ST-LINK"};
  const auto args = openocd_target_arguments(odd, "STM32F411CE", AttachMode::Normal, k_listen);
  ASSERT_TRUE(args.ok());
  // Element 0 is the "-c" flag, so element 1 is the command that holds the serial number.
  EXPECT_EQ((*args)[1], "adapter serial {AB; shutdown}");
}

TEST(OpenocdCommand, TclWords) {
  // Plain text stays as it is, and text with special characters goes in braces, where Tcl
  // substitutes nothing. Braces cannot hold every text, so unbalanced braces, backslashes and line
  // feeds are escaped one by one instead. In "}{" the counts match but the first brace closes what
  // was never opened, so counting alone would not do. Empty text becomes {}, since otherwise the
  // argument would vanish from the command.
  const struct {
    const char* label;
    std::string text, word;
  } cases[] = {
      {"plain", "066DFF48", "066DFF48"},
      {"path", "/home/u/fw/stm32_firmware", "/home/u/fw/stm32_firmware"},
      {"blank and bracket: braces", "/tmp/my fw]/stm32_firmware", "{/tmp/my fw]/stm32_firmware}"},
      {"substitutions stay literal in braces", "$HOME [exit]", "{$HOME [exit]}"},
      {"balanced braces", "a{b}c", "{a{b}c}"},
      {"an unbalanced brace is escaped", "a{b c", "a\\{b\\ c"},
      {"a closing brace first", "}{", "\\}\\{"},
      {"backslash", "C:\\fw", "C:\\\\fw"},
      {"line feed", "a\nb", "a\\nb"},
      {"empty", "", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(*tcl_word(c.text), c.word) << c.label;
}

// Byte 0x1A ends a command on openocd's Tcl connection; no quoting hides it, so no text
// holding it becomes a word or a command.
TEST(OpenocdCommand, TextsHoldingTheTerminatorAreRefused) {
  // A \x escape in C++ takes in every hexadecimal digit that follows, so the text after \x1A has
  // to begin with another character, as the "s" does here.
  const std::string folder = "/home/u/proj\x1Aset ::pwned 42;#/target/stm32_firmware";
  const ProbeInfo serial{"ST-LINK", 0x0483, 0x374B, "AB\x1Ashutdown", "ST-LINK"};
  const struct {
    const char* label;
    Result<std::string> refused;
    std::string error;
  } cases[] = {
      {"word", tcl_word("a\x1A"), "\"a\\u{1a}\" holds byte 0x1A, which openocd's Tcl connection takes for the end of a "
                                   "command"},
      {"flash", flash_write_command(folder),
       "The firmware image path \"/home/u/proj\\u{1a}set ::pwned 42;#/target/stm32_firmware\" holds byte 0x1A, which "
       "openocd's Tcl connection takes for the end of a command"},
      {"verify", verify_image_command(folder), "The firmware image path \"/home/u/proj\\u{1a}set ::pwned 42;#/target/"
                                               "stm32_firmware\" holds byte 0x1A, which openocd's Tcl connection takes "
                                               "for the end of a command"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.refused.ok()) << c.label;
    EXPECT_EQ(c.refused.error(), c.error) << c.label;
  }
  // The same refusal has to come through the argument builder, which must fail as a whole and not
  // drop the serial number.
  const auto args = openocd_target_arguments(serial, "STM32F411CE", AttachMode::Normal, k_listen);
  ASSERT_FALSE(args.ok());
  EXPECT_TRUE(args.error().starts_with("The probe's serial number \"AB\\u{1a}shutdown\" holds byte 0x1A")) << args.error();
}

TEST(OpenocdCommand, SessionCommands) {
  const std::uint8_t bytes[] = {0x01, 0xAB, 0xFF};
  // Addresses are written with eight upper-case hexadecimal digits, bytes to write with two
  // lower-case ones. The target prefix brings its own trailing blank, as in "qv.ap ", so an empty
  // prefix leaves no stray blank before the command.
  const struct {
    const char* label;
    std::string command, expected;
  } cases[] = {
      {"word read", read_memory_command("", 0xE004'2000, 32, 1), "read_memory 0xE0042000 32 1"},
      {"byte read of the access port", read_memory_command("qv.ap ", 0x2000'0000, 8, 1024),
       "qv.ap read_memory 0x20000000 8 1024"},
      {"byte write", write_memory_command("", 0x2000'0010, bytes), "write_memory 0x20000010 8 {0x01 0xab 0xff}"},
      {"examined, current target", target_examined_command(k_current_target), "[target current] was_examined"},
      {"examined, access port", target_examined_command(k_openocd_access_port), "qv.ap was_examined"},
      {"reset and halt", reset_halt_command(100), "reset halt; wait_halt 100"},
      {"F4 erase", *mass_erase_command("STM32F411CE"), "stm32f2x mass_erase 0"},
      {"G4 erase", *mass_erase_command("STM32G431KB"), "stm32l4x mass_erase 0"},
      {"flash with blank and bracket", *flash_write_command("/tmp/my fw]/stm32_firmware"),
       "flash write_image erase {/tmp/my fw]/stm32_firmware} 0 elf"},
      {"verify", *verify_image_command("/tmp/my fw]/stm32_firmware"), "verify_image {/tmp/my fw]/stm32_firmware} 0 elf"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.command, c.expected) << c.label;
}

TEST(OpenocdCommand, MemoryReplies) {
  // Values need no zero padding and may use either case. A count of zero with an empty reply is a
  // valid empty list, not an error.
  EXPECT_EQ(*parse_memory_reply("0x10006431", 32, 1), (std::vector<std::uint64_t>{0x1000'6431}));
  EXPECT_EQ(*parse_memory_reply("0x1 0xab 0xFF", 8, 3), (std::vector<std::uint64_t>{1, 0xAB, 0xFF}));
  EXPECT_EQ(*parse_memory_reply("", 8, 0), (std::vector<std::uint64_t>{}));

  // Each row breaks one rule. The number of values must equal the count, and each must fit the
  // width: 0x100 is 256, one more than 8 bits hold. Without the 0x prefix, "12" is refused and not
  // read as decimal.
  const struct {
    const char* label;
    std::string_view reply;
    unsigned width;
    std::size_t count;
  } invalid[] = {
      {"too few", "0x01 0x02", 8, 3},
      {"too many", "0x01 0x02", 8, 1},
      {"beyond the width", "0x100", 8, 1},
      {"not hexadecimal", "0x1g", 8, 1},
      {"no prefix", "12", 8, 1},
      {"an error text", "invalid command name \"read_memory\"", 32, 1},
  };
  for (const auto& c : invalid) EXPECT_FALSE(parse_memory_reply(c.reply, c.width, c.count).ok()) << c.label;
}

}  // namespace
}  // namespace qv
