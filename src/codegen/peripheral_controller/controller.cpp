/*
 * Writes the Rust text of a bus controller: a struct with a lock (busy, owner) and poll counters,
 * and methods that claim the lock, call the HAL and release it. The emitters describe each
 * operation as a Method record, which blocking_method, start_method or poll_method turns into
 * text. A blocking method claims and releases in one call; on firmware a start keeps the lock
 * until polls by the same owner see the end. Desktop text makes no HAL call and completes at once
 * with zeros.
 */
#include "codegen/peripheral_controller/controller.h"

#include <vector>

#include "base/text.h"
#include "codegen/peripheral_controller/plan.h"

namespace qv {

// Waiting means the lock turned the call away before it touched the HAL; Busy means a transfer was
// started or polled and has not finished.
const std::string_view k_transfer_result_enum =
    "#[allow(dead_code)]\n"
    "#[derive(Debug)]\n"
    "pub enum TransferResult<T> {\n"
    "    Done(T),\n"
    "    Waiting,\n"
    "    Busy,\n"
    "    Error,\n"
    "}\n"
    "\n";

namespace {

// One transfer method of a controller.
struct Method {
  std::string name;
  std::string signature;  // parameters and result, between the name and " {"
  std::string hardware;   // the HAL call, unindented
  std::string ignored;    // what the desktop stub names in "let _ = …;"
  std::string done;       // the value a completed transfer answers: "rx", "0 as u8", "out"
  std::string word;       // "u8", "u16" or "[u8; 4]"
};

// Doubles as the mark of a QSPI command: is_command compares a method's word with it, so the
// emitters must pass exactly this text to get the `out` buffer declared.
constexpr std::string_view k_command_word = "[u8; 4]";

void body(std::string& out, std::string_view text) {
  out += "        ";
  out += text;
  out += '\n';
}

void open_method(std::string& out, const Method& m) { out += "    pub fn " + m.name + m.signature + " {\n"; }
void close_method(std::string& out) { out += "    }\n\n"; }

bool is_command(const Method& m) { return m.word == k_command_word; }

// What the desktop stub of a start or poll answers.
std::string desktop_done(const Method& m) {
  // The bare 0 takes its type, u8 or u16, from the method's declared result; a command answers
  // four bytes and needs an array literal.
  return is_command(m) ? "TransferResult::Done([0u8; 4])" : "TransferResult::Done(0)";
}

void desktop_release(std::string& out, const Method& m) {
  body(out, "self.busy = false;");
  body(out, "self.in_flight = false;");
  body(out, "self.owner = 0;");
  body(out, desktop_done(m));
}

// The claim, the HAL call and the release all stand in one generated method. The hardware line
// must bind `ok`, and `rx` when m.done names it, because the closing line is built from both.
std::string blocking_method(const Method& m, bool desktop, bool track_stall, std::string_view monotonic_type) {
  std::string out;
  open_method(out, m);
  body(out, "if self.busy && self.owner != owner { return TransferResult::Waiting; }");
  body(out, "self.busy = true;");
  body(out, "self.owner = owner;");
  // Only the hardware call writes the reply words.
  if (is_command(m)) body(out, desktop ? "let out: [u8; 4] = [0u8; 4];" : "let mut out: [u8; 4] = [0u8; 4];");
  if (desktop) {
    body(out, "let _ = " + m.ignored + ";");
    // A zero `rx` is bound only when the answer names it: word u16 gives `let (rx, ok) = (0 as
    // u16, true);`. A write's answer is a constant and a command's is `out`, so those need only
    // `ok`.
    body(out, m.done == "rx" ? "let (rx, ok) = (0 as " + m.word + ", true);" : "let ok = true;");
  } else {
    const std::string mono(monotonic_type);
    // The clock is read right around the HAL call, so the time covers that call alone. Stalls of
    // 120, 300 and 200 microseconds leave stall_max_us at 300.
    if (track_stall) body(out, "let _stall_t0 = " + mono + "::now();");
    body(out, m.hardware);
    if (track_stall) {
      body(out, "let _stall_us = (" + mono + "::now() - _stall_t0).to_micros() as u32;");
      body(out, "if _stall_us > self.stall_max_us { self.stall_max_us = _stall_us; }");
    }
  }
  body(out, "self.busy = false;");
  body(out, "self.owner = 0;");
  body(out, "if ok { TransferResult::Done(" + m.done + ") } else { TransferResult::Error }");
  close_method(out);
  return out;
}

std::string start_method(const Method& m, bool desktop) {
  std::string out;
  open_method(out, m);
  // Unlike the blocking method, a start turns away its own owner too, since a second start would
  // overwrite the state of the transfer in flight.
  body(out, "if self.busy { return TransferResult::Waiting; }");
  body(out, "self.busy = true;");
  body(out, "self.in_flight = true;");
  body(out, "self.poll_count = 0;");
  body(out, "self.owner = owner;");
  if (desktop) {
    body(out, "let _ = " + m.ignored + ";");
    desktop_release(out, m);
  } else {
    body(out, m.hardware);
    // The lock stays held on return; the poll method called by the same owner releases it once the
    // HAL reports an end or the poll limit is reached.
    body(out, "TransferResult::Busy");
  }
  close_method(out);
  return out;
}

// The hardware line must bind `status`: 1 is done, 2 is failed, any other value counts as still
// running. Both ends release the lock inside their match arm, before the value that the arm
// yields.
std::string poll_method(const Method& m, bool desktop, bool track_poll_max) {
  constexpr std::string_view release = "self.busy = false; self.in_flight = false; self.owner = 0;";
  std::string out;
  open_method(out, m);
  body(out, "if self.owner != owner { return TransferResult::Waiting; }");
  if (desktop) {
    body(out, "let _ = max_poll_steps;");
    desktop_release(out, m);
    close_method(out);
    return out;
  }
  if (is_command(m)) body(out, "let mut out: [u8; 4] = [0u8; 4];");
  body(out, m.hardware);
  body(out, "match status {");
  body(out, "    1 => { " + std::string(release) + " TransferResult::Done(" + m.done + ") }");
  body(out, "    2 => { " + std::string(release) + " TransferResult::Error }");
  body(out, "    _ => {");
  // Saturating keeps the count at the u32 maximum instead of overflowing when polling has no
  // limit.
  body(out, "        self.poll_count = self.poll_count.saturating_add(1);");
  if (track_poll_max)
    body(out, "        self.poll_max = if self.poll_count > self.poll_max { self.poll_count } else { self.poll_max };");
  // A limit of 0 never times out. With 3, the first two unfinished polls answer Busy with counts 1
  // and 2; the third reaches 3, releases the lock and answers Error.
  body(out, "        if max_poll_steps != 0 && self.poll_count >= max_poll_steps {");
  body(out, "            " + std::string(release));
  body(out, "            TransferResult::Error");
  body(out, "        } else { TransferResult::Busy }");
  body(out, "    }");
  body(out, "}");
  close_method(out);
  return out;
}

std::string result_type(std::string_view word) { return " -> TransferResult<" + std::string(word) + ">"; }

const std::string k_poll_params = "(&mut self, owner: u16, max_poll_steps: u32)";

Method poll(std::string name, std::string hardware, std::string done, std::string word) {
  // Braces evaluate their items left to right, so result_type reads `word` before the last item
  // moves it away.
  return {std::move(name), k_poll_params + result_type(word), std::move(hardware), "max_poll_steps", std::move(done),
          std::move(word)};
}

// The methods of one word width of an SPI or I2C controller, in the order they are written.
std::string width_methods(const std::string& inst, const ControllerSpec& spec, const std::string& w, bool desktop,
                          std::string_view monotonic_type) {
  const std::string result = result_type(w);
  const auto blocking = [&](const Method& m) {
    return blocking_method(m, desktop, spec.track_stall_max_us, monotonic_type);
  };
  const auto poll_text = [&](const Method& m) { return poll_method(m, desktop, spec.track_poll_max); };
  std::string out;
  // One SPI transfer sends and receives at once, so a single operation per mode serves both; I2C
  // below splits reads from writes.
  if (spec.bus_kind == BusKind::Spi) {
    if (spec.needs_blocking)
      out += blocking({"try_blocking_" + w, "(&mut self, tx: " + w + ", timeout_ms: u32, owner: u16)" + result,
                       "let (rx, ok) = unsafe { " + inst + "_transfer_blocking_" + w + "(tx, timeout_ms) };",
                       "(tx, timeout_ms)", "rx", w});
    if (spec.needs_async) {
      out += start_method({"try_start_async_" + w, "(&mut self, tx: " + w + ", owner: u16)" + result,
                           "unsafe { " + inst + "_start_transfer_" + w + "(tx) };", "tx", "rx", w},
                          desktop);
      out += poll_text(poll("poll_async_" + w, "let (rx, status) = unsafe { " + inst + "_poll_complete_" + w + "() };",
                            "rx", w));
    }
    return out;
  }
  // A write brings no data back, yet its result type is the same as a read's, so Done carries a
  // typed zero.
  const std::string zero = "0 as " + w;
  if (spec.i2c_read && spec.needs_blocking)
    out += blocking({"try_read_blocking_" + w, "(&mut self, dev_addr: u8, reg_addr: u8, timeout_ms: u32, owner: u16)" + result,
                     "let (rx, ok) = unsafe { " + inst + "_mem_read_blocking_" + w + "(dev_addr, reg_addr, timeout_ms) };",
                     "(dev_addr, reg_addr, timeout_ms)", "rx", w});
  if (spec.i2c_write && spec.needs_blocking)
    out += blocking({"try_write_blocking_" + w,
                     "(&mut self, dev_addr: u8, reg_addr: u8, data: " + w + ", timeout_ms: u32, owner: u16)" + result,
                     "let ok = unsafe { " + inst + "_mem_write_blocking_" + w + "(dev_addr, reg_addr, data, timeout_ms) };",
                     "(dev_addr, reg_addr, data, timeout_ms)", zero, w});
  if (spec.i2c_read && spec.needs_async) {
    out += start_method({"try_start_read_async_" + w, "(&mut self, dev_addr: u8, reg_addr: u8, owner: u16)" + result,
                         "unsafe { " + inst + "_start_mem_read_" + w + "(dev_addr, reg_addr) };", "(dev_addr, reg_addr)",
                         "rx", w},
                        desktop);
    out += poll_text(poll("poll_read_async_" + w,
                          "let (rx, status) = unsafe { " + inst + "_poll_read_complete_" + w + "() };", "rx", w));
  }
  if (spec.i2c_write && spec.needs_async) {
    out += start_method({"try_start_write_async_" + w,
                         "(&mut self, dev_addr: u8, reg_addr: u8, data: " + w + ", owner: u16)" + result,
                         "unsafe { " + inst + "_start_mem_write_" + w + "(dev_addr, reg_addr, data) };",
                         "(dev_addr, reg_addr, data)", zero, w},
                        desktop);
    out += poll_text(poll("poll_write_async_" + w, "let status = unsafe { " + inst + "_poll_write_complete_" + w + "() };",
                          zero, w));
  }
  return out;
}

}  // namespace

std::string emit_qspi_blocking_command_method(bool desktop_target, bool track_stall, std::string_view monotonic_type) {
  const std::string word(k_command_word);
  return blocking_method(
      {"try_blocking_command", "(&mut self, cmd: &QspiCommand, timeout_ms: u32, owner: u16)" + result_type(word),
       "let ok = unsafe { qspi_command_blocking(cmd as *const QspiCommand, out.as_mut_ptr(), timeout_ms) };",
       "(cmd, timeout_ms)", "out", word},
      desktop_target, track_stall, monotonic_type);
}

std::string emit_qspi_async_command_methods(bool desktop_target, bool track_poll_max) {
  const std::string word(k_command_word);
  return start_method({"try_start_async_command", "(&mut self, cmd: &QspiCommand, owner: u16)" + result_type(word),
                       "unsafe { qspi_start_command(cmd as *const QspiCommand) };", "cmd", "out", word},
                      desktop_target) +
         poll_method(poll("poll_async_command", "let status = unsafe { qspi_poll_complete(out.as_mut_ptr()) };", "out",
                          word),
                     desktop_target, track_poll_max);
}

std::string emit_peripheral_controllers(std::string_view instance, const ControllerSpec& spec, bool desktop_target,
                                        std::string_view monotonic_type) {
  const std::string name = controller_type_name(instance);
  std::string out = "#[derive(Clone, Copy, Default)]\npub struct " + name + " {\n";
  out += "    pub busy: bool,\n    pub in_flight: bool,\n    pub poll_count: u32,\n    pub owner: u16,\n";
  // Each tracking flag governs the field here, its start value in new() and the update in the
  // methods. They must agree, or the generated struct does not compile.
  if (spec.track_poll_max) out += "    pub poll_max: u32,\n";
  if (spec.track_stall_max_us) out += "    pub stall_max_us: u32,\n";
  out += "}\n\n#[allow(dead_code)]\nimpl " + name + " {\n    pub const fn new() -> Self {\n";
  out += "        Self { busy: false, in_flight: false, poll_count: 0, owner: 0";
  if (spec.track_poll_max) out += ", poll_max: 0";
  if (spec.track_stall_max_us) out += ", stall_max_us: 0";
  out += " }\n    }\n\n";
  if (spec.bus_kind == BusKind::Qspi) {
    if (spec.needs_blocking)
      out += emit_qspi_blocking_command_method(desktop_target, spec.track_stall_max_us, monotonic_type);
    if (spec.needs_async) out += emit_qspi_async_command_methods(desktop_target, spec.track_poll_max);
  } else {
    const std::string inst = to_lower_ascii(instance);
    // All widths share the one struct and so one lock: a u8 transfer in flight keeps a u16 one of
    // another owner out. A width other than k_width_16 is written as u8.
    for (const std::uint8_t width : spec.widths)
      out += width_methods(inst, spec, width == k_width_16 ? "u16" : "u8", desktop_target, monotonic_type);
  }
  return out + "}\n\n";
}

}  // namespace qv
