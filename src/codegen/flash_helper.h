// The flash helpers of the generated program: one function per chip and operation on
// the QSPI bus, and per bus, chip, chip-select pin and operation on an SPI bus, each a
// whole read, page program or erase made of blocking controller transfers (write
// enable, command, address, data, status polls). Every transfer that does not
// complete ends the helper with its result; on SPI the chip is released first.
//
// Also the two declarations they and the controllers rely on: the `QspiCommand`
// struct handed to the HAL, and the HAL stub block of the firmware target.
//
// Chip names and bus names arrive lower-cased ("w25q32", "spi2"); pins as written.
// Bytes are written in decimal with "u8".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qv {

struct ChipSpec;
struct ControllerSpec;

// The catalogue chip of `chip_id`, or the W25Q32 entry for an id the catalogue lacks.
// Stops the program with "W25Q32 fallback must exist" when that entry is missing.
const ChipSpec& flash_chip_or_fallback(std::string_view chip_id);

// ---- Declarations -------------------------------------------------------------------------

std::string emit_qspi_command_struct();
// The extern block of the HAL functions the controllers call, per controller in key
// order; `gpio` adds gpio_set_low and gpio_set_high for SPI chip selects.
std::string emit_hal_stub_externs(const std::map<std::string, ControllerSpec, std::less<>>& controllers, bool gpio);

// ---- QSPI helpers -------------------------------------------------------------------------

std::string emit_qspi_flash_read_fn(std::string_view chip, const ChipSpec& spec);
std::string emit_qspi_flash_program_fn(std::string_view chip, const ChipSpec& spec);
std::string emit_qspi_flash_erase_fn(std::string_view chip, const ChipSpec& spec);
// Reads the status register until the write-in-progress bit clears, at most 1024 times.
std::string emit_qspi_status_poll(const ChipSpec& spec);

// ---- SPI helpers --------------------------------------------------------------------------

// "flash_{op}_{bus}_{chip}_{pin}", all lower-cased ("flash_read_spi2_w25q32_pa4"): a
// function name in snake case, as Rust wants it.
std::string spi_helper_name(std::string_view op, std::string_view bus, std::string_view chip, std::string_view pin);

std::string emit_spi_flash_read_fn(std::string_view bus, std::string_view chip, std::string_view pin,
                                   const ChipSpec& spec, bool desktop);
std::string emit_spi_flash_program_fn(std::string_view bus, std::string_view chip, std::string_view pin,
                                      const ChipSpec& spec, bool desktop);
std::string emit_spi_flash_erase_fn(std::string_view bus, std::string_view chip, std::string_view pin,
                                    const ChipSpec& spec, bool desktop);
// "let {variable} = …" of one byte exchanged on `bus`, releasing the chip on failure.
std::string emit_guarded_byte_exchange(std::string_view bus, std::string_view pin, bool desktop, std::string_view indent,
                                       std::string_view byte, std::string_view variable);
// The status polls of an SPI chip, each a select, status command, dummy byte, release.
std::string emit_spi_status_poll(std::string_view bus, std::string_view pin, const ChipSpec& spec, bool desktop);

}  // namespace qv
