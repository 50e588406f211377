/*
 * Turns block parameters into settings records and expresses bus and flash transfers as formulas
 * over integer memories. The readers start from a record's own defaults and bring values off the
 * accepted lists back to a fallback. The evaluate and update fragments are written once in the
 * base class, and each block supplies a constant plan with its ports, input positions, capture
 * slot and memory count. Positions are plain indices, so port tables, plans and flash requests
 * have to agree. The fragments do not depend on the settings, while the flash requests carry part
 * of them.
 */
#include "simulation/bus_blocks.h"

#include <algorithm>
#include <utility>

#include "simulation/parameter_reading.h"

namespace qv {
namespace {

using native::boolean;
using native::if_else;
using native::integer;
using native::n;
using native::op;

using native::k_false;
using native::k_float_zero;
using native::k_integer_zero;

constexpr SignalType k_int = SignalType::Integer;
constexpr SignalType k_logic = SignalType::Logic;

// ---- Parameter rules -------------------------------------------------------------------------

// The number when it is one of `allowed`, else `otherwise`; `otherwise` when absent too.
template <class T>
T one_of(const ParameterMap& p, std::string_view name, std::initializer_list<std::int64_t> allowed, T otherwise) {
  const std::optional<std::int64_t> v = parameter_as_number(p, name);
  // Only listed values reach the cast, so it cannot narrow as long as every entry of the list fits
  // T.
  if (v && std::find(allowed.begin(), allowed.end(), *v) != allowed.end()) return static_cast<T>(*v);
  return otherwise;
}

std::uint32_t u32_or(const ParameterMap& p, std::string_view name, std::uint32_t otherwise) {
  return parameter_as_u32(p, name).value_or(otherwise);
}

std::string text_or(const ParameterMap& p, std::string_view name, std::string otherwise) {
  // The fallback is a copy of its own, so a caller may pass the very field it is about to assign.
  return parameter_as_text(p, name).value_or(std::move(otherwise));
}

bool bool_or(const ParameterMap& p, std::string_view name, bool otherwise) {
  return parameter_as_bool(p, name).value_or(otherwise);
}

}  // namespace

// Each field is passed as its own fallback, which keeps the defaults in one place, the record's
// member initialisers.
I2CRegisterSettings read_i2c_register_settings(const ParameterMap& p) {
  I2CRegisterSettings s;
  s.instance = text_or(p, "instance", s.instance);
  // Listing 16 alone is enough: 8, 12 or an absent parameter all end at 8.
  s.access_width = one_of<std::uint32_t>(p, "access_width", {16}, 8);
  s.timeout_ms = u32_or(p, "timeout_ms", s.timeout_ms);
  s.max_poll_steps = u32_or(p, "max_poll_steps", s.max_poll_steps);
  s.async_mode = bool_or(p, "async_mode", s.async_mode);
  s.device_addr = parameter_as_u8(p, "device_addr").value_or(s.device_addr);
  s.reg_addr = parameter_as_u8(p, "reg_addr").value_or(s.reg_addr);
  return s;
}

SPITransferSettings read_spi_transfer_settings(const ParameterMap& p) {
  SPITransferSettings s;
  s.instance = text_or(p, "instance", s.instance);
  s.cs_pin = text_or(p, "cs_pin", s.cs_pin);
  s.clock_speed_hz = u32_or(p, "clock_speed_hz", s.clock_speed_hz);
  s.frame_width = one_of<std::uint32_t>(p, "frame_width", {16}, 8);
  s.timeout_ms = u32_or(p, "timeout_ms", s.timeout_ms);
  s.max_poll_steps = u32_or(p, "max_poll_steps", s.max_poll_steps);
  s.async_mode = bool_or(p, "async_mode", s.async_mode);
  // Any other text, "Mode0" included, leaves the record's mode 0.
  if (const std::optional<std::string> mode = parameter_as_text(p, "mode")) {
    if (*mode == "Mode1") s.mode = 1;
    if (*mode == "Mode2") s.mode = 2;
    if (*mode == "Mode3") s.mode = 3;
  }
  return s;
}

QSPIFlashSettings read_qspi_flash_settings(const ParameterMap& p, bool read) {
  QSPIFlashSettings s;
  s.clock_speed_hz = u32_or(p, "clock_speed_hz", s.clock_speed_hz);
  s.timeout_ms = u32_or(p, "timeout_ms", s.timeout_ms);
  s.max_poll_steps = u32_or(p, "max_poll_steps", s.max_poll_steps);
  s.instruction = parameter_as_u8(p, "instruction").value_or(s.instruction);
  s.address_size = one_of<std::uint8_t>(p, "address_size", {8, 16, 24, 32}, 24);
  // Has to follow the line above, which has already turned 0 into 24. An absent parameter compares
  // unequal to 0 and so keeps 24.
  if (!read && parameter_as_number(p, "address_size") == 0) s.address_size = 0;
  // Clamped in 64 bits before narrowing: 300 becomes 31, where a bare cast to eight bits would
  // give 44, and -1 becomes 0.
  if (const std::optional<std::int64_t> dummy = parameter_as_number(p, "dummy_cycles"))
    s.dummy_cycles = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*dummy, 0, 31));
  // 0 is a listed value and is kept; 5 falls back to 4.
  s.data_bytes = one_of<std::uint8_t>(p, "data_bytes", {0, 1, 2, 3, 4}, 4);
  s.instruction_lines = one_of<std::uint8_t>(p, "instruction_lines", {4}, 1);
  s.address_lines = one_of<std::uint8_t>(p, "address_lines", {4}, 1);
  // The fallback here is four lines, not one: a 2 gives 4 here but 1 for the instruction and
  // address lines.
  s.data_lines = one_of<std::uint8_t>(p, "data_lines", {1}, 4);
  s.async_mode = bool_or(p, "async_mode", s.async_mode);
  return s;
}

FlashTransferSettings read_flash_transfer_settings(const ParameterMap& p) {
  FlashTransferSettings s;
  s.bus = text_or(p, "bus", s.bus);
  s.cs_pin = text_or(p, "cs_pin", s.cs_pin);
  s.chip_id = text_or(p, "chip_id", s.chip_id);
  s.timeout_ms = u32_or(p, "timeout_ms", s.timeout_ms);
  s.max_poll_steps = u32_or(p, "max_poll_steps", s.max_poll_steps);
  s.wip_poll_interval_steps = u32_or(p, "wip_poll_interval_steps", s.wip_poll_interval_steps);
  s.async_mode = bool_or(p, "async_mode", s.async_mode);
  // The parameter is called "length" but fills `width`; 0 or 5 gives 4.
  s.width = one_of<std::uint8_t>(p, "length", {1, 2, 3, 4}, 4);
  s.auto_erase = bool_or(p, "auto_erase", s.auto_erase);
  // An unrecognised scope leaves the record's Sector4K.
  if (const std::optional<std::string> scope = parameter_as_text(p, "scope")) {
    if (*scope == "Chip") s.erase_size = EraseSize::Chip;
    if (*scope == "Block32K") s.erase_size = EraseSize::Block32K;
    if (*scope == "Block64K") s.erase_size = EraseSize::Block64K;
  }
  return s;
}

// ---- Fragments -----------------------------------------------------------------------------

std::optional<EvaluationExprs> TransferBlock::evaluate_ir(std::span<const Expr>) const {
  const TransferPlan& t = plan();
  std::vector<Expr> outputs;
  if (t.data_output) outputs.push_back(n(1));
  // The flag follows the data word when there is one, and false fills the rest of the output
  // table. I2C read gives n1, n0 ≠ 0, false, false; flash erase gives n0 ≠ 0 and three times
  // false.
  outputs.push_back(op(ExprKind::Neq, n(0), integer(0)));
  while (outputs.size() < t.shape.outputs.size()) outputs.push_back(boolean(false));
  return native::outputs_only(std::move(outputs));
}

// Starts from the flash transfer's five slots and adapts them to the plan: QSPI replaces slot 3,
// and the tail is cut to the memories the block has.
std::optional<UpdateExprs> TransferBlock::update_ir(std::span<const Expr> inputs) const {
  const TransferPlan& t = plan();
  const Expr trigger = native::input_or(inputs, t.trigger_input, k_false);
  Expr tx = t.tx_input ? native::input_or(inputs, *t.tx_input, k_integer_zero) : integer(0);
  // Slots 0 to 4 of the flash transfer; bus blocks use the first three.
  std::vector<Expr> memories = flash_transfer_update_ir(trigger, std::move(tx), n(t.capture_slot));
  if (t.address_input) {
    // Drops the flash versions of slots 3 and 4, so that the address latch lands at index 3.
    // Without a trigger it yields n3 again, which holds the address.
    memories.resize(3);
    memories.push_back(if_else(trigger, native::input_or(inputs, *t.address_input, k_integer_zero), n(3)));
  }
  // The minimum lets this only shorten the list: five slots become three for I2C and SPI, while
  // QSPI's four and flash's five stay.
  memories.resize(std::min(memories.size(), t.shape.integer_memories));
  return native::integer_memories_only(std::move(memories));
}

// ---- Port tables -------------------------------------------------------------------------

namespace {

// Row order is output order: evaluate_ir fills by position, so a data word must come first and
// done directly after it.
constexpr NativeOutput k_data_status[] = {{"rx_data", k_int}, {"done", k_logic}, {"waiting", k_logic}, {"error", k_logic}};
constexpr NativeOutput k_status[] = {{"done", k_logic}, {"waiting", k_logic}, {"error", k_logic}};
constexpr NativeOutput k_flash_status[] = {
    {"done", k_logic}, {"waiting", k_logic}, {"error", k_logic}, {"busy", k_logic}};
constexpr NativeOutput k_miso_status[] = {{"miso", k_int}, {"done", k_logic}, {"waiting", k_logic}, {"error", k_logic}};

// A plan's trigger, tx and address positions index these rows; inserting or moving a row means
// changing the plans and flash requests that use the table.
constexpr NativeInput k_trigger_only[] = {{"trigger", k_false}};
constexpr NativeInput k_tx_trigger[] = {{"tx_data", k_integer_zero}, {"trigger", k_false}};
constexpr NativeInput k_mosi_trigger[] = {{"mosi", k_integer_zero}, {"trigger", k_false}};
constexpr NativeInput k_address_trigger[] = {{"address", k_integer_zero}, {"trigger", k_false}};
constexpr NativeInput k_address_tx_trigger[] = {
    {"address", k_integer_zero}, {"tx_data", k_integer_zero}, {"trigger", k_false}};

FlashRequest request(const FlashTransferSettings& s, FlashOpKind kind, std::size_t trigger,
                     std::optional<std::size_t> data, std::uint8_t width, EraseSize erase_size) {
  return FlashRequest{data, s.bus, s.chip_id, trigger, 0, kind, erase_size, width};
}

}  // namespace

// The plan is built on the first call and shared by all instances, so nothing in it may come from
// `settings`.
const TransferPlan& I2CReadRegisterBlock::plan() const {
  static const TransferPlan p{{k_trigger_only, k_float_zero, k_data_status, SignalType::Float, 3, true},
                              0, 2, std::nullopt, std::nullopt, true};
  return p;
}

// Capture slot 1 makes n1 take its own value, so a pending request leaves it unchanged.
const TransferPlan& I2CWriteRegisterBlock::plan() const {
  static const TransferPlan p{{k_tx_trigger, k_integer_zero, k_status, k_logic, 3, true}, 1, 1, 0, std::nullopt, false};
  return p;
}

// With mosi 5 at one trigger and 7 at the next, the second update moves 5 from n2 to n1 and
// latches 7 into n2.
const TransferPlan& SPITransferBlock::plan() const {
  static const TransferPlan p{{k_mosi_trigger, k_integer_zero, k_miso_status, SignalType::Float, 3, true},
                              1, 2, 0, std::nullopt, true};
  return p;
}

// Without a tx input a trigger latches 0 into n2; the address goes to n3.
const TransferPlan& QSPIFlashReadBlock::plan() const {
  static const TransferPlan p{{k_address_trigger, k_integer_zero, k_data_status, SignalType::Float, 4, true},
                              1, 2, std::nullopt, 0, true};
  return p;
}

const TransferPlan& QSPIFlashWriteBlock::plan() const {
  static const TransferPlan p{{k_address_tx_trigger, k_integer_zero, k_status, k_logic, 4, true}, 2, 1, 1, 0, false};
  return p;
}

// The address is latched as the tx word, into n2. Capture slot 1 keeps n1, where the emulation
// puts the word read; slot 2 would overwrite it with a latched address.
const TransferPlan& FlashReadBlock::plan() const {
  static const TransferPlan p{{k_address_trigger, k_integer_zero, k_data_status, SignalType::Float, 5, true},
                              1, 1, 0, std::nullopt, true};
  return p;
}

// n2 latches tx_data at position 1; the address at position 0 is not latched by the update
// fragment.
const TransferPlan& FlashProgramBlock::plan() const {
  static const TransferPlan p{{k_address_tx_trigger, k_integer_zero, k_flash_status, k_logic, 5, true},
                              2, 1, 1, std::nullopt, false};
  return p;
}

const TransferPlan& FlashEraseBlock::plan() const {
  static const TransferPlan p{{k_address_trigger, k_integer_zero, k_flash_status, k_logic, 5, true},
                              1, 1, 0, std::nullopt, false};
  return p;
}

std::optional<FlashRequest> FlashReadBlock::flash_request() const {
  return request(settings, FlashOpKind::Read, 1, std::nullopt, settings.width, EraseSize::Sector4K);
}

// Trigger 2 and data 1 repeat the positions in this block's plan and must change with them.
std::optional<FlashRequest> FlashProgramBlock::flash_request() const {
  return request(settings, FlashOpKind::Program, 2, 1, settings.width, EraseSize::Sector4K);
}

// The one request whose erase size comes from the settings; its width is 0 and it has no data
// input.
std::optional<FlashRequest> FlashEraseBlock::flash_request() const {
  return request(settings, FlashOpKind::Erase, 1, std::nullopt, 0, settings.erase_size);
}

}  // namespace qv
