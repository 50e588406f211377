// What the openocd backend says to openocd: the argument vector of the child and the
// Tcl commands of each operation. Every outside text (serial number, chip, file path)
// enters a command as one Tcl word, and a text that cannot be one is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platforms/stm32/probe/probe_backend.h"

namespace qv {

// ---- Starting openocd

// Where one start of openocd serves Tcl, and the token that tells that openocd from any
// other server on the port: set on its command line, and read back over each
// connection before any other command goes over it (another program may take a free
// port between its choice and openocd's bind).
struct OpenocdServer {
  std::uint16_t tcl_port = 0;
  std::string token;  // hexadecimal digits
};
// The variable the command line sets to the token, and the script that reads it back,
// sent as it is: it sets nothing, not even `catch`'s variable, in whatever server answers
// it, and answers the token or nothing.
inline constexpr std::string_view k_token_variable = "qv_start_token";
inline constexpr std::string_view k_token_query = "if {[info exists qv_start_token]} {set qv_start_token}";

// The token, then the Tcl server on the port of 127.0.0.1, with the GDB and telnet
// servers off.
std::vector<std::string> openocd_server_arguments(const OpenocdServer& server);
// "target/stm32f4x.cfg" for STM32F4 parts, "target/stm32g4x.cfg" for STM32G4 parts;
// a failure naming the chip for any other.
Result<std::string> openocd_target_script(std::string_view chip);
// openocd attached to `chip` through `probe`, its reset line held while connecting
// under reset. Both fail for a probe type without an interface script.
Result<std::vector<std::string>> openocd_target_arguments(const ProbeInfo& probe, std::string_view chip,
                                                          AttachMode mode, const OpenocdServer& server);
// openocd attached to the debug port of whatever target `probe` reaches, with memory
// access port 0 as the target `k_openocd_access_port`.
Result<std::vector<std::string>> openocd_debug_port_arguments(const ProbeInfo& probe, const OpenocdServer& server);
inline constexpr std::string_view k_openocd_access_port = "qv.ap";
// A command line for the user's terminal that checks the probe: with a probe, its
// interface opens and the debug port's access ports are listed ("dap info"); without,
// an ST-LINK only opens. A probe type without an interface script is named as a
// placeholder.
std::string openocd_probe_check_command(const std::optional<ProbeInfo>& probe);

// ---- Commands of a session

// "1" once openocd has examined `target` ("[target current]" or a target's name).
// openocd answers nothing before its init has run, so the answer also tells that the
// adapter and the target came up.
std::string target_examined_command(std::string_view target);
inline constexpr std::string_view k_current_target = "[target current]";

// `prefix` names the target ("qv.ap ") or is empty for the current one.
std::string read_memory_command(std::string_view prefix, std::uint64_t address, unsigned width, std::size_t count);
std::string write_memory_command(std::string_view prefix, std::uint64_t address, std::span<const std::uint8_t> bytes);
// The `count` numbers of a read_memory reply (a Tcl list of hexadecimal numbers), each
// below 2^width; a failure quoting the reply for anything else.
Result<std::vector<std::uint64_t>> parse_memory_reply(std::string_view reply, unsigned width, std::size_t count);

inline constexpr std::string_view k_reset_run_command = "reset run";
inline constexpr std::string_view k_resume_command = "resume";
// "reset halt", then waiting up to `timeout_ms` for the core to stop.
std::string reset_halt_command(std::uint64_t timeout_ms);
// Mass erase of flash bank 0 by the chip's flash driver; a failure naming the chip
// for other families.
Result<std::string> mass_erase_command(std::string_view chip);
// Both fail for a path that cannot be one Tcl word (it holds byte 0x1A).
Result<std::string> flash_write_command(const std::string& elf_path);
Result<std::string> verify_image_command(const std::string& elf_path);

}  // namespace qv
