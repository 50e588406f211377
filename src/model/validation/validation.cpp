/*
 * Checks one sheet against the block catalogue and the chip its project settings name, and
 * replaces the sheet's findings with the result. validate_project builds a SheetValidation, which
 * pairs the blocks with their types once, finds the chip, and then runs the rules in a fixed
 * order, each appending its findings through add. The parameter checks also record which block
 * uses which pin and peripheral, so the conflict rules and the pin table have to follow them.
 */
#include "model/validation/validation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/number_format.h"
#include "base/text.h"
#include "hardware/resource_instances.h"
#include "base/arithmetic.h"
#include "model/output_timing.h"
#include "model/parameter_conflicts.h"
#include "model/validation/pin_usage_summary.h"

namespace qv {

namespace {

// The model name until a settings block gives one. Rules use it to tell "no chip chosen" from a
// chosen name that has no definition.
constexpr std::string_view k_unknown_chip = "Unknown";

bool counts_as_value(std::string_view text) { return !text.empty() && text != "None"; }

// Digits of an unsigned 32-bit number after an optional "+"; none for anything else.
std::optional<std::uint32_t> parse_unsigned(std::string_view text, int base) {
  // std::from_chars accepts no leading "+", so it is taken off here; a "-" still fails for an
  // unsigned number.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The end check refuses trailing characters, so "12ab" gives none in base 10; a number past 32
  // bits, such as "4294967296", fails through the error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_address_text(std::string_view text, bool lenient) {
  text = trim(text);
  if (text.starts_with("0x") || text.starts_with("0X")) return parse_unsigned(text.substr(2), 16);
  // Decimal goes first even in lenient mode: "40020000" is read as a decimal number, and only a
  // text that fails as decimal, such as "4002000C", is tried as hexadecimal.
  std::optional<std::uint32_t> decimal = parse_unsigned(text, 10);
  if (!decimal && lenient) return parse_unsigned(text, 16);
  return decimal;
}

std::string hex8(std::uint32_t address) {
  // Eight digits and the terminator, which is enough for the largest 32-bit value.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", address);
  return text;
}

// Ordinary equality: floats by value (so NaN differs from itself, 0 equals -0).
bool same_value(const ParameterValue& a, const ParameterValue& b) {
  if (a.is_float() && b.is_float()) return a.as_float() == b.as_float();
  return a == b;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The blocks that rules beyond the parameter checks look at, by catalogue name.
enum class Role : std::uint8_t {
  Other,
  ProjectSettings,
  RegisterRead,
  RegisterWrite,
  RegisterRMW,
  Bus,        // I2C and SPI transfers
  QspiFlash,  // the QSPI flash blocks
  Flash,      // the flash-chip blocks on a selectable bus
  RealTimeMonitor,
};

Role role_of(std::string_view type_name) {
  static const std::unordered_map<std::string_view, Role> roles{
      {"ProjectSettings", Role::ProjectSettings},
      {"RegisterRead", Role::RegisterRead},
      {"RegisterWrite", Role::RegisterWrite},
      {"RegisterRMW", Role::RegisterRMW},
      {"I2CWriteRegister", Role::Bus},
      {"I2CReadRegister", Role::Bus},
      {"SPITransfer", Role::Bus},
      {"QSPIFlashRead", Role::QspiFlash},
      {"QSPIFlashWrite", Role::QspiFlash},
      {"FlashProgram", Role::Flash},
      {"FlashErase", Role::Flash},
      {"FlashRead", Role::Flash},
      {"RealTimeMonitor", Role::RealTimeMonitor},
  };
  auto it = roles.find(type_name);
  return it == roles.end() ? Role::Other : it->second;
}

// One run of the rules over one sheet, with its working state.
class SheetValidation {
 public:
  // `typed_` holds pointers into the sheet's block list, so no rule may add or remove blocks
  // during a run. Changing parameter values in place, as the pin table does, leaves the pointers
  // valid.
  SheetValidation(Sheet& sheet, const BlockRegistry& catalogue, const HardwareRegistry& hardware)
      : sheet_(sheet), catalogue_(catalogue), hardware_(hardware) {
    // Blocks whose type the catalogue lacks take part in no rule.
    for (const Block& block : sheet_.blocks)
      if (const BlockType* type = catalogue_.block_type_at(block.block_type_index))
        typed_.push_back({&block, type, role_of(type->name)});
  }

  void run() {
    // Drops findings of every kind, those about duplicate state ids included, so
    // check_duplicate_state_ids has to run after validation for its findings to remain.
    sheet_.issues.clear();
    sheet_.needs_validation = false;
    // Has to come before the rules, which read the chip's name, definition and code strategy.
    find_chip();
    for (const Typed& t : typed_) check_parameters(*t.block, *t.type);
    for (const Typed& t : typed_)
      for (ParameterConflict& c : parameter_conflicts(*t.block, *t.type))
        add(*t.block, std::move(c.parameter), std::move(c.message), IssueSeverity::Error);
    check_registers();
    check_buses();
    check_qspi_flash();
    check_flash();
    check_read_after_write();
    check_monitors();
    check_pin_conflicts();
    check_resource_conflicts();
    // Comes last because it needs the complete pin uses, and because it writes parameter values
    // that the rules above read.
    write_pin_usage_summary(sheet_, catalogue_, pin_uses_);
  }

 private:
  struct Typed {
    const Block* block;
    const BlockType* type;
    Role role;
  };

  // The typed blocks of a role, in sheet order.
  template <class Visit>
  void visit_blocks(std::initializer_list<Role> roles, Visit visit) const {
    // One pass over all typed blocks, so blocks of different roles come interleaved as on the
    // sheet, not grouped by role.
    for (const Typed& t : typed_)
      if (std::find(roles.begin(), roles.end(), t.role) != roles.end()) visit(*t.block, t.type->name);
  }

  void add(const Block& block, std::string param, std::string message, IssueSeverity severity) {
    add(block.id, std::move(param), std::move(message), severity);
  }
  void add(ObjectId block_id, std::string param, std::string message, IssueSeverity severity) {
    sheet_.issues.push_back({std::move(param), std::move(message), block_id, severity});
  }

  void find_chip() {
    visit_blocks({Role::ProjectSettings}, [&](const Block& block, const std::string&) {
      // Each settings block that has the parameter overwrites the name, so with several of them
      // the last in sheet order decides.
      if (const std::string* chip = block.string_parameter("chip_model")) chip_model_ = *chip;
    });
    // Null when the name has no definition. The strategy then stays empty and the availability
    // warnings are skipped, as they are for a chip without metadata.
    chip_ = find_family_definition(hardware_, chip_model_);
    if (chip_ && chip_->metadata) strategy_ = chip_->metadata->codegen_strategy;
  }

  // Also false when the chip has no definition, so callers test for the "Unknown" name first to
  // report a missing choice differently from a missing peripheral.
  bool has_quadspi() const { return chip_ && chip_->has_quadspi; }

  // Keeps the list of each resource type after the first request, since many parameters ask for
  // the same one. A returned reference stays valid while further types are added, because std::map
  // does not move its elements.
  const std::vector<std::string>& instances(const std::string& resource_type) {
    auto it = instance_lists_.find(resource_type);
    if (it == instance_lists_.end())
      it = instance_lists_.emplace(resource_type, list_resource_instances(hardware_, chip_model_, resource_type)).first;
    return it->second;
  }

  // Parameters: the chip's code strategy, the peripheral instance and the pin each names.
  void check_parameters(const Block& block, const BlockType& type) {
    const ParameterMap& values = block.parameter_values;
    if (strategy_)
      for (const Parameter& p : type.parameters) {
        // A parameter without a list of strategies is available on every chip. One that is not
        // available draws a warning only if the block stores a value other than the default.
        if (!p.available_on ||
            std::find(p.available_on->begin(), p.available_on->end(), *strategy_) != p.available_on->end())
          continue;
        auto value = values.find(p.name);
        if (value == values.end() || same_value(value->second, p.default_value)) continue;
        add(block, p.name,
            p.display_name.value_or(p.name) + " (" + validation_value_text(value->second) + ") is not supported on " +
                chip_model_ + " and will be ignored.",
            IssueSeverity::Warning);
      }

    for (const Parameter& p : type.parameters) {
      // An empty resource type, unlike an absent one, skips the whole parameter, its pin check
      // included.
      if (p.resource_type && p.resource_type->empty()) continue;
      auto value = values.find(p.name);
      if (value == values.end()) continue;
      const std::string text = validation_value_text(value->second);
      if (!counts_as_value(text)) continue;
      if (p.resource_type) check_resource(block, type, p, *p.resource_type, text);
      if (p.hardware_capability) check_pin(block, p, *p.hardware_capability, text);
    }
  }

  void check_resource(const Block& block, const BlockType& type, const Parameter& p, const std::string& resource_type,
                      const std::string& instance) {
    // Blocks may share the types listed here, so their uses are not recorded. An instance of
    // another type is exclusive: two blocks naming TIM2 as a timer end up in
    // check_resource_conflicts.
    if (!is_one_of(resource_type, {"FLASH_BUS", "QUADSPI", "SPI", "I2C", "ADC"}))
      resource_uses_[instance].push_back(block.id);
    // Without a definition there is no list to compare with, but the use is already recorded
    // above, so conflicts are found even when no chip is chosen.
    if (!chip_ || resource_type == "mcu_models") return;
    const std::vector<std::string>& offered = instances(resource_type);
    if (std::find(offered.begin(), offered.end(), instance) != offered.end()) return;
    // The firmware's monotonic is built for the timer it names: one the chip lacks, or
    // that rtic-monotonics has no feature for, cannot compile, so it stops programming,
    // naming the timers that can serve.
    if (p.name == "rtic_timer" && role_of(type.name) == Role::ProjectSettings) {
      std::string usable;
      for (const std::string& timer : offered) usable += (usable.empty() ? "" : ", ") + timer;
      // The full timer list picks the wording: a timer found here but not among the offered ones
      // is on the chip and only lacks a monotonic, while one found in neither is not on the chip.
      const std::vector<std::string>& timers = instances("TIM");
      const bool on_chip = std::find(timers.begin(), timers.end(), instance) != timers.end();
      add(block, p.name,
          p.display_name.value_or(p.name) + " " + instance +
              (on_chip ? " has no monotonic in rtic-monotonics " + std::string(k_monotonics_timers_release)
                       : " is not available on " + chip_model_) +
              (usable.empty() ? "; " + chip_model_ + " has none of the timers the firmware can use."
                              : "; " + chip_model_ + " has " + usable + "."),
          IssueSeverity::Error);
      // Keeps the general warning below from being added on top of the error.
      return;
    }
    add(block, p.name, instance + " is not available on " + chip_model_ + "; pick a different value or change the MCU.",
        IssueSeverity::Warning);
  }

  void check_pin(const Block& block, const Parameter& p, const std::string& capability_pattern,
                 const std::string& pin) {
    const std::string capability = expand_capability(capability_pattern, block);
    // Recorded before the pin is tested, so a pin that is wrong for the chip still counts for
    // conflicts and appears in the table.
    pin_uses_[pin].push_back({block.id, p.name});
    // Three cases: a defined chip has its pin tested, a chosen name without a definition is an
    // error of its own, and with no chip chosen nothing is reported here.
    if (chip_) {
      if (!pin_supports(*chip_, pin, capability))
        add(block, p.name, "Pin " + pin + " does not support " + capability, IssueSeverity::Error);
    } else if (chip_model_ != k_unknown_chip) {
      add(block, p.name, "Unknown MCU model: " + chip_model_, IssueSeverity::Error);
    }
  }

  void check_registers() {
    const auto registers = {Role::RegisterRMW, Role::RegisterWrite, Role::RegisterRead};
    visit_blocks(registers, [&](const Block& block, const std::string& name) {
      auto value = block.parameter_values.find("address");
      const std::optional<std::uint32_t> address =
          value == block.parameter_values.end() ? std::nullopt : read_strict_address(value->second);
      // Without a number the tests below have nothing to work on, so this is the block's only
      // finding from this rule. The later tests are independent and can add several findings for
      // one address.
      if (!address) {
        add(block, "address", name + ": address parameter is missing or invalid", IssueSeverity::Error);
        return;
      }
      if (*address == 0)
        add(block, "address", name + ": null address (0x00000000) is not a valid peripheral register",
            IssueSeverity::Error);
      // 0x40020002 leaves 2 and is reported; 0x40020004 leaves 0 and passes.
      if (*address % 4 != 0)
        add(block, "address", name + ": address 0x" + hex8(*address) + " is not 4-byte aligned", IssueSeverity::Error);
      // Dropping 21 bits compares whole 2 MiB blocks: 0x08000000 to 0x081FFFFF all give 0x040,
      // while 0x08200000 gives 0x041 and passes.
      if ((*address >> 21) == 0x040)
        add(block, "address",
            name + ": address 0x" + hex8(*address) + " is in the flash region \u2014 writing here can brick the MCU",
            IssueSeverity::Error);
      // Dropping 17 bits compares 128 KiB blocks: 0x20000000 to 0x2001FFFF give 0x1000, while
      // 0x20020000 gives 0x1001 and passes.
      if ((*address >> 17) == 0x1000)
        add(block, "address",
            name + ": address 0x" + hex8(*address) + " is in the RAM region, not a peripheral register",
            IssueSeverity::Error);
    });
  }

  void add_no_chip(const Block& block, const std::string& name, const std::string& param) {
    add(block, param,
        name +
            ": no MCU configured on this sheet \u2014 STM32 codegen will fail until a ProjectSettings block selects a "
            "chip.",
        IssueSeverity::Warning);
  }

  void check_timeout(const Block& block) {
    auto value = block.parameter_values.find("timeout_ms");
    // A block that does not store the parameter draws no warning; only a stored zero does.
    if (value != block.parameter_values.end() && value->second == ParameterValue::int_value(0))
      add(block, "timeout_ms",
          "timeout_ms = 0 disables the HAL timeout \u2014 the MCU may hang if the device stops responding.",
          IssueSeverity::Warning);
  }

  void check_buses() {
    visit_blocks({Role::Bus}, [&](const Block& block, const std::string& name) {
      if (chip_model_ == k_unknown_chip) add_no_chip(block, name, "instance");
      check_timeout(block);
    });
  }

  void check_qspi_flash() {
    visit_blocks({Role::QspiFlash}, [&](const Block& block, const std::string& name) {
      if (chip_model_ == k_unknown_chip)
        add_no_chip(block, name, "instruction");
      else if (!has_quadspi())
        add(block, "instruction",
            name + ": MCU " + chip_model_ +
                " has no QUADSPI peripheral \u2014 pick an F411 / F446 (or other QUADSPI-capable chip) or use "
                "SPITransfer instead.",
            IssueSeverity::Error);
      check_timeout(block);
    });
  }

  void check_flash() {
    visit_blocks({Role::Flash}, [&](const Block& block, const std::string& name) {
      const std::string* bus_text = block.string_parameter("bus");
      // A block without the parameter counts as being on QSPI, so it too is reported on a chip
      // that has no QUADSPI.
      const std::string bus = bus_text ? *bus_text : "QSPI";
      if (chip_model_ == k_unknown_chip)
        add_no_chip(block, name, "bus");
      else if (bus == "QSPI" && !has_quadspi())
        add(block, "bus",
            name + ": bus=QSPI but MCU " + chip_model_ +
                " has no QUADSPI peripheral \u2014 pick an F411 / F446 (or other QUADSPI-capable chip), or set "
                "bus=SPI1..SPI6.",
            IssueSeverity::Error);
      check_timeout(block);
      // Erase blocks leave before the length rule, but after the bus and timeout checks, which
      // apply to them as well.
      if (name == "FlashErase") return;
      auto length = block.parameter_values.find("length");
      if (length == block.parameter_values.end()) return;
      // Stays empty for a length that is neither Int nor Float, and then nothing is reported. A
      // length of 4 passes, 5 draws the warning.
      std::optional<std::int32_t> bytes;
      if (length->second.is_int()) bytes = length->second.as_int();
      if (length->second.is_float()) bytes = arith::float_to_integer(length->second.as_float());
      if (bytes && (*bytes < 1 || *bytes > 4))
        add(block, "length",
            name + ": length=" + std::to_string(*bytes) + " is outside 1..=4 \u2014 codegen will clamp.",
            IssueSeverity::Warning);
    });
  }

  // Under grouped or deferred output a write reaches the register at the end of the
  // step, so a later read of the same address sees the previous value.
  void check_read_after_write() {
    bool deferred = false;
    visit_blocks({Role::ProjectSettings}, [&](const Block& block, const std::string&) {
      const std::string* timing = block.string_parameter("output_timing");
      // One settings block with a timing other than Immediate is enough, whatever the others say;
      // a block without the setting does not count as deferred.
      deferred = deferred || (timing && output_timing_from_setting(*timing) != OutputTiming::Immediate);
    });
    if (!deferred) return;

    auto lenient_address = [](const Block& block) -> std::optional<std::uint32_t> {
      auto value = block.parameter_values.find("address");
      if (value == block.parameter_values.end()) return std::nullopt;
      return read_lenient_address(value->second);
    };
    // Writes are gathered before any read is looked at, because a write may stand after the read
    // on the sheet and still run before it.
    std::vector<std::pair<std::uint32_t, std::size_t>> writes;  // address, execution order
    visit_blocks({Role::RegisterWrite}, [&](const Block& block, const std::string&) {
      // Without an execution order the block cannot be placed before or after a read, so it takes
      // no part.
      if (!block.execution_order) return;
      if (const auto address = lenient_address(block)) writes.emplace_back(*address, *block.execution_order);
    });
    visit_blocks({Role::RegisterRead}, [&](const Block& block, const std::string&) {
      const auto address = lenient_address(block);
      if (!address || !block.execution_order) return;
      const bool written_before = std::any_of(writes.begin(), writes.end(), [&](const auto& write) {
        // A write at order 2 affects a read of the same address at order 5, but not one at order
        // 1.
        return write.first == *address && write.second < *block.execution_order;
      });
      if (written_before)
        add(block, "address",
            "Under Deferred output timing this register read sees the previous cycle's value (the write to this "
            "address is deferred to the next cycle). Insert a Unit Delay to make the one-cycle latency explicit, "
            "reorder so the read runs before the write, or switch Output Timing to Immediate.",
            IssueSeverity::Error);
    });
  }

  void check_monitors() {
    bool first = true;
    visit_blocks({Role::RealTimeMonitor}, [&](const Block& block, const std::string&) {
      // The first monitor in sheet order passes; each later one is reported with an empty
      // parameter name, as the finding concerns the block as a whole.
      if (!first)
        add(block, "",
            "Multiple Real-Time Monitor blocks found \u2014 only one is used per project; this one is ignored.",
            IssueSeverity::Warning);
      first = false;
    });
  }

  // "AnalogIn, DigitalOut": the catalogue names of the using blocks, in use order.
  std::string user_list(const std::vector<ObjectId>& users) const {
    // Holds one name per use, so two blocks of one type, or one block naming a pin in two
    // parameters, give "AnalogIn, AnalogIn".
    std::string list;
    for (ObjectId id : users) {
      if (!list.empty()) list += ", ";
      // Every use was made by a typed block, so one with that id is there.
      list += std::find_if(typed_.begin(), typed_.end(), [&](const Typed& t) { return t.block->id == id; })->type->name;
    }
    return list;
  }

  void check_pin_conflicts() {
    for (const auto& [pin, uses] : pin_uses_) {
      if (uses.size() < 2) continue;
      std::vector<ObjectId> users;
      for (const PinUse& use : uses) users.push_back(use.block_id);
      const std::string list = user_list(users);
      // Every use gets its own finding on its own parameter, all with the same list, so three uses
      // of a pin give three errors.
      for (const PinUse& use : uses)
        add(use.block_id, use.param, "Pin Conflict: " + pin + " is used by: " + list, IssueSeverity::Error);
    }
  }

  void check_resource_conflicts() {
    // The uses are keyed by instance name and hold block ids without the parameter, so the
    // findings all go to "timer_instance".
    for (const auto& [resource, users] : resource_uses_) {
      if (users.size() < 2) continue;
      const std::string list = user_list(users);
      for (ObjectId user : users)
        add(user, "timer_instance", "Hardware Conflict: " + resource + " is used by: " + list, IssueSeverity::Error);
    }
  }

  Sheet& sheet_;
  const BlockRegistry& catalogue_;
  const HardwareRegistry& hardware_;
  std::vector<Typed> typed_;
  std::string chip_model_{k_unknown_chip};
  const HardwareDefinition* chip_ = nullptr;
  std::optional<std::string> strategy_;
  std::map<std::string, std::vector<std::string>> instance_lists_;  // by resource type
  // Uses of pins and of peripheral instances, in the order found; visited in byte order.
  PinUses pin_uses_;
  std::map<std::string, std::vector<ObjectId>> resource_uses_;
};

}  // namespace

std::string validation_value_text(const ParameterValue& value) {
  // A Q31 value is a whole number of 2^-31 steps, so the raw value 1073741824 gives 0.5. The
  // resulting texts also serve as pin and instance names and fill the capability patterns, so a
  // change of format here reaches those lookups.
  if (value.is_q31()) return format_positional(static_cast<double>(value.as_q31()) * 0x1p-31);
  return value.fmt();
}

std::optional<std::uint32_t> read_strict_address(const ParameterValue& value) {
  // The cast wraps modulo 2^32, so an address above 0x7FFFFFFF can be held as a negative Int:
  // -536813568 becomes 0xE000E000.
  if (value.is_int()) return static_cast<std::uint32_t>(value.as_int());
  if (value.is_string()) return parse_address_text(value.as_string(), false);
  return std::nullopt;
}

std::optional<std::uint32_t> read_lenient_address(const ParameterValue& value) {
  // Takes text only; an Int gives no address here, unlike in read_strict_address.
  if (value.is_string()) return parse_address_text(value.as_string(), true);
  return std::nullopt;
}

void validate_project(Sheet& sheet, const BlockRegistry& catalogue, const HardwareRegistry& hardware) {
  // The working state lives for this one call, so nothing carries over to the next run except what
  // was written into the sheet.
  SheetValidation(sheet, catalogue, hardware).run();
}

}  // namespace qv
