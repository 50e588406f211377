// Validation of one sheet against the chip the project targets and the design rules:
// parameters that contradict each other (model/parameter_conflicts.h), parameters the
// chip's code strategy ignores, peripheral instances and pins the chip
// lacks, register addresses, bus and flash settings, read-after-write under deferred
// output, extra real-time monitors, and pins or timers used twice. Findings are data:
// `ValidationIssue`s on the sheet, drawn beside their blocks; an Error stops
// programming the board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hardware/hardware_registry.h"
#include "model/block_registry.h"
#include "model/parameter.h"
#include "model/sheet.h"

namespace qv {

// Replaces the sheet's findings with those of this run and clears `needs_validation`;
// also writes the pin table of every PinUsageSummary block ("pin_metadata",
// "calculated_height", "title_offset_y", "table_offset_y"). Missing hardware data only
// changes which findings appear.
void validate_project(Sheet& sheet, const BlockRegistry& catalogue, const HardwareRegistry& hardware);

// The text the rules compare and print a value in: a float, and a Q31 as its real
// value, in the shortest form that reads back, without exponent or trailing ".0";
// integers in decimal; "true"/"false"; a text as it is. "None" and "" mean no value.
std::string validation_value_text(const ParameterValue& value);

// A register address. Strict: a String, trimmed, read as hexadecimal after "0x"/"0X"
// and as decimal otherwise (a leading "+" allowed, 32 bits at most), or an Int taken
// bit for bit. Lenient: only a String, read the same way, except that text without
// "0x" that is no decimal number is read as hexadecimal.
std::optional<std::uint32_t> read_strict_address(const ParameterValue& value);
std::optional<std::uint32_t> read_lenient_address(const ParameterValue& value);

}  // namespace qv
