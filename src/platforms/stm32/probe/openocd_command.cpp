/*
 * Composes the text openocd works from: the arguments that start it, and the Tcl commands sent to
 * it while it runs, along with the parser for its memory replies. The functions keep no state and
 * start or send nothing themselves. openocd carries out its -c and -f arguments in the order
 * given, so the argument lists are built in stages: probe, transport and server first, then the
 * target that depends on them. A chip or probe type with no script here, or a text that cannot
 * become a Tcl word, comes back as a failure instead of a command.
 */
#include "platforms/stm32/probe/openocd_command.h"

#include <charconv>

#include "base/number_format.h"
#include "base/text.h"
#include "platforms/stm32/probe/tcl_client.h"
#include "platforms/stm32/probe/usb_probes.h"

namespace qv {

namespace {

// The functions that choose by family test for F4 and take G4 otherwise, so a third value needs a
// change in each of them as well as in chip_family.
enum class ChipFamily : std::uint8_t { F4, G4 };

// Matches by prefix and without regard to case: "stm32g474re" becomes "STM32G474RE" and gives G4.
Result<ChipFamily> chip_family(std::string_view chip) {
  const std::string upper = to_upper_ascii(chip);
  if (upper.starts_with("STM32F4")) return ChipFamily::F4;
  if (upper.starts_with("STM32G4")) return ChipFamily::G4;
  return fail("openocd has no target script for the chip " + std::string(chip) + " (STM32F4 and STM32G4 only)");
}

struct Interface {
  std::string_view script;
  std::string_view transport;
};

// ST-LINK probes attach through the hla driver, which offers no access to the debug
// port; that takes the st-link driver of interface/stlink-dap.cfg.
Result<Interface> probe_interface(const ProbeInfo& probe, bool debug_port) {
  if (probe.probe_type == k_stlink_type)
    return debug_port ? Interface{"interface/stlink-dap.cfg", "dapdirect_swd"}
                      : Interface{"interface/stlink.cfg", "hla_swd"};
  // The same script and transport serve a session and a bare debug port, so `debug_port` changes
  // nothing here.
  if (probe.probe_type == k_cmsis_dap_type) return Interface{"interface/cmsis-dap.cfg", "swd"};
  return fail("openocd has no interface script for the probe type " + probe.probe_type);
}

// Server, probe and transport: everything before the target.
Result<std::vector<std::string>> adapter_arguments(const ProbeInfo& probe, bool debug_port,
                                                   const OpenocdServer& server) {
  const auto interface = probe_interface(probe, debug_port);
  if (!interface) return fail(interface.error());
  std::vector<std::string> args;
  // Without a known serial number no filter is passed, and openocd itself picks among the probes
  // the interface script matches.
  if (const auto known = known_serial(probe)) {
    const auto serial = tcl_word(*known);
    if (!serial) return fail("The probe's serial number " + serial.error());
    args.insert(args.end(), {"-c", "adapter serial " + *serial});
  }
  // The interface script has to come before "transport select", because it names the adapter
  // driver whose transports can be chosen.
  args.insert(args.end(), {"-f", std::string(interface->script), "-c",
                           "transport select " + std::string(interface->transport)});
  const auto listen = openocd_server_arguments(server);
  args.insert(args.end(), listen.begin(), listen.end());
  return args;
}

}  // namespace

// The token goes in unquoted, so it must be a single plain Tcl word, as hexadecimal digits are.
// The gdb and telnet servers are turned off because their fixed default ports would clash when two
// openocds run at once; the Tcl port differs per start.
std::vector<std::string> openocd_server_arguments(const OpenocdServer& server) {
  return {"-c", "set " + std::string(k_token_variable) + " " + server.token, "-c", "bindto 127.0.0.1", "-c",
          "tcl_port " + std::to_string(server.tcl_port), "-c", "gdb_port disabled", "-c", "telnet_port disabled"};
}

Result<std::string> openocd_target_script(std::string_view chip) {
  const auto family = chip_family(chip);
  if (!family) return fail(family.error());
  return std::string(*family == ChipFamily::F4 ? "target/stm32f4x.cfg" : "target/stm32g4x.cfg");
}

Result<std::vector<std::string>> openocd_target_arguments(const ProbeInfo& probe, std::string_view chip,
                                                          AttachMode mode, const OpenocdServer& server) {
  const auto script = openocd_target_script(chip);
  if (!script) return fail(script.error());
  auto args = adapter_arguments(probe, false, server);
  if (!args) return args;
  args->insert(args->end(), {"-f", *script});
  // Holds the reset line while connecting, which reaches a chip whose firmware disables the debug
  // pins. It follows the target script so that a reset_config in there does not replace it.
  if (mode == AttachMode::UnderReset)
    args->insert(args->end(), {"-c", "reset_config srst_only srst_nogate connect_assert_srst"});
  return args;
}

// Needs no chip name, since the target is a memory access port and not a core. Each declaration
// names the one before it: qv.cpu, then qv.dap on it, then the target on access port 0, so their
// order is fixed.
Result<std::vector<std::string>> openocd_debug_port_arguments(const ProbeInfo& probe, const OpenocdServer& server) {
  auto args = adapter_arguments(probe, true, server);
  if (!args) return args;
  const std::string ap(k_openocd_access_port);
  // swj-dp.tcl declares the debug port the way the selected transport needs it. The
  // declaration needs at least one option; an expected id of 0 accepts any part.
  args->insert(args->end(), {"-f", "target/swj-dp.tcl", "-c", "swj_newdap qv cpu -expected-id 0", "-c",
                             "dap create qv.dap -chain-position qv.cpu", "-c",
                             "target create " + ap + " mem_ap -dap qv.dap -ap-num 0"});
  return args;
}

// A line for a person to type in a shell, hence the quotes that the argument lists do without. An
// unsupported probe type yields a placeholder to fill in.
std::string openocd_probe_check_command(const std::optional<ProbeInfo>& probe) {
  if (!probe) return "openocd -f interface/stlink.cfg -c init -c shutdown";
  const auto interface = probe_interface(*probe, true);
  if (!interface) return "openocd -f interface/<your probe>.cfg -c init -c shutdown";
  return "openocd -f " + std::string(interface->script) + " -c \"transport select " +
         std::string(interface->transport) +
         "\" -f target/swj-dp.tcl -c \"swj_newdap chip cpu -expected-id 0\" -c \"dap create chip.dap "
         "-chain-position chip.cpu\" -c init -c \"chip.dap info\" -c shutdown";
}

std::string target_examined_command(std::string_view target) { return std::string(target) + " was_examined"; }

// `width` is in bits and `count` in elements: 32 and 4 ask for 16 bytes. `prefix` is joined as it
// stands, so one that names a target must end in a space.
std::string read_memory_command(std::string_view prefix, std::uint64_t address, unsigned width, std::size_t count) {
  return std::string(prefix) + "read_memory " + format_hex(address) + " " + std::to_string(width) + " " +
         std::to_string(count);
}

// Writes single bytes, so neither alignment nor byte order matters to the caller. The bytes 0x01
// and 0xAB become {0x01 0xab}.
std::string write_memory_command(std::string_view prefix, std::uint64_t address, std::span<const std::uint8_t> bytes) {
  std::string command = std::string(prefix) + "write_memory " + format_hex(address) + " 8 {";
  // Five characters per byte: "0x", two digits and a space.
  command.reserve(command.size() + bytes.size() * 5 + 1);
  static constexpr char k_digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) command += ' ';
    command += "0x";
    command += k_digits[bytes[i] >> 4];
    command += k_digits[bytes[i] & 0xF];
  }
  command += '}';
  return command;
}

Result<std::vector<std::uint64_t>> parse_memory_reply(std::string_view reply, unsigned width, std::size_t count) {
  const auto bad = [&] { return fail("openocd sent an unexpected memory reply: " + debug_quoted(reply.substr(0, 80))); };
  // Shifting a 64-bit value by 64 is undefined, so that width gets its own case; width 8 gives a
  // limit of 0xff.
  const std::uint64_t limit = width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
  std::vector<std::uint64_t> values;
  values.reserve(count);
  const char* p = reply.data();
  const char* const end = p + reply.size();
  for (;;) {
    while (p != end && (*p == ' ' || *p == '\n' || *p == '\t')) ++p;
    if (p == end) break;
    // from_chars does not accept a "0x" prefix, so it is checked and skipped by hand, with at
    // least one character required after it.
    if (end - p < 3 || p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) return bad();
    std::uint64_t value = 0;
    const auto [next, error] = std::from_chars(p + 2, end, value, 16);
    // Refuses numbers beyond 64 bits, values too large for `width`, such as 0x100 at width 8, and
    // digits that run into something else, such as 0x12g.
    if (error != std::errc() || value > limit || (next != end && *next != ' ' && *next != '\n')) return bad();
    values.push_back(value);
    p = next;
  }
  // A short or long reply fails as a whole; an empty one passes only for a count of 0.
  if (values.size() != count) return bad();
  return values;
}

// One script, so an error in "reset halt" ends it before the wait. The timeout bounds only
// wait_halt.
std::string reset_halt_command(std::uint64_t timeout_ms) { return "reset halt; wait_halt " + std::to_string(timeout_ms); }

Result<std::string> mass_erase_command(std::string_view chip) {
  const auto family = chip_family(chip);
  if (!family) return fail(family.error());
  // openocd drives the F4 flash with its stm32f2x driver and the G4 flash with stm32l4x.
  return std::string(*family == ChipFamily::F4 ? "stm32f2x mass_erase 0" : "stm32l4x mass_erase 0");
}

namespace {

// `elf_path` as one word between `head` and " 0 elf".
Result<std::string> image_command(std::string_view head, const std::string& elf_path) {
  // Quoting keeps a path with spaces one argument. The 0 after it is the offset added to the
  // addresses in the ELF file.
  const auto word = tcl_word(elf_path);
  if (!word) return fail("The firmware image path " + word.error());
  return std::string(head) + *word + " 0 elf";
}

}  // namespace

Result<std::string> flash_write_command(const std::string& elf_path) {
  return image_command("flash write_image erase ", elf_path);
}

Result<std::string> verify_image_command(const std::string& elf_path) { return image_command("verify_image ", elf_path); }

}  // namespace qv
