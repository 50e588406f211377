/*
 * Writes the Rust statements that run bus transfers and flash operations: a block gets a braced
 * group that reads its trigger, combines it with a pending request latched in integer memory,
 * calls the peripheral and matches the result onto the output flags. Text is built line by line,
 * with slot numbers and settings from the plan baked in as literals. In deferred mode the work is
 * split: the epilogue latches and polls, while emit_deferred_bus_start writes the lines that start
 * the transfer, so the program needs both pieces. The pending slot and the peripheral's in_flight
 * flag link the two.
 */
#include "codegen/bus_epilogue.h"

#include <vector>

#include "base/text.h"
#include "codegen/flash_helper.h"
#include "codegen/generated_text.h"
#include "codegen/peripheral_controller/plan.h"
#include "simulation/flash_chips.h"

namespace qv {

namespace {

constexpr std::string_view k_i = "        ";  // the body of update_output

std::string num(std::size_t v) { return std::to_string(v); }


void logic(std::string& out, std::string_view indent, std::size_t slot, bool value) {
  append_line(out, indent, "        sys.work_logic[" + num(slot) + "] = " + (value ? "true;" : "false;"));
}
void latch(std::string& out, std::string_view indent, std::size_t pending, bool value) {
  append_line(out, indent, "        sys.memory_integer[" + num(pending) + "] = " + (value ? "1;" : "0;"));
}

// The three outputs and the latch of one arm: Done, Waiting (or Busy), Error.
enum class Outcome { Done, Waiting, Error };
void outcome(std::string& out, std::string_view p, std::size_t pending, std::size_t done, std::size_t waiting,
             std::size_t error, Outcome o) {
  // One value decides the four writes, so exactly one flag is true and the latch is 1 in the
  // waiting case alone. Error gives pending 0, done false, waiting false, error true: a failed
  // transfer is dropped until the trigger asks again.
  latch(out, p, pending, o == Outcome::Waiting);
  logic(out, p, done, o == Outcome::Done);
  logic(out, p, waiting, o == Outcome::Waiting);
  logic(out, p, error, o == Outcome::Error);
}

// The arms of a bus transfer after the Done arm's own first lines.
std::string result_arms(std::string_view p, std::string_view done_head, std::string_view done_first,
                        std::size_t pending, std::size_t done, std::size_t waiting, std::size_t error, bool blocking) {
  std::string out;
  append_line(out, p, "match result {");
  append_line(out, p, done_head);
  if (!done_first.empty()) append_line(out, p, done_first);
  outcome(out, p, pending, done, waiting, error, Outcome::Done);
  append_line(out, p, "    }");
  append_line(out, p, "    TransferResult::Waiting => {");
  outcome(out, p, pending, done, waiting, error, Outcome::Waiting);
  append_line(out, p, "    }");
  // Rust requires a match to be exhaustive, so Busy needs an arm even for a blocking call, where
  // it becomes a panic. Otherwise Busy acts like Waiting and keeps the latch at 1, so the request
  // is tried again.
  if (blocking) {
    append_line(out, p, "    TransferResult::Busy => unreachable!(\"blocking call cannot return Busy\"),");
  } else {
    append_line(out, p, "    TransferResult::Busy => {");
    outcome(out, p, pending, done, waiting, error, Outcome::Waiting);
    append_line(out, p, "    }");
  }
  append_line(out, p, "    TransferResult::Error => {");
  outcome(out, p, pending, done, waiting, error, Outcome::Error);
  append_line(out, p, "    }");
  append_line(out, p, "}");
  return out;
}

// The request and poll calls of an SPI or I2C block, and the line that reads its
// outgoing word (empty for I2C reads).
struct BusCalls {
  std::string request, poll, word;
};

BusCalls bus_calls(const BusBlockPlan& plan) {
  // Example: a blocking 8-bit SPI plan on instance "SPI1" with owner 4 and timeout 10 gives
  // "sys.spi1.try_blocking_u8(tx, 10u32, 4u16)" as its request and leaves `poll` empty.
  const std::string inst = "sys." + to_lower_ascii(plan.instance);
  const std::string w = plan.width16 ? "u16" : "u8";
  const std::string owner = num(plan.owner) + "u16";
  const std::string timeout = num(plan.timeout_ms) + "u32";
  const std::string polls = num(plan.max_poll_steps) + "u32";
  // The cast keeps the low bits: as `u8`, 0x1234 is sent as 0x34. The text completes a `let`
  // statement whose variable, `tx` or `data`, must match the name used in the request call.
  const std::string tx = "sys.memory_integer[" + num(plan.mem_slots[2]) + "] as " + w + ";";
  const std::string device = num(plan.device_addr) + "u8, " + num(plan.reg_addr) + "u8, ";
  if (plan.bus_kind == BusKind::Spi) {
    if (!plan.async_mode) return {inst + ".try_blocking_" + w + "(tx, " + timeout + ", " + owner + ")", "", "let tx = " + tx};
    return {inst + ".try_start_async_" + w + "(tx, " + owner + ")",
            inst + ".poll_async_" + w + "(" + owner + ", " + polls + ")", "let tx = " + tx};
  }
  if (plan.direction == BusDirection::Read) {
    if (!plan.async_mode)
      return {inst + ".try_read_blocking_" + w + "(" + device + timeout + ", " + owner + ")", "", ""};
    return {inst + ".try_start_read_async_" + w + "(" + device + owner + ")",
            inst + ".poll_read_async_" + w + "(" + owner + ", " + polls + ")", ""};
  }
  // Any I2C direction other than Read is treated as a write from here on, so both emit functions
  // filter out BusDirection::Transfer before they get here.
  if (!plan.async_mode)
    return {inst + ".try_write_blocking_" + w + "(" + device + "data, " + timeout + ", " + owner + ")", "",
            "let data = " + tx};
  return {inst + ".try_start_write_async_" + w + "(" + device + "data, " + owner + ")",
          inst + ".poll_write_async_" + w + "(" + owner + ", " + polls + ")", "let data = " + tx};
}

// Blocking makes one request call and matches its result at once. Async starts or polls in the
// epilogue, one of the two per step. Deferred latches and polls there, leaving the start to
// emit_deferred_bus_start.
enum class Mode { Blocking, Async, Deferred };

void spi_i2c_body(std::string& out, const BusBlockPlan& plan, Mode mode) {
  const std::string inst = "sys." + to_lower_ascii(plan.instance);
  const std::size_t pending = plan.mem_slots[0];
  const std::string owner = num(plan.owner) + "u16";
  const BusCalls calls = bus_calls(plan);
  const std::string arms = emit_transfer_result_arms(k_i, plan.mem_slots[1], pending, plan.done_slot,
                                                     plan.waiting_slot, plan.error_slot, mode == Mode::Blocking);
  // The bus may be shared, so in_flight alone is not enough: the owner number tells this block's
  // transfer from another's, and a block polls none but its own.
  const std::string polling_self =
      "    let polling_self = " + inst + ".in_flight && " + inst + ".owner == " + owner + ";";
  switch (mode) {
    case Mode::Blocking:
      append_line(out, k_i, "    if new_pending {");
      if (!calls.word.empty()) append_line(out, k_i, "        " + calls.word);
      append_line(out, k_i, "        let result = " + calls.request + ";");
      break;
    case Mode::Async:
      append_line(out, k_i, polling_self);
      // While its own transfer runs the block polls; otherwise it tries to start. The choice
      // matters because the Waiting arm leaves the latch at 1 during a transfer, and new_pending
      // alone would then request a second one.
      append_line(out, k_i, "    if new_pending || polling_self {");
      append_line(out, k_i, "        let result = if polling_self {");
      append_line(out, k_i, "            " + calls.poll);
      append_line(out, k_i, "        } else {");
      if (!calls.word.empty()) append_line(out, k_i, "            " + calls.word);
      append_line(out, k_i, "            " + calls.request);
      append_line(out, k_i, "        };");
      break;
    case Mode::Deferred:
      append_line(out, k_i, polling_self);
      // The latch is written here because a fresh trigger leads to no request call in this mode,
      // and so to no Waiting arm that would set it; emit_deferred_bus_start tests the same slot.
      append_line(out, k_i, "    if new_pending { sys.memory_integer[" + num(pending) + "] = 1; }");
      append_line(out, k_i, "    if polling_self {");
      append_line(out, k_i, "        let result = " + calls.poll + ";");
      break;
  }
  out += arms;
  append_line(out, k_i, "    }");
}

// Follows spi_i2c_body mode by mode, but the peripheral is fixed as sys.qspi and plan.instance is
// not read.
void qspi_body(std::string& out, const BusBlockPlan& plan, Mode mode) {
  const std::string owner = num(plan.owner) + "u16";
  const std::string poll = "sys.qspi.poll_async_command(" + owner + ", " + num(plan.max_poll_steps) + "u32)";
  const std::string polling_self = "    let polling_self = sys.qspi.in_flight && sys.qspi.owner == " + owner + ";";
  const std::string i8 = std::string(k_i) + "        ";
  switch (mode) {
    case Mode::Blocking:
      append_line(out, k_i, "    if new_pending {");
      out += emit_qspi_command_transfer(plan, i8);
      append_line(out, k_i, "        let result = sys.qspi.try_blocking_command(&cmd, " + num(plan.timeout_ms) + "u32, " + owner + ");");
      break;
    case Mode::Async:
      append_line(out, k_i, polling_self);
      append_line(out, k_i, "    if new_pending || polling_self {");
      append_line(out, k_i, "        let result = if polling_self {");
      append_line(out, k_i, "            " + poll);
      append_line(out, k_i, "        } else {");
      // The lines that declare `cmd` must come before the call that borrows it and in the same
      // scope. They sit in the starting branch, since polling needs the owner and step limit but
      // no command.
      out += emit_qspi_command_transfer(plan, i8 + "    ");
      append_line(out, k_i, "            sys.qspi.try_start_async_command(&cmd, " + owner + ")");
      append_line(out, k_i, "        };");
      break;
    case Mode::Deferred:
      append_line(out, k_i, polling_self);
      append_line(out, k_i, "    if new_pending { sys.memory_integer[" + num(plan.mem_slots[0]) + "] = 1; }");
      append_line(out, k_i, "    if polling_self {");
      append_line(out, k_i, "        let result = " + poll + ";");
      break;
  }
  out += emit_qspi_result_arms(plan, k_i, mode == Mode::Blocking);
  append_line(out, k_i, "    }");
}

}  // namespace

std::string decoded_rx_word(std::size_t bytes) {
  // The first byte received is the most significant: 0x12, 0x34 with a count of 2 give 0x1234, or
  // 4660. Counts above 4 use the first four bytes, and with four a first byte of 0x80 or more
  // makes the i32 negative.
  switch (bytes) {
    case 0: return "0i32";
    case 1: return "rx[0] as i32";
    case 2: return "((rx[0] as i32) << 8) | (rx[1] as i32)";
    case 3: return "((rx[0] as i32) << 16) | ((rx[1] as i32) << 8) | (rx[2] as i32)";
    default: return "((rx[0] as i32) << 24) | ((rx[1] as i32) << 16) | ((rx[2] as i32) << 8) | (rx[3] as i32)";
  }
}

std::string emit_transfer_result_arms(std::string_view indent, std::size_t rx, std::size_t pending, std::size_t done,
                                      std::size_t waiting, std::size_t error, bool blocking) {
  const std::string p = std::string(indent) + "        ";
  return result_arms(p, "    TransferResult::Done(rx) => {", "        sys.memory_integer[" + num(rx) + "] = rx as i32;",
                     pending, done, waiting, error, blocking);
}

std::string emit_qspi_result_arms(const BusBlockPlan& plan, std::string_view indent, bool blocking) {
  const std::string p = std::string(indent) + "        ";
  // Direction 0 stores the received bytes as one integer; for other values `let _ = rx;` discards
  // them and the receive slot is not written.
  const std::string first = plan.qspi_direction == 0
                                ? "        sys.memory_integer[" + num(plan.mem_slots[1]) + "] = " +
                                      decoded_rx_word(plan.data_bytes) + ";"
                                : "        let _ = rx;";
  return result_arms(p, "    TransferResult::Done(rx) => {", first, plan.mem_slots[0], plan.done_slot,
                     plan.waiting_slot, plan.error_slot, blocking);
}

std::string emit_qspi_command_transfer(const BusBlockPlan& plan, std::string_view indent) {
  std::string out;
  // Address and data word are read when the generated lines run, so a retried request uses the
  // values of that step, not those present at the trigger. The other fields are literals fixed at
  // generation.
  append_line(out, indent, "let addr = sys.memory_integer[" + num(plan.addr_slot) + "] as u32;");
  append_line(out, indent, "let tx_word = sys.memory_integer[" + num(plan.mem_slots[2]) + "] as u32;");
  append_line(out, indent, "let cmd = QspiCommand {");
  append_line(out, indent, "    instruction: " + num(plan.instruction) + "u8,");
  append_line(out, indent, "    instruction_lines: " + num(plan.instruction_lines) + "u8,");
  append_line(out, indent, "    address: addr,");
  append_line(out, indent, "    address_size: " + num(plan.address_size) + "u8,");
  append_line(out, indent, "    address_lines: " + num(plan.address_lines) + "u8,");
  append_line(out, indent, "    dummy_cycles: " + num(plan.dummy_cycles) + "u8,");
  append_line(out, indent, "    data_bytes: " + num(plan.data_bytes) + "u8,");
  append_line(out, indent, "    data_lines: " + num(plan.data_lines) + "u8,");
  // Most significant byte first, the order decoded_rx_word reads back: 0x11223344 becomes 11 22 33
  // 44.
  append_line(out, indent, "    tx_data: tx_word.to_be_bytes(),");
  append_line(out, indent, plan.qspi_direction == 1 ? "    is_write: true," : "    is_write: false,");
  append_line(out, indent, "};");
  return out;
}

std::string emit_bus_block_epilogue(const BusBlockPlan& plan, std::string_view trigger, bool deferred_outputs) {
  // A plan that is not async is Blocking whatever its defer flag says. Deferred needs both the
  // plan's flag and the caller's `deferred_outputs`; with either missing, the epilogue starts the
  // transfer itself.
  const Mode mode = !plan.async_mode                              ? Mode::Blocking
                    : plan.defer_transfer && deferred_outputs ? Mode::Deferred
                                                              : Mode::Async;
  std::string out;
  append_line(out, k_i, bus_epilogue_anchor(plan));
  append_line(out, k_i, "{");
  append_line(out, k_i, "    // `trigger` is read from inputs; `new_pending` latches the request");
  append_line(out, k_i, "    // until the bus is free: if the peripheral was busy last step the");
  append_line(out, k_i, "    // Waiting arm kept pending=1, so we retry automatically next step.");
  append_line(out, k_i, "    let trigger: bool = " + std::string(trigger) + ";");
  append_line(out, k_i, "    let new_pending = trigger || sys.memory_integer[" + num(plan.mem_slots[0]) + "] != 0;");
  if (plan.bus_kind == BusKind::Qspi) qspi_body(out, plan, mode);
  else if (plan.bus_kind == BusKind::I2c && plan.direction == BusDirection::Transfer)
    append_line(out, k_i, "    /* I2C block without read/write direction — skipped */");
  else spi_i2c_body(out, plan, mode);
  append_line(out, k_i, "}");
  return out;
}

std::string bus_epilogue_anchor(const BusBlockPlan& plan) {
  // emit_bus_block_epilogue opens with this same line, so the emitted group can be found again by
  // calling this with the same plan.
  return "// SPI/I2C epilogue (Plan 2 Phase 3) — instance=" + comment_text(plan.instance) + ", owner=" + num(plan.owner);
}

std::string emit_deferred_bus_start(const BusBlockPlan& plan) {
  constexpr std::string_view k_body = "        ";
  std::string out;
  // Starts when a request is latched and the peripheral is idle. The in_flight test goes through
  // plan.instance even for QSPI, while the calls name sys.qspi, so the instance has to lower-case
  // to "qspi" for both to mean one controller.
  append_line(out, "    ", "if sys.memory_integer[" + num(plan.mem_slots[0]) + "] != 0 && !sys." + to_lower_ascii(plan.instance) +
                         ".in_flight {");
  if (plan.bus_kind == BusKind::Qspi) {
    out += emit_qspi_command_transfer(plan, k_body);
    // The result can be dropped because the latch stays 1: a refused start is tried again when
    // these lines next run, and an accepted one is picked up by the epilogue's poll, whose Done or
    // Error arm clears the latch.
    append_line(out, k_body, "let _ = sys.qspi.try_start_async_command(&cmd, " + num(plan.owner) + "u16);");
  } else if (plan.bus_kind == BusKind::Spi || plan.direction != BusDirection::Transfer) {
    const BusCalls calls = bus_calls(plan);
    if (!calls.word.empty()) append_line(out, k_body, calls.word);
    append_line(out, k_body, "let _ = " + calls.request + ";");
  }
  append_line(out, "    ", "}");
  return out;
}

// ---- Flash blocks -------------------------------------------------------------------------------

std::string_view flash_op_name(FlashOpKind op) {
  switch (op) {
    case FlashOpKind::Read: return "Read";
    case FlashOpKind::Program: return "Program";
    case FlashOpKind::Erase: break;
  }
  return "Erase";
}

std::string flash_epilogue_anchor(const FlashBlockPlan& plan) {
  return "// Stage 2 flash epilogue (Plan 15 Phase 9a/b) — kind=" + std::string(flash_op_name(plan.op)) +
         ", bus=" + comment_text(plan.bus) + ", chip=" + comment_text(plan.chip_id) + ", owner=" + num(plan.owner);
}

std::string emit_flash_block_epilogue(const FlashBlockPlan& plan, std::string_view trigger, std::string_view address) {
  const std::size_t pending = plan.mem_slots[0];
  std::string out;
  append_line(out, k_i, flash_epilogue_anchor(plan));
  append_line(out, k_i, "{");
  append_line(out, k_i, "    let trigger: bool = " + std::string(trigger) + ";");
  append_line(out, k_i, "    let new_pending = trigger || sys.memory_integer[" + num(pending) + "] != 0;");
  // On an unrecognised bus the group ends early: the emitted code computes trigger and new_pending
  // but writes no latch or flag.
  const FlashBus bus = classify_flash_bus(plan.bus);
  if (bus == FlashBus::Other) {
    append_line(out, k_i, "    /* Unrecognised bus=" + comment_text(plan.bus) + " — Stage 2 flash codegen skipped */");
    append_line(out, k_i, "}");
    return out;
  }
  const ChipSpec& chip = flash_chip_or_fallback(plan.chip_id);
  const std::string tail = num(plan.timeout_ms) + "u32, " + num(plan.owner) + "u16";
  // The parentheses make the cast cover the whole expression: "a + b" becomes "(a + b) as u32",
  // where without them it would apply to b alone.
  std::vector<std::string> address_lines{"let addr = (" + std::string(address) + ") as u32;"};
  std::string arguments;
  std::string_view op;
  switch (plan.op) {
    case FlashOpKind::Read:
      op = "read";
      arguments = "sys, addr, " + num(plan.length) + "u8, " + tail;
      break;
    case FlashOpKind::Program:
      op = "program";
      address_lines.push_back("let tx_word = sys.memory_integer[" + num(plan.mem_slots[2]) + "] as u32;");
      address_lines.push_back("let tx_bytes = tx_word.to_be_bytes();");
      arguments = "sys, addr, tx_bytes, " + num(plan.length) + "u8, " + tail;
      break;
    case FlashOpKind::Erase: {
      op = "erase";
      const EraseCmds& e = chip.erase_cmds;
      // A whole-chip erase still passes `addr`, but with false after the command; the other scopes
      // pass true. The command byte comes from the chip's own table, so the same scope can give
      // different bytes for different chips.
      const bool addressed = plan.scope != EraseSize::Chip;
      const std::uint8_t command = plan.scope == EraseSize::Sector4K  ? e.sector_4k
                                   : plan.scope == EraseSize::Block32K ? e.block_32k
                                   : plan.scope == EraseSize::Block64K ? e.block_64k
                                                                       : e.chip;
      arguments = "sys, addr, " + num(command) + "u8, " + (addressed ? "true, " : "false, ") + tail;
      break;
    }
  }
  const std::string chip_name = to_lower_ascii(plan.chip_id);
  const std::string call = bus == FlashBus::Spi ? spi_helper_name(op, plan.bus, chip_name, plan.cs_pin) + "(" + arguments + ")"
                                                : "flash_" + std::string(op) + "_qspi_" + chip_name + "(" + arguments + ")";
  if (plan.async_mode) {
    const std::string ctrl = bus == FlashBus::Spi ? "sys." + to_lower_ascii(plan.bus) : "sys.qspi";
    // Unlike the SPI and I2C transfers, there is no separate poll call: the same helper call both
    // starts and continues, and this condition repeats it while the block's own operation is in
    // flight.
    append_line(out, k_i, "    let polling_self = " + ctrl + ".in_flight && " + ctrl + ".owner == " + num(plan.owner) + "u16;");
    append_line(out, k_i, "    if new_pending || polling_self {");
  } else {
    append_line(out, k_i, "    if new_pending {");
  }
  for (const std::string& a : address_lines) append_line(out, k_i, "        " + a);
  append_line(out, k_i, "        let result = " + call + ";");
  const std::string p = std::string(k_i) + "        ";
  const bool read = plan.op == FlashOpKind::Read;
  // Program and erase blocks get a fourth flag, busy, written true together with waiting; for
  // reads it is left out.
  auto arm = [&](std::string_view head, std::string_view first, Outcome o) {
    append_line(out, p, head);
    if (!first.empty()) append_line(out, p, first);
    outcome(out, p, pending, plan.done_slot, plan.waiting_slot, plan.error_slot, o);
    if (!read) logic(out, p, plan.busy_slot, o == Outcome::Waiting);
    append_line(out, p, "    }");
  };
  append_line(out, p, "match result {");
  // The Done payload depends on the operation: received bytes for a read, the unit value for
  // program and erase, so the pattern has to change with it.
  if (read)
    arm("    TransferResult::Done(rx) => {",
        "        sys.memory_integer[" + num(plan.mem_slots[1]) + "] = " + decoded_rx_word(plan.length) + ";",
        Outcome::Done);
  else
    arm("    TransferResult::Done(()) => {", "", Outcome::Done);
  // Busy shares the Waiting arm in blocking mode too, unlike in result_arms, so a blocking flash
  // call that returns Busy is latched and retried in a later step.
  arm("    TransferResult::Waiting | TransferResult::Busy => {", "", Outcome::Waiting);
  arm("    TransferResult::Error => {", "", Outcome::Error);
  append_line(out, p, "}");
  append_line(out, k_i, "    }");
  append_line(out, k_i, "}");
  return out;
}

}  // namespace qv
