// The bus controller types of the generated program: the `TransferResult` every
// transfer answers with, and per SPI, I2C or QSPI bus a controller that arbitrates
// between the blocks sharing it by their owner ids, keeps one asynchronous transfer
// in flight and counts its polls.
//
// The same methods are written for both targets. On the desktop target each hardware
// call is a stub that completes at once, so the program declares no hardware
// function; on the firmware target the methods call the HAL stubs (flash_helper.h)
// and, when asked, time their blocking calls with the RTIC monotonic type.
#pragma once

#include <string>
#include <string_view>

namespace qv {

struct ControllerSpec;

// The generated `TransferResult<T>` enum, followed by an empty line.
extern const std::string_view k_transfer_result_enum;

// The structure, `new` and transfer methods of the controller of bus `instance`
// ("SPI1" → Spi1Controller). `monotonic_type` names the firmware's monotonic timer
// ("Tim2") in the stall-timing lines; the desktop target has none.
std::string emit_peripheral_controllers(std::string_view instance, const ControllerSpec& spec, bool desktop_target,
                                        std::string_view monotonic_type);
// `try_blocking_command` of the QSPI controller.
std::string emit_qspi_blocking_command_method(bool desktop_target, bool track_stall, std::string_view monotonic_type);
// `try_start_async_command` and `poll_async_command` of the QSPI controller.
std::string emit_qspi_async_command_methods(bool desktop_target, bool track_poll_max);

}  // namespace qv
