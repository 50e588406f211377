/*
 * Generates the Rust source of flash read, program and erase helpers for QSPI and SPI buses,
 * together with the command struct and the declarations of the HAL functions they rest on. Command
 * bytes, address width and busy mask come from a ChipSpec. Program and erase follow one path:
 * write enable, the command, then a status poll until the chip is ready. A QSPI helper sends each
 * command as one struct, while an SPI helper exchanges single bytes between chip-select changes
 * and releases the chip before it returns a failure.
 */
#include "codegen/flash_helper.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "codegen/generated_text.h"
#include "codegen/peripheral_controller/plan.h"
#include "simulation/flash_chips.h"

namespace qv {

namespace {

constexpr std::string_view k_indent = "    ";
// Each text serves both as a match pattern and as the returned expression, so these variants must
// carry no payload. With Done they have to cover the whole of TransferResult, or the generated
// matches are not exhaustive.
constexpr std::array<std::string_view, 3> k_failures = {"TransferResult::Waiting", "TransferResult::Busy",
                                                        "TransferResult::Error"};

// The number is written in decimal with a type suffix: 0x05 becomes 5u8.
std::string byte(std::uint8_t value) { return std::to_string(value) + "u8"; }


std::string deeper(std::string_view indent, std::size_t blanks) { return std::string(indent) + std::string(blanks, ' '); }

// ---- QSPI -------------------------------------------------------------------------------------

// Field values of a QspiCommand literal, in the struct's field order.
using CommandFields = std::array<std::string, 10>;
// Values are paired with these names by position, so the order here must match every CommandFields
// list below. The names must also be the fields that emit_qspi_command_struct declares.
constexpr std::array<std::string_view, 10> k_command_fields = {
    "instruction",  "instruction_lines", "address",    "address_size", "address_lines",
    "dummy_cycles", "data_bytes",        "data_lines", "tx_data",      "is_write"};

// Values are Rust expressions, not only constants: `addr` or `length` refers to a parameter of the
// helper that holds the literal.
void command_literal(std::string& out, std::string_view name, const CommandFields& values) {
  append_line(out, k_indent, "let " + std::string(name) + " = QspiCommand {");
  for (std::size_t i = 0; i < values.size(); ++i)
    append_line(out, "        ", std::string(k_command_fields[i]) + ": " + values[i] + ",");
  append_line(out, k_indent, "};");
}

// Address size and data length are both zero, which describes an instruction without address or
// data.
CommandFields write_enable(const ChipSpec& spec) {
  return {byte(spec.write_enable_cmd), "1u8", "0", "0u8", "1u8", "0u8", "0u8", "1u8", "[0u8; 4]", "true"};
}

// The command `name` sent blocking; anything but Done ends the helper with it.
void checked_command(std::string& out, std::string_view name) {
  // The literal called `name` must already stand in the helper. Returning at once matters for the
  // order of commands: when the write enable fails, the program or erase command is not sent.
  append_line(out, k_indent, "match sys.qspi.try_blocking_command(&" + std::string(name) + ", timeout_ms, owner) {");
  append_line(out, k_indent, "    TransferResult::Done(_) => {}");
  for (const std::string_view failure : k_failures)
    append_line(out, k_indent, "    " + std::string(failure) + " => return " + std::string(failure) + ",");
  append_line(out, k_indent, "}");
}

// Opens the function only; each emitter appends the body and the closing brace. The attribute
// silences the warning for a helper that the model does not call.
std::string helper_head(std::string_view name_and_params, std::string_view result) {
  return "#[allow(dead_code)]\nfn " + std::string(name_and_params) + " -> TransferResult<" + std::string(result) + "> {\n";
}

// The generated bodies refer to these parameters by name, so a renaming must reach them too. Data
// travels in four-byte arrays, and the SPI loops index them up to `length`, which must therefore
// not exceed 4.
constexpr std::string_view k_read_params = "(sys: &mut SystemState, addr: u32, length: u8, timeout_ms: u32, owner: u16)";
constexpr std::string_view k_program_params =
    "(sys: &mut SystemState, addr: u32, tx_bytes: [u8; 4], length: u8, timeout_ms: u32, owner: u16)";
// `scope_byte` is itself the erase instruction, chosen by the caller at run time; `has_addr` tells
// whether an address follows it.
constexpr std::string_view k_erase_params =
    "(sys: &mut SystemState, addr: u32, scope_byte: u8, has_addr: bool, timeout_ms: u32, owner: u16)";

// ---- SPI --------------------------------------------------------------------------------------

// Drives the chip-select pin low (select) or high (release); the desktop target only
// names the pin constant.
void chip_select(std::string& out, std::string_view indent, std::string_view pin, bool desktop, bool select) {
  if (desktop) {
    append_line(out, indent, "let _ = PIN_" + std::string(pin) + ";");
    return;
  }
  // These functions are declared by emit_hal_stub_externs when its `gpio` flag is set, so firmware
  // with SPI helpers needs that flag.
  append_line(out, indent, std::string("unsafe { ") + (select ? "gpio_set_low" : "gpio_set_high") + "(PIN_" +
                        std::string(pin) + ") };");
}

// The three failure arms of a byte exchange at `indent`, each releasing the chip and
// returning the failure.
void released_failure_arms(std::string& out, std::string_view indent, std::string_view pin, bool desktop) {
  // The release comes before the return; otherwise the chip would stay selected in the middle of a
  // command and take the next bytes as its continuation.
  const std::string inner = deeper(indent, 4);
  for (const std::string_view failure : k_failures) {
    append_line(out, indent, std::string(failure) + " => {");
    chip_select(out, inner, pin, desktop, false);
    append_line(out, inner, "return " + std::string(failure) + ";");
    append_line(out, indent, "}");
  }
}

// One guarded exchange per address byte, most significant first: "_a2" … "_a0" for a
// 24-bit chip, "_a3" … "_a0" for a 32-bit one.
void address_bytes(std::string& out, std::string_view bus, std::string_view pin, bool desktop, std::string_view indent,
                   std::string_view prefix, const ChipSpec& spec) {
  // Any width other than 32 is sent as three bytes. For address 0x123456 the shifts are 16, 8 and
  // 0, and the cast to u8 in the exchange keeps 0x12, 0x34 and 0x56 in turn.
  const int count = spec.addr_width_bits == 32 ? 4 : 3;
  for (int k = count - 1; k >= 0; --k)
    out += emit_guarded_byte_exchange(bus, pin, desktop, indent, "(addr >> " + std::to_string(8 * k) + ")",
                                      std::string(prefix) + std::to_string(k));
}

// Write enable as a transaction of its own, then the command byte of a new one.
void write_enable_then(std::string& out, std::string_view bus, std::string_view pin, bool desktop,
                       const ChipSpec& spec, std::string_view variable, std::string_view command) {
  chip_select(out, k_indent, pin, desktop, true);
  out += emit_guarded_byte_exchange(bus, pin, desktop, k_indent, byte(spec.write_enable_cmd), "_we_rx");
  // A flash chip accepts write enable once chip select goes high after the instruction, so the
  // release and the new select cannot be merged into one transaction.
  chip_select(out, k_indent, pin, desktop, false);
  chip_select(out, k_indent, pin, desktop, true);
  // The chip is left selected: the caller still sends address and data, and must release it.
  out += emit_guarded_byte_exchange(bus, pin, desktop, k_indent, command, variable);
}

}  // namespace

// "read", "SPI1", "W25Q32" and "PA4" give flash_read_spi1_w25q32_pa4. With bus, chip and pin in
// the name, helpers for several chips on one bus stay distinct.
std::string spi_helper_name(std::string_view op, std::string_view bus, std::string_view chip, std::string_view pin) {
  return "flash_" + std::string(op) + "_" + to_lower_ascii(bus) + "_" + to_lower_ascii(chip) + "_" + to_lower_ascii(pin);
}

const ChipSpec& flash_chip_or_fallback(std::string_view chip_id) {
  if (const ChipSpec* chip = lookup_flash_chip(chip_id)) return *chip;
  // An id without an entry gets the W25Q32 commands. The function returns a reference and so
  // cannot report absence, which is why a missing fallback ends the process.
  if (const ChipSpec* fallback = lookup_flash_chip("W25Q32")) return *fallback;
  std::fputs("W25Q32 fallback must exist\n", stderr);
  std::abort();
}

std::string emit_qspi_command_struct() {
  // The HAL receives this struct through a raw pointer, so repr(C) fixes its field order and
  // layout.
  std::string out = "#[allow(dead_code)]\n#[repr(C)]\n#[derive(Clone, Copy)]\npub struct QspiCommand {\n";
  out += "    pub instruction: u8,\n    pub instruction_lines: u8,\n    pub address: u32,\n    pub address_size: u8,\n";
  out += "    pub address_lines: u8,\n    pub dummy_cycles: u8,\n    pub data_bytes: u8,\n    pub data_lines: u8,\n";
  out += "    pub tx_data: [u8; 4],\n    pub is_write: bool,\n}\n\n";
  return out;
}

// Declares just the functions that the controllers' flags ask for. A key "I2C1" with 8-bit
// blocking reads gives i2c1_mem_read_blocking_u8. The map is ordered, so equal plans give equal
// text.
std::string emit_hal_stub_externs(const std::map<std::string, ControllerSpec, std::less<>>& controllers, bool gpio) {
  std::string out = "// HAL stubs — implemented by the user in hal_stubs.rs.\n// status: 0 = busy, 1 = ok, 2 = err.\n";
  out += "unsafe extern \"Rust\" {\n";
  for (const auto& [key, spec] : controllers) {
    const std::string n = to_lower_ascii(key);
    for (const std::uint8_t width : spec.widths) {
      const std::string t = width == k_width_16 ? "u16" : "u8";
      const std::string head = "    unsafe fn " + n + "_";
      if (spec.bus_kind == BusKind::I2c) {
        if (spec.i2c_read && spec.needs_blocking)
          out += head + "mem_read_blocking_" + t + "(dev_addr: u8, reg_addr: u8, timeout_ms: u32) -> (" + t + ", bool);\n";
        if (spec.i2c_write && spec.needs_blocking)
          out += head + "mem_write_blocking_" + t + "(dev_addr: u8, reg_addr: u8, data: " + t + ", timeout_ms: u32) -> bool;\n";
        // The asynchronous form is a pair: the start function returns nothing, and the poll
        // function returns the status code explained in the emitted heading, with the data for a
        // read.
        if (spec.i2c_read && spec.needs_async) {
          out += head + "start_mem_read_" + t + "(dev_addr: u8, reg_addr: u8);\n";
          out += head + "poll_read_complete_" + t + "() -> (" + t + ", u8);\n";
        }
        if (spec.i2c_write && spec.needs_async) {
          out += head + "start_mem_write_" + t + "(dev_addr: u8, reg_addr: u8, data: " + t + ");\n";
          out += head + "poll_write_complete_" + t + "() -> u8;\n";
        }
      } else if (spec.bus_kind == BusKind::Spi) {
        // SPI needs no read and write variants, since one transfer sends and receives at the same
        // time.
        if (spec.needs_blocking)
          out += head + "transfer_blocking_" + t + "(tx: " + t + ", timeout_ms: u32) -> (" + t + ", bool);\n";
        if (spec.needs_async) {
          out += head + "start_transfer_" + t + "(tx: " + t + ");\n";
          out += head + "poll_complete_" + t + "() -> (" + t + ", u8);\n";
        }
      }
    }
    // QSPI functions are declared outside the width loop, because a command states its length in
    // bytes. Their names are fixed and do not contain the controller's key.
    if (spec.bus_kind != BusKind::Qspi) continue;
    if (spec.needs_blocking)
      out += "    unsafe fn qspi_command_blocking(cmd: *const QspiCommand, out_data: *mut u8, timeout_ms: u32) -> bool;\n";
    if (spec.needs_async) {
      out += "    unsafe fn qspi_start_command(cmd: *const QspiCommand);\n";
      out += "    unsafe fn qspi_poll_complete(out_data: *mut u8) -> u8;\n";
    }
  }
  if (gpio) out += "    unsafe fn gpio_set_low(pin_id: u8);\n    unsafe fn gpio_set_high(pin_id: u8);\n";
  return out + "}\n\n";
}

// ---- QSPI helpers -------------------------------------------------------------------------

std::string emit_qspi_status_poll(const ChipSpec& spec) {
  // Emits a loop that reads the status register until the busy bit is clear. With mask 1, a status
  // of 3 keeps polling and a status of 2 ends the loop. The text expects `sys`, `timeout_ms` and
  // `owner` in the surrounding helper.
  std::string out;
  command_literal(out, "rdsr",
                  {byte(spec.read_status_cmd), "1u8", "0", "0u8", "1u8", "0u8", "1u8", "1u8", "[0u8; 4]", "false"});
  append_line(out, k_indent, "let mut polls: u32 = 0;");
  append_line(out, k_indent, "loop {");
  append_line(out, k_indent, "    match sys.qspi.try_blocking_command(&rdsr, timeout_ms, owner) {");
  append_line(out, k_indent, "        TransferResult::Done(sr) => {");
  append_line(out, k_indent, "            if (sr[0] & " + byte(spec.wip_bit_mask) + ") == 0 { break; }");
  append_line(out, k_indent, "        }");
  for (const std::string_view failure : k_failures)
    append_line(out, k_indent, "        " + std::string(failure) + " => return " + std::string(failure) + ",");
  append_line(out, k_indent, "    }");
  append_line(out, k_indent, "    polls += 1;");
  // The bit is tested before the count, so a chip that is ready on the 1024th read still succeeds.
  // `timeout_ms` applies to each read, not to the whole loop.
  append_line(out, k_indent, "    if polls >= 1024 { return TransferResult::Error; }");
  append_line(out, k_indent, "}");
  return out;
}

std::string emit_qspi_flash_read_fn(std::string_view chip, const ChipSpec& spec) {
  // `chip` enters the QSPI names as it stands, whereas spi_helper_name lower-cases its parts.
  std::string out = helper_head("flash_read_qspi_" + std::string(chip) + std::string(k_read_params), "[u8; 4]");
  // Always four data lines, whatever the chip.
  command_literal(out, "cmd",
                  {byte(spec.read_cmd_qspi), "1u8", "addr", byte(spec.addr_width_bits), "1u8",
                   byte(spec.qspi_dummy_cycles), "length", "4u8", "[0u8; 4]", "false"});
  // Without a semicolon this is the helper's result, so data and failures alike go straight to the
  // caller.
  append_line(out, k_indent, "sys.qspi.try_blocking_command(&cmd, timeout_ms, owner)");
  return out + "}\n";
}

std::string emit_qspi_flash_program_fn(std::string_view chip, const ChipSpec& spec) {
  std::string out = helper_head("flash_program_qspi_" + std::string(chip) + std::string(k_program_params), "()");
  // Flash chips drop the write enable after each program or erase, so every call sends it again,
  // just before the command.
  command_literal(out, "we", write_enable(spec));
  checked_command(out, "we");
  // Instruction, address and data all use one line here, unlike the read with its four data lines.
  command_literal(out, "pp",
                  {byte(spec.program_cmd), "1u8", "addr", byte(spec.addr_width_bits), "1u8", "0u8", "length", "1u8",
                   "tx_bytes", "true"});
  checked_command(out, "pp");
  // The command returns before the chip has finished writing; polling first means that Done tells
  // the caller the operation is complete.
  out += emit_qspi_status_poll(spec);
  append_line(out, k_indent, "TransferResult::Done(())");
  return out + "}\n";
}

std::string emit_qspi_flash_erase_fn(std::string_view chip, const ChipSpec& spec) {
  std::string out = helper_head("flash_erase_qspi_" + std::string(chip) + std::string(k_erase_params), "()");
  command_literal(out, "we", write_enable(spec));
  checked_command(out, "we");
  // The address size is decided when the helper runs: a 24-bit chip gets `if has_addr { 24u8 }
  // else { 0u8 }`. Without an address the `addr` field is still filled, but its size is zero.
  command_literal(out, "er",
                  {"scope_byte", "1u8", "addr", "if has_addr { " + byte(spec.addr_width_bits) + " } else { 0u8 }", "1u8",
                   "0u8", "0u8", "1u8", "[0u8; 4]", "true"});
  checked_command(out, "er");
  out += emit_qspi_status_poll(spec);
  append_line(out, k_indent, "TransferResult::Done(())");
  return out + "}\n";
}

// ---- SPI helpers --------------------------------------------------------------------------

std::string emit_guarded_byte_exchange(std::string_view bus, std::string_view pin, bool desktop, std::string_view indent,
                                       std::string_view byte_expression, std::string_view variable) {
  // Expects the chip to be selected already. The expression is put in parentheses because a Rust
  // cast binds tighter than a shift: `addr >> 16 as u8` would convert the 16. Variables passed in
  // with a leading underscore cause no warning when the received byte is not used.
  std::string out;
  append_line(out, indent, "let " + std::string(variable) + " = match sys." + std::string(bus) + ".try_blocking_u8((" +
                        std::string(byte_expression) + ") as u8, timeout_ms, owner) {");
  append_line(out, indent, "    TransferResult::Done(b) => b,");
  released_failure_arms(out, deeper(indent, 4), pin, desktop);
  append_line(out, indent, "};");
  return out;
}

std::string emit_spi_status_poll(std::string_view bus, std::string_view pin, const ChipSpec& spec, bool desktop) {
  const std::string i8 = deeper(k_indent, 4);
  std::string out;
  append_line(out, k_indent, "let mut polls: u32 = 0;");
  append_line(out, k_indent, "loop {");
  // Each poll is a transaction of its own, from select to release, so every pass sends the status
  // command anew.
  chip_select(out, i8, pin, desktop, true);
  out += emit_guarded_byte_exchange(bus, pin, desktop, i8, byte(spec.read_status_cmd), "_rdsr_rx");
  // The zero is a filler: SPI receives a byte only while it sends one.
  append_line(out, i8, "let sr = match sys." + std::string(bus) + ".try_blocking_u8(0u8, timeout_ms, owner) {");
  append_line(out, i8, "    TransferResult::Done(b) => b,");
  released_failure_arms(out, deeper(i8, 4), pin, desktop);
  append_line(out, i8, "};");
  // Released before the status is tested, so the loop leaves the chip deselected both on success
  // and when the polls run out.
  chip_select(out, i8, pin, desktop, false);
  append_line(out, i8, "if (sr & " + byte(spec.wip_bit_mask) + ") == 0 { break; }");
  append_line(out, i8, "polls += 1;");
  append_line(out, i8, "if polls >= 1024 { return TransferResult::Error; }");
  append_line(out, k_indent, "}");
  return out;
}

std::string emit_spi_flash_read_fn(std::string_view bus, std::string_view chip, std::string_view pin,
                                   const ChipSpec& spec, bool desktop) {
  std::string out = helper_head(spi_helper_name("read", bus, chip, pin) + std::string(k_read_params), "[u8; 4]");
  chip_select(out, k_indent, pin, desktop, true);
  // Command, address and data must stay within one chip-select period, so the release comes only
  // after the last data byte.
  out += emit_guarded_byte_exchange(bus, pin, desktop, k_indent, byte(spec.read_cmd_spi), "_inst_rx");
  address_bytes(out, bus, pin, desktop, k_indent, "_a", spec);
  // Bytes beyond `length` stay zero in the returned array; a length of 0 returns four zeros.
  append_line(out, k_indent, "let mut out: [u8; 4] = [0u8; 4];");
  append_line(out, k_indent, "let mut i: u8 = 0u8;");
  append_line(out, k_indent, "while i < length {");
  append_line(out, k_indent, "    match sys." + std::string(bus) + ".try_blocking_u8(0u8, timeout_ms, owner) {");
  append_line(out, k_indent, "        TransferResult::Done(b) => {");
  append_line(out, k_indent, "            out[i as usize] = b;");
  append_line(out, k_indent, "        }");
  // Twelve blanks place these arms beside the Done arm, inside both the loop and the match.
  released_failure_arms(out, "            ", pin, desktop);
  append_line(out, k_indent, "    }");
  append_line(out, k_indent, "    i += 1;");
  append_line(out, k_indent, "}");
  chip_select(out, k_indent, pin, desktop, false);
  append_line(out, k_indent, "TransferResult::Done(out)");
  return out + "}\n";
}

std::string emit_spi_flash_program_fn(std::string_view bus, std::string_view chip, std::string_view pin,
                                      const ChipSpec& spec, bool desktop) {
  std::string out = helper_head(spi_helper_name("program", bus, chip, pin) + std::string(k_program_params), "()");
  write_enable_then(out, bus, pin, desktop, spec, "_pp_rx", byte(spec.program_cmd));
  address_bytes(out, bus, pin, desktop, k_indent, "_pa", spec);
  append_line(out, k_indent, "let mut i: u8 = 0u8;");
  append_line(out, k_indent, "while i < length {");
  append_line(out, k_indent,
       "    match sys." + std::string(bus) + ".try_blocking_u8(tx_bytes[i as usize], timeout_ms, owner) {");
  // The byte received while sending has no meaning here and is dropped.
  append_line(out, k_indent, "        TransferResult::Done(_) => {}");
  released_failure_arms(out, "            ", pin, desktop);
  append_line(out, k_indent, "    }");
  append_line(out, k_indent, "    i += 1;");
  append_line(out, k_indent, "}");
  // The chip begins to program when chip select goes high, so the release must come before the
  // status poll.
  chip_select(out, k_indent, pin, desktop, false);
  out += emit_spi_status_poll(bus, pin, spec, desktop);
  append_line(out, k_indent, "TransferResult::Done(())");
  return out + "}\n";
}

std::string emit_spi_flash_erase_fn(std::string_view bus, std::string_view chip, std::string_view pin,
                                    const ChipSpec& spec, bool desktop) {
  std::string out = helper_head(spi_helper_name("erase", bus, chip, pin) + std::string(k_erase_params), "()");
  // The instruction is the helper's own parameter, so one generated function serves every erase
  // size the chip offers.
  write_enable_then(out, bus, pin, desktop, spec, "_er_rx", "scope_byte");
  // The test is made in the generated code, so the same helper also sends commands without an
  // address, such as a whole-chip erase. The address bindings live only inside this block.
  append_line(out, k_indent, "if has_addr {");
  address_bytes(out, bus, pin, desktop, "        ", "_ea", spec);
  append_line(out, k_indent, "}");
  // As with programming, the erase starts on this release and the poll then waits for it.
  chip_select(out, k_indent, pin, desktop, false);
  out += emit_spi_status_poll(bus, pin, spec, desktop);
  append_line(out, k_indent, "TransferResult::Done(())");
  return out + "}\n";
}

}  // namespace qv
