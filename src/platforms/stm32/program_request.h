// The program request: everything the hardware-service thread needs to write, build
// and flash the firmware of the open project, prepared on the user-interface thread.
// It holds texts and flags only, no reference into the project.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "hardware/hardware_registry.h"
#include "model/block_registry.h"
#include "model/project.h"
#include "platforms/stm32/export_settings.h"  // ReportingFormat
#include "service/app_settings.h"  // ToolchainMode
#include "simulation/simulation_run.h"  // BlockMark

namespace qv {

struct ProgramRequest {
  std::string project_dir;       // the folder of the firmware crate
  bool unsaved_project = false;  // project_dir is the private folder of a project without a file
  // The memory regions of memory.x.
  std::string flash_origin = "0x08000000";
  std::string flash_length = "512K";
  std::string ram_origin = "0x20000000";
  std::string ram_length = "128K";
  std::string target = "thumbv7em-none-eabihf";  // compilation target triple
  std::string chip = "STM32F411CE";              // as the project names it
  std::string hal_crate = "stm32f4xx-hal";
  std::string hal_features = "[\"stm32f411\"]";  // in the project's notation
  std::string rtic_timer = "TIM2";
  std::string rtic_dispatcher = "SPI1";
  std::string main_source;  // the complete src/main.rs
  ReportingFormat reporting_format = ReportingFormat::Binary;
  bool micromath = false;  // the firmware's math functions come from micromath
  bool uses_trig = false;  // some phase program calls a sine or cosine
  ToolchainMode toolchain_mode = ToolchainMode::Auto;
};

// What the preparation needs of the application besides the project.
struct ProgramContext {
  const BlockRegistry& block_registry;
  const HardwareRegistry& hardware_registry;
  ToolchainMode toolchain_mode = ToolchainMode::Auto;
};

// Why no request was made: shown as "# Config Error: {message}", after the block
// diagram's errors when those refused the model; a line of its own for each refused block.
struct ProgramRequestFailure {
  std::string message;
  std::vector<std::string> diagram_errors;  // "Simulation Blocked - …", as Simulate shows them
  std::vector<BlockMark> marks;             // where the refusal points on the sheets, as Simulate marks them
  std::vector<std::string> block_errors{};  // each refused block's message, `message` the first; empty otherwise
};

// Reads the chip, memory and crate settings of the main sheet's ProjectSettings block,
// makes the scope labels of the main sheet unique (they name the telemetry columns),
// prepares the model as Simulate does (prepare_model) and generates the firmware main
// source. Changes the project in place (labels and ports), also when it fails later.
// An execution order left incomplete is reported on standard output and passed over.
Result<ProgramRequest, ProgramRequestFailure> prepare_program_request(const ProgramContext& context, Project& project);

// The refusal prepare_program_request meets in the model itself (the block diagram and
// the blocks' code), judged as it judges them, with nothing generated; none where the
// model can be built. Program says a refused model with it before it asks anything of
// the toolchain or the board.
std::optional<ProgramRequestFailure> program_model_refusal(const BlockRegistry& catalogue, Project& project);

// ---- Pieces ----

// Program's refusal of the ProjectSettings chip model `chip`: characters a chip name
// has not, or a chip the registry does not know ("Unknown chip model '{chip}': …" with
// the parts meant, else the unsupported-model text). None for a known chip. Export
// STM32 Code refuses with it too: there is no firmware for a chip no family builds.
std::optional<Failure> chip_model_refusal(const HardwareRegistry& hardware, const std::string& chip);

// Program's refusal of a HAL crate that another family of `hardware` builds with than
// the chip's: "Invalid HAL Crate (hal_crate) "{crate}": {chip} builds with {its crate}".
// None for the chip family's own crate, a crate no family builds with, and a chip the
// registry does not know. Export STM32 Code refuses with it too: the main source would
// mix the two HALs.
std::optional<Failure> foreign_hal_crate(const HardwareRegistry& hardware, std::string_view chip,
                                         std::string_view crate);

// The HAL crate a Program of `project` builds with, as prepare_program_request reads
// it: the main sheet's ProjectSettings hal_crate when it is a String, else that of the
// chip's family, else the request's default. For the toolchain's Rust minimum.
std::string project_hal_crate(const Project& project, const BlockRegistry& catalogue,
                              const HardwareRegistry& hardware);

// The folder of the project's firmware crate: "stm32_firmware" beside the project's file
// when Save writes it in place (project_folder), else, for a project not saved, in a
// private temporary folder of its own, made on first use and kept in the project for as
// long as it stays unsaved (made anew when it has gone).
Result<std::filesystem::path> firmware_project_dir(Project& project);

// Gives each Scope and DigitalScope block of `sheet` its column name as its "label"
// (scope_column_names), which the intake finds it by.
void make_scope_labels_unique(Sheet& sheet);

}  // namespace qv
