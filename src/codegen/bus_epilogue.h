// The bus and flash traffic that `update_output` writes after each bus or flash
// block: the request latch, the controller or flash-helper call, and the result match
// that sets the block's received word and its done, waiting and error outputs.
// Texts are indented for the body of `update_output` (eight blanks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

struct BusBlockPlan;
struct FlashBlockPlan;
enum class FlashOpKind : std::uint8_t;

// ---- SPI, I2C and QSPI command blocks ---------------------------------------------------------

// Blocking when the plan is not asynchronous; deferred when it is asynchronous,
// defers its transfer and `deferred_outputs` is set; asynchronous otherwise.
std::string emit_bus_block_epilogue(const BusBlockPlan& plan, std::string_view trigger, bool deferred_outputs);
// The comment line (without its line feed) that opens a bus block's epilogue:
// "// SPI/I2C epilogue (Plan 2 Phase 3) — instance=SPI1, owner=3".
std::string bus_epilogue_anchor(const BusBlockPlan& plan);
// The match of an SPI or I2C transfer result at `indent`; a blocking call cannot
// answer Busy.
std::string emit_transfer_result_arms(std::string_view indent, std::size_t rx, std::size_t pending, std::size_t done,
                                      std::size_t waiting, std::size_t error, bool blocking);
// The `QspiCommand` literal of a QSPI block, each line prefixed with `indent`.
std::string emit_qspi_command_transfer(const BusBlockPlan& plan, std::string_view indent);
// The transfer start of an asynchronous block that defers it until the outputs are
// written (flush_deferred_bus): "    if {request latched} && !{controller busy} {", the
// word read and the start call ("let _ = sys.spi1.try_start_async_u8(tx, 1u16);", or the
// QSPI command literal and its start), "    }". An I2C block of neither direction gets
// no body.
std::string emit_deferred_bus_start(const BusBlockPlan& plan);
// The match of a QSPI command result; a read decodes `data_bytes` received bytes.
std::string emit_qspi_result_arms(const BusBlockPlan& plan, std::string_view indent, bool blocking);
// The i32 of the first `bytes` (capped at 4) of `rx`, most significant first: "0i32",
// "rx[0] as i32", "((rx[0] as i32) << 8) | (rx[1] as i32)", ….
std::string decoded_rx_word(std::size_t bytes);

// ---- Flash blocks -------------------------------------------------------------------------------

// The call of the block's flash helper and its result match; an unrecognised bus gets
// only a comment. A chip missing from the catalogue takes the W25Q32 erase commands.
std::string emit_flash_block_epilogue(const FlashBlockPlan& plan, std::string_view trigger, std::string_view address);
// The comment line (without its line feed) that opens a flash block's epilogue:
// "// Stage 2 flash epilogue (Plan 15 Phase 9a/b) — kind=Read, bus=QSPI, chip=W25Q32, owner=7".
std::string flash_epilogue_anchor(const FlashBlockPlan& plan);
// "Read", "Program" or "Erase".
std::string_view flash_op_name(FlashOpKind op);

}  // namespace qv
